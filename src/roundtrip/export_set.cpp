#include "export_set.h"

#include <algorithm>
#include <numeric>

#include "archive/archive_sets.h"
#include "archive/index_tables.h"
#include "folder_files.h"
#include "manifest.h"
#include "round_trip_error.h"
#include "safe_names.h"
#include "size_records.h"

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

} // namespace

ExportSummary exportSet(ArchiveState& state, const ScanResult& listing, const fs::path& dir,
                        bool force, Progress& progress) {
    const ArchiveSet& set = *state.openedSet();
    const auto& entries = listing.entries;

    File& archive = state.archive();
    const int64_t archiveLength = archive.length();
    const SizeTableImage table(state.sizeTable());
    const int64_t tableEnd = state.sizeTableEnd();
    // The entries that are exported, by list position; an entry whose record cannot be read is
    // left out and named, and the rest go on.
    std::vector<size_t> kept;
    std::vector<NamedEntry> named;
    std::vector<SizeRecord> records;
    ExportSummary summary;
    kept.reserve(entries.size());
    named.reserve(entries.size());
    records.reserve(entries.size());
    int64_t total = 0;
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
        kept.push_back(position);
        named.push_back({entry.name, entry.index});
        records.push_back(*record);
        total += record->size;
    }
    std::vector<std::string> names = safeFileNames(named);
    // Every exported file and the manifest land directly in dir.
    refuseInstallationTarget(state.gameFolder(), dir / kManifestName);

    switch (kindAt(dir)) {
    case Kind::Missing:
        fs::create_directories(dir);
        break;
    case Kind::Other:
        if (!fs::is_directory(dir))
            throw RoundTripError(inQuotes(dir) + " is not a folder. Nothing was written.");
        break;
    case Kind::Regular:
        throw RoundTripError(inQuotes(dir) + " is a file, not a folder. Nothing was written.");
    }
    if (!fs::is_empty(dir)) {
        if (!force)
            throw RoundTripError(inQuotes(dir) +
                                 " is not empty. Name an empty folder, or add --force to replace "
                                 "the files in it. Nothing was written.");
        for (const std::string& name : names)
            if (kindAt(dir / name) == Kind::Other)
                throw RoundTripError(inQuotes(dir / name) +
                                     " is not a regular file; --force replaces regular files only. "
                                     "Nothing was written.");
        if (kindAt(dir / kManifestName) == Kind::Other)
            throw RoundTripError(inQuotes(dir / kManifestName) +
                                 " is not a regular file. Nothing was written.");
    }
    if (std::optional<int64_t> free = File::freeSpace(dir); free && *free < total)
        throw RoundTripError("The disk that holds " + inQuotes(dir) + " has " +
                             std::to_string(*free) + " bytes free, and the set's entries need " +
                             std::to_string(total) + ". Nothing was written.");

    Manifest manifest;
    manifest.set = std::string(set.code);
    try {
        // A manifest left from before must not describe a folder that this export changes.
        // Its removal is flushed before any file is replaced, or a power cut could bring it back
        // beside files that no longer match it.
        if (kindAt(dir / kManifestName) == Kind::Regular) {
            File::remove(dir / kManifestName);
            File::syncDirectory(dir);
        }
        manifest.sizeTable = stampOf(state.sizeTable());
        progress.setStatus(kExportStatus);
        progress.setRange(0, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
        // The files are written in archive order, so that the archive is read front to back, a
        // block at a time; each file's hash is taken from the bytes as they are written.
        std::vector<size_t> order(kept.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return records[a].offset < records[b].offset; });
        manifest.rows.resize(kept.size());
        const std::unique_ptr<char[]> block(new char[kExportBlock]);
        int64_t blockAt = 0;
        int64_t blockLength = 0;
        int64_t written = 0;
        FileSystemWriteBack writeBack(dir, kExportWriteBackStep);
        for (size_t i : order) {
            // A stop leaves the files written so far and no manifest, as a failed write does.
            stopIfRequested(progress);
            const SizeRecord& record = records[i];
            const ListedEntry& entry = entries[kept[i]];
            const auto endedEarly = [&] {
                return RoundTripError("The archive " + inQuotes(archive.path()) +
                                      " ended before the last byte of entry index " +
                                      std::to_string(entry.index) + ".");
            };
            File out = createExported(dir / names[i]);
            std::string hash;
            if (record.size <= kExportBlock) {
                if (record.offset < blockAt ||
                    record.offset + record.size > blockAt + blockLength) {
                    blockAt = record.offset;
                    blockLength = static_cast<int64_t>(archive.readAt(
                        blockAt, block.get(),
                        static_cast<size_t>(std::min(kExportBlock, archiveLength - blockAt))));
                    if (blockLength < record.size)
                        throw endedEarly();
                }
                const char* bytes = block.get() + (record.offset - blockAt);
                if (record.size > 0)
                    out.writeAt(0, bytes, static_cast<size_t>(record.size));
                hash = hashBytes(bytes, static_cast<size_t>(record.size));
            } else {
                ContentHash content;
                blockLength = 0;
                for (int64_t done = 0; done < record.size;) {
                    const auto want =
                        static_cast<size_t>(std::min<int64_t>(kExportBlock, record.size - done));
                    const size_t got = archive.readAt(record.offset + done, block.get(), want);
                    if (got < want)
                        throw endedEarly();
                    content.update(block.get(), got);
                    out.writeAt(done, block.get(), got);
                    done += static_cast<int64_t>(got);
                }
                hash = content.digest();
            }
            const File::Stamp stamp = out.stamp();
            out.close();
            manifest.rows[i] = {std::move(names[i]),
                                static_cast<int>(kept[i]),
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
        syncExported(dir, manifest.rows, progress);
        progress.setStatus(kExportManifestStatus);
        progress.setRange(0, 1);
        progress.setPosition(0);
        writeManifest(dir, manifest);
        progress.setPosition(1);
    } catch (const FileError& error) {
        throw RoundTripError(std::string(error.what()) + " The export stopped there: " +
                             inQuotes(dir) + " holds part of the set and no manifest.");
    }
    summary.entries = kept.size();
    summary.bytes = total;
    return summary;
}

} // namespace wendlow::roundtrip
