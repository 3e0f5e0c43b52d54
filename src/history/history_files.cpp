#include "history_files.h"

#include <chrono>
#include <vector>

namespace wendlow::history {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr std::string_view kPrefix = "wendlow-history-";
// Also matches the single "wendlow-new" that older builds used.
constexpr std::string_view kTemporaryPrefix = "wendlow-new";

void makeFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error))
        return;
    fs::create_directory(folder, error);
    if (error && !fs::is_directory(folder))
        throw FileError(FileOp::Open, folder, error.value());
    File::syncDirectory(folder.parent_path());
}

int64_t folderBytes(const fs::path& folder) {
    int64_t total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError))
            total += static_cast<int64_t>(it->file_size(sizeError));
    }
    return total;
}

} // namespace

HistoryFiles::HistoryFiles(const ArchiveState& state, const ArchiveSet& set)
    : m_folder(std::filesystem::absolute(state.resolve(set.archivePath).parent_path())
                   .lexically_normal() /
               (std::string(kPrefix) + std::string(set.code))) {}

bool HistoryFiles::exists() const {
    return File::entryAt(logPath()).type != File::Entry::Type::Missing;
}

ChangeLog HistoryFiles::read() const {
    const fs::path path = logPath();
    const File::Entry entry = File::entryAt(path);
    if (entry.type == File::Entry::Type::Missing)
        return {};
    File file;
    if (entry.type != File::Entry::Type::Regular || !file.open(path, OpenMode::ReadOnly))
        throw HistoryError(path, "it cannot be opened for reading");
    const int64_t length = file.length();
    // A log of a million changes of the largest set is still far below this.
    if (length > (int64_t{1} << 32))
        throw HistoryError(path, "it is " + std::to_string(length) + " bytes long");
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    return parseLog(bytes, path);
}

Content HistoryFiles::keep(File& from, int64_t offset, int64_t count) {
    if (!m_keptAny) {
        makeFolder(m_folder);
        makeFolder(m_folder / "bytes");
    }
    m_keptAny = true;
    const fs::path temporary = temporaryPath(++m_temporaries);
    File out;
    if (!out.open(temporary, OpenMode::OwnFile))
        throw FileError(FileOp::Open, temporary, out.openError());
    // Only a leftover needs emptying. A file cut to nothing is written out by ext4 as soon as it
    // is closed (its guard for programs that rewrite a file in place), and a batch keeps tens of
    // thousands of contents, which the one flush in flushKept() writes out together far sooner.
    if (out.stampAtOpen().length != 0)
        out.setLength(0);
    ContentHasher hasher;
    std::vector<char> block(static_cast<size_t>(std::min<int64_t>(count, kBlock)));
    for (int64_t done = 0; done < count;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, kBlock));
        const size_t got = from.readAt(offset + done, block.data(), want);
        if (got != want)
            throw FileError(FileOp::Read, from.path(), fileErrorCode(FileErrorKind::EndOfData));
        hasher.update(block.data(), got);
        out.writeAt(done, block.data(), got);
        done += static_cast<int64_t>(got);
    }
    const Content content{count, hasher.digest()};
    const File::Entry there = File::entryAt(bytesPath(content.hash));
    if (m_unnamedHashes.count(content.hash) || (there.type == File::Entry::Type::Regular && there.stamp.length == count)) {
        // An entry's bytes are small: a plain remove is quicker than handing the freeing to
        // another process, which costs a fork for each content a batch finds kept already.
        out.close();
        File::remove(temporary);
        --m_temporaries;
        return content;
    }
    out.close();
    m_unnamed.push_back({m_temporaries, content.hash});
    m_unnamedHashes.insert(content.hash);
    return content;
}

void HistoryFiles::flushKept() {
    const fs::path bytes = m_folder / "bytes";
    std::vector<Unnamed> unnamed = std::move(m_unnamed);
    m_unnamed.clear();
    m_unnamedHashes.clear();
    if (!unnamed.empty()) {
        // Every byte is on the disk before any name vouches for it: a crash leaves either a
        // content under its hash, or a temporary that the next writer removes.
        if (!File::syncFileSystem(bytes)) {
            for (const Unnamed& item : unnamed) {
                const fs::path temporary = temporaryPath(item.temporary);
                File file;
                if (!file.open(temporary, OpenMode::ReadWrite))
                    throw FileError(FileOp::Open, temporary, file.openError());
                file.sync();
            }
        }
        for (const Unnamed& item : unnamed)
            File::rename(temporaryPath(item.temporary), bytesPath(item.hash));
    }
    // A content found under its name may have been renamed there by a command that ended
    // before it flushed the folder, so the folder is flushed whenever a record is to rely on it.
    if (m_keptAny)
        File::syncDirectory(bytes);
    m_keptAny = false;
    m_temporaries = 0;
}

fs::path HistoryFiles::temporaryPath(int64_t number) const {
    return m_folder / "bytes" / (std::string(kTemporaryPrefix) + "." + std::to_string(number));
}

void HistoryFiles::removeTemporaries() {
    const fs::path bytes = m_folder / "bytes";
    if (File::entryAt(bytes).type == File::Entry::Type::Missing)
        return;
    // Leftovers only take room: no name a record uses is ever one of them, and keep() empties a
    // temporary it reuses. So a leftover that cannot be removed stops nothing.
    try {
        bool removed = false;
        for (const File::FolderItem& item : File::listFolder(bytes)) {
            if (item.name.rfind(kTemporaryPrefix, 0) != 0 ||
                item.entry.type != File::Entry::Type::Regular)
                continue;
            File::remove(bytes / utf8Path(item.name));
            removed = true;
        }
        if (removed)
            File::syncDirectory(bytes);
    } catch (const FileError&) {
    }
}

int64_t HistoryFiles::append(std::span<const uint8_t> record) {
    makeFolder(m_folder);
    const fs::path path = logPath();
    File log;
    if (!log.open(path, OpenMode::OwnFile))
        throw FileError(FileOp::Open, path, log.openError());
    int64_t at = log.length();
    if (at < static_cast<int64_t>(kLogHeader.size())) {
        // Only a creation that a crash cut short leaves less than the header.
        log.writeAt(0, kLogHeader.data(), kLogHeader.size());
        at = static_cast<int64_t>(kLogHeader.size());
        log.setLength(at);
    }
    log.writeAt(at, record.data(), record.size());
    log.sync();
    log.close();
    File::syncDirectory(m_folder);
    return at;
}

void HistoryFiles::cut(int64_t length) {
    File log;
    if (!log.open(logPath(), OpenMode::ReadWrite))
        throw FileError(FileOp::Open, logPath(), log.openError());
    log.setLength(length);
    log.sync();
}

int64_t HistoryFiles::diskBytes() const {
    return folderBytes(m_folder);
}

fs::path HistoryFiles::setAside() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    fs::path aside = m_folder;
    aside += ".old-" + std::to_string(seconds);
    for (int n = 2; File::entryAt(aside).type != File::Entry::Type::Missing; ++n) {
        aside = m_folder;
        aside += ".old-" + std::to_string(seconds) + "-" + std::to_string(n);
    }
    std::error_code error;
    fs::rename(m_folder, aside, error);
    if (error)
        throw FileError(FileOp::Rename, m_folder, error.value());
    File::syncDirectory(m_folder.parent_path());
    return aside;
}

int64_t HistoryFiles::forget() {
    int64_t freed = 0;
    const std::string name = m_folder.filename().string();
    const std::string aside = name + ".old-";
    std::vector<fs::path> doomed;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(m_folder.parent_path(), error)) {
        const std::string other = item.path().filename().string();
        if (other == name || other.rfind(aside, 0) == 0)
            doomed.push_back(item.path());
    }
    for (const fs::path& path : doomed) {
        freed += folderBytes(path);
        std::error_code removeError;
        fs::remove_all(path, removeError);
        if (removeError)
            throw FileError(FileOp::Remove, path, removeError.value());
    }
    if (!doomed.empty())
        File::syncDirectory(m_folder.parent_path());
    return freed;
}

Content contentAt(File& file, int64_t offset, int64_t count) {
    ContentHasher hasher;
    std::vector<char> block(
        static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 0), kBlock)));
    int64_t done = 0;
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, kBlock));
        const size_t got = file.readAt(offset + done, block.data(), want);
        hasher.update(block.data(), got);
        done += static_cast<int64_t>(got);
        if (got != want)
            break;
    }
    return {done, hasher.digest()};
}

} // namespace wendlow::history
