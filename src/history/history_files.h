#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/archive_state.h"
#include "archive/file_access.h"
#include "change_log.h"

namespace wendlow::history {

// Where the history keeps each content it holds, by hash: an open-addressed table of 32 bytes a
// content, sized to what it will hold, since a history of whole-set changes holds hundreds of
// thousands.
class KeptContents {
public:
    // Makes room for count contents in all, so that adding them never grows the table.
    void reserve(size_t count);
    const KeptAt* find(const Hash& hash) const;
    // Keeps the first place given for a hash.
    void add(const Hash& hash, const KeptAt& at);

private:
    struct Slot {
        Hash hash;
        // pack -1: an empty slot.
        KeptAt at{-1, 0};
    };
    size_t slotOf(const Hash& hash) const;
    void grow(size_t slots);
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

// A set's history on the disk, in the set's archive folder: KRV/wendlow-history-CODE/ holds the
// log "changes" and, in "packs/", the contents the changes displaced: each change's new ones one
// after the other in one file named by the change's number. Older builds kept each content in
// "bytes/", in a file named by its hash; those are still read. A pack is written under a
// temporary name, flushed and renamed, so that a name always holds its bytes; the log is only
// appended to, each record flushed before anything depends on it. Temporaries are named
// "wendlow-new.N", which no hash and no change's number can be.
class HistoryFiles {
public:
    HistoryFiles(const ArchiveState& state, const ArchiveSet& set);

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path logPath() const { return m_folder / "changes"; }
    std::filesystem::path bytesPath(const Hash& hash) const {
        return m_folder / "bytes" / hash.text();
    }
    std::filesystem::path packPath(int64_t change) const {
        return m_folder / "packs" / std::to_string(change);
    }
    // The file that holds a content kept at `at`.
    std::filesystem::path keptPath(const Hash& hash, const KeptAt& at) const {
        return at.pack ? packPath(at.pack) : bytesPath(hash);
    }
    bool exists() const;
    // The whole log; an empty one when there is none. Throws HistoryError for a damaged file.
    ChangeLog read() const;

    // Begins keeping what change `change` displaces. known holds where the history keeps each
    // content it holds already, by hash: such a content is not written again.
    void beginKeeping(int64_t change, KeptContents known);
    // Whether the history holds a content already, kept since beginKeeping() included.
    bool holds(const Hash& hash) const { return m_known.find(hash) != nullptr; }
    // Keeps content, the bytes of from at offset, and sets at to where it is kept. A new
    // content goes into the change's pack, which gets its name only in flushKept(): every
    // content kept since beginKeeping() is then durable at once, so a batch of many entries
    // waits for the disk once rather than once per entry. from must not change until then,
    // since its bytes are copied only there, a stretch at a time.
    void keep(File& from, int64_t offset, const Content& content, KeptAt& at);
    void flushKept();
    // Where the change's pack is to be the archive as it was, handed over whole by the import
    // (the path is then handOverPack()'s): a new content is kept there at its own offset.
    void keepInOldArchive(int64_t offset, const Content& content, KeptAt& at);
    // The name the import gives the archive as it was, to be the change's pack: its folder
    // made, nothing left under the name. Ends the keeping.
    std::filesystem::path handOverPack();
    // Removes the pack of a change that is not recorded after all, if there is one.
    void removePack(int64_t change);
    // Removes the temporaries a command that was cut short left in bytes/ and packs/, and the
    // packs of changes after the log's last, which one cut short before its record left. Only
    // for a history opened for writing, which no other process writes meanwhile.
    void removeLeftovers(int64_t lastChange);

    // Appends a record and flushes it; returns where it begins. The log and its folders are
    // made on the first append.
    int64_t append(std::span<const uint8_t> record);
    // Cuts the log back to length bytes, flushed.
    void cut(int64_t length);

    // The bytes the history takes on the disk.
    int64_t diskBytes() const;
    // Gives the history another name beside it, so that a new one can begin; returns it.
    std::filesystem::path setAside();
    // Removes the history and every one set aside. Returns the bytes freed.
    int64_t forget();

private:
    std::filesystem::path temporaryPath(int64_t change) const;
    // Copies the stretch waiting to go into the pack.
    void copyRun();

    std::filesystem::path m_folder;
    // The change whose contents are being kept, where every content is, and its pack while it
    // is written.
    int64_t m_change = 0;
    KeptContents m_known;
    File m_pack;
    int64_t m_packLength = 0;
    // Contents that lie one after the other in their file are copied as one stretch.
    struct Run {
        File* from = nullptr;
        int64_t offset = 0;
        int64_t at = 0;
        int64_t count = 0;
    };
    Run m_run;
};

// The content of count bytes of file from offset on.
Content contentAt(File& file, int64_t offset, int64_t count);

} // namespace wendlow::history
