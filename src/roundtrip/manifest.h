#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/file_access.h"

namespace wendlow::roundtrip {

// The manifest export --all writes beside the files it exports.
inline constexpr std::string_view kManifestName = "wendlow-manifest.json";

// What tells whether a file changed: its length and modification time, and its content hash.
struct FileStamp {
    int64_t length = 0;
    int64_t modified = 0;
    std::string hash;
};

// One exported entry.
struct ManifestRow {
    std::string file;
    int position = 0;
    int32_t index = 0;
    // The name's bytes, as list --json prints them (each byte as the character of that code).
    std::string name;
    int32_t offset = 0;
    int32_t size = 0;
    FileStamp stamp;
};

struct Manifest {
    // The set's code.
    std::string set;
    // The size table as it was at the export: a later change to it makes the rows stale.
    FileStamp sizeTable;
    std::vector<ManifestRow> rows;
};

// The XXH3 64-bit hash of a whole file, in hexadecimal.
std::string hashFile(File& file);
// The same hash of bytes in memory.
std::string hashBytes(const void* data, size_t count);
// The stamp of an open file, hash included.
FileStamp stampOf(File& file);

// The same hash of bytes that arrive piece by piece.
class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void update(const void* data, size_t count);
    // The hash of every byte given so far, in hexadecimal.
    std::string digest() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// More entries than any set can list: a name table record with a name takes at least 11 bytes.
inline constexpr size_t kAnySetEntries = [] {
    int32_t longest = 0;
    for (const ArchiveSet& set : kArchiveSets)
        longest = std::max(longest, set.nameTableEnd);
    return static_cast<size_t>(longest / 11 + 1);
}();

// The largest manifest of a set with this many entries that is read: a row of ours takes a few
// hundred bytes, one from another writer with every character escaped a few thousand.
int64_t mostManifestBytes(size_t entries);

std::string writeManifestJson(const Manifest& manifest);
// Throws RoundTripError when the text is not a manifest of ours: also when it has more than
// mostRows rows, or a row names a file that is not a plain file name.
// A refusal names the line where the fault is, and a value nested more than 64 levels deep or
// longer than 64 KiB is refused where it begins: reading costs a few megabytes at most, whatever
// the text holds.
Manifest readManifestJson(std::string_view text, const std::filesystem::path& path,
                          size_t mostRows = kAnySetEntries);
// The same, read from an open file a block at a time.
Manifest readManifestFile(File& file, size_t mostRows = kAnySetEntries);

} // namespace wendlow::roundtrip
