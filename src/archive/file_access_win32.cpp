// The file layer over Win32: every system call Wendlow makes on Windows is in this file. Paths go
// to the wide-character API, so a name in any script works.
#include "file_access.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <winioctl.h>

#include "file_access_backend.h"
#include "file_replace.h"

namespace wendlow {

namespace {

HANDLE handleOf(NativeHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

int lastError() {
    return static_cast<int>(GetLastError());
}

// Windows refuses most calls on paths of MAX_PATH characters or more unless they carry the
// "\\?\" prefix, which in turn wants an absolute path with backslashes and nothing to resolve.
std::wstring systemPath(const std::filesystem::path& path) {
    std::wstring text = path.wstring();
    if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\"))
        return text;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec)
        return text;
    std::wstring absolute = full.lexically_normal().make_preferred().wstring();
    if (absolute.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

// Whether the program runs under Wine, which has calls of its own and is slow at some others.
bool underWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version");
    }();
    return wine;
}

// Wine looks for a name that does not exist yet in every letter case, reading the whole folder
// at each look-up: an export of tens of thousands of files into one folder would read it tens of
// thousands of times. Through Wine's name for the file on its Unix file system ("\\?\unix\..."),
// the name is looked up as spelled, and a new one costs no read of the folder. Only files created
// new go that way, under names that Wendlow spells the same every time. Empty on Windows itself,
// and where Wine gives the folder no Unix name.
std::wstring wineExactName(const std::filesystem::path& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    static const UnixName unixName = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel || !underWine())
            return UnixName{};
        return reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    }();
    if (!unixName || !path.has_filename())
        return {};
    // Files are created a folder at a time: its Unix name is asked for once.
    static std::mutex mutex;
    static std::filesystem::path lastFolder;
    static std::wstring lastUnixFolder;
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::absolute(path, ec).parent_path().lexically_normal();
    if (ec)
        return {};
    std::lock_guard lock(mutex);
    if (folder != lastFolder) {
        lastFolder.clear();
        lastUnixFolder.clear();
        char* name = unixName(folder.wstring().c_str());
        if (!name)
            return {};
        std::string_view utf8 = name;
        int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                            static_cast<int>(utf8.size()), wide.data(), size);
        HeapFree(GetProcessHeap(), 0, name);
        // A Unix name that is not UTF-8 has no wide spelling; the usual path serves.
        if (size <= 0 || !wide.starts_with(L"/"))
            return {};
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        if (wide.back() != L'\\')
            wide += L'\\';
        lastFolder = folder;
        lastUnixFolder = L"\\\\?\\unix" + wide;
    }
    return lastUnixFolder + path.filename().wstring();
}

// Windows neither writes nor removes a file with the read-only attribute. It is checked here as
// well, so that the answer is the same for every user: Wine run by root would write it.
bool isReadOnly(const std::wstring& name) {
    DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Transfers at most this much per call: ReadFile and WriteFile take 32-bit counts.
constexpr size_t kMaxTransfer = size_t{1} << 30;
// Copies move this much at a time; Windows has no copy of a range between open files.
constexpr int64_t kCopyBuffer = int64_t{1} << 20;

DWORD low(int64_t value) {
    return static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}
DWORD high(int64_t value) {
    return static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

OVERLAPPED at(int64_t position) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
    return where;
}

// Reads up to count bytes at position; fewer only at the end of the file. Returns 0 and sets
// error on failure.
size_t readRange(HANDLE handle, int64_t position, char* bytes, size_t count, int& error) {
    size_t done = 0;
    error = 0;
    while (done < count) {
        DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        DWORD got = 0;
        OVERLAPPED where = at(position + static_cast<int64_t>(done));
        if (!ReadFile(handle, bytes + done, want, &got, &where)) {
            // Reading at or past the end is not an error: it reads nothing.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            error = lastError();
            return done;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Writes all count bytes at position, or sets error.
void writeRange(HANDLE handle, int64_t position, const char* bytes, size_t count, int& error) {
    size_t done = 0;
    error = 0;
    while (done < count) {
        DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        DWORD put = 0;
        OVERLAPPED where = at(position + static_cast<int64_t>(done));
        if (!WriteFile(handle, bytes + done, want, &put, &where)) {
            error = lastError();
            return;
        }
        if (put == 0) {
            error = ERROR_DISK_FULL;
            return;
        }
        done += put;
    }
}

// 100-nanosecond ticks from 1601 to 1970.
constexpr int64_t kEpochTicks = 116444736000000000;

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The file system's own number of an open file: the file index that GetFileInformationByHandle
// gives beside the volume's serial number, and a folder's listing beside each name.
std::optional<uint64_t> fileIndexOf(HANDLE handle) {
    struct IoStatus {
        ULONG_PTR status;
        ULONG_PTR information;
    };
    using Query = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    static const Query query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr int kInternalInformation = 6;
    IoStatus status{};
    LARGE_INTEGER index{};
    if (!query || query(handle, &status, &index, sizeof index, kInternalInformation) < 0)
        return std::nullopt;
    return static_cast<uint64_t>(index.QuadPart);
}

// A folder as the key of what is known of it: absolute, with no trailing separator.
std::filesystem::path folderKey(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path key =
        std::filesystem::absolute(folder.empty() ? std::filesystem::path(".") : folder, ec)
            .lexically_normal();
    if (!key.has_filename() && key.has_relative_path())
        key = key.parent_path();
    return key;
}

// Under Wine the volume's serial number is a round trip to Wine's mount manager, some
// milliseconds for every file: what a batch of tens of thousands of files found by a listing
// would spend most of its time on. The listing asks once, for its folder, and a file opened
// there by name, with no link followed at the name, lies on the folder's volume: its identity
// needs only its file index. The last few folders listed are kept, so that a listing of another
// folder between a plan and its write (the history's own) does not cost the plan's folder its
// serial number. On Windows the serial number costs nothing, and each file's own is taken.
class ListedFolders {
public:
    void remember(const std::filesystem::path& folder, DWORD serial) {
        if (!underWine())
            return;
        std::filesystem::path key = folderKey(folder);
        std::lock_guard lock(m_mutex);
        std::erase_if(m_folders, [&](const Listed& listed) { return listed.key == key; });
        if (m_folders.size() == kKept)
            m_folders.pop_back();
        m_folders.insert(m_folders.begin(), {std::move(key), serial});
    }
    // The serial number of the volume of the folder that holds file, if it was listed.
    std::optional<DWORD> serialOf(const std::filesystem::path& file) {
        if (!underWine())
            return std::nullopt;
        const std::filesystem::path key = folderKey(file.parent_path());
        std::lock_guard lock(m_mutex);
        for (const Listed& listed : m_folders)
            if (listed.key == key)
                return listed.serial;
        return std::nullopt;
    }

private:
    struct Listed {
        std::filesystem::path key;
        DWORD serial = 0;
    };
    static constexpr size_t kKept = 4;
    std::mutex m_mutex;
    std::vector<Listed> m_folders;
};

ListedFolders& listedFolders() {
    static ListedFolders listed;
    return listed;
}

} // namespace

std::string systemErrorText(int errorCode) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(errorCode), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    if (text)
        LocalFree(text);
    // Messages end in a full stop and a line break; FileError adds its own full stop.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        return "System error " + std::to_string(static_cast<unsigned>(errorCode));
    int bytes = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()),
                                    nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(std::max(bytes, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), utf8.data(),
                        bytes, nullptr, nullptr);
    return utf8;
}

int fileErrorCode(FileErrorKind kind) {
    switch (kind) {
    case FileErrorKind::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case FileErrorKind::NegativePosition:
        return ERROR_NEGATIVE_SEEK;
    case FileErrorKind::EndOfData:
        return ERROR_HANDLE_EOF;
    case FileErrorKind::NotOpen:
        return ERROR_INVALID_HANDLE;
    case FileErrorKind::IoFailure:
        break;
    }
    return ERROR_IO_DEVICE;
}

void closeHandle(NativeHandle handle) noexcept {
    CloseHandle(handleOf(handle));
}

bool File::open(const std::filesystem::path& path, OpenMode mode) {
    if (isOpen()) {
        CloseHandle(handleOf(m_handle));
        m_handle = kNoHandle;
    }
    forgetOpenFile();
    m_path = path;
    m_position = 0;
    m_openError = injectedError(FileOp::Open, path);
    if (m_openError)
        return false;
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case OpenMode::ReadWrite:
        break;
    case OpenMode::Create:
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::ReadOnly:
        access = GENERIC_READ;
        break;
    case OpenMode::ReadOnlyNoLink:
        access = GENERIC_READ;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    case OpenMode::OwnFile:
        // The reparse point itself, if the path is one, so that it can be refused below.
        disposition = OPEN_ALWAYS;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    case OpenMode::CreateNew:
        // Fails on anything at the path, a link included, so nothing is written through one.
        // A new file is ours to give another's access list (copyAccessFrom).
        disposition = CREATE_NEW;
        access |= WRITE_DAC;
        break;
    }
    std::wstring name;
    if (mode == OpenMode::CreateNew)
        name = wineExactName(path);
    if (name.empty())
        name = systemPath(path);
    // Emptying comes with the open itself, so a read-only file is refused before it. A new file
    // cannot be read-only, and the other modes look at the open file below: no look-up of the
    // name beside the open.
    if (mode == OpenMode::Create && isReadOnly(name)) {
        m_openError = ERROR_ACCESS_DENIED;
        return false;
    }
    // Others may read and write beside us, as on POSIX; nobody may delete or rename a file
    // while Wendlow holds it open.
    HANDLE handle = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_openError = lastError();
        return false;
    }
    FILE_BASIC_INFO info{};
    if (mode == OpenMode::ReadWrite || mode == OpenMode::OwnFile ||
        mode == OpenMode::ReadOnlyNoLink) {
        int refusal = 0;
        if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
            refusal = lastError();
        // An own file, or a source found in a folder, is never reached through a symbolic
        // link, a junction or any other reparse point at its path.
        else if ((mode == OpenMode::OwnFile || mode == OpenMode::ReadOnlyNoLink) &&
                 (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            refusal = ERROR_CANT_RESOLVE_FILENAME;
        // Windows neither writes nor removes a read-only file; Wine run by root would.
        else if (mode != OpenMode::ReadOnlyNoLink &&
                 (info.FileAttributes & FILE_ATTRIBUTE_READONLY))
            refusal = ERROR_ACCESS_DENIED;
        if (refusal) {
            CloseHandle(handle);
            m_openError = refusal;
            return false;
        }
    }
    // Only a file on a disk is a file we can use: not a console, a pipe or a device.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        m_openError = ERROR_INVALID_FUNCTION;
        return false;
    }
    // A source found in a folder: its stamp as the open found it, and where its folder was
    // listed, its identity, so that neither needs another look at the file.
    if (mode == OpenMode::ReadOnlyNoLink) {
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
            m_openStamp = Stamp{standard.EndOfFile.QuadPart,
                                (info.LastWriteTime.QuadPart - kEpochTicks) * 100};
        if (std::optional<DWORD> serial = listedFolders().serialOf(path))
            if (std::optional<uint64_t> index = fileIndexOf(handle))
                m_identity = FileIdentity{*serial, *index};
    }
    m_handle = reinterpret_cast<NativeHandle>(handle);
    return true;
}

bool File::createNew(const std::filesystem::path& path) {
    // Here the open is one system call already.
    return open(path, OpenMode::CreateNew);
}

size_t File::readAt(int64_t position, void* buffer, size_t count) {
    check(FileOp::Read);
    if (position < 0)
        fail(FileOp::Read, ERROR_NEGATIVE_SEEK);
    int error = 0;
    size_t done = readRange(handleOf(m_handle), position, static_cast<char*>(buffer), count, error);
    if (error)
        fail(FileOp::Read, error);
    m_position = position + static_cast<int64_t>(done);
    return done;
}

void File::writeAt(int64_t position, const void* buffer, size_t count) {
    check(FileOp::Write);
    if (position < 0)
        fail(FileOp::Write, ERROR_NEGATIVE_SEEK);
    int error = 0;
    writeRange(handleOf(m_handle), position, static_cast<const char*>(buffer), count, error);
    if (error)
        fail(FileOp::Write, error);
    m_position = position + static_cast<int64_t>(count);
}

// One read of source and one write of this file, as the kernel copy is on POSIX, so that a test
// that fails the Nth operation meets the same operations on both systems.
int64_t File::copyFrom(File& source, int64_t sourcePosition, int64_t position, int64_t count) {
    source.check(FileOp::Read);
    check(FileOp::Write);
    if (sourcePosition < 0)
        source.fail(FileOp::Read, ERROR_NEGATIVE_SEEK);
    if (position < 0 || count < 0)
        fail(FileOp::Write, ERROR_NEGATIVE_SEEK);
    std::vector<char> buffer(static_cast<size_t>(std::min(count, kCopyBuffer)));
    int64_t done = 0;
    while (done < count) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - done, ssize(buffer)));
        int error = 0;
        size_t got =
            readRange(handleOf(source.m_handle), sourcePosition + done, buffer.data(), want, error);
        if (error)
            source.fail(FileOp::Read, error);
        if (got == 0)
            break;
        writeRange(handleOf(m_handle), position + done, buffer.data(), got, error);
        if (error)
            fail(FileOp::Write, error);
        done += static_cast<int64_t>(got);
    }
    m_position = position + done;
    return done;
}

int64_t File::length() {
    check(FileOp::Length);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(m_handle), &size))
        fail(FileOp::Length, lastError());
    return size.QuadPart;
}

void File::setLength(int64_t length) {
    check(FileOp::SetLength);
    if (length < 0)
        fail(FileOp::SetLength, ERROR_NEGATIVE_SEEK);
    // Sets the end without moving the file pointer; a longer file reads as zeros past the old
    // end, as after ftruncate.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end))
        fail(FileOp::SetLength, lastError());
}

void File::allowHoles() {
    if (!isOpen())
        return;
    DWORD returned = 0;
    DeviceIoControl(handleOf(m_handle), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                    nullptr);
}

// Windows writes a file's cached bytes back on its own schedule and offers no call to hurry it
// along for a range; FlushFileBuffers waits.
void File::startWriteBack(int64_t position, int64_t count) {
    // Not a flush: tests neither fail it nor count it as one.
    if (!isOpen())
        return;
    (void)position;
    (void)count;
}

void File::sync() {
    check(FileOp::Sync);
    if (!FlushFileBuffers(handleOf(m_handle))) {
        // A handle open for reading only may not flush; it has written nothing to flush.
        int error = lastError();
        if (error != ERROR_ACCESS_DENIED)
            fail(FileOp::Sync, error);
    }
}

// Deleting a file frees its space without keeping the caller waiting on Windows.
void File::removeAndClose() {
    if (!isOpen())
        check(FileOp::Remove);
    const std::filesystem::path path = m_path;
    close();
    remove(path);
}

void File::close() {
    m_openError = 0;
    if (!isOpen())
        return;
    HANDLE handle = handleOf(m_handle);
    m_handle = kNoHandle;
    forgetOpenFile();
    if (int error = injectedError(FileOp::Close, m_path)) {
        CloseHandle(handle);
        fail(FileOp::Close, error);
    }
    if (!CloseHandle(handle))
        fail(FileOp::Close, lastError());
}

FileIdentity File::identityOfOpenFile() {
    check(FileOp::Length);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(m_handle), &info))
        fail(FileOp::Length, lastError());
    return identityFrom(info);
}

// A handle is ready for reading and writing as it opens.
void File::readyForTransfer(FileOp) {}

int64_t File::linkCount() {
    check(FileOp::Length);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(m_handle), &info))
        fail(FileOp::Length, lastError());
    return static_cast<int64_t>(info.nNumberOfLinks);
}

// LockFileEx locks belong to the handle, so two File objects conflict in one process too, and
// Windows drops them when the handle closes or the process ends. Unlike POSIX locks they are
// mandatory for reads and writes of the locked bytes, which is why lockers lock bytes far past
// the end of what they read.
bool File::lockRange(int64_t position, int64_t count, LockMode mode, bool wait) {
    if (!isOpen())
        fail(FileOp::Lock, ERROR_INVALID_HANDLE);
    if (position < 0 || count <= 0)
        fail(FileOp::Lock, ERROR_INVALID_PARAMETER);
    DWORD flags = (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                  (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    OVERLAPPED where = at(position);
    if (LockFileEx(handleOf(m_handle), flags, 0, low(count), high(count), &where))
        return true;
    int error = lastError();
    if (!wait && error == ERROR_LOCK_VIOLATION)
        return false;
    fail(FileOp::Lock, error);
}

void File::unlockRange(int64_t position, int64_t count) {
    if (!isOpen())
        fail(FileOp::Lock, ERROR_INVALID_HANDLE);
    OVERLAPPED where = at(position);
    if (!UnlockFileEx(handleOf(m_handle), 0, low(count), high(count), &where))
        fail(FileOp::Lock, lastError());
}

// The length and the time alone: the whole file information would ask for the volume's serial
// number too, which under Wine is a round trip to its mount manager for every file an export
// writes.
File::Stamp File::stamp() {
    check(FileOp::Length);
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(handleOf(m_handle), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(handleOf(m_handle), &size))
        fail(FileOp::Length, lastError());
    return {size.QuadPart, (basic.LastWriteTime.QuadPart - kEpochTicks) * 100};
}

File::Entry File::entryAt(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(systemPath(path).c_str(), GetFileExInfoStandard, &info))
        return {};
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                 FILE_ATTRIBUTE_DEVICE))
        return {Entry::Type::Other, {}};
    int64_t size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                             info.ftLastWriteTime.dwLowDateTime);
    return {Entry::Type::Regular, {size, (ticks - kEpochTicks) * 100}};
}

namespace {

std::string utf8Name(std::wstring_view wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), size,
                        nullptr, nullptr);
    return name;
}

// One name of a listing with what the listing said of it; nothing for the folder itself and
// its parent.
void addItem(std::vector<File::FolderItem>& items, std::wstring_view wide, DWORD attributes,
             int64_t length, int64_t ticks, std::optional<FileIdentity> identity) {
    if (wide == L"." || wide == L"..")
        return;
    File::FolderItem item{utf8Name(wide), {File::Entry::Type::Other, {}, identity}, false};
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
        // A link or a junction, whatever it points at.
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        item.folder = true;
    } else {
        item.entry.type = File::Entry::Type::Regular;
        item.entry.stamp = {length, (ticks - kEpochTicks) * 100};
    }
    items.push_back(std::move(item));
}

// Reads the folder's entries from a handle on it, many at each call, each with its attributes,
// length, time and file index; with the volume's serial number, asked once for the folder, the
// index is the file's identity, as a look at the name itself would give it. nullopt, having
// listed nothing, where the folder cannot be opened so or its file system lists no file
// indexes: the search below then lists it, or tells why it cannot.
std::optional<std::vector<File::FolderItem>>
listWithIdentities(const std::filesystem::path& folder) {
    HANDLE handle = CreateFileW(systemPath(folder).c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{handle};
    BY_HANDLE_FILE_INFORMATION itself{};
    if (!GetFileInformationByHandle(handle, &itself) ||
        !(itself.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    // Entries are aligned to eight bytes.
    std::vector<LONGLONG> buffer(8192);
    const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    std::vector<File::FolderItem> items;
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer.data(), bytes)) {
            const int error = lastError();
            if (error == ERROR_NO_MORE_FILES || (first && error == ERROR_FILE_NOT_FOUND))
                break;
            if (first)
                return std::nullopt;
            throw FileError(FileOp::Read, folder, error);
        }
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            // A file system that numbers no files gives 0, and one whose numbers do not fit in
            // 64 bits gives -1: such names are looked at one by one.
            std::optional<FileIdentity> identity;
            if (found->FileId.QuadPart != 0 && found->FileId.QuadPart != -1)
                identity = FileIdentity{itself.dwVolumeSerialNumber,
                                        static_cast<uint64_t>(found->FileId.QuadPart)};
            addItem(items, {found->FileName, found->FileNameLength / sizeof(wchar_t)},
                    found->FileAttributes, found->EndOfFile.QuadPart, found->LastWriteTime.QuadPart,
                    identity);
            if (found->NextEntryOffset == 0)
                break;
            at += found->NextEntryOffset;
        }
    }
    listedFolders().remember(folder, itself.dwVolumeSerialNumber);
    return items;
}

// The search over a folder's names: each with its attributes, length and time, but no file
// index. The basic information leaves out the short 8.3 names, and the large fetch asks for
// many names at each call.
std::vector<File::FolderItem> listBySearch(const std::filesystem::path& folder) {
    std::wstring pattern = systemPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const int error = lastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return {};
        throw FileError(FileOp::Read, folder, error);
    }
    std::vector<File::FolderItem> items;
    do {
        addItem(items, found.cFileName, found.dwFileAttributes,
                static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                     found.nFileSizeLow),
                static_cast<int64_t>(
                    (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                    found.ftLastWriteTime.dwLowDateTime),
                std::nullopt);
    } while (FindNextFileW(search, &found));
    const int error = lastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        throw FileError(FileOp::Read, folder, error);
    return items;
}

} // namespace

std::vector<File::FolderItem> File::listFolder(const std::filesystem::path& folder) {
    if (int error = injectedError(FileOp::Read, folder))
        throw FileError(FileOp::Read, folder, error);
    if (std::optional<std::vector<FolderItem>> items = listWithIdentities(folder))
        return std::move(*items);
    return listBySearch(folder);
}

void File::remove(const std::filesystem::path& path) {
    if (int error = injectedError(FileOp::Remove, path))
        throw FileError(FileOp::Remove, path, error);
    std::wstring name = systemPath(path);
    if (isReadOnly(name))
        throw FileError(FileOp::Remove, path, ERROR_ACCESS_DENIED);
    if (!DeleteFileW(name.c_str()))
        throw FileError(FileOp::Remove, path, lastError());
}

void File::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int error = injectedError(FileOp::Rename, from))
        throw FileError(FileOp::Rename, from, error);
    // Replaces what is at to in one step, as POSIX rename does; a file someone holds open without
    // sharing its deletion cannot be replaced, and the error says so.
    if (!MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError(FileOp::Rename, from, lastError());
    reportRename(from, to);
}

void renameReplacingLarge(const std::filesystem::path& from, const std::filesystem::path& to) {
    // No file open here can be replaced by a rename: the system frees the old one as it may.
    File::rename(from, to);
}

bool File::copyAccessFrom(File& other) {
    check(FileOp::Write);
    other.check(FileOp::Length);
    // Who may do what: the other file's access list, as it is set on the file itself. A file
    // that only inherits its folder's list has nothing of its own to copy, and the new file in
    // the same folder inherits the same.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handleOf(other.m_handle), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool ok = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0;
    if (ok && (control & SE_DACL_PROTECTED))
        ok = SetSecurityInfo(handleOf(m_handle), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return ok;
}

// NTFS writes a folder's entries through its own log, and Windows offers no flush of a folder
// that every file system honours. A folder opened for writing can be flushed on NTFS; where the
// file system or the rights refuse, the log is what keeps the entries.
void File::syncDirectory(const std::filesystem::path& folder) {
    std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    if (int error = injectedError(FileOp::Sync, target))
        throw FileError(FileOp::Sync, target, error);
    HANDLE handle = CreateFileW(systemPath(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        int error = lastError();
        if (error == ERROR_ACCESS_DENIED)
            return;
        throw FileError(FileOp::Sync, target, error);
    }
    bool flushed = FlushFileBuffers(handle);
    int error = lastError();
    CloseHandle(handle);
    if (!flushed && error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_NOT_SUPPORTED)
        throw FileError(FileOp::Sync, target, error);
}

// Windows has no flush of a whole volume for an ordinary user: there is nothing to hurry.
struct FileSystemWriteBack::Helper {};

FileSystemWriteBack::FileSystemWriteBack(const std::filesystem::path& folder, int64_t step) {
    (void)folder;
    (void)step;
}

FileSystemWriteBack::~FileSystemWriteBack() = default;

void FileSystemWriteBack::written(int64_t bytes) {
    (void)bytes;
}

void FileSystemWriteBack::finish() {}

// Flushing a whole volume takes a handle to the volume, which only an administrator may open.
bool File::syncFileSystem(const std::filesystem::path& folder) {
    (void)folder;
    return false;
}

std::optional<int64_t> File::freeSpace(const std::filesystem::path& path) {
    // Windows asks for a folder on the volume; a file's own folder is on the same one.
    std::error_code ec;
    std::filesystem::path folder = path;
    if (!std::filesystem::is_directory(path, ec))
        folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    ULARGE_INTEGER available{}, total{};
    std::wstring name = systemPath(folder);
    if (!name.empty() && name.back() != L'\\')
        name += L'\\';
    if (!GetDiskFreeSpaceExW(name.c_str(), &available, &total, nullptr))
        return std::nullopt;
    // A file system that reports no size at all tells nothing about its free space.
    if (total.QuadPart == 0)
        return std::nullopt;
    uint64_t bytes = std::min<uint64_t>(available.QuadPart,
                                        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    return static_cast<int64_t>(bytes);
}

std::optional<FileIdentity> File::identityOf(const std::filesystem::path& path) {
    // No access rights: this works on files others hold open, and on folders.
    HANDLE handle = CreateFileW(systemPath(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return identityFrom(info);
}

std::optional<FileIdentity> File::identityOfLink(const std::filesystem::path& path) {
    // The reparse point itself, not what it leads to.
    HANDLE handle = CreateFileW(
        systemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return identityFrom(info);
}

int64_t currentProcessId() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

// Windows has no file-size limit signal: a write past a limit fails with an error anyway.
void ignoreFileSizeLimitSignal() {}

} // namespace wendlow
