#include "folder_import.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "archive/archive_sets.h"
#include "folder_files.h"
#include "round_trip_error.h"
#include "size_records.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

namespace {

// Whether utf8 is bytes with each byte as the character of the same code point, as
// latin1ToUtf8 writes them.
bool isLatin1AsUtf8(std::string_view bytes, std::string_view utf8) {
    size_t at = 0;
    for (char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            if (at >= utf8.size() || utf8[at] != c)
                return false;
            ++at;
        } else {
            if (at + 2 > utf8.size() || static_cast<uint8_t>(utf8[at]) != (0xC0 | byte >> 6) ||
                static_cast<uint8_t>(utf8[at + 1]) != (0x80 | (byte & 0x3F)))
                return false;
            at += 2;
        }
    }
    return at == utf8.size();
}

// One look at each file the rows name, without opening it: only a file that may have changed is
// opened later. Tens of thousands of looks are the command's largest cost before it imports, so
// they are shared among the processors; a name that is not a plain one is looked at by no one.
std::vector<File::Entry> lookAtFiles(const fs::path& dir, const std::vector<ManifestRow>& rows) {
    std::vector<File::Entry> entries(rows.size());
    auto look = [&](size_t first, size_t step) {
        for (size_t i = first; i < rows.size(); i += step) {
            if (isPlainFileName(rows[i].file))
                entries[i] = File::entryAt(dir / rows[i].file);
        }
    };
    const size_t processors = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    const size_t helpers = rows.size() < 4096 ? 0 : processors - 1;
    std::vector<std::thread> threads;
    for (size_t t = 1; t <= helpers; ++t)
        threads.emplace_back(look, t, helpers + 1);
    look(0, helpers + 1);
    for (std::thread& thread : threads)
        thread.join();
    return entries;
}

} // namespace

Manifest readFolderManifest(const fs::path& dir) {
    const fs::path path = dir / kManifestName;
    File file;
    if (kindAt(path) != Kind::Regular || !file.open(path, OpenMode::ReadOnly))
        throw RoundTripError("There is no manifest " + inQuotes(path) +
                           "; import --all reads a folder that export --all wrote.");
    std::string text(static_cast<size_t>(file.length()), '\0');
    text.resize(file.readAt(0, text.data(), text.size()));
    return readManifestJson(text, path);
}

FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const fs::path& dir, Manifest manifestRead,
                                  const FolderImportOptions& options) {
    const ArchiveSet& set = *state.openedSet();
    FolderImportPlan plan{dir, std::move(manifestRead), {}, {}};
    Manifest& manifest = plan.manifest;
    if (manifest.set != set.code && !options.force)
        throw RoundTripError("The manifest " + inQuotes(dir / kManifestName) + " is from the set " +
                           manifest.set + ", not " + std::string(set.code) +
                           ". Add --force to import it anyway. Nothing was changed.");
    const FileStamp table = stampOf(state.sizeTable());
    if ((table.length != manifest.sizeTable.length || table.hash != manifest.sizeTable.hash) &&
        !options.force)
        throw RoundTripError("The size table " + inQuotes(state.sizeTable().path()) +
                           " has changed since the export, so the files in " + inQuotes(dir) +
                           " may not be what the set now holds. Export again, or add --force. "
                           "Nothing was changed.");

    // The rows' own strings: the manifest's rows stay as they are until the import is done.
    std::unordered_set<std::string_view> known{kManifestName};
    known.reserve(manifest.rows.size() + 1);
    std::vector<std::string> missing;
    std::vector<File::Stamp> stamps;
    stamps.reserve(manifest.rows.size());
    const std::vector<File::Entry> entries = lookAtFiles(dir, manifest.rows);
    for (const ManifestRow& row : manifest.rows) {
        const auto position = static_cast<size_t>(row.position);
        if (row.position < 0 || position >= listing.entries.size() ||
            listing.entries[position].index != row.index ||
            !isLatin1AsUtf8(listing.entries[position].name, row.name))
            throw RoundTripError("The manifest names entry index " + std::to_string(row.index) +
                               " at list position " + std::to_string(row.position) +
                               ", which the set does not list there. Nothing was changed.");
        if (!isPlainFileName(row.file))
            throw RoundTripError("The manifest names the file \"" + row.file +
                               "\", which is not a plain file name. Nothing was changed.");
        known.insert(row.file);
        const File::Entry& entry = entries[stamps.size()];
        if (entry.type == File::Entry::Type::Missing)
            missing.push_back(row.file);
        else if (entry.type == File::Entry::Type::Other)
            throw RoundTripError(inQuotes(dir / row.file) +
                               " is not a regular file. Nothing was changed.");
        stamps.push_back(entry.stamp);
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing)
            list += "\n  " + name;
        throw RoundTripError("These files of the manifest are missing from " + inQuotes(dir) + ":" +
                           list + "\nNothing was changed.");
    }
    if (!options.ignoreExtra) {
        std::string extra;
        const std::string manifestNew = std::string(kManifestName) + ".new";
        for (const auto& item : fs::directory_iterator(dir)) {
            const std::string name = item.path().filename().string();
            if (!known.count(name) && name != manifestNew)
                extra += "\n  " + name;
        }
        if (!extra.empty())
            throw RoundTripError("These files in " + inQuotes(dir) +
                               " are not in the manifest:" + extra +
                               "\nAdd --ignore-extra to leave them alone. Nothing was changed.");
    }

    std::vector<BatchItem>& items = plan.items;
    std::vector<size_t>& changedRows = plan.changedRows;
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        ManifestRow& row = manifest.rows[i];
        const fs::path path = dir / row.file;
        File::Stamp now = stamps[i];
        bool changed = now.length != row.stamp.length || now.modified != row.stamp.modified;
        if (options.checksum) {
            File file;
            if (!file.open(path, OpenMode::ReadOnly))
                throw RoundTripError(inQuotes(path) +
                                   " cannot be opened for reading. Nothing was changed.");
            now = file.stamp();
            const std::string hash = hashFile(file);
            changed = hash != row.stamp.hash;
            row.stamp = {now.length, now.modified, hash};
        }
        if (changed) {
            items.push_back({row.position, path});
            changedRows.push_back(i);
        }
    }
    return plan;
}

FolderImportResult runFolderImport(ArchiveState& state, FolderImportPlan& plan,
                                   Progress& progress, bool dryRun) {
    const ArchiveSet& set = *state.openedSet();
    const fs::path& dir = plan.dir;
    Manifest& manifest = plan.manifest;
    SilentProgress quiet;
    BatchResult result = importBatch(state, plan.items, dryRun ? quiet : progress,
                                     {.planOnly = dryRun});
    FolderImportResult outcome;
    outcome.imported = result.result.outcome == ImportOutcome::Imported;
    if (outcome.imported && !dryRun) {
        // The folder and the set stay in step: the next round starts from here.
        const SizeTableImage table(state.sizeTable());
        for (ManifestRow& row : manifest.rows)
            if (std::optional<SizeRecord> record = table.record(row.index)) {
                row.offset = record->offset;
                row.size = record->size;
            }
        for (size_t i : plan.changedRows) {
            File file;
            if (file.open(dir / manifest.rows[i].file, OpenMode::ReadOnly))
                manifest.rows[i].stamp = stampOf(file);
        }
        manifest.set = std::string(set.code);
        manifest.sizeTable = stampOf(state.sizeTable());
        try {
            writeManifest(dir, manifest);
        } catch (const FileError& error) {
            outcome.manifestError = std::string("The entries were imported, but the manifest "
                                                "could not be written again: ") +
                                    error.what() + " Export the set again before the next round.";
        }
    }
    return outcome;
}

} // namespace wendlow::roundtrip
