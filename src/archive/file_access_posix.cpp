// The file layer over POSIX: every system call Wendlow makes on Linux is in this file.
#include "file_access.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_access_backend.h"
#include "file_replace.h"
#include "work_on_threads.h"

namespace wendlow {

std::string systemErrorText(int errorCode) {
    return std::strerror(errorCode);
}

int fileErrorCode(FileErrorKind kind) {
    switch (kind) {
    case FileErrorKind::NotFound:
        return ENOENT;
    case FileErrorKind::NegativePosition:
        return EINVAL;
    case FileErrorKind::EndOfData:
        return ENODATA;
    case FileErrorKind::NotOpen:
        return EBADF;
    case FileErrorKind::IoFailure:
        break;
    }
    return EIO;
}

namespace {

int descriptor(NativeHandle handle) {
    return static_cast<int>(handle);
}

// What an lstat says of a name.
File::Entry entryOf(const struct stat& info) {
    const FileIdentity identity{static_cast<uint64_t>(info.st_dev),
                                static_cast<uint64_t>(info.st_ino)};
    if (!S_ISREG(info.st_mode))
        return {File::Entry::Type::Other, {}, identity};
    return {File::Entry::Type::Regular,
            {static_cast<int64_t>(info.st_size),
             static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec},
            identity};
}

} // namespace

void closeHandle(NativeHandle handle) noexcept {
    ::close(descriptor(handle));
}

bool File::open(const std::filesystem::path& path, OpenMode mode) {
    if (isOpen()) {
        ::close(descriptor(m_handle));
        m_handle = kNoHandle;
    }
    forgetOpenFile();
    m_path = path;
    m_position = 0;
    m_openError = 0;
    if (int error = injectedError(FileOp::Open, path)) {
        m_openError = error;
        return false;
    }
    // Non-blocking until the file is known to be a regular one: opening a FIFO for reading
    // would otherwise wait for a writer that may never come.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
    case OpenMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    case OpenMode::ReadOnly:
        flags |= O_RDONLY;
        break;
    case OpenMode::ReadOnlyNoLink:
        flags |= O_RDONLY | O_NOFOLLOW;
        break;
    case OpenMode::OwnFile:
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
        break;
    case OpenMode::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        m_openError = errno;
        return false;
    }
    struct stat info {};
    // A folder opens for reading on POSIX, and a FIFO, a device or a socket is never a file we
    // can use either.
    int statResult = ::fstat(fd, &info);
    if (statResult != 0 || !S_ISREG(info.st_mode)) {
        m_openError = statResult != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    m_handle = fd;
    // A file that is only looked at never needs O_NONBLOCK cleared: a batch's plan opens tens
    // of thousands of sources for their identity and stamp alone.
    m_transferPending = true;
    // What the look above found: a source's identity and stamp need no second one.
    m_identity = FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    m_openStamp = Stamp{static_cast<int64_t>(info.st_size),
                        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                            info.st_mtim.tv_nsec};
    return true;
}

bool File::createNew(const std::filesystem::path& path) {
    if (isOpen()) {
        ::close(descriptor(m_handle));
        m_handle = kNoHandle;
    }
    forgetOpenFile();
    m_path = path;
    m_position = 0;
    m_openError = injectedError(FileOp::Open, path);
    if (m_openError)
        return false;
    // O_EXCL fails on anything at path, a link included; what it creates is a regular file,
    // which a read never blocks on.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_openError = errno;
        return false;
    }
    m_handle = fd;
    return true;
}

// The open's O_NONBLOCK, kept while the file is only looked at, is cleared before the first
// byte moves. Of the flags F_SETFL sets, the open gave O_NONBLOCK alone: clearing them all
// clears it, with no call to read them first.
void File::readyForTransfer(FileOp op) {
    if (!m_transferPending)
        return;
    if (::fcntl(descriptor(m_handle), F_SETFL, 0) != 0)
        fail(op, errno);
    m_transferPending = false;
}

size_t File::readAt(int64_t position, void* buffer, size_t count) {
    check(FileOp::Read);
    if (position < 0)
        fail(FileOp::Read, EINVAL);
    readyForTransfer(FileOp::Read);
    size_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::pread(descriptor(m_handle), bytes + done, count - done,
                            position + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(FileOp::Read, errno);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    m_position = position + static_cast<int64_t>(done);
    return done;
}

void File::writeAt(int64_t position, const void* buffer, size_t count) {
    check(FileOp::Write);
    if (position < 0)
        fail(FileOp::Write, EINVAL);
    readyForTransfer(FileOp::Write);
    size_t done = 0;
    auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = ::pwrite(descriptor(m_handle), bytes + done, count - done,
                             position + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(FileOp::Write, errno);
        }
        if (n == 0)
            fail(FileOp::Write, ENOSPC);
        done += static_cast<size_t>(n);
    }
    m_position = position + static_cast<int64_t>(done);
}

int64_t File::copyFrom(File& source, int64_t sourcePosition, int64_t position, int64_t count) {
    source.check(FileOp::Read);
    check(FileOp::Write);
    if (sourcePosition < 0)
        source.fail(FileOp::Read, EINVAL);
    if (position < 0 || count < 0)
        fail(FileOp::Write, EINVAL);
    source.readyForTransfer(FileOp::Read);
    readyForTransfer(FileOp::Write);
    int64_t done = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    while (done < count) {
        if (inKernel) {
            loff_t in = sourcePosition + done;
            loff_t out = position + done;
            ssize_t n = ::copy_file_range(descriptor(source.m_handle), &in, descriptor(m_handle),
                                          &out, static_cast<size_t>(count - done), 0);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n == 0)
                break;
            if (errno == EINTR)
                continue;
            // Not every pair of file systems can copy inside the kernel; the bytes still move.
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
                fail(FileOp::Write, errno);
            inKernel = false;
            buffer.resize(static_cast<size_t>(std::min<int64_t>(count - done, 1 << 20)));
        }
        size_t want = static_cast<size_t>(std::min<int64_t>(count - done, ssize(buffer)));
        size_t got = source.readAt(sourcePosition + done, buffer.data(), want);
        if (got == 0)
            break;
        writeAt(position + done, buffer.data(), got);
        done += static_cast<int64_t>(got);
    }
    m_position = position + done;
    return done;
}

int64_t File::length() {
    check(FileOp::Length);
    struct stat info {};
    if (::fstat(descriptor(m_handle), &info) != 0)
        fail(FileOp::Length, errno);
    return static_cast<int64_t>(info.st_size);
}

void File::setLength(int64_t length) {
    check(FileOp::SetLength);
    if (length < 0)
        fail(FileOp::SetLength, EINVAL);
    if (::ftruncate(descriptor(m_handle), length) != 0)
        fail(FileOp::SetLength, errno);
}

void File::allowHoles() {
    // Files here have holes wherever nothing was written.
}

void File::startWriteBack(int64_t position, int64_t count) {
    // Not a flush: tests neither fail it nor count it as one.
    if (!isOpen())
        return;
    // A failure here is met again, and reported, by the sync that makes the bytes durable.
    (void)::sync_file_range(descriptor(m_handle), position, count, SYNC_FILE_RANGE_WRITE);
}

void File::sync() {
    check(FileOp::Sync);
    if (::fsync(descriptor(m_handle)) != 0)
        fail(FileOp::Sync, errno);
}

namespace {

// Closes fd in a grandchild that no one waits for, so that the freeing that the last close of an
// unlinked file sets off costs this process nothing. Two pipes order the three processes:
// - the grandchild keeps fd and nothing else of this process (no lock, pipe or terminal), and
//   this function returns only once it has let the rest go, so a lock this process gives up
//   next is free at once;
// - the grandchild closes fd only once this process and the child between them have closed
//   theirs, so that its close is the last one.
void closeDetached(int fd) {
    int lastClose[2];
    int othersClosed[2];
    if (::pipe2(lastClose, O_CLOEXEC) != 0) {
        ::close(fd);
        return;
    }
    if (::pipe2(othersClosed, O_CLOEXEC) != 0) {
        ::close(lastClose[0]);
        ::close(lastClose[1]);
        ::close(fd);
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            const int low = std::min(fd, lastClose[0]), high = std::max(fd, lastClose[0]);
            if (low > 0)
                ::close_range(0, static_cast<unsigned>(low) - 1, 0);
            if (high > low + 1)
                ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
            ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
            char byte;
            while (::read(lastClose[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(fd);
        }
        ::_exit(0);
    }
    ::close(fd);
    ::close(lastClose[1]);
    ::close(lastClose[0]);
    ::close(othersClosed[1]);
    if (child > 0) {
        char byte;
        while (::read(othersClosed[0], &byte, 1) < 0 && errno == EINTR) {
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(othersClosed[0]);
}

} // namespace

void File::removeAndClose() {
    check(FileOp::Remove);
    if (::unlink(m_path.c_str()) != 0)
        fail(FileOp::Remove, errno);
    const int fd = descriptor(m_handle);
    m_handle = kNoHandle;
    m_openError = 0;
    forgetOpenFile();
    closeDetached(fd);
}

void File::close() {
    m_openError = 0;
    if (!isOpen())
        return;
    int fd = descriptor(m_handle);
    m_handle = kNoHandle;
    forgetOpenFile();
    if (int error = injectedError(FileOp::Close, m_path)) {
        ::close(fd);
        fail(FileOp::Close, error);
    }
    if (::close(fd) != 0 && errno != EINTR)
        fail(FileOp::Close, errno);
}

FileIdentity File::identityOfOpenFile() {
    check(FileOp::Length);
    struct stat info {};
    if (::fstat(descriptor(m_handle), &info) != 0)
        fail(FileOp::Length, errno);
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

int64_t File::linkCount() {
    check(FileOp::Length);
    struct stat info {};
    if (::fstat(descriptor(m_handle), &info) != 0)
        fail(FileOp::Length, errno);
    return static_cast<int64_t>(info.st_nlink);
}

bool File::lockRange(int64_t position, int64_t count, LockMode mode, bool wait) {
    if (!isOpen())
        fail(FileOp::Lock, EBADF);
    if (position < 0 || count <= 0)
        fail(FileOp::Lock, EINVAL);
    struct flock range {};
    range.l_type = mode == LockMode::Shared ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = position;
    range.l_len = count;
    // Locks of the open file description, not of the process: they conflict between two File
    // objects of one process too, and closing another descriptor of the file keeps them.
    while (::fcntl(descriptor(m_handle), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno == EINTR)
            continue;
        if (!wait && (errno == EAGAIN || errno == EACCES))
            return false;
        fail(FileOp::Lock, errno);
    }
    return true;
}

void File::unlockRange(int64_t position, int64_t count) {
    if (!isOpen())
        fail(FileOp::Lock, EBADF);
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = position;
    range.l_len = count;
    if (::fcntl(descriptor(m_handle), F_OFD_SETLK, &range) != 0)
        fail(FileOp::Lock, errno);
}

File::Stamp File::stamp() {
    check(FileOp::Length);
    struct stat info {};
    if (::fstat(descriptor(m_handle), &info) != 0)
        fail(FileOp::Length, errno);
    return {static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

File::Entry File::entryAt(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return entryOf(info);
}

// readdir gives the names, and fstatat beside the open folder the rest without a walk of the
// path for each name.
std::vector<File::FolderItem> File::listFolder(const std::filesystem::path& folder) {
    if (int error = injectedError(FileOp::Read, folder))
        throw FileError(FileOp::Read, folder, error);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileOp::Read, folder, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw FileError(FileOp::Read, folder, error);
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(dir);
        if (!found)
            break;
        const std::string_view name = found->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (const int error = errno; error != 0) {
        ::closedir(dir);
        throw FileError(FileOp::Read, folder, error);
    }
    // A whole set's export holds tens of thousands of files, and looking at each costs more
    // than listing them: that is done on a few threads.
    std::vector<struct stat> infos(names.size());
    std::vector<char> there(names.size(), 0);
    forEachOnThreads(names.size(), [&](size_t i, size_t) {
        // A name removed since the listing is no longer there.
        there[i] = ::fstatat(fd, names[i].c_str(), &infos[i], AT_SYMLINK_NOFOLLOW) == 0;
    });
    ::closedir(dir);
    std::vector<FolderItem> items;
    items.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (there[i])
            items.push_back({std::move(names[i]), entryOf(infos[i]), S_ISDIR(infos[i].st_mode)});
    return items;
}

void File::remove(const std::filesystem::path& path) {
    if (int error = injectedError(FileOp::Remove, path))
        throw FileError(FileOp::Remove, path, error);
    if (::unlink(path.c_str()) != 0)
        throw FileError(FileOp::Remove, path, errno);
}

void File::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int error = injectedError(FileOp::Rename, from))
        throw FileError(FileOp::Rename, from, error);
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw FileError(FileOp::Rename, from, errno);
    reportRename(from, to);
}

void renameReplacingLarge(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A handle on the replaced file keeps its space until the handle's last close; the handle
    // only names the file (O_PATH), so nothing about the file itself is opened.
    const int held = ::open(to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    try {
        File::rename(from, to);
    } catch (...) {
        if (held >= 0)
            ::close(held);
        throw;
    }
    if (held < 0)
        return;
    // Freeing a small file costs less than the processes that would take it over.
    constexpr blkcnt_t kLargeBlocks = (int64_t{16} << 20) / 512;
    struct stat info {};
    if (::fstat(held, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 0 &&
        info.st_blocks >= kLargeBlocks)
        closeDetached(held);
    else
        ::close(held);
}

bool File::copyAccessFrom(File& other) {
    check(FileOp::Write);
    other.check(FileOp::Length);
    struct stat theirs {}, ours {};
    if (::fstat(descriptor(other.m_handle), &theirs) != 0 ||
        ::fstat(descriptor(m_handle), &ours) != 0)
        return false;
    // The owner first: changing it may clear the set-id bits that the mode then puts back.
    if ((ours.st_uid != theirs.st_uid || ours.st_gid != theirs.st_gid) &&
        ::fchown(descriptor(m_handle), theirs.st_uid, theirs.st_gid) != 0)
        return false;
    return ::fchmod(descriptor(m_handle), theirs.st_mode & 07777) == 0;
}

void File::syncDirectory(const std::filesystem::path& folder) {
    std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    if (int error = injectedError(FileOp::Sync, target))
        throw FileError(FileOp::Sync, target, error);
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileOp::Sync, target, errno);
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (result != 0)
        throw FileError(FileOp::Sync, target, error);
}

bool File::syncFileSystem(const std::filesystem::path& folder) {
    std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    if (int error = injectedError(FileOp::SyncFileSystem, target))
        throw FileError(FileOp::SyncFileSystem, target, error);
    int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileOp::SyncFileSystem, target, errno);
    // Unlike sync, syncfs reports a failed write-back on the file system (Linux 5.8 on), so a
    // file that never reached the disk is not taken for a flushed one.
    int result = ::syncfs(fd);
    int error = errno;
    ::close(fd);
    if (result != 0)
        throw FileError(FileOp::SyncFileSystem, target, error);
    return true;
}

struct FileSystemWriteBack::Helper {
    std::filesystem::path folder;
    int fd = -1;
    int64_t step = 0;
    // The writing thread's own count, and where it last woke the helper.
    int64_t written = 0;
    int64_t wokenAt = 0;

    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    bool stop = false;
    int error = 0;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || asked; });
            if (stop)
                return;
            asked = false;
            lock.unlock();
            const int result = ::syncfs(fd);
            const int failure = errno;
            lock.lock();
            if (result != 0 && error == 0)
                error = failure;
        }
    }

    // Returns the first error a flush met.
    int end() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
        ::close(fd);
        return error;
    }
};

FileSystemWriteBack::FileSystemWriteBack(const std::filesystem::path& folder, int64_t step) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without it there is nothing to hurry; the flush at the end reports what is wrong.
    if (fd < 0)
        return;
    auto helper = std::make_unique<Helper>();
    helper->folder = folder;
    helper->fd = fd;
    helper->step = std::max<int64_t>(1, step);
    try {
        helper->thread = std::thread([raw = helper.get()] { raw->run(); });
    } catch (const std::system_error&) {
        ::close(fd);
        return;
    }
    m_helper = std::move(helper);
}

FileSystemWriteBack::~FileSystemWriteBack() {
    if (m_helper)
        m_helper->end();
}

void FileSystemWriteBack::written(int64_t bytes) {
    if (!m_helper)
        return;
    Helper& helper = *m_helper;
    helper.written += bytes;
    if (helper.written - helper.wokenAt < helper.step)
        return;
    helper.wokenAt = helper.written;
    {
        std::lock_guard lock(helper.mutex);
        helper.asked = true;
    }
    helper.wake.notify_one();
}

void FileSystemWriteBack::finish() {
    if (!m_helper)
        return;
    const std::filesystem::path folder = m_helper->folder;
    const int error = m_helper->end();
    m_helper.reset();
    if (error != 0)
        throw FileError(FileOp::SyncFileSystem, folder, error);
}

std::optional<int64_t> File::freeSpace(const std::filesystem::path& path) {
    struct statvfs info {};
    // Some network and FUSE file systems report no sizes at all: the free space is unknown there,
    // not zero.
    if (::statvfs(path.c_str(), &info) != 0 || info.f_blocks == 0)
        return std::nullopt;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::optional<FileIdentity> File::identityOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::optional<FileIdentity> File::identityOfLink(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

int64_t currentProcessId() {
    return static_cast<int64_t>(::getpid());
}

void ignoreFileSizeLimitSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace wendlow
