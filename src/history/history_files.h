#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/archive_state.h"
#include "archive/file_access.h"
#include "change_log.h"

namespace wendlow::history {

// A set's history on the disk, in the set's archive folder: KRV/wendlow-history-CODE/ holds the
// log "changes" and, in "bytes/", every content it keeps, named by its hash. A content is
// written under a temporary name, flushed and renamed, so that a name always holds its bytes;
// the log is only appended to, each record flushed before anything depends on it.
// Temporaries are named "wendlow-new.N", which no hash can be.
class HistoryFiles {
public:
    HistoryFiles(const ArchiveState& state, const ArchiveSet& set);

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path logPath() const { return m_folder / "changes"; }
    std::filesystem::path bytesPath(const std::string& hash) const {
        return m_folder / "bytes" / hash;
    }
    bool exists() const;
    // The whole log; an empty one when there is none. Throws HistoryError for a damaged file.
    ChangeLog read() const;

    // Keeps count bytes of from, from offset on, and returns their content. A content kept
    // already is not written again. A new content gets its name only in flushKept(), which
    // makes every content kept since the last one durable at once, so a batch of many entries
    // waits for the disk once rather than once per entry.
    Content keep(File& from, int64_t offset, int64_t count);
    void flushKept();
    // Removes the temporaries a command that was cut short left in bytes/. Only for a history
    // opened for writing, which no other process writes meanwhile.
    void removeTemporaries();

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
    // A content written under a temporary name, waiting for flushKept().
    // Held by number, not path, since a whole-set batch holds tens of thousands.
    struct Unnamed {
        int64_t temporary;
        std::string hash;
    };
    std::filesystem::path temporaryPath(int64_t number) const;

    std::filesystem::path m_folder;
    std::vector<Unnamed> m_unnamed;
    std::unordered_set<std::string> m_unnamedHashes;
    bool m_keptAny = false;
    int64_t m_temporaries = 0;
};

// The content of count bytes of file from offset on.
Content contentAt(File& file, int64_t offset, int64_t count);

} // namespace wendlow::history
