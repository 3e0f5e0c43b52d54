#include "export_set.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "archive/archive_sets.h"
#include "archive/index_tables.h"
#include "byte_copy.h"
#include "content_hash.h"
#include "fresh_file.h"
#include "installation_target.h"
#include "manifest.h"
#include "pending_manifest.h"
#include "round_trip_error.h"
#include "safe_names.h"
#include "size_table.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExportStatus = "Exporting entries (please wait)";
// The export reads the archive in blocks of this size: one read serves many small entries, and a
// larger entry is copied through it piece by piece.
constexpr int64_t kExportBlock = int64_t{1} << 20;
// The disk is set to work on the exported files each time this many more bytes are written, so
// that the flush before the manifest waits for the last of them only.
constexpr int64_t kExportWriteBackStep = int64_t{64} << 20;

// As createFresh, but the path is looked at only when something is there already: in the folder
// an export starts empty, that is never.
File createExported(const fs::path& path) {
    File file;
    if (file.createNew(path))
        return file;
    return createFresh(path);
}

// Puts every exported file on the disk before a manifest vouches for them: after a power cut, a
// manifest must never describe a file that came back empty or short, which the next import
// --all would take for a changed file and import.
// Where the system flushes the whole file system at once, the bar fills in one step; elsewhere
// (Windows) it follows the files.
void syncExported(const fs::path& dir, const std::vector<ManifestRow>& rows, Progress& progress) {
    const auto count = static_cast<int32_t>(std::min<size_t>(rows.size(), INT32_MAX));
    progress.setStatus(kExportFlushStatus);
    progress.setRange(0, count);
    progress.setPosition(0);
    if (!File::syncFileSystem(dir)) {
        int32_t done = 0;
        for (const ManifestRow& row : rows) {
            File file;
            if (!file.open(dir / utf8Path(row.file), OpenMode::ReadWrite))
                throw FileError(FileOp::Open, dir / utf8Path(row.file), file.openError());
            file.sync();
            if (done < count)
                progress.setPosition(++done);
        }
        File::syncDirectory(dir);
    }
    progress.setPosition(count);
}

// The entries an export writes, by list position, with their safe names and records; an entry
// whose record cannot be read is left out and named in the summary, and the rest go on.
struct ExportedEntries {
    std::vector<size_t> kept;
    std::vector<std::string> names;
    std::vector<SizeRecord> records;
    int64_t total = 0;
};

ExportedEntries chooseEntries(ArchiveState& state, const ScanResult& listing,
                              ExportSummary& summary) {
    const int64_t archiveLength = state.archive().length();
    const SizeTableImage table(state.sizeTable());
    const int64_t tableEnd = state.sizeTableEnd();
    const auto& entries = listing.entries;
    ExportedEntries chosen;
    std::vector<NamedEntry> named;
    chosen.kept.reserve(entries.size());
    named.reserve(entries.size());
    chosen.records.reserve(entries.size());
    for (size_t position = 0; position < entries.size(); ++position) {
        const ListedEntry& entry = entries[position];
        auto skip = [&](std::string reason) {
            summary.skipped.push_back(
                {static_cast<int>(position), entry.index, entry.name, std::move(reason)});
        };
        if (entry.index < 0) {
            skip("the entry lies before the size table's first record.");
            continue;
        }
        if (sizeFieldPosition(entry.index) + kNextOffsetFieldDelta > tableEnd - 4) {
            skip("the entry lies past the size table's last record.");
            continue;
        }
        std::optional<SizeRecord> record = table.record(entry.index);
        if (!record || record->offset < 0 || record->size < 0 ||
            int64_t{record->offset} + record->size > archiveLength) {
            skip("the size table gives it no place inside the archive's " +
                 std::to_string(archiveLength) + " bytes.");
            continue;
        }
        chosen.kept.push_back(position);
        named.push_back({entry.name, entry.index});
        chosen.records.push_back(*record);
        chosen.total += record->size;
    }
    chosen.names = safeFileNames(named);
    return chosen;
}

// Makes dir ready for the export, or refuses it before anything is written: it must be a
// folder, empty unless force (then only regular files are replaced), on a disk with room for
// total bytes, and outside the installation's own folders. A refusal's remedy is in words's
// terms.
void prepareFolder(ArchiveState& state, const fs::path& dir, const ExportedEntries& chosen,
                   bool force, const RemedyWords& words) {
    // Every exported file and the manifest land directly in dir.
    refuseInstallationTarget(state.gameFolder(), dir / kManifestName);
    switch (File::entryAt(dir).type) {
    case File::Entry::Type::Missing:
        fs::create_directories(dir);
        break;
    case File::Entry::Type::Other:
        if (!fs::is_directory(dir))
            throw RoundTripError(quotedPath(dir) + " is not a folder. Nothing was written.");
        break;
    case File::Entry::Type::Regular:
        throw RoundTripError(quotedPath(dir) + " is a file, not a folder. Nothing was written.");
    }
    if (!fs::is_empty(dir)) {
        if (!force)
            throw RoundTripError(
                withRemedy(quotedPath(dir) + " is not empty.", Remedy::EmptyFolder, words) +
                " Nothing was written.");
        for (const std::string& name : chosen.names)
            if (File::entryAt(dir / name).type == File::Entry::Type::Other)
                throw RoundTripError(withRemedy(quotedPath(dir / name) + " is not a regular file;",
                                                Remedy::RegularFilesOnly, words) +
                                     " Nothing was written.");
        if (File::entryAt(dir / kManifestName).type == File::Entry::Type::Other)
            throw RoundTripError(quotedPath(dir / kManifestName) +
                                 " is not a regular file. Nothing was written.");
    }
    if (std::optional<int64_t> free = File::freeSpace(dir); free && *free < chosen.total)
        throw RoundTripError("The disk that holds " + quotedPath(dir) + " has " +
                             std::to_string(*free) + " bytes free, and the set's entries need " +
                             std::to_string(chosen.total) + ". Nothing was written.");
}

// Reads the archive a block at a time, so that one read serves many small entries.
class ArchiveBlocks {
public:
    explicit ArchiveBlocks(File& archive)
        : m_archive(archive), m_length(archive.length()), m_block(new char[kExportBlock]) {}

    // Writes the record's bytes to out from its start and returns their hash. Throws
    // RoundTripError when the archive ends first.
    std::string copyEntry(const SizeRecord& record, int32_t index, File& out) {
        if (record.size > kExportBlock) {
            // Copied through the block piece by piece, which then holds none of the archive.
            m_blockLength = 0;
            ContentHash content;
            if (copyBytes(m_archive, record.offset, record.size, {.file = &out, .sink = &content}) <
                record.size)
                throw endedEarly(index);
            return content.digest();
        }
        if (record.offset < m_blockAt || record.offset + record.size > m_blockAt + m_blockLength) {
            m_blockAt = record.offset;
            m_blockLength = static_cast<int64_t>(m_archive.readAt(
                m_blockAt, m_block.get(),
                static_cast<size_t>(std::min(kExportBlock, m_length - m_blockAt))));
            if (m_blockLength < record.size)
                throw endedEarly(index);
        }
        const char* bytes = m_block.get() + (record.offset - m_blockAt);
        if (record.size > 0)
            out.writeAt(0, bytes, static_cast<size_t>(record.size));
        return hashBytes(bytes, static_cast<size_t>(record.size));
    }

private:
    RoundTripError endedEarly(int32_t index) const {
        return RoundTripError("The archive " + quotedPath(m_archive.path()) +
                              " ended before the last byte of entry index " +
                              std::to_string(index) + ".");
    }

    File& m_archive;
    int64_t m_length;
    const std::unique_ptr<char[]> m_block;
    int64_t m_blockAt = 0;
    int64_t m_blockLength = 0;
};

// Writes the chosen entries into dir, one file each, and returns the manifest's rows for them.
// The files are written in archive order, so that the archive is read front to back; each
// file's hash is taken from the bytes as they are written.
std::vector<ManifestRow> writeEntries(ArchiveState& state, const ScanResult& listing,
                                      const fs::path& dir, ExportedEntries& chosen,
                                      Progress& progress) {
    progress.setStatus(kExportStatus);
    progress.setRange(0, static_cast<int32_t>(std::min<int64_t>(chosen.total, INT32_MAX)));
    std::vector<size_t> order(chosen.kept.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return chosen.records[a].offset < chosen.records[b].offset;
    });
    std::vector<ManifestRow> rows(chosen.kept.size());
    ArchiveBlocks blocks(state.archive());
    int64_t written = 0;
    FileSystemWriteBack writeBack(dir, kExportWriteBackStep);
    for (size_t i : order) {
        // A stop leaves the files written so far and no manifest, as a failed write does.
        stopIfRequested(progress);
        const SizeRecord& record = chosen.records[i];
        const ListedEntry& entry = listing.entries[chosen.kept[i]];
        File out = createExported(dir / chosen.names[i]);
        std::string hash = blocks.copyEntry(record, entry.index, out);
        const File::Stamp stamp = out.stamp();
        out.close();
        rows[i] = {std::move(chosen.names[i]),
                   static_cast<int>(chosen.kept[i]),
                   entry.index,
                   latin1ToUtf8(entry.name),
                   record.offset,
                   record.size,
                   {stamp.length, stamp.modified, std::move(hash)}};
        written += record.size;
        writeBack.written(record.size);
        progress.setPosition(static_cast<int32_t>(std::min<int64_t>(written, INT32_MAX)));
    }
    progress.setPosition(0);
    writeBack.finish();
    return rows;
}

} // namespace

ExportSummary exportSet(ArchiveState& state, const ScanResult& listing, const fs::path& dir,
                        bool force, Progress& progress) {
    ExportSummary summary;
    ExportedEntries chosen = chooseEntries(state, listing, summary);
    prepareFolder(state, dir, chosen, force, progress);
    Manifest manifest;
    manifest.set = std::string(state.openedSet()->code);
    try {
        // A manifest left from before must not describe a folder that this export changes.
        // Its removal is flushed before any file is replaced, or a power cut could bring it back
        // beside files that no longer match it.
        if (File::entryAt(dir / kManifestName).type == File::Entry::Type::Regular) {
            File::remove(dir / kManifestName);
            File::syncDirectory(dir);
        }
        manifest.sizeTable = stampOf(state.sizeTable());
        manifest.rows = writeEntries(state, listing, dir, chosen, progress);
        syncExported(dir, manifest.rows, progress);
        progress.setStatus(kExportManifestStatus);
        progress.setRange(0, 1);
        progress.setPosition(0);
        writeManifest(dir, manifest);
        progress.setPosition(1);
    } catch (const FileError& error) {
        throw RoundTripError(std::string(error.what()) + " The export stopped there: " +
                             quotedPath(dir) + " holds part of the set and no manifest.");
    }
    summary.entries = chosen.kept.size();
    summary.bytes = chosen.total;
    return summary;
}

} // namespace wendlow::roundtrip
