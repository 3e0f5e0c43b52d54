#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wendlow {

enum class FileOp { Open, Seek, Read, Write, Length, SetLength, Sync, Close, Remove, Rename };

// The verb a message uses for an operation: "opening", "writing to", ...
std::string_view describeFileOp(FileOp op);

// A failed file operation: what was done, to which file, and the system's own words for why.
class FileError : public std::runtime_error {
public:
    FileError(FileOp op, std::filesystem::path path, int errorCode);

    FileOp operation() const { return m_op; }
    const std::filesystem::path& path() const { return m_path; }
    int errorCode() const { return m_errorCode; }
    std::string systemMessage() const;

private:
    FileOp m_op;
    std::filesystem::path m_path;
    int m_errorCode;
};

enum class OpenMode {
    // An existing file, for reading and writing.
    ReadWrite,
    // For reading and writing; created, or emptied if it exists.
    Create,
    // An existing file, for reading only.
    ReadOnly,
    // A new file, for reading and writing. Fails when anything is at path already, a link
    // included, so nothing is ever written through a link planted there.
    CreateNew,
};

// Identifies a file whatever path names it (device and inode on POSIX).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Tests install one of these to make the Nth file operation fail. It is asked before every
// operation; a non-zero answer is the errno the operation then fails with.
class FileFaultInjector {
public:
    virtual ~FileFaultInjector() = default;
    virtual int before(FileOp op, const std::filesystem::path& path) = 0;
};

// Installs an injector for the whole process (nullptr removes it). Not thread-safe: tests only.
void setFileFaultInjector(FileFaultInjector* injector);

// A file object. A closed file is represented by a descriptor of -1; every operation but open
// and close throws FileError on a closed file. Reads past the end return fewer bytes and never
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
    // be opened in that mode (missing, read-only, a folder, no permission).
    bool open(const std::filesystem::path& path, OpenMode mode);
    bool isOpen() const { return m_fd >= 0; }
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
    // Flushes the file's data and size to the disk.
    void sync();
    // Closing a closed file does nothing.
    void close();

    FileIdentity identity();

    // The length and the last modification time (nanoseconds since the epoch) of the open file:
    // together they tell whether anyone has written to it since they were taken.
    struct Stamp {
        int64_t length = 0;
        int64_t modified = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    Stamp stamp();

    static void remove(const std::filesystem::path& path);
    // Gives the file at from the name to, in one step: whatever was at to is replaced, and no
    // moment has neither. Both names are in the same folder.
    static void rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Makes a folder's entries (files created, renamed or removed) durable.
    static void syncDirectory(const std::filesystem::path& folder);
    // Bytes free for an ordinary user on the file system that holds path.
    static std::optional<int64_t> freeSpace(const std::filesystem::path& path);
    // The identity of the file at path, if it exists.
    static std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

private:
    [[noreturn]] void fail(FileOp op, int errorCode) const;
    void check(FileOp op) const;

    int m_fd = -1;
    int64_t m_position = 0;
    std::filesystem::path m_path;
};

// Resolves one of the game's paths ('\' separators, letter case not significant) below root.
// Each component that does not exist as spelled is matched against its folder's entries without
// regard to case; a component with no match keeps its spelling, so a file to be created lands in
// the matched folder under the name given.
std::filesystem::path resolveGamePath(const std::filesystem::path& root, std::string_view gamePath);

} // namespace wendlow
