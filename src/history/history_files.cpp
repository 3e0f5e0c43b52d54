#include "history_files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace wendlow::history {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr std::string_view kPrefix = "wendlow-history-";
// Also matches the single "wendlow-new" that older builds used.
constexpr std::string_view kTemporaryPrefix = "wendlow-new";

// Makes one level only, so the parent has to exist already; keep therefore makes the history
// folder before packs. The parent is synced after a creation so that the new name survives a
// crash.
void makeFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error))
        return;
    fs::create_directory(folder, error);
    // A failed creation is no error if the folder is there by now, as when another process made it
    // in between.
    if (error && !fs::is_directory(folder))
        throw FileError(FileOp::Open, folder, error.value());
    File::syncDirectory(folder.parent_path());
}

// Adds up the regular files at every depth. A missing folder counts as 0, and an error while
// walking ends the sum with what was counted so far.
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

// Made absolute here, so a later change of the working directory does not move the history.
// Nothing is created yet: append and keep make the folder when they first need it.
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
    FileLogBytes bytes(file, length);
    return parseLog(bytes, path);
}

void KeptContents::reserve(size_t count) {
    // At most three slots in four are used: a search then ends after a few steps.
    const size_t slots = count + count / 3 + 1;
    if (slots > m_slots.size())
        grow(slots);
}

size_t KeptContents::slotOf(const Hash& hash) const {
    // The bytes of a content hash are spread evenly already: the first eight, scaled to the
    // table's size, choose the slot.
    uint64_t value = 0;
    std::memcpy(&value, hash.bytes.data(), sizeof value);
    return static_cast<size_t>((static_cast<unsigned __int128>(value) * m_slots.size()) >> 64);
}

const KeptAt* KeptContents::find(const Hash& hash) const {
    if (m_slots.empty())
        return nullptr;
    for (size_t i = slotOf(hash);; i = i + 1 == m_slots.size() ? 0 : i + 1) {
        const Slot& slot = m_slots[i];
        if (slot.at.pack < 0)
            return nullptr;
        if (slot.hash == hash)
            return &slot.at;
    }
}

void KeptContents::add(const Hash& hash, const KeptAt& at) {
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        grow(std::max<size_t>(16, m_slots.size() * 2));
    for (size_t i = slotOf(hash);; i = i + 1 == m_slots.size() ? 0 : i + 1) {
        Slot& slot = m_slots[i];
        if (slot.at.pack < 0) {
            slot = {hash, at};
            ++m_count;
            return;
        }
        if (slot.hash == hash)
            return;
    }
}

void KeptContents::grow(size_t slots) {
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slots));
    m_count = 0;
    for (const Slot& slot : old)
        if (slot.at.pack >= 0)
            add(slot.hash, slot.at);
}

// Must come before a change's first keep, as it sets the number its pack is named by. A pack left
// open by an unfinished change is closed without being renamed, so it stays a temporary.
void HistoryFiles::beginKeeping(int64_t change, KeptContents known) {
    m_change = change;
    m_known = std::move(known);
    m_pack.close();
    m_packLength = 0;
    m_run = {};
}

void HistoryFiles::keep(File& from, int64_t offset, const Content& content, KeptAt& at) {
    const int64_t count = content.size;
    if (const KeptAt* known = m_known.find(content.hash)) {
        at = *known;
        return;
    }
    if (!m_pack.isOpen()) {
        makeFolder(m_folder);
        makeFolder(m_folder / "packs");
        const fs::path temporary = temporaryPath(m_change);
        if (!m_pack.open(temporary, OpenMode::OwnFile))
            throw FileError(FileOp::Open, temporary, m_pack.openError());
        if (m_pack.stampAtOpen().length != 0)
            m_pack.setLength(0);
    }
    at = {m_change, m_packLength};
    if (m_run.from == &from && m_run.offset + m_run.count == offset) {
        m_run.count += count;
    } else {
        copyRun();
        m_run = {&from, offset, m_packLength, count};
    }
    m_packLength += count;
    m_known.add(content.hash, at);
}

void HistoryFiles::keepInOldArchive(int64_t offset, const Content& content, KeptAt& at) {
    if (const KeptAt* known = m_known.find(content.hash)) {
        at = *known;
        return;
    }
    at = {m_change, offset};
    m_known.add(content.hash, at);
}

fs::path HistoryFiles::handOverPack() {
    makeFolder(m_folder);
    makeFolder(m_folder / "packs");
    // Only a command cut short before its record leaves a pack of a change to come.
    removePack(m_change);
    m_known = {};
    return packPath(m_change);
}

void HistoryFiles::copyRun() {
    // A whole set's contents lie one after the other in the archive: copied in steps, each
    // started on its way to the disk, so that the one flush at the end waits for the last only.
    constexpr int64_t kStep = int64_t{64} << 20;
    // A run of 150 MiB goes in steps of 64, 64 and 22 MiB; an empty run copies nothing.
    for (int64_t done = 0; done < m_run.count;) {
        const int64_t step = std::min(kStep, m_run.count - done);
        if (m_pack.copyFrom(*m_run.from, m_run.offset + done, m_run.at + done, step) < step)
            throw FileError(FileOp::Read, m_run.from->path(),
                            fileErrorCode(FileErrorKind::EndOfData));
        m_pack.startWriteBack(m_run.at + done, step);
        done += step;
    }
    m_run = {};
}

void HistoryFiles::flushKept() {
    // Every byte is on the disk before the pack's name vouches for it, and the name before a
    // record relies on it: a crash leaves either the pack under its name, or a temporary that
    // the next writer removes. A content found kept already is named by a record, so it is
    // durable since that record was.
    if (m_pack.isOpen()) {
        copyRun();
        m_pack.sync();
        m_pack.close();
        File::rename(temporaryPath(m_change), packPath(m_change));
        File::syncDirectory(m_folder / "packs");
    }
    // The table is dropped with the run, so the next change has to pass its known contents to
    // beginKeeping again.
    m_known = {};
    m_run = {};
    m_packLength = 0;
}

fs::path HistoryFiles::temporaryPath(int64_t change) const {
    return m_folder / "packs" / (std::string(kTemporaryPrefix) + "." + std::to_string(change));
}

// A pack that cannot be removed is left where it is without an error. No record may still name
// this pack, or the contents kept in it are lost.
void HistoryFiles::removePack(int64_t change) {
    try {
        if (File::entryAt(packPath(change)).type == File::Entry::Type::Regular)
            File::remove(packPath(change));
    } catch (const FileError&) {
    }
}

// lastChange has to be the highest number in the log, because packs numbered above it are deleted.
// With 7, packs/8 goes and packs/7 stays; in bytes only temporaries go.
void HistoryFiles::removeLeftovers(int64_t lastChange) {
    // Leftovers only take room: no record names one of them, keep() empties a temporary it
    // reuses, and a pack of a change to come is replaced whole when it is named. So a leftover
    // that cannot be removed stops nothing.
    auto isNumber = [](const std::string& name) {
        // At most 18 digits always fit an int64_t, so std::stoll below cannot throw; a longer name
        // is not taken for a pack.
        return !name.empty() && name.size() < 19 &&
               std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const char* kept : {"bytes", "packs"}) {
        const fs::path folder = m_folder / kept;
        if (File::entryAt(folder).type == File::Entry::Type::Missing)
            continue;
        try {
            bool removed = false;
            for (const File::FolderItem& item : File::listFolder(folder)) {
                if (item.entry.type != File::Entry::Type::Regular)
                    continue;
                const bool temporary = item.name.rfind(kTemporaryPrefix, 0) == 0;
                const bool unrecorded = std::string_view(kept) == "packs" && isNumber(item.name) &&
                                        std::stoll(item.name) > lastChange;
                if (!temporary && !unrecorded)
                    continue;
                File::remove(folder / utf8Path(item.name));
                removed = true;
            }
            if (removed)
                File::syncDirectory(folder);
        } catch (const FileError&) {
        }
    }
}

// Returns where the record begins: 18, the header's length, for the first record of a new log. It
// writes at the file's present end, so a torn record there has to be cut off first, or parseLog
// would find it in the middle and refuse the log.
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

// Drops everything from `length` on, and is synced so that the dropped records do not come back
// after a crash. The length should be a record boundary, such as goodLength or pendingAt from
// parseLog.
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

// Renames the folder instead of deleting it, and returns its new path. m_folder keeps the old
// name, so the next append starts a fresh history there.
fs::path HistoryFiles::setAside() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    fs::path aside = m_folder;
    aside += ".old-" + std::to_string(seconds);
    // A second one set aside within the same second gets "-2" after the time, the next "-3", until
    // a name is free.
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

// Deletes the history and those set aside earlier, and returns their size as measured before
// removal. If one cannot be removed it throws, and those already deleted stay deleted.
int64_t HistoryFiles::forget() {
    int64_t freed = 0;
    const std::string name = m_folder.filename().string();
    const std::string aside = name + ".old-";
    std::vector<fs::path> doomed;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(m_folder.parent_path(), error)) {
        const std::string other = item.path().filename().string();
        // The ".old-" is part of the match so that a set whose code merely begins with this one's
        // keeps its history: for code "a", the folder of "ab" is left alone.
        if (other == name || other.rfind(aside, 0) == 0)
            doomed.push_back(item.path());
    }
    // The paths were collected first, so that nothing is deleted from the parent folder while it
    // is being listed.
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

// The size returned is what was read, less than `count` if the file ends early; keep compares the
// two to notice that. 2.5 MiB are read as 1, 1 and 0.5 MiB through one buffer, and a count of 0 or
// less reads nothing and gives the hash of no bytes.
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
