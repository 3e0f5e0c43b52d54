#include "archive_state.h"

namespace wendlow {

ArchiveState::ArchiveState(std::filesystem::path gameFolder, SetHolder holder)
    : m_gameFolder(std::move(gameFolder)), m_holder(holder) {}

std::optional<std::string> ArchiveState::holdSet(int position) {
    const ArchiveSet* set = findSet(position);
    if (!set || holdsSet(position))
        return std::nullopt;
    auto lock = std::make_unique<SetLock>(m_gameFolder, *set);
    const std::string name(set->listText);
    try {
        // The command line names no button of the dialog's.
        if (!lock->tryHold(m_holder))
            return name + " is held by " + lock->holderText() +
                   ", and one Wendlow process at a time may change a set. The desktop program " +
                   (m_holder == SetHolder::DesktopProgram
                        ? "holds a set from LOAD until the next LOAD or until it ends"
                        : "holds a set from loading it until it loads another or ends") +
                   "; a command line import holds it until it ends. Nothing was changed.";
    } catch (const FileError& error) {
        return name + " cannot be locked for this program: " + std::string(error.what()) +
               " Nothing was changed.";
    }
    // The set held before is let go: its working copy is no longer this program's.
    m_lock = std::move(lock);
    m_heldSet = position;
    return std::nullopt;
}

bool ArchiveState::startupCheck() {
    m_entries.clear();
    m_setOpen = false;
    m_loaded = false;
    m_startupError.reset();
    const std::filesystem::path probe = resolve(kStartupProbePath);
    if (!m_sizeTable.open(probe, OpenMode::ReadWrite)) {
        // A folder without the files and a read-only one need different help: only a probe
        // that is plainly not there is "not found".
        std::error_code ec;
        if (std::filesystem::exists(probe, ec) || ec)
            m_startupError.emplace(FileOp::Open, probe, m_sizeTable.openError());
        return false;
    }
    m_sizeTable.close();
    return true;
}

void ArchiveState::beginLoad() {
    m_entries.clear();
    m_loaded = true;
}

void ArchiveState::closeSetFiles() {
    m_sizeTable.close();
    m_nameTable.close();
    m_byteTable.close();
    m_archive.close();
    m_workingCopy.close();
}

void ArchiveState::openOne(File& file, std::string_view gamePath, OpenMode mode) {
    if (!file.open(resolve(gamePath), mode))
        m_failedOpens.push_back(gamePath);
}

void ArchiveState::openWorkingCopy(const ArchiveSet& set, bool empty) {
    const std::filesystem::path path = resolve(set.workingCopyPath);
    auto refuse = [&](const std::string& why) {
        m_workingCopy.close();
        m_failedOpens.push_back(set.workingCopyPath);
        m_workingCopyProblem =
            "the working copy \"" + path.string() + "\" " + why + ", so Wendlow does not use it.";
    };
    if (!m_workingCopy.open(path, OpenMode::OwnFile)) {
        std::optional<FileIdentity> itself = File::identityOfLink(path);
        if (itself && itself != File::identityOf(path))
            refuse("is a symbolic link");
        else
            m_failedOpens.push_back(set.workingCopyPath);
        return;
    }
    try {
        // Emptying a file with another name, or one that is the archive or a table, would
        // destroy that file: all of this is checked before the first byte changes.
        if (m_workingCopy.linkCount() != 1)
            return refuse("has other names (hard links)");
        const FileIdentity id = m_workingCopy.identity();
        const std::pair<File*, std::string_view> own[] = {
            {&m_archive, "the set's archive"},
            {&m_sizeTable, "the set's size table"},
            {&m_nameTable, "the set's name table"},
            {&m_byteTable, "the byte table"},
        };
        for (const auto& [file, role] : own)
            if ((file->isOpen() && file->identity() == id) || File::identityOf(file->path()) == id)
                return refuse("is " + std::string(role));
        if (empty)
            m_workingCopy.setLength(0);
    } catch (const FileError& error) {
        refuse("cannot be used (" + std::string(error.what()) + ")");
    }
}

std::optional<std::string> ArchiveState::openSet(int position) {
    const ArchiveSet* set = findSet(position);
    if (!set)
        return std::nullopt;
    if (std::optional<std::string> refusal = holdSet(position))
        return refusal;
    if (m_setOpen)
        closeSetFiles();
    m_failedOpens.clear();
    m_workingCopyProblem.reset();
    openOne(m_archive, set->archivePath, OpenMode::ReadWrite);
    openOne(m_sizeTable, set->sizeTablePath, OpenMode::ReadWrite);
    openOne(m_nameTable, set->nameTablePath, OpenMode::ReadWrite);
    openOne(m_byteTable, kByteTablePath, OpenMode::ReadWrite);
    // An import that did not finish may need the working copy to restore the archive.
    openWorkingCopy(*set, !hasJournal(position));
    m_setOpen = true;
    m_openedSet = set;
    m_nameTableEnd = set->nameTableEnd;
    m_sizeTableEnd = set->sizeTableEnd;
    return std::nullopt;
}

void ArchiveState::openSetForReading(int position) {
    const ArchiveSet* set = findSet(position);
    if (!set)
        return;
    closeSetFiles();
    m_failedOpens.clear();
    openOne(m_archive, set->archivePath, OpenMode::ReadOnly);
    openOne(m_sizeTable, set->sizeTablePath, OpenMode::ReadOnly);
    openOne(m_nameTable, set->nameTablePath, OpenMode::ReadOnly);
    m_setOpen = true;
    m_openedSet = set;
    m_nameTableEnd = set->nameTableEnd;
    m_sizeTableEnd = set->sizeTableEnd;
}

void ArchiveState::closeCleanup() {
    if (m_loaded)
        m_workingCopy.close();
    for (int position : kCleanupOrder) {
        if (hasJournal(position))
            continue;
        const ArchiveSet& set = *findSet(position);
        std::filesystem::path path = resolve(set.workingCopyPath);
        if (!m_probe.open(path, OpenMode::ReadWrite))
            continue;
        // Only a working copy that is a file of its own goes; a link the user put in its place
        // is theirs.
        const bool own = m_probe.linkCount() == 1 &&
                         File::identityOfLink(path) == std::optional(m_probe.identity());
        m_probe.close();
        if (!own)
            continue;
        // Another live process's working copy is in use; an import may be filling it.
        SetLock other(m_gameFolder, set);
        if (!holdsSet(position) && !other.tryHold(SetHolder::Housekeeping))
            continue;
        if (hasJournal(position))
            continue;
        File::remove(path);
    }
}

std::filesystem::path ArchiveState::journalPath(int position) const {
    const ArchiveSet* set = findSet(position);
    return set ? resolve(journalGamePath(*set)) : std::filesystem::path();
}

bool ArchiveState::hasJournal(int position) const {
    if (!findSet(position))
        return false;
    // A journal that cannot even be looked at is taken to be there: keeping a working copy too
    // long costs disk space, removing it too early can cost the archive.
    std::error_code error;
    return std::filesystem::symlink_status(journalPath(position), error).type() !=
           std::filesystem::file_type::not_found;
}

} // namespace wendlow
