#include "set_lock.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

namespace wendlow {

namespace {

// The two locked bytes lie far past anything the lock file holds, so that reading the holder's
// record is never in their way (Windows locks keep out reads and writes too).
constexpr int64_t kHoldByte = int64_t{1} << 40;
constexpr int64_t kImportByte = kHoldByte + 1;

// What the holder writes into the lock file: a word for the kind of holder and its process id.
constexpr int64_t kMostRecordBytes = 64;
// How many times, 10 ms apart, a record not yet written is looked for.
constexpr int kLooksForRecord = 10;

std::string_view holderWord(SetHolder who) {
    switch (who) {
    case SetHolder::DesktopProgram:
        return "desktop";
    case SetHolder::CommandLineImport:
        return "import";
    case SetHolder::Housekeeping:
        return "housekeeping";
    }
    return "?";
}

} // namespace

std::string lockGamePath(const ArchiveSet& set) {
    return std::string(set.workingCopyPath) + std::string(kLockSuffix);
}

SetLock::SetLock(std::filesystem::path lockFile) : m_path(std::move(lockFile)) {}

SetLock::SetLock(const std::filesystem::path& gameFolder, const ArchiveSet& set)
    : SetLock(resolveGamePath(gameFolder, lockGamePath(set))) {}

bool SetLock::openLockFile(bool forReading) {
    if (m_file.isOpen())
        return true;
    // Never through a link: the holder's record is written into this file.
    if (m_file.open(m_path, OpenMode::OwnFile))
        return true;
    return forReading && m_file.open(m_path, OpenMode::ReadOnly);
}

bool SetLock::tryHold(SetHolder who) {
    if (m_holding)
        return true;
    if (!openLockFile(false))
        throw FileError(FileOp::Open, m_path, m_file.openError());
    if (!m_file.lockRange(kHoldByte, 1, LockMode::Exclusive, false))
        return false;
    m_holding = true;
    // The record only names the holder for others; a lock file that is also some other file's
    // name (a hard link) is not written at all.
    try {
        if (m_file.linkCount() == 1) {
            std::string record =
                std::string(holderWord(who)) + " " + std::to_string(currentProcessId()) + "\n";
            m_file.writeAt(0, record.data(), record.size());
            m_file.setLength(static_cast<int64_t>(record.size()));
        }
    } catch (const FileError&) {
        // A full disk must not stop the holder; the others then name "another Wendlow process".
    }
    return true;
}

void SetLock::release() {
    if (!m_holding)
        return;
    if (m_importing)
        endImport();
    m_holding = false;
    m_file.unlockRange(kHoldByte, 1);
}

void SetLock::beginImport() {
    if (m_importing)
        return;
    if (!m_holding)
        throw FileError(FileOp::Lock, m_path, EPERM);
    m_file.lockRange(kImportByte, 1, LockMode::Exclusive, true);
    m_importing = true;
}

void SetLock::endImport() {
    if (!m_importing)
        return;
    m_importing = false;
    m_file.unlockRange(kImportByte, 1);
}

bool SetLock::beginRead(bool wait) {
    if (m_reading)
        return true;
    if (!openLockFile(true)) {
        m_reading = true;
        return true;
    }
    if (!m_file.lockRange(kImportByte, 1, LockMode::Shared, wait))
        return false;
    m_reading = true;
    return true;
}

void SetLock::endRead() {
    if (!m_reading)
        return;
    m_reading = false;
    if (m_file.isOpen())
        m_file.unlockRange(kImportByte, 1);
}

std::string SetLock::holderText() const {
    char buffer[kMostRecordBytes] = {};
    std::string_view record;
    size_t space = std::string_view::npos;
    int64_t pid = 0;
    // The holder writes its record just after it takes the lock: a record that is not there yet
    // is read again a few times, for a moment, before the holder goes unnamed.
    for (int look = 0; look < kLooksForRecord && pid <= 0; ++look) {
        if (look > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        File reader;
        size_t count = 0;
        if (reader.open(m_path, OpenMode::ReadOnly)) {
            try {
                count = reader.readAt(0, buffer, sizeof buffer);
            } catch (const FileError&) {
            }
        }
        record = std::string_view(buffer, count);
        space = record.find(' ');
        const size_t end = record.find('\n');
        pid = 0;
        if (space != std::string_view::npos && end != std::string_view::npos && space < end) {
            auto [ptr, error] =
                std::from_chars(record.data() + space + 1, record.data() + end, pid);
            if (error != std::errc() || ptr != record.data() + end)
                pid = 0;
        }
    }
    if (pid <= 0)
        return "another Wendlow process";
    std::string_view word = record.substr(0, space);
    std::string process = " (process " + std::to_string(pid) + ")";
    if (word == holderWord(SetHolder::DesktopProgram))
        return "the desktop program" + process;
    if (word == holderWord(SetHolder::CommandLineImport))
        return "a command line import" + process;
    return "another Wendlow process" + process;
}

ImportLockScope::ImportLockScope(SetLock* lock)
    : m_lock(lock && !lock->importing() ? lock : nullptr) {
    if (m_lock)
        m_lock->beginImport();
}

ImportLockScope::~ImportLockScope() {
    if (!m_lock)
        return;
    try {
        m_lock->endImport();
    } catch (const FileError&) {
        // The system drops the lock with the lock file at the latest.
    }
}

} // namespace wendlow
