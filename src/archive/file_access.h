#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow {

enum class FileOp {
    Open,
    Seek,
    Read,
    Write,
    Length,
    SetLength,
    Sync,
    Close,
    Remove,
    Lock,
    Rename,
    // A flush of everything written on one file system.
    SyncFileSystem,
};

// The verb a message uses for an operation: "opening", "writing to", ...
std::string_view describeFileOp(FileOp op);

// A failed file operation: what was done, to which file, and the system's own words for why.
class FileError : public std::runtime_error {
public:
    FileError(FileOp op, std::filesystem::path path, int errorCode);

    // The use of a file object whose open failed: errorCode is the open's reason. Only LOAD
    // keeps such an object and uses it later, so the message says the file could not be opened
    // when the set was loaded.
    static FileError notOpened(FileOp op, std::filesystem::path path, int openError);

    FileOp operation() const { return m_op; }
    const std::filesystem::path& path() const { return m_path; }
    int errorCode() const { return m_errorCode; }
    std::string systemMessage() const;
    bool isNotOpened() const { return m_notOpened; }

private:
    FileError(FileOp op, std::filesystem::path path, int errorCode, std::string message);

    FileOp m_op;
    std::filesystem::path m_path;
    int m_errorCode;
    bool m_notOpened = false;
};

// The conditions that the portable code raises or tells apart itself. Their codes are in the
// numbering FileError carries on the system built for: errno on POSIX, system error codes on
// Windows.
enum class FileErrorKind {
    NotFound,
    // A position before the start of a file.
    NegativePosition,
    // The file ended before the bytes that had to be there.
    EndOfData,
    // An operation on a file that is not open.
    NotOpen,
    IoFailure,
};
int fileErrorCode(FileErrorKind kind);

enum class OpenMode {
    // An existing file, for reading and writing.
    ReadWrite,
    // For reading and writing; created, or emptied if it exists.
    Create,
    // An existing file, for reading only.
    ReadOnly,
    // As ReadOnly, but never through a symbolic link (or, on Windows, any reparse point) at the
    // path itself: for files found in a folder that someone else may change meanwhile.
    ReadOnlyNoLink,
    // For reading and writing; created if missing, never emptied, and never opened through a
    // symbolic link (or, on Windows, any reparse point) at the path itself. For files Wendlow
    // owns and may empty only after checking what they are.
    OwnFile,
    // A new file, for reading and writing. Fails when anything is at path already, a link
    // included, so nothing is ever written through a link planted there.
    CreateNew,
};

// How a byte range of a file is locked: many shared holders, or one exclusive holder.
enum class LockMode { Shared, Exclusive };

// Identifies a file whatever path names it (device and inode on POSIX, volume serial number and
// file index on Windows).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Tests install one of these to make the Nth file operation fail. It is asked before every
// operation; a non-zero answer is the error code (see FileErrorKind) the operation then fails
// with.
class FileFaultInjector {
public:
    virtual ~FileFaultInjector() = default;
    virtual int before(FileOp op, const std::filesystem::path& path) = 0;
    // Told after each rename that succeeded.
    virtual void renamed(const std::filesystem::path& from, const std::filesystem::path& to) {
        (void)from;
        (void)to;
    }
};

// Installs an injector for the whole process (nullptr removes it). Not thread-safe: tests only.
void setFileFaultInjector(FileFaultInjector* injector);
// Whether an injector is installed: work that would spread its file operations over several
// threads keeps them on one then, in the order the injector counts on.
bool fileFaultInjectorInstalled();

// The system's handle of an open file, held as an integer wide enough for a POSIX descriptor and
// a Windows HANDLE alike. Both systems use -1 for no file.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// A file object. A closed file is represented by kNoHandle; every operation but open
// and close throws FileError on a closed file, and on one whose last open failed that error
// carries the open's reason. Reads past the end return fewer bytes and never
// throw; writes past the end extend the file.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Closes this object first if it is open. Never throws: returns false when the file cannot
    // be opened in that mode (missing, read-only, a folder, no permission, held by another
    // program that shares it with no one).
    bool open(const std::filesystem::path& path, OpenMode mode);
    // As open(path, OpenMode::CreateNew), in as few system calls as the system allows: what it
    // creates is known to be a new, empty regular file, so there is nothing to check after. For
    // a command that creates many files.
    bool createNew(const std::filesystem::path& path);
    bool isOpen() const { return m_handle != kNoHandle; }
    // The error code of the last open if it failed; 0 after a successful open or a close.
    int openError() const { return m_openError; }
    const std::filesystem::path& path() const { return m_path; }

    void seek(int64_t position);
    int64_t position() const { return m_position; }
    size_t read(void* buffer, size_t count);
    void write(const void* buffer, size_t count);

    // A seek followed by a read or a write, in one system call.
    size_t readAt(int64_t position, void* buffer, size_t count);
    void writeAt(int64_t position, const void* buffer, size_t count);

    // Copies count bytes of source, from sourcePosition on, to this file at position, inside the
    // kernel where the file systems allow it. Counts as a read of source and a write of this
    // file. Returns the bytes copied: fewer than count only when source ends first.
    int64_t copyFrom(File& source, int64_t sourcePosition, int64_t position, int64_t count);

    int64_t length();
    void setLength(int64_t length);
    // Lets the stretches of the file that are never written take no disk space, where the file
    // system can. POSIX file systems do so for every file; NTFS only for one marked sparse. A
    // failure costs only space, and is not reported.
    void allowHoles();
    // Flushes the file's data and size to the disk.
    void sync();
    // Starts writing count bytes from position to the disk and returns without waiting, so that
    // the disk works while the program goes on and a later sync() has less left to wait for.
    // Promises nothing: only sync() makes bytes durable, and only it reports a failed write.
    // Does nothing where the system has no such call.
    void startWriteBack(int64_t position, int64_t count);
    // Closing a closed file does nothing.
    void close();
    // Removes this open file's name and closes it. Where the system frees a large file's space
    // slowly (a disk that trims what is freed), the freeing is left to a detached process, so the
    // caller goes on at once; the name is gone before this returns either way. For a file that
    // nothing needs any longer.
    void removeAndClose();

    // The identity of the open file, which never changes while it is open: taken once, by the
    // open where it looks at the file anyway, and kept.
    FileIdentity identity();
    // How many names (hard links) the open file has; 0 once it has been removed.
    int64_t linkCount();
    // Whether path() still names this open file: false once the file was removed, or renamed,
    // or another file was put in its place.
    bool isStillAtPath();

    // Locks count bytes from position for this file object. Locks are advisory: they keep out
    // only other lockers. They belong to this object alone (two objects on one file conflict,
    // in one process too), and the system drops them when the object is closed or the process
    // ends, however it ends. The range may lie past the file's end; a range must not overlap
    // one this object already holds, and a lock is never converted between shared and
    // exclusive (Windows cannot do either). With wait, blocks until the lock is granted;
    // without, returns false at once when another holder is in the way. Throws FileError
    // (FileOp::Lock) when the system refuses for any other reason.
    bool lockRange(int64_t position, int64_t count, LockMode mode, bool wait);
    // Releases a range taken by lockRange, exactly as it was taken.
    void unlockRange(int64_t position, int64_t count);

    // The length and the last modification time (nanoseconds since the epoch) of the open file:
    // together they tell whether anyone has written to it since they were taken.
    struct Stamp {
        int64_t length = 0;
        int64_t modified = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    Stamp stamp();
    // The stamp as the open found it, before any byte was read or written: a source's stamp
    // without a further look at the file, where the open looked at it already (every open on
    // POSIX, a source found in a folder on Windows). Else, as after createNew, the stamp now. A
    // caller that writes to the file takes stamp() instead.
    Stamp stampAtOpen();

    // What path names itself, a link not followed, and its stamp when it is a regular file:
    // one look at the folder entry, without opening the file.
    struct Entry {
        enum class Type { Missing, Regular, Other };
        Type type = Type::Missing;
        Stamp stamp;
        // What the name itself is, a link not followed, where the look gives it without opening
        // the file (a look at one name on POSIX, a folder's listing on both systems where its
        // file system numbers its files); nullopt elsewhere, where identityOfLink tells it.
        std::optional<FileIdentity> identity;
    };
    static Entry entryAt(const std::filesystem::path& path);

    // A name in a folder, in UTF-8, with what entryAt says of it; folder is set for a folder
    // that is no link (entryAt calls it Other).
    struct FolderItem {
        std::string name;
        Entry entry;
        bool folder = false;
    };
    // Everything directly in folder, in one pass over it: the names with their types, lengths,
    // times and identities as the listing gives them, with no look at each name. Throws
    // FileError when the folder cannot be read.
    static std::vector<FolderItem> listFolder(const std::filesystem::path& folder);

    // Gives this file the permissions and the owner of other, as far as the system lets this
    // process: false when they could not all be given. A file that is to take another's place
    // under its name keeps who may read and write it. Counts as a write of this file.
    bool copyAccessFrom(File& other);

    static void remove(const std::filesystem::path& path);
    // Gives the file at from the name to, in one step: whatever was at to is replaced, and no
    // moment has neither. Both names are in the same folder.
    static void rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Makes a folder's entries (files created, renamed or removed) durable.
    static void syncDirectory(const std::filesystem::path& folder);
    // Makes everything written so far on the file system that holds folder durable: the bytes
    // and names of every file, in one call, for a command that wrote many files. Returns false,
    // having done nothing, where the system has no such call; each file must then be flushed
    // on its own.
    static bool syncFileSystem(const std::filesystem::path& folder);
    // Bytes free for an ordinary user on the file system that holds path.
    static std::optional<int64_t> freeSpace(const std::filesystem::path& path);
    // The identity of the file at path, if it exists.
    static std::optional<FileIdentity> identityOf(const std::filesystem::path& path);
    // The identity of whatever path names itself, a symbolic link included, without following
    // it; nullopt when nothing is there.
    static std::optional<FileIdentity> identityOfLink(const std::filesystem::path& path);

private:
    [[noreturn]] void fail(FileOp op, int errorCode) const;
    void check(FileOp op) const;

    // Forgets what was known of the file that was open.
    void forgetOpenFile();
    // The system's answer for identity(); each back end's own.
    FileIdentity identityOfOpenFile();
    // Makes the open file ready for the first read or write, where its open left it in a mode
    // that only looking at the file can use; each back end's own.
    void readyForTransfer(FileOp op);

    NativeHandle m_handle = kNoHandle;
    int64_t m_position = 0;
    std::filesystem::path m_path;
    int m_openError = 0;
    // What is known of the open file without another look: its identity, and the stamp the
    // open found.
    std::optional<FileIdentity> m_identity;
    std::optional<Stamp> m_openStamp;
    // The open has not yet made the file ready for reading and writing (readyForTransfer).
    bool m_transferPending = false;
};

// Keeps the disk busy while a command writes many files to one file system, so that the flush
// that makes them durable at the end (File::syncFileSystem) has less left to wait for: after
// every step bytes reported through written(), a helper thread flushes the file system. It
// promises nothing on its own, and tests' injectors neither see nor fail its flushes. A failed
// write-back that one of them meets is kept for finish(), since a later flush need not report
// it again. Does nothing where the system has no flush of a whole file system.
class FileSystemWriteBack {
public:
    FileSystemWriteBack(const std::filesystem::path& folder, int64_t step);
    // Stops the helper; reports nothing.
    ~FileSystemWriteBack();
    FileSystemWriteBack(const FileSystemWriteBack&) = delete;
    FileSystemWriteBack& operator=(const FileSystemWriteBack&) = delete;

    // From the writing thread: bytes more have been written.
    void written(int64_t bytes);
    // Stops the helper, and throws FileError (FileOp::SyncFileSystem) when a flush it made
    // failed.
    void finish();

private:
    struct Helper;
    std::unique_ptr<Helper> m_helper;
};

class Progress;

// Copies count bytes of source, from sourcePosition on, to target at position, chunk bytes at a
// time through copyFrom. Before each chunk progress is asked whether to stop (Stopped is thrown);
// after each, afterChunk is called with the bytes copied before it and with it. A source that
// ends first is a read error (end of data).
void copyInChunks(File& source, int64_t sourcePosition, File& target, int64_t position,
                  int64_t count, int64_t chunk, Progress& progress,
                  const std::function<void(int64_t before, int64_t copied)>& afterChunk);

// This process's id, as other processes and the user see it.
int64_t currentProcessId();

// Makes a write past the process's file-size limit fail with an error instead of ending the
// process, so that an import can roll back. Does nothing where no such signal exists.
void ignoreFileSizeLimitSignal();

// A path from a name as the program holds names: UTF-8 text, which on POSIX is the name's own
// bytes. The standard library reads a plain string in the process's code page on Windows, where
// a name from another script would be lost.
std::filesystem::path utf8Path(std::string_view name);
// The inverse, for messages: a path as UTF-8 text on every system, where the process's code page
// may lack some of a name's characters. pathText gives it bare, quotedPath in double quotes.
std::string pathText(const std::filesystem::path& path);
std::string quotedPath(const std::filesystem::path& path);

// Resolves one of the game's paths ('\' separators, letter case not significant) below root.
// Each component that does not exist as spelled is matched against its folder's entries without
// regard to case; a component with no match keeps its spelling, so a file to be created lands in
// the matched folder under the name given.
std::filesystem::path resolveGamePath(const std::filesystem::path& root, std::string_view gamePath);

} // namespace wendlow
