#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_access.h"

// The history's log: one file of framed, checksummed records, appended to and never rewritten.
// A change's record is flushed before the import that makes it writes anything; a done record,
// with the set as the change left it, follows once the change is in. A change without its done
// record is pending: the set alone says whether it went in.
namespace wendlow::history {

// A history file that cannot be read as one: its text names the file and what is wrong with it.
class HistoryError : public std::runtime_error {
public:
    HistoryError(const std::filesystem::path& file, const std::string& why);
    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

// An XXH3-128 hash, held as its 16 bytes: a history of whole-set changes holds hundreds of
// thousands. The log and the file names in bytes/ write it as 32 lower-case hexadecimal digits.
struct Hash {
    std::array<uint8_t, 16> bytes{};
    std::string text() const;
    // nullopt unless text is 32 lower-case hexadecimal digits.
    static std::optional<Hash> fromText(std::string_view text);
    friend bool operator==(const Hash&, const Hash&) = default;
};

// Some bytes as the history knows them: their length and hash.
struct Content {
    int64_t size = 0;
    Hash hash;
    friend bool operator==(const Content&, const Content&) = default;
};

// The hash of bytes in memory, and of bytes that arrive piece by piece.
Hash hashBytes(const void* data, size_t count);
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;
    void update(const void* data, size_t count);
    Hash digest() const;

private:
    struct State;
    State* m_state;
};

enum class ChangeKind { Import, ImportAll, ImportMatching, FolderImport, Undo, Restore };
// How a kind is written in the log and shown: "import", "import --all", ...
std::string_view kindName(ChangeKind kind);
// Imports bring new bytes into entries; undo and restore only switch earlier imports off or on.
inline bool bringsBytes(ChangeKind kind) {
    return kind != ChangeKind::Undo && kind != ChangeKind::Restore;
}

// Where the history keeps a content a change displaced: in the pack of change `pack` (the file
// packs/N), from byte `offset` on. Pack 0 is the file bytes/HASH, one a content, in which older
// builds kept each.
struct KeptAt {
    int64_t pack = 0;
    int64_t offset = 0;
    friend bool operator==(const KeptAt&, const KeptAt&) = default;
};

// One entry a change replaced: where the list showed it, its size-table index, its name bytes,
// its bytes before and after, and where the history keeps its bytes before.
struct EntryChange {
    int32_t position = 0;
    int32_t index = 0;
    std::string name;
    Content before;
    Content after;
    KeptAt kept;
};

// An import's replacement of one entry, as undo and restore switch it off and on.
struct LayerRef {
    int64_t change = 0;
    int32_t index = 0;
    friend bool operator==(const LayerRef&, const LayerRef&) = default;
};

struct Change {
    int64_t number = 0;
    // Seconds since 1970, UTC.
    int64_t time = 0;
    ChangeKind kind = ChangeKind::Import;
    // The file or folder it came from, as an absolute path in UTF-8.
    std::string source;
    // For an undo: the change it takes back.
    int64_t takesBack = 0;
    // The entries whose bytes it changed.
    std::vector<EntryChange> entries;
    // For undo and restore: the imports' replacements it switched off and on.
    std::vector<LayerRef> turnedOff;
    std::vector<LayerRef> turnedOn;
};

// The set as a change left it: its size table's length and hash, and its archive's length.
struct SetState {
    int64_t tableLength = 0;
    Hash tableHash;
    int64_t archiveLength = 0;
    friend bool operator==(const SetState&, const SetState&) = default;
};

// A log as read.
struct ChangeLog {
    std::vector<Change> changes;
    // The set as the last done change left it; nullopt before the first.
    std::optional<SetState> lastState;
    // The last change has no done record yet, and where its record begins.
    bool pending = false;
    int64_t pendingAt = 0;
    // Where the last whole record ends: a torn record after it is cut off.
    int64_t goodLength = 0;
    int64_t fileLength = 0;
};

inline constexpr std::string_view kLogHeader = "WENDLOW HISTORY 1\n";
// No record is ever this large: a change of every entry of the largest set is far smaller.
inline constexpr uint32_t kMostRecordBytes = 64u << 20;

// Where a log's bytes come from, a stretch at a time.
class LogBytes {
public:
    virtual ~LogBytes() = default;
    virtual size_t size() const = 0;
    // count bytes from at on, all inside size(); valid until the next read.
    virtual std::span<const uint8_t> read(size_t at, size_t count) = 0;
    // Whether every byte from at to the end is zero.
    bool zeroFrom(size_t at);
};

// A log file's bytes, read as they are asked for. Throws FileError.
class FileLogBytes : public LogBytes {
public:
    // length: the file's length as the reader found it.
    FileLogBytes(File& file, int64_t length);
    size_t size() const override { return m_size; }
    std::span<const uint8_t> read(size_t at, size_t count) override;

private:
    File& m_file;
    size_t m_size;
    std::vector<uint8_t> m_buffer;
};

// Reads a whole log, one record at a time. A record cut short at the file's end (a write that a
// crash stopped) ends the log; anything else that is not a well-formed record, in order, refuses
// the file with a HistoryError naming it. Never reads past bytes.
ChangeLog parseLog(LogBytes& bytes, const std::filesystem::path& file);
ChangeLog parseLog(std::span<const uint8_t> bytes, const std::filesystem::path& file);

// The framed records.
std::vector<uint8_t> encodeChange(const Change& change);
std::vector<uint8_t> encodeDone(int64_t number, const SetState& state);

} // namespace wendlow::history
