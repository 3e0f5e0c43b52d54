#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive_sets.h"
#include "file_access.h"

namespace wendlow {

// A set's lock file: beside its working copy, under the working copy's name with this added.
// It is never removed: a lock file that disappears could be locked twice under one name.
inline constexpr std::string_view kLockSuffix = ".wendlow-lock";

// The game path of a set's lock file ("KRV\\TEX_BAK.KRV.wendlow-lock").
std::string lockGamePath(const ArchiveSet& set);

// Who holds a set, as the lock file records it for the processes it turns away.
enum class SetHolder {
    // The desktop program: from LOAD until the next LOAD or its end.
    DesktopProgram,
    // wendlow-cli import: from its start to its end.
    CommandLineImport,
    // Any Wendlow process finishing an import that a crash cut short, or removing a working copy
    // at close.
    Housekeeping,
};

// The lock that every Wendlow process, desktop and command line, takes on a set. Two locks in
// one: holding the set (exclusive, one process at a time) decides who may change the set, empty
// or remove its working copy, or recover its journal; and the import lock, which an import under
// way takes exclusively and readers take shared, keeps readers out of a set in the middle of an
// import. Both are byte-range locks of the file layer, so the system drops them when the holder
// ends, however it ends: a crash never leaves a stale lock. Each SetLock is its own locker, also
// against another SetLock of the same set in the same process.
class SetLock {
public:
    explicit SetLock(std::filesystem::path lockFile);
    SetLock(const std::filesystem::path& gameFolder, const ArchiveSet& set);
    ~SetLock() = default;
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Takes the set for this process and records who holds it, never waiting. False when
    // another process holds it: holderText() then names it. Throws FileError when the lock file
    // cannot be created or locked (which also means its folder cannot take a working copy).
    bool tryHold(SetHolder who);
    bool holds() const { return m_holding; }
    void release();

    // The import lock, exclusive, for the import under way; only while holding the set. Waits
    // for readers that are between two reads to finish; they never wait on an import.
    void beginImport();
    bool importing() const { return m_importing; }
    void endImport();

    // The import lock, shared, for reading the set. With wait, blocks while an import is under
    // way; without, returns false at once then. A lock file that cannot be opened at all (a
    // folder this process may not write, and no lock file yet) reads unlocked and returns true.
    bool beginRead(bool wait);
    bool reading() const { return m_reading; }
    void endRead();

    // What holds the set, as its holder recorded it: "the desktop program (process 812)", "a
    // command line import (process 4133)"; "another Wendlow process" when nothing is recorded.
    std::string holderText() const;

private:
    bool openLockFile(bool forReading);

    std::filesystem::path m_path;
    File m_file;
    bool m_holding = false;
    bool m_importing = false;
    bool m_reading = false;
};

// Takes the import lock for the life of a scope; nothing when lock is null.
class ImportLockScope {
public:
    explicit ImportLockScope(SetLock* lock);
    ~ImportLockScope();
    ImportLockScope(const ImportLockScope&) = delete;
    ImportLockScope& operator=(const ImportLockScope&) = delete;

private:
    SetLock* m_lock;
};

} // namespace wendlow
