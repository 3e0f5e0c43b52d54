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
// The record with stretches held elsewhere: the same as the current one, but its archive bytes
// leave those stretches out, and before its CRC-32 come their count and, for each, its archive
// offset, byte count, offset in its file, CRC-32, the byte count of the file's name and the name
// (as the hand-over record writes one). Written only where there are such stretches, so that a
// journal without them reads in earlier versions too.
constexpr std::array<uint8_t, 8> kUndoMagicHeld = {'W', 'N', 'D', 'L', 'U', 'N', 'D', '4'};
constexpr size_t kHeldStretchFixedBytes = 8 + 8 + 8 + 4 + 4;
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
    const std::span<const HeldStretch> held = undo.archiveBytes
                                                  ? std::span<const HeldStretch>(undo.heldElsewhere)
                                                  : std::span<const HeldStretch>();
    std::vector<std::u8string> names;
    size_t heldCount = 0;
    size_t heldBytes = held.empty() ? 0 : 4;
    for (const HeldStretch& stretch : held) {
        names.push_back(stretch.file.generic_u8string());
        heldCount += static_cast<size_t>(stretch.count);
        heldBytes += kHeldStretchFixedBytes + names.back().size();
    }
    const size_t archiveCount = undo.archiveBytes ? undo.archiveBytes->size() - heldCount : 0;
    const size_t length = kUndoFixedBytes + undo.tableBytes.size() + archiveCount + heldBytes + 4;
    std::vector<uint8_t> out;
    out.reserve(length);
    if (held.empty())
        out.assign(kUndoMagic.begin(), kUndoMagic.end());
    else
        out.assign(kUndoMagicHeld.begin(), kUndoMagicHeld.end());
    put(out, length, 4);
    put(out, static_cast<uint32_t>(undo.setPosition), 4);
    put(out, static_cast<uint64_t>(undo.archiveLength), 8);
    put(out, static_cast<uint64_t>(undo.archiveFrom), 8);
    put(out, static_cast<uint64_t>(undo.archiveTo), 8);
    put(out, static_cast<uint64_t>(undo.tablePosition), 8);
    put(out, undo.tableBytes.size(), 4);
    put(out, undo.archiveBytes ? archiveCount : kNoArchive, 4);
    out.insert(out.end(), undo.tableBytes.begin(), undo.tableBytes.end());
    if (undo.archiveBytes) {
        const std::vector<uint8_t>& bytes = *undo.archiveBytes;
        size_t at = 0;
        for (const HeldStretch& stretch : held) {
            const auto from = static_cast<size_t>(stretch.archiveOffset - undo.archiveFrom);
            out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                       bytes.begin() + static_cast<ptrdiff_t>(from));
            at = from + static_cast<size_t>(stretch.count);
        }
        out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end());
    }
    if (!held.empty()) {
        put(out, held.size(), 4);
        for (size_t i = 0; i < held.size(); ++i) {
            const HeldStretch& stretch = held[i];
            const auto from = static_cast<size_t>(stretch.archiveOffset - undo.archiveFrom);
            put(out, static_cast<uint64_t>(stretch.archiveOffset), 8);
            put(out, static_cast<uint64_t>(stretch.count), 8);
            put(out, static_cast<uint64_t>(stretch.fileOffset), 8);
            put(out,
                crc32(std::span(*undo.archiveBytes)
                          .subspan(from, static_cast<size_t>(stretch.count))),
                4);
            put(out, names[i].size(), 4);
            out.insert(out.end(), names[i].begin(), names[i].end());
        }
    }
    putChecksum(out);
    return out;
}

namespace {

// The held stretches that follow a UND4 record's archive bytes, from `at` to the record's
// checksum, each checked to lie in order inside archiveFrom to archiveTo; nullopt for anything
// else.
std::optional<std::vector<HeldStretch>> decodeHeldStretches(std::span<const uint8_t> record,
                                                            size_t at, const UndoRecord& undo) {
    const size_t end = record.size() - 4;
    if (at + 4 > end)
        return std::nullopt;
    const uint64_t count = get(record, at, 4);
    at += 4;
    std::vector<HeldStretch> held;
    int64_t reached = undo.archiveFrom;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + kHeldStretchFixedBytes > end)
            return std::nullopt;
        HeldStretch stretch;
        stretch.archiveOffset = static_cast<int64_t>(get(record, at, 8));
        stretch.count = static_cast<int64_t>(get(record, at + 8, 8));
        stretch.fileOffset = static_cast<int64_t>(get(record, at + 16, 8));
        stretch.checksum = static_cast<uint32_t>(get(record, at + 24, 4));
        const uint64_t nameCount = get(record, at + 28, 4);
        at += kHeldStretchFixedBytes;
        if (nameCount > kLongestHandOverName || at + nameCount > end)
            return std::nullopt;
        stretch.file = std::filesystem::path(
            std::u8string(record.begin() + static_cast<ptrdiff_t>(at),
                          record.begin() + static_cast<ptrdiff_t>(at + nameCount)));
        at += static_cast<size_t>(nameCount);
        if (stretch.archiveOffset < reached || stretch.count <= 0 || stretch.fileOffset < 0 ||
            stretch.count > undo.archiveTo - stretch.archiveOffset)
            return std::nullopt;
        reached = stretch.archiveOffset + stretch.count;
        held.push_back(std::move(stretch));
    }
    if (at != end || held.empty())
        return std::nullopt;
    return held;
}

} // namespace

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
    const bool withHeld = std::equal(kUndoMagicHeld.begin(), kUndoMagicHeld.end(), bytes.begin());
    if (!wholeTail && !withHeld && !std::equal(kUndoMagic.begin(), kUndoMagic.end(), bytes.begin()))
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
    if (withHeld ? fixed + tableCount + archiveCount + 4 > length
                 : fixed + tableCount + archiveCount + 4 != length)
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
    const auto archiveEnd = archiveBegin + static_cast<ptrdiff_t>(archiveCount);
    if (withHeld) {
        // The stretches held elsewhere get their room in the archive bytes, zeros until read.
        const UndoRecord& read = contents.undo;
        if (archiveField == kNoArchive || read.archiveFrom < 0 ||
            read.archiveTo < read.archiveFrom ||
            read.archiveTo - read.archiveFrom > kMostJournalArchiveBytes)
            return std::nullopt;
        std::optional<std::vector<HeldStretch>> held =
            decodeHeldStretches(undo, static_cast<size_t>(archiveEnd - undo.begin()), read);
        if (!held)
            return std::nullopt;
        int64_t heldCount = 0;
        for (const HeldStretch& stretch : *held)
            heldCount += stretch.count;
        if (static_cast<int64_t>(archiveCount) + heldCount != read.archiveTo - read.archiveFrom)
            return std::nullopt;
        std::vector<uint8_t>& whole = contents.undo.archiveBytes.emplace();
        whole.reserve(static_cast<size_t>(read.archiveTo - read.archiveFrom));
        auto literal = archiveBegin;
        int64_t at = read.archiveFrom;
        for (const HeldStretch& stretch : *held) {
            const auto before = static_cast<ptrdiff_t>(stretch.archiveOffset - at);
            whole.insert(whole.end(), literal, literal + before);
            whole.insert(whole.end(), static_cast<size_t>(stretch.count), 0);
            literal += before;
            at = stretch.archiveOffset + stretch.count;
        }
        whole.insert(whole.end(), literal, archiveEnd);
        contents.undo.heldElsewhere = std::move(*held);
    } else if (archiveField != kNoArchive) {
        contents.undo.archiveBytes.emplace(archiveBegin, archiveEnd);
    }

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
                contents.handedOver = std::filesystem::path(std::u8string(
                    give.begin() + 16, give.begin() + 16 + static_cast<ptrdiff_t>(count)));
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
    const std::optional<std::filesystem::path> at =
        handOverPath(archiveFolder, *journal.handedOver);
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

std::optional<std::filesystem::path> fillHeldStretches(const std::filesystem::path& archiveFolder,
                                                       UndoRecord& undo) {
    if (!undo.archiveBytes)
        return std::nullopt;
    std::vector<uint8_t>& bytes = *undo.archiveBytes;
    // Stretches of one file mostly follow one another: it is opened once for them.
    File file;
    const std::filesystem::path* opened = nullptr;
    for (const HeldStretch& stretch : undo.heldElsewhere) {
        const std::optional<std::filesystem::path> path = handOverPath(archiveFolder, stretch.file);
        if (!path)
            return archiveFolder / stretch.file;
        const auto from = static_cast<size_t>(stretch.archiveOffset - undo.archiveFrom);
        const auto count = static_cast<size_t>(stretch.count);
        if (from > bytes.size() || count > bytes.size() - from)
            return *path;
        if (!opened || *opened != stretch.file) {
            opened = nullptr;
            if (!file.open(*path, OpenMode::ReadOnlyNoLink))
                return *path;
            opened = &stretch.file;
        }
        try {
            if (file.readAt(stretch.fileOffset, bytes.data() + from, count) != count)
                return *path;
        } catch (const FileError&) {
            return *path;
        }
        if (crc32(std::span(bytes).subspan(from, count)) != stretch.checksum)
            return *path;
    }
    return std::nullopt;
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
    void restore(JournalContents& journal);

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

void Recovery::restore(JournalContents& journal) {
    const UndoRecord& undo = journal.undo;
    const std::filesystem::path archivePath = m_state.resolve(m_set.archivePath);
    const std::filesystem::path tablePath = m_state.resolve(m_set.sizeTablePath);
    const std::filesystem::path copyPath = m_state.resolve(m_set.workingCopyPath);
    File archive, table, copy;
    const std::filesystem::path besidePath = m_state.resolve(newArchiveGamePath(m_set));
    // Bytes the journal names in other files are read and checked before anything changes.
    if (std::optional<std::filesystem::path> lost =
            fillHeldStretches(archivePath.parent_path(), journal.undo))
        throw Failure{"the journal " + quotedPath(m_journalPath) + " names archive bytes kept in " +
                      quotedPath(*lost) + ", which no longer holds them."};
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
        // The journal itself holds every archive byte the import may have changed, or names
        // where they are held, so the working copy (never flushed on this path) plays no part,
        // copy record or not.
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
