/*
 * Implements the system-independent half of the file layer: errors that name the operation and the
 * file, the moving and checking of File objects, the chunked copy, and the lookup of game paths on
 * disk. seek only sets m_position; read and write pass it to the back end's readAt and writeAt,
 * which do the transfer and move it on. check() guards an operation: it refuses a closed file
 * first, then lets the installed injector fail the call.
 */
#include "file_access.h"

#include <algorithm>

#include "file_access_backend.h"
#include "progress.h"

namespace wendlow {

namespace {

// Not owned: whoever installs an injector keeps it alive until it is replaced or removed.
FileFaultInjector* g_injector = nullptr;

// Folds only A to Z; other bytes must match exactly, so accented letters in UTF-8 stay
// case-sensitive.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

int injectedError(FileOp op, const std::filesystem::path& path) {
    return g_injector ? g_injector->before(op, path) : 0;
}

void reportRename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (g_injector)
        g_injector->renamed(from, to);
}

std::string_view describeFileOp(FileOp op) {
    switch (op) {
    case FileOp::Open:
        return "opening";
    case FileOp::Seek:
        return "seeking in";
    case FileOp::Read:
        return "reading";
    case FileOp::Write:
        return "writing to";
    case FileOp::Length:
        return "taking the length of";
    case FileOp::SetLength:
        return "setting the length of";
    case FileOp::Sync:
        return "flushing";
    case FileOp::Close:
        return "closing";
    case FileOp::Remove:
        return "removing";
    case FileOp::Lock:
        return "locking";
    case FileOp::Rename:
        return "renaming";
    case FileOp::SyncFileSystem:
        return "flushing the file system of";
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return "using";
}

// The path is copied, not moved, into the delegated call, because the message argument reads it
// too and the order in which arguments are evaluated is not fixed.
FileError::FileError(FileOp op, std::filesystem::path path, int errorCode)
    : FileError(op, path, errorCode,
                "An error occurred while " + std::string(describeFileOp(op)) + " \"" +
                    path.string() + "\": " + systemErrorText(errorCode) + ".") {}

FileError::FileError(FileOp op, std::filesystem::path path, int errorCode, std::string message)
    : std::runtime_error(std::move(message)), m_op(op), m_path(std::move(path)),
      m_errorCode(errorCode) {}

FileError FileError::notOpened(FileOp op, std::filesystem::path path, int openError) {
    // Built before path is moved into the error below.
    std::string message = quotedPath(path) + " could not be opened when the set was loaded: " +
                          systemErrorText(openError) + ".";
    FileError error(op, std::move(path), openError, std::move(message));
    error.m_notOpened = true;
    return error;
}

std::string FileError::systemMessage() const { return systemErrorText(m_errorCode); }

void setFileFaultInjector(FileFaultInjector* injector) { g_injector = injector; }

bool fileFaultInjectorInstalled() { return g_injector != nullptr; }

void File::fail(FileOp op, int errorCode) const { throw FileError(op, m_path, errorCode); }

// Uses closeHandle because close() can throw; a caller that must learn of a failed close calls
// close() itself.
File::~File() {
    if (isOpen())
        closeHandle(m_handle);
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_position(other.m_position), m_path(std::move(other.m_path)),
      m_openError(other.m_openError), m_identity(other.m_identity),
      m_openStamp(other.m_openStamp), m_transferPending(other.m_transferPending) {
    // Without this, both objects would close the same handle.
    other.m_handle = kNoHandle;
    other.forgetOpenFile();
}

File& File::operator=(File&& other) noexcept {
    // A self-move would otherwise close the handle and then discard it.
    if (this != &other) {
        if (isOpen())
            closeHandle(m_handle);
        m_handle = other.m_handle;
        m_position = other.m_position;
        m_path = std::move(other.m_path);
        m_openError = other.m_openError;
        m_identity = other.m_identity;
        m_openStamp = other.m_openStamp;
        m_transferPending = other.m_transferPending;
        other.m_handle = kNoHandle;
        other.forgetOpenFile();
    }
    return *this;
}

void File::forgetOpenFile() {
    m_identity.reset();
    m_openStamp.reset();
    m_transferPending = false;
}

FileIdentity File::identity() {
    if (m_identity) {
        // Asked all the same, so that a test's injector sees the same operations either way.
        check(FileOp::Length);
        return *m_identity;
    }
    // On POSIX identityOfOpenFile does its own check(FileOp::Length), so both paths ask the
    // injector once.
    m_identity = identityOfOpenFile();
    return *m_identity;
}

File::Stamp File::stampAtOpen() {
    // Empty after createNew and on a closed file; for the latter stamp() throws.
    if (!m_openStamp)
        return stamp();
    check(FileOp::Length);
    return *m_openStamp;
}

void File::check(FileOp op) const {
    if (!isOpen()) {
        // Non-zero only after a failed open, whose reason is then reported; a file closed or never
        // opened gives NotOpen instead.
        if (m_openError != 0)
            throw FileError::notOpened(op, m_path, m_openError);
        fail(op, fileErrorCode(FileErrorKind::NotOpen));
    }
    if (int error = injectedError(op, m_path))
        fail(op, error);
}

void File::seek(int64_t position) {
    check(FileOp::Seek);
    // A position past the end is accepted, and a refused one leaves m_position as it was.
    if (position < 0)
        fail(FileOp::Seek, fileErrorCode(FileErrorKind::NegativePosition));
    m_position = position;
}

size_t File::read(void* buffer, size_t count) {
    return readAt(m_position, buffer, count);
}

void File::write(const void* buffer, size_t count) {
    writeAt(m_position, buffer, count);
}

bool File::isStillAtPath() {
    // A missing path gives nullopt, which equals no identity, so the answer is false.
    return identityOf(m_path) == identity();
}

std::filesystem::path utf8Path(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void copyInChunks(File& source, int64_t sourcePosition, File& target, int64_t position,
                  int64_t count, int64_t chunk, Progress& progress,
                  const std::function<void(int64_t before, int64_t copied)>& afterChunk) {
    // With count 10 and chunk 4 the steps are 4, 4 and 2, and afterChunk gets (0, 4), (4, 8) and
    // (8, 10). A count of 0 does nothing; chunk must be positive or done would never advance.
    for (int64_t done = 0; done < count;) {
        stopIfRequested(progress);
        const int64_t step = std::min(chunk, count - done);
        // On a short copy afterChunk is not called for this chunk, though some of its bytes may
        // already be in target.
        if (target.copyFrom(source, sourcePosition + done, position + done, step) < step)
            throw FileError(FileOp::Read, source.path(), fileErrorCode(FileErrorKind::EndOfData));
        afterChunk(done, done + step);
        done += step;
    }
}

std::string quotedPath(const std::filesystem::path& path) {
    return '"' + pathText(path) + '"';
}

std::filesystem::path resolveGamePath(const std::filesystem::path& root, std::string_view gamePath) {
    namespace fs = std::filesystem;
    fs::path result = root;
    size_t start = 0;
    // For "a\b" start goes 0, 2, 4 and the loop ends. A trailing separator leaves start equal to
    // the size, giving one empty part that is skipped; an empty gamePath returns root.
    while (start <= gamePath.size()) {
        size_t end = gamePath.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = gamePath.size();
        std::string_view part = gamePath.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        fs::path exact = result / std::string(part);
        std::error_code ec;
        // The link itself is looked at, so a dangling link counts as existing and keeps its
        // spelling.
        if (fs::exists(fs::symlink_status(exact, ec))) {
            result = std::move(exact);
            continue;
        }
        fs::path match = exact;
        // An empty path cannot be listed, so "." stands in for it. A folder that is missing or
        // unreadable sets ec, which ends the loop with the given spelling kept. If several names
        // differ only in case, the first one listed wins.
        for (fs::directory_iterator it(result.empty() ? fs::path(".") : result, ec), endIt;
             !ec && it != endIt; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (equalsIgnoringAsciiCase(name, part)) {
                match = result / name;
                break;
            }
        }
        result = std::move(match);
    }
    return result;
}

} // namespace wendlow
