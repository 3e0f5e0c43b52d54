#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_sets.h"
#include "file_access.h"
#include "set_lock.h"

namespace wendlow {

inline constexpr std::string_view kStartupFailedMessage =
    "KRV and KRVT Files were not found .Please place the tool where the game's exe file is. The "
    "tool will now exit.";

// A game folder and the set loaded from it, as the dialog keeps it for its whole life and a
// command for its run: the set's lock, the open files, the table limits and the entry list.
// Every game path is resolved below the game folder.
class ArchiveState {
public:
    // holder is what the lock file records while this state holds a set.
    explicit ArchiveState(std::filesystem::path gameFolder,
                          SetHolder holder = SetHolder::DesktopProgram);

    const std::filesystem::path& gameFolder() const { return m_gameFolder; }
    std::filesystem::path resolve(std::string_view gamePath) const {
        return resolveGamePath(m_gameFolder, gamePath);
    }

    // Zeroes the entry list and both flags, then tries the start-up probe for reading and
    // writing. False means the caller tells the user why (startupError) and ends the process.
    bool startupCheck();
    // Why the last start-up check failed: nullopt when the probe is not in the folder at all,
    // which is what kStartupFailedMessage says. Otherwise the probe is there (or cannot even be
    // looked at) but did not open, and the error carries the system's reason.
    const std::optional<FileError>& startupError() const { return m_startupError; }

    // Takes the set's lock for this state, or keeps it when the state holds that set already;
    // the lock of a set held before is let go. When another process holds the set, returns
    // what the user is told, naming the holder, and nothing changes.
    std::optional<std::string> holdSet(int position);
    // The lock of the set this state holds, if it holds one.
    SetLock* setLock() const { return m_lock && m_lock->holds() ? m_lock.get() : nullptr; }
    bool holdsSet(int position) const { return m_lock && m_lock->holds() && m_heldSet == position; }

    // LOAD's part: holds the set (or refuses, as holdSet does, and changes nothing), closes the
    // previous set's files, then opens the set's archive, size table, name table and the byte
    // table for reading and writing, and creates (or empties) its working copy. A working copy
    // is emptied only as a regular file of its own: never through a symbolic link, never while
    // it has other names, never when it is the archive or a table; otherwise it stays closed
    // and workingCopyProblem() says why. A working copy that a journal depends on is opened as
    // it is, not emptied. A file that does not open is remembered, not reported: every later use
    // of it raises a FileError.
    std::optional<std::string> openSet(int position);
    // Why the working copy was not opened at the last openSet, if that is known: one sentence,
    // without the remedy, which each front end words.
    const std::optional<std::string>& workingCopyProblem() const { return m_workingCopyProblem; }

    // For reading commands: opens the set's two tables (and its archive) for reading only and
    // creates no working copy.
    void openSetForReading(int position);

    // Closes the working copy (after a LOAD), then removes every set's working copy that exists,
    // in the clean-up order. A working copy that cannot be opened is left alone, and so is one
    // beside a journal, which recovery may need, and one of a set that another live process
    // holds; one that cannot be removed raises a FileError and stops the clean-up there.
    void closeCleanup();

    // Where the set's import journal is, and whether one is there. Any journal file counts, even
    // one that is not whole: only recovery reads it and decides.
    std::filesystem::path journalPath(int position) const;
    bool hasJournal(int position) const;

    // LOAD's start: the entry list emptied, the loaded flag set.
    void beginLoad();

    std::vector<int32_t>& entries() { return m_entries; }
    const std::vector<int32_t>& entries() const { return m_entries; }
    int32_t entryCount() const { return static_cast<int32_t>(m_entries.size()); }

    bool isSetOpen() const { return m_setOpen; }
    bool isLoaded() const { return m_loaded; }
    // The set whose files were opened last, if any.
    const ArchiveSet* openedSet() const { return m_openedSet; }
    int32_t nameTableEnd() const { return m_nameTableEnd; }
    int32_t sizeTableEnd() const { return m_sizeTableEnd; }
    // The game paths of the files that did not open at the last openSet.
    const std::vector<std::string_view>& failedOpens() const { return m_failedOpens; }

    File& nameTable() { return m_nameTable; }
    File& sizeTable() { return m_sizeTable; }
    File& byteTable() { return m_byteTable; }
    File& importSource() { return m_importSource; }
    File& archive() { return m_archive; }
    File& workingCopy() { return m_workingCopy; }

    // The file the dialog's path field names, which it hands to importFile. The engine takes the
    // source as an argument and never reads this.
    std::filesystem::path& importPath() { return m_importPath; }

private:
    void closeSetFiles();
    void openOne(File& file, std::string_view gamePath, OpenMode mode);
    void openWorkingCopy(const ArchiveSet& set, bool empty);

    std::filesystem::path m_gameFolder;
    SetHolder m_holder;
    std::unique_ptr<SetLock> m_lock;
    int m_heldSet = -1;
    std::optional<std::string> m_workingCopyProblem;
    std::optional<FileError> m_startupError;
    std::vector<int32_t> m_entries;
    bool m_setOpen = false;
    bool m_loaded = false;
    const ArchiveSet* m_openedSet = nullptr;
    int32_t m_nameTableEnd = 0;
    int32_t m_sizeTableEnd = 0;
    std::vector<std::string_view> m_failedOpens;

    File m_nameTable;
    File m_sizeTable;
    File m_byteTable;
    File m_importSource;
    File m_archive;
    File m_workingCopy;
    File m_probe;
    std::filesystem::path m_importPath;
};

} // namespace wendlow
