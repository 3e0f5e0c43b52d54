#include "import_journal.h"

#include <algorithm>
#include <array>
#include <cstring>


namespace wendlow {

namespace {

// The undo record: magic, its own length, the set, the archive's length, the first archive byte
// the import may write and the end of what it may overwrite, the size-table position and byte
// count, the archive byte count (kNoArchive when the record holds none, so that an empty run of
// archive bytes still counts), the size-table bytes, the archive bytes, then a CRC-32 of it all.
constexpr std::array<uint8_t, 8> kUndoMagic = {'W', 'N', 'D', 'L', 'U', 'N', 'D', '3'};
constexpr size_t kUndoFixedBytes = 8 + 4 + 4 + 8 + 8 + 8 + 8 + 4 + 4;
constexpr uint32_t kNoArchive = 0xFFFFFFFFu;
// The record of earlier versions, which rewrote the archive to its end: the same without the end
// of what the import may overwrite, which was the archive's length. A journal an earlier version
// left behind is still recovered.
constexpr std::array<uint8_t, 8> kUndoMagicWholeTail = {'W', 'N', 'D', 'L', 'U', 'N', 'D', '2'};
// The copy record: magic, the CRC-32 of the undo record it belongs to, the working copy's
// length and modification time, then a CRC-32 of the record.
constexpr std::array<uint8_t, 8> kCopyMagic = {'W', 'N', 'D', 'L', 'C', 'O', 'P', 'Y'};
constexpr size_t kCopyRecordBytes = 8 + 4 + 8 + 8 + 4;
// The swap record: magic, the CRC-32 of the undo record it belongs to, the old archive's device
// and file number, then a CRC-32 of the record. It takes the copy record's place.
constexpr std::array<uint8_t, 8> kSwapMagic = {'W', 'N', 'D', 'L', 'S', 'W', 'A', 'P'};
constexpr size_t kSwapRecordBytes = 8 + 4 + 8 + 8 + 4;
// The hand-over record, after the copy or swap record's place (zeros when there is none): magic,
// the CRC-32 of the undo record, the byte count of the name, the name (relative to the archive's
// folder, in UTF-8 with '/' between its parts), then a CRC-32 of the record.
constexpr std::array<uint8_t, 8> kHandOverMagic = {'W', 'N', 'D', 'L', 'G', 'I', 'V', 'E'};
constexpr size_t kHandOverAt = kCopyRecordBytes;
static_assert(kCopyRecordBytes == kSwapRecordBytes);
constexpr size_t kLongestHandOverName = 4096;
// No size table is near 16 MiB long, and the import stores at most kMostJournalArchiveBytes of
// the archive; a longer record cannot be one of ours.
constexpr int64_t kLongestJournal = (int64_t{1} << 24) + kMostJournalArchiveBytes;
// Recovery moves the archive's bytes in pieces this large.
constexpr int64_t kRestoreChunk = int64_t{1} << 24;

uint32_t crc32(std::span<const uint8_t> bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t get(std::span<const uint8_t> in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t{in[at + static_cast<size_t>(i)]} << (8 * i);
    return value;
}

void putChecksum(std::vector<uint8_t>& record) {
    put(record, crc32(record), 4);
}

bool checksumHolds(std::span<const uint8_t> record) {
    size_t body = record.size() - 4;
    return crc32(record.first(body)) == get(record, body, 4);
}

// Removes a journal and makes the removal durable. The folder flush may fail after the removal:
// then the journal may come back after a power cut, and recovery would only restore what it
// already holds, so the removal still counts.
void removeJournal(const std::filesystem::path& path, bool flush) {
    File::remove(path);
    if (!flush)
        return;
    try {
        File::syncDirectory(path.parent_path());
    } catch (const FileError&) {
    }
}

} // namespace

std::vector<uint8_t> encodeUndoRecord(const UndoRecord& undo) {
    const size_t archiveCount = undo.archiveBytes ? undo.archiveBytes->size() : 0;
    std::vector<uint8_t> out;
    out.reserve(kUndoFixedBytes + undo.tableBytes.size() + archiveCount + 4);
    out.assign(kUndoMagic.begin(), kUndoMagic.end());
    put(out, kUndoFixedBytes + undo.tableBytes.size() + archiveCount + 4, 4);
    put(out, static_cast<uint32_t>(undo.setPosition), 4);
    put(out, static_cast<uint64_t>(undo.archiveLength), 8);
    put(out, static_cast<uint64_t>(undo.archiveFrom), 8);
    put(out, static_cast<uint64_t>(undo.archiveTo), 8);
    put(out, static_cast<uint64_t>(undo.tablePosition), 8);
    put(out, undo.tableBytes.size(), 4);
    put(out, undo.archiveBytes ? archiveCount : kNoArchive, 4);
    out.insert(out.end(), undo.tableBytes.begin(), undo.tableBytes.end());
    if (undo.archiveBytes)
        out.insert(out.end(), undo.archiveBytes->begin(), undo.archiveBytes->end());
    putChecksum(out);
    return out;
}

std::vector<uint8_t> encodeCopyRecord(std::span<const uint8_t> undoRecord,
                                      File::Stamp workingCopy) {
    std::vector<uint8_t> out(kCopyMagic.begin(), kCopyMagic.end());
    put(out, get(undoRecord, undoRecord.size() - 4, 4), 4);
    put(out, static_cast<uint64_t>(workingCopy.length), 8);
    put(out, static_cast<uint64_t>(workingCopy.modified), 8);
    putChecksum(out);
    return out;
}

std::vector<uint8_t> encodeSwapRecord(std::span<const uint8_t> undoRecord, FileIdentity archive) {
    std::vector<uint8_t> out(kSwapMagic.begin(), kSwapMagic.end());
    put(out, get(undoRecord, undoRecord.size() - 4, 4), 4);
    put(out, archive.device, 8);
    put(out, archive.inode, 8);
    putChecksum(out);
    return out;
}

std::vector<uint8_t> encodeHandOverRecord(std::span<const uint8_t> undoRecord,
                                          const std::filesystem::path& relative) {
    const std::u8string name = relative.generic_u8string();
    std::vector<uint8_t> out(kHandOverMagic.begin(), kHandOverMagic.end());
    put(out, get(undoRecord, undoRecord.size() - 4, 4), 4);
    put(out, name.size(), 4);
    out.insert(out.end(), name.begin(), name.end());
    putChecksum(out);
    return out;
}

std::optional<JournalContents> decodeJournal(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8)
        return std::nullopt;
    const bool wholeTail =
        std::equal(kUndoMagicWholeTail.begin(), kUndoMagicWholeTail.end(), bytes.begin());
    if (!wholeTail && !std::equal(kUndoMagic.begin(), kUndoMagic.end(), bytes.begin()))
        return std::nullopt;
    // The earlier record lacks the 8 bytes of archiveTo, which come after archiveFrom.
    const size_t fixed = wholeTail ? kUndoFixedBytes - 8 : kUndoFixedBytes;
    const size_t shift = wholeTail ? 8 : 0;
    if (bytes.size() < fixed + 4)
        return std::nullopt;
    const uint64_t length = get(bytes, 8, 4);
    if (length < fixed + 4 || length > bytes.size())
        return std::nullopt;
    std::span<const uint8_t> undo = bytes.first(static_cast<size_t>(length));
    if (!checksumHolds(undo))
        return std::nullopt;
    const uint64_t tableCount = get(undo, 48 - shift, 4);
    const uint64_t archiveField = get(undo, 52 - shift, 4);
    const uint64_t archiveCount = archiveField == kNoArchive ? 0 : archiveField;
    if (fixed + tableCount + archiveCount + 4 != length)
        return std::nullopt;
    JournalContents contents;
    contents.undo.setPosition = static_cast<int32_t>(get(undo, 12, 4));
    contents.undo.archiveLength = static_cast<int64_t>(get(undo, 16, 8));
    contents.undo.archiveFrom = static_cast<int64_t>(get(undo, 24, 8));
    contents.undo.archiveTo =
        wholeTail ? contents.undo.archiveLength : static_cast<int64_t>(get(undo, 32, 8));
    contents.undo.tablePosition = static_cast<int64_t>(get(undo, 40 - shift, 8));
    const auto tableBegin = undo.begin() + static_cast<ptrdiff_t>(fixed);
    const auto archiveBegin = tableBegin + static_cast<ptrdiff_t>(tableCount);
    contents.undo.tableBytes.assign(tableBegin, archiveBegin);
    if (archiveField != kNoArchive)
        contents.undo.archiveBytes.emplace(archiveBegin, undo.end() - 4);

    std::span<const uint8_t> rest = bytes.subspan(static_cast<size_t>(length));
    if (rest.size() >= kCopyRecordBytes &&
        std::equal(kCopyMagic.begin(), kCopyMagic.end(), rest.begin())) {
        std::span<const uint8_t> copy = rest.first(kCopyRecordBytes);
        if (checksumHolds(copy) && get(copy, 8, 4) == get(undo, undo.size() - 4, 4))
            contents.workingCopy = File::Stamp{static_cast<int64_t>(get(copy, 12, 8)),
                                               static_cast<int64_t>(get(copy, 20, 8))};
    }
    if (rest.size() >= kSwapRecordBytes &&
        std::equal(kSwapMagic.begin(), kSwapMagic.end(), rest.begin())) {
        std::span<const uint8_t> swap = rest.first(kSwapRecordBytes);
        if (checksumHolds(swap) && get(swap, 8, 4) == get(undo, undo.size() - 4, 4))
            contents.swappedArchive = FileIdentity{get(swap, 12, 8), get(swap, 20, 8)};
    }
    if (rest.size() >= kHandOverAt + 16 &&
        std::equal(kHandOverMagic.begin(), kHandOverMagic.end(), rest.begin() + kHandOverAt)) {
        std::span<const uint8_t> give = rest.subspan(kHandOverAt);
        const uint64_t count = get(give, 12, 4);
        if (count <= kLongestHandOverName && give.size() >= 16 + count + 4) {
            give = give.first(16 + static_cast<size_t>(count) + 4);
            if (checksumHolds(give) && get(give, 8, 4) == get(undo, undo.size() - 4, 4))
                contents.handedOver = std::filesystem::path(
                    std::u8string(give.begin() + 16, give.begin() + 16 + static_cast<ptrdiff_t>(count)));
        }
    }
    return contents;
}

ImportJournal::ImportJournal(std::filesystem::path path, bool flush)
    : m_path(std::move(path)), m_flush(flush) {}

void ImportJournal::begin(const UndoRecord& undo) {
    m_undoRecord = encodeUndoRecord(undo);
    if (!m_file.open(m_path, OpenMode::Create)) {
        int error =
            m_file.openError() ? m_file.openError() : fileErrorCode(FileErrorKind::IoFailure);
        // An open can fail after creating the file; then there is something to remove.
        m_mayExist = File::identityOf(m_path).has_value();
        throw FileError(FileOp::Open, m_path, error);
    }
    m_mayExist = true;
    m_file.writeAt(0, m_undoRecord.data(), m_undoRecord.size());
    if (m_flush) {
        m_file.sync();
        // The working copy sits in the same folder, so this also makes LOAD's creation of it
        // durable.
        File::syncDirectory(m_path.parent_path());
    }
}

void ImportJournal::commitCopy(File::Stamp workingCopy) {
    std::vector<uint8_t> record = encodeCopyRecord(m_undoRecord, workingCopy);
    m_file.writeAt(static_cast<int64_t>(m_undoRecord.size()), record.data(), record.size());
    if (m_flush)
        m_file.sync();
}

void ImportJournal::commitSwap(FileIdentity archive) {
    std::vector<uint8_t> record = encodeSwapRecord(m_undoRecord, archive);
    m_file.writeAt(static_cast<int64_t>(m_undoRecord.size()), record.data(), record.size());
    if (m_flush)
        m_file.sync();
}

void ImportJournal::commitHandOver(const std::filesystem::path& relative) {
    std::vector<uint8_t> record = encodeHandOverRecord(m_undoRecord, relative);
    m_file.writeAt(static_cast<int64_t>(m_undoRecord.size() + kHandOverAt), record.data(),
                   record.size());
    if (m_flush)
        m_file.sync();
}

void ImportJournal::finish() {
    m_file.close();
    try {
        removeJournal(m_path, m_flush);
    } catch (const FileError& error) {
        // A journal whose creation failed was never there to remove.
        if (error.errorCode() != fileErrorCode(FileErrorKind::NotFound))
            throw;
    }
    m_mayExist = false;
}

bool undoArchiveSwap(const std::filesystem::path& archivePath,
                     const std::filesystem::path& workingCopyPath,
                     const std::filesystem::path& newArchivePath, FileIdentity archive,
                     bool flush) {
    if (File::identityOfLink(archivePath) != archive) {
        if (File::identityOfLink(workingCopyPath) != archive)
            return false;
        // Replaces the new archive under the archive's name, or fills the name if the swap was
        // cut short between its two renames.
        File::rename(workingCopyPath, archivePath);
    }
    if (File::identityOfLink(newArchivePath))
        File::remove(newArchivePath);
    if (flush)
        File::syncDirectory(archivePath.parent_path());
    return true;
}

std::optional<std::filesystem::path> handOverPath(const std::filesystem::path& archiveFolder,
                                                  const std::filesystem::path& relative) {
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    std::filesystem::path at = archiveFolder;
    bool first = true;
    for (const std::filesystem::path& part : relative) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        // Each folder on the way must be a folder itself, not a link to one elsewhere.
        if (!first) {
            const std::optional<FileIdentity> itself = File::identityOfLink(at);
            if (!itself || itself != File::identityOf(at))
                return std::nullopt;
        }
        at /= part;
        first = false;
    }
    return at;
}

void giveBackHandedOver(const std::filesystem::path& archiveFolder, const JournalContents& journal,
                        const std::filesystem::path& workingCopyPath, bool flush) {
    if (!journal.handedOver)
        return;
    const std::optional<std::filesystem::path> at = handOverPath(archiveFolder, *journal.handedOver);
    if (!at)
        return;
    const File::Entry entry = File::entryAt(*at);
    if (entry.type != File::Entry::Type::Regular)
        return;
    // Only the file the import handed over: the old archive it swapped out, or the working copy
    // as the copy record describes it.
    const bool ours = journal.swappedArchive
                          ? File::identityOfLink(*at) == journal.swappedArchive
                          : journal.workingCopy && entry.stamp == *journal.workingCopy;
    if (!ours)
        return;
    File::rename(*at, workingCopyPath);
    if (flush) {
        File::syncDirectory(at->parent_path());
        File::syncDirectory(workingCopyPath.parent_path());
    }
}

void restoreArchive(File& archive, File& workingCopy, int64_t from, int64_t to, int64_t length) {
    for (int64_t at = from; at < to;) {
        const int64_t count = std::min(kRestoreChunk, to - at);
        if (archive.copyFrom(workingCopy, at, at, count) < count)
            throw FileError(FileOp::Read, workingCopy.path(),
                            fileErrorCode(FileErrorKind::EndOfData));
        at += count;
    }
    archive.setLength(length);
}

namespace {

struct Failure {
    std::string reason;
};

class Recovery {
public:
    Recovery(const ArchiveState& state, const ArchiveSet& set, Progress& progress)
        : m_state(state), m_set(set), m_progress(progress),
          m_journalPath(state.journalPath(set.position)) {}

    RecoveryReport run();

private:
    RecoveryReport report(RecoveryReport::Outcome outcome, std::string message) {
        if (!message.empty())
            m_progress.showMessage(message);
        return {m_set.position, outcome, std::move(message)};
    }
    RecoveryReport failed(const std::string& why);
    std::vector<uint8_t> readJournal();
    void restore(const JournalContents& journal);

    const ArchiveState& m_state;
    const ArchiveSet& m_set;
    Progress& m_progress;
    std::filesystem::path m_journalPath;
};

std::vector<uint8_t> Recovery::readJournal() {
    File journal;
    if (!journal.open(m_journalPath, OpenMode::ReadOnly))
        throw Failure{"the journal " + quotedPath(m_journalPath) +
                      " cannot be opened for reading."};
    const int64_t length = journal.length();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(length, kLongestJournal)));
    bytes.resize(journal.readAt(0, bytes.data(), bytes.size()));
    journal.close();
    return bytes;
}

void Recovery::restore(const JournalContents& journal) {
    const UndoRecord& undo = journal.undo;
    const std::filesystem::path archivePath = m_state.resolve(m_set.archivePath);
    const std::filesystem::path tablePath = m_state.resolve(m_set.sizeTablePath);
    const std::filesystem::path copyPath = m_state.resolve(m_set.workingCopyPath);
    File archive, table, copy;
    const std::filesystem::path besidePath = m_state.resolve(newArchiveGamePath(m_set));
    // The archive as it was may have been handed over under another name at the very end.
    giveBackHandedOver(archivePath.parent_path(), journal, copyPath, true);
    if (journal.swappedArchive &&
        !undoArchiveSwap(archivePath, copyPath, besidePath, *journal.swappedArchive, true))
        throw Failure{"the archive as it was is neither at " + quotedPath(archivePath) +
                      " nor at " + quotedPath(copyPath) + "."};
    // A new archive begun beside the old one is never needed: the swap is undone or it never
    // happened.
    if (File::identityOfLink(besidePath))
        File::remove(besidePath);
    if (!table.open(tablePath, OpenMode::ReadWrite))
        throw Failure{"the size table " + quotedPath(tablePath) +
                      " cannot be opened for reading and writing."};
    auto openArchive = [&] {
        if (!archive.open(archivePath, OpenMode::ReadWrite))
            throw Failure{"the archive " + quotedPath(archivePath) +
                          " cannot be opened for reading and writing."};
    };
    if (undo.archiveBytes) {
        // The journal itself holds every archive byte the import may have changed, so the
        // working copy (never flushed on this path) plays no part, copy record or not.
        const std::vector<uint8_t>& bytes = *undo.archiveBytes;
        if (undo.archiveFrom < 0 ||
            undo.archiveFrom + static_cast<int64_t>(bytes.size()) != undo.archiveTo ||
            undo.archiveTo > undo.archiveLength)
            throw Failure{"the journal " + quotedPath(m_journalPath) +
                          " does not hold the archive's bytes it names."};
        openArchive();
        archive.writeAt(undo.archiveFrom, bytes.data(), bytes.size());
        archive.setLength(undo.archiveLength);
    } else if (journal.workingCopy) {
        openArchive();
        if (!copy.open(copyPath, OpenMode::ReadOnly))
            throw Failure{"the working copy " + quotedPath(copyPath) +
                          ", which holds the archive as it was, cannot be opened."};
        // The copy record says what the working copy was when the archive began to change: the
        // archive's length, holding the bytes the import may overwrite at their own positions;
        // anything else in it now (emptied by another program, say) must not become the archive.
        const File::Stamp now = copy.stamp();
        if (now != *journal.workingCopy || now.length != undo.archiveLength)
            throw Failure{"the working copy " + quotedPath(copyPath) +
                          " has been changed since the import copied the archive into it, so it "
                          "no longer holds the archive as it was. The archive " +
                          quotedPath(archivePath) +
                          " may be damaged: restore it and its size table from a backup, then "
                          "delete the journal " +
                          quotedPath(m_journalPath) + "."};
        restoreArchive(archive, copy, std::clamp<int64_t>(undo.archiveFrom, 0, undo.archiveLength),
                       std::clamp<int64_t>(undo.archiveTo, 0, undo.archiveLength),
                       undo.archiveLength);
    }
    table.writeAt(undo.tablePosition, undo.tableBytes.data(), undo.tableBytes.size());
    if (archive.isOpen()) {
        archive.sync();
        archive.close();
    }
    table.sync();
    table.close();
    copy.close();
    removeJournal(m_journalPath, true);
}

RecoveryReport Recovery::run() {
    const std::string intro = "An import into " + std::string(m_set.listText) + " did not finish";
    try {
        std::optional<JournalContents> journal = decodeJournal(readJournal());
        if (!journal) {
            // The import writes nothing before its journal is whole and on disk.
            removeJournal(m_journalPath, true);
            return report(RecoveryReport::Outcome::Discarded, {});
        }
        if (journal->undo.setPosition != m_set.position)
            throw Failure{"the journal " + quotedPath(m_journalPath) + " belongs to another set."};
        restore(*journal);
        auto restoredFrom = [&](const std::string& source) {
            return report(
                RecoveryReport::Outcome::Restored,
                intro + ". The archive " + quotedPath(m_state.resolve(m_set.archivePath)) +
                    " and its size table " + quotedPath(m_state.resolve(m_set.sizeTablePath)) +
                    " were restored as they were before it, from " + source + ".");
        };
        if (journal->undo.archiveBytes)
            return restoredFrom("the journal");
        if (journal->swappedArchive)
            return restoredFrom("the old archive kept beside the new one and the journal");
        if (journal->workingCopy)
            return restoredFrom("the working copy and the journal");
        return report(RecoveryReport::Outcome::Restored,
                      intro + " and had not yet changed the archive. The size table " +
                          quotedPath(m_state.resolve(m_set.sizeTablePath)) +
                          " was restored as it was before it, from the journal.");
    } catch (const Failure& failure) {
        return failed("its files could not be restored: " + failure.reason);
    } catch (const FileError& error) {
        return failed("restoring its files failed: " + std::string(error.what()));
    }
}

RecoveryReport Recovery::failed(const std::string& why) {
    return report(RecoveryReport::Outcome::Failed,
                  "An import into " + std::string(m_set.listText) + " did not finish, and " + why +
                      " The journal " + quotedPath(m_journalPath) +
                      " and the working copy are kept; Wendlow tries again the next time it "
                      "starts or imports into this set.");
}

} // namespace

std::optional<RecoveryReport> recoverInterruptedImport(const ArchiveState& state, int position,
                                                       Progress& progress) {
    const ArchiveSet* set = findSet(position);
    if (!set || !state.hasJournal(position))
        return std::nullopt;
    // A journal beside a set that a live process holds is an import under way, or one its
    // holder is still undoing: never a crash. Only the set's holder recovers it.
    SetLock own(state.gameFolder(), *set);
    SetLock* lock = state.holdsSet(position) ? state.setLock() : &own;
    if (lock == &own && !own.tryHold(SetHolder::Housekeeping))
        return RecoveryReport{position, RecoveryReport::Outcome::Held, {}};
    ImportLockScope importing(lock);
    // The import that wrote it may have finished while the lock was taken.
    if (!state.hasJournal(position))
        return std::nullopt;
    return Recovery(state, *set, progress).run();
}

std::vector<RecoveryReport> recoverInterruptedImports(const ArchiveState& state,
                                                      Progress& progress) {
    std::vector<RecoveryReport> reports;
    for (const ArchiveSet& set : kArchiveSets)
        if (std::optional<RecoveryReport> report =
                recoverInterruptedImport(state, set.position, progress))
            reports.push_back(std::move(*report));
    return reports;
}

} // namespace wendlow
