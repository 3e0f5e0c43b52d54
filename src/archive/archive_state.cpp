#include "archive_state.h"

namespace wendlow {

ArchiveState::ArchiveState(std::filesystem::path gameFolder) : m_gameFolder(std::move(gameFolder)) {}

bool ArchiveState::startupCheck() {
    m_entries.clear();
    m_setOpen = false;
    m_loaded = false;
    if (!m_sizeTable.open(resolve(kStartupProbePath), OpenMode::ReadWrite))
        return false;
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

void ArchiveState::openSet(int position) {
    const ArchiveSet* set = findSet(position);
    if (!set)
        return;
    if (m_setOpen)
        closeSetFiles();
    m_failedOpens.clear();
    // An import that did not finish may need the working copy to restore the archive.
    openOne(m_workingCopy, set->workingCopyPath,
            hasJournal(position) ? OpenMode::ReadWrite : OpenMode::Create);
    openOne(m_archive, set->archivePath, OpenMode::ReadWrite);
    openOne(m_sizeTable, set->sizeTablePath, OpenMode::ReadWrite);
    openOne(m_nameTable, set->nameTablePath, OpenMode::ReadWrite);
    openOne(m_byteTable, kByteTablePath, OpenMode::ReadWrite);
    m_setOpen = true;
    m_openedSet = set;
    m_nameTableEnd = set->nameTableEnd;
    m_sizeTableEnd = set->sizeTableEnd;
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
        std::filesystem::path path = resolve(findSet(position)->workingCopyPath);
        if (!m_probe.open(path, OpenMode::ReadWrite))
            continue;
        m_probe.close();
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
