#include "folder_import.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "archive/archive_sets.h"
#include "folder_files.h"
#include "round_trip_error.h"
#include "safe_names.h"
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

// The folder's names with their entries, from one pass over it.
using FolderListing = std::unordered_map<std::string_view, const File::Entry*>;

// What the listing says of each file the rows name, without opening it: only a file that may
// have changed is opened later. A name the listing does not hold as spelled (Windows finds a
// file whatever its letter case) is looked at on its own; a name that is not a plain one is
// looked at by no one.
std::vector<File::Entry> lookAtFiles(const fs::path& dir, const std::vector<ManifestRow>& rows,
                                     const FolderListing& listing) {
    std::vector<File::Entry> entries(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!isPlainFileName(rows[i].file))
            continue;
        if (auto found = listing.find(rows[i].file); found != listing.end())
            entries[i] = *found->second;
        else
            entries[i] = File::entryAt(dir / utf8Path(rows[i].file));
    }
    return entries;
}

// The hash of count bytes of file from offset on, or nullopt when the file ends first.
std::optional<std::string> hashRange(File& file, int64_t offset, int64_t count) {
    ContentHash hash;
    std::vector<char> block(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    for (int64_t done = 0; done < count;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count - done, std::ssize(block)));
        if (file.readAt(offset + done, block.data(), want) != want)
            return std::nullopt;
        hash.update(block.data(), want);
        done += static_cast<int64_t>(want);
    }
    return hash.digest();
}

// The hash of the regular file at path, read without following a link; nullopt when it cannot
// be read.
std::optional<std::string> hashOfFileAt(const fs::path& path) {
    File file;
    if (!file.open(path, OpenMode::ReadOnlyNoLink))
        return std::nullopt;
    return hashFile(file);
}

// What a pending manifest found beside the manifest is.
enum class Pending {
    // What the finished import wrote: the set and the folder hold what it describes.
    Done,
    // The set does not hold what it describes: the import that wrote it was rolled back, or
    // was cut short before its entries went in.
    NotDone,
    // It, or a file it brings, describes something that neither the set nor the folder holds:
    // no import of ours left it so.
    Foreign,
};

// Whether a pending manifest and its files are what an import wrote that then went in. Every
// row is held against the archive: the entry's record and the hash of its bytes. A row whose
// stamp differs from the manifest's is held against the folder too: a file that has the stamp
// the row gives must hold the bytes the row names, or adopting the row would hide an edit. Each
// pending file for a list position must be the entry's new bytes, as its row gives them. It
// takes the place of its file (put in renames) only where that file has not changed since the
// manifest was written; an edited file stays, and the next import takes it as changed.
Pending judgePending(ArchiveState& state, const fs::path& dir, const Manifest& manifest,
                     const Manifest& pending, const std::vector<std::pair<int, fs::path>>& files,
                     std::vector<std::pair<int, std::string>>& renames) {
    if (pending.set != manifest.set || pending.rows.size() != manifest.rows.size())
        return Pending::Foreign;
    const FileStamp table = stampOf(state.sizeTable());
    if (table.length != pending.sizeTable.length || table.hash != pending.sizeTable.hash)
        return Pending::NotDone;
    const SizeTableImage image(state.sizeTable());
    File& archive = state.archive();
    std::unordered_map<int32_t, std::string> entryHashes;
    for (size_t i = 0; i < pending.rows.size(); ++i) {
        const ManifestRow& row = pending.rows[i];
        const ManifestRow& old = manifest.rows[i];
        if (row.position != old.position || row.index != old.index || row.file != old.file ||
            !isPlainFileName(row.file))
            return Pending::Foreign;
        const std::optional<SizeRecord> record = image.record(row.index);
        if (!record || record->offset != row.offset || record->size != row.size || record->size < 0)
            return Pending::NotDone;
        auto known = entryHashes.find(row.index);
        if (known == entryHashes.end()) {
            const std::optional<std::string> hash =
                hashRange(archive, record->offset, record->size);
            if (!hash)
                return Pending::NotDone;
            known = entryHashes.emplace(row.index, *hash).first;
        }
        if (known->second != row.stamp.hash)
            return Pending::NotDone;
    }
    for (size_t i = 0; i < pending.rows.size(); ++i) {
        const ManifestRow& row = pending.rows[i];
        const FileStamp& old = manifest.rows[i].stamp;
        if (row.stamp.length == old.length && row.stamp.modified == old.modified &&
            row.stamp.hash == old.hash)
            continue;
        const fs::path path = dir / utf8Path(row.file);
        const File::Entry entry = File::entryAt(path);
        if (entry.type == File::Entry::Type::Regular &&
            entry.stamp == File::Stamp{row.stamp.length, row.stamp.modified} &&
            hashOfFileAt(path) != row.stamp.hash)
            return Pending::Foreign;
    }
    for (const auto& [position, path] : files) {
        const auto row = std::find_if(pending.rows.begin(), pending.rows.end(),
                                      [at = position](const ManifestRow& r) { return r.position == at; });
        if (row == pending.rows.end())
            return Pending::Foreign;
        const ManifestRow& old = manifest.rows[static_cast<size_t>(row - pending.rows.begin())];
        const File::Entry written = File::entryAt(path);
        if (written.type != File::Entry::Type::Regular ||
            written.stamp != File::Stamp{row->stamp.length, row->stamp.modified} ||
            hashOfFileAt(path) != row->stamp.hash)
            return Pending::Foreign;
        const File::Entry replaced = File::entryAt(dir / utf8Path(row->file));
        if (replaced.type == File::Entry::Type::Regular &&
            replaced.stamp == File::Stamp{old.stamp.length, old.stamp.modified})
            renames.emplace_back(position, row->file);
    }
    return Pending::Done;
}

void removePendingFiles(const fs::path& dir, const std::vector<std::pair<int, fs::path>>& files,
                        bool withManifest) {
    for (const auto& item : files)
        File::remove(item.second);
    if (withManifest)
        File::remove(pendingManifestPath(dir));
    File::syncDirectory(dir);
}

// An import that was interrupted left its manifest pending: it takes the manifest's place when
// it is shown to be what that import wrote and the set holds what it describes, and is removed
// otherwise, with any files it left for shared entries. Pending files without a pending manifest
// are removed as well: no import adopts them later. Returns what was done, for the user.
std::optional<std::string> settlePendingManifest(ArchiveState& state, const ScanResult& listing,
                                                 const fs::path& dir, Manifest& manifest) {
    const fs::path pending = pendingManifestPath(dir);
    const std::vector<std::pair<int, fs::path>> files = pendingFiles(dir);
    // Anything but a regular file there is not ours to remove: the import refuses it.
    const Kind kind = kindAt(pending);
    if (kind == Kind::Other)
        return std::nullopt;
    if (kind == Kind::Missing) {
        if (files.empty())
            return std::nullopt;
        removePendingFiles(dir, files, false);
        return "An earlier import from " + inQuotes(dir) +
               " was interrupted before it wrote its new manifest, and the set is as it was; the "
               "files it had begun were removed.";
    }
    std::optional<Manifest> fresh;
    try {
        File file;
        if (file.open(pending, OpenMode::ReadOnly) &&
            file.length() <= mostManifestBytes(listing.entries.size()))
            fresh = readManifestFile(file, listing.entries.size());
    } catch (const RoundTripError&) {
        // Cut short by the interruption: it describes nothing.
    }
    std::vector<std::pair<int, std::string>> renames;
    const Pending judged =
        fresh ? judgePending(state, dir, manifest, *fresh, files, renames) : Pending::NotDone;
    if (judged == Pending::Done) {
        for (const auto& [position, path] : files)
            if (std::none_of(renames.begin(), renames.end(),
                             [at = position](const auto& rename) { return rename.first == at; }))
                File::remove(path);
        putPendingManifestInPlace(dir, renames);
        manifest = std::move(*fresh);
        return "An earlier import from " + inQuotes(dir) +
               " was interrupted after its entries went in; the manifest that describes them is "
               "now in place.";
    }
    removePendingFiles(dir, files, true);
    if (judged == Pending::Foreign)
        return "The pending manifest " + inQuotes(pending) +
               " does not describe what the set and the files in the folder hold, so no import "
               "of this program left it; it was removed with its files, and every file of the "
               "folder counts as the manifest describes it.";
    return "An earlier import from " + inQuotes(dir) +
           " was interrupted before its entries went in, and the set is as it was; its new "
           "manifest was removed and the files it would have imported still count as changed.";
}

} // namespace

Manifest readFolderManifest(const fs::path& dir, size_t entryCount) {
    const fs::path path = dir / kManifestName;
    // Only a manifest that is not there is missing: one that cannot be reached or read is
    // reported with the system's reason.
    std::error_code looked;
    const fs::file_type type = fs::symlink_status(path, looked).type();
    if (type == fs::file_type::not_found)
        throw RoundTripError("There is no manifest " + inQuotes(path) +
                             "; import --all reads a folder that export --all wrote.");
    if (type == fs::file_type::none || type == fs::file_type::unknown)
        throw RoundTripError("The manifest " + inQuotes(path) +
                             " cannot be read: " + looked.message() + ". Nothing was changed.");
    if (type != fs::file_type::regular)
        throw RoundTripError("The manifest " + inQuotes(path) +
                             " is not a regular file. Nothing was changed.");
    File file;
    if (!file.open(path, OpenMode::ReadOnly))
        throw RoundTripError("The manifest " + inQuotes(path) + " cannot be read: " +
                             FileError(FileOp::Open, path, file.openError()).systemMessage() +
                             ". Nothing was changed.");
    const int64_t length = file.length();
    if (length > mostManifestBytes(entryCount))
        throw RoundTripError(inQuotes(path) + " is " + std::to_string(length) +
                             " bytes long, more than the manifest of a set of " +
                             std::to_string(entryCount) + " entries can be (" +
                             std::to_string(mostManifestBytes(entryCount)) +
                             " bytes). Nothing was changed.");
    return readManifestFile(file, entryCount);
}

namespace {

// The plan's changed files, once its pending manifest is settled.
void findChanges(ArchiveState& state, const ScanResult& listing, FolderImportPlan& plan,
                 const FolderImportOptions& options) {
    const ArchiveSet& set = *state.openedSet();
    const fs::path& dir = plan.dir;
    Manifest& manifest = plan.manifest;
    if (manifest.set != set.code && !options.force)
        throw RoundTripError("The manifest " + inQuotes(dir / kManifestName) + " is from the set " +
                             manifest.set + ", not " + std::string(set.code) +
                             ". Add --force to import it anyway. Nothing was changed.");
    const FileStamp table = stampOf(state.sizeTable());
    if ((table.length != manifest.sizeTable.length || table.hash != manifest.sizeTable.hash) &&
        !options.force)
        throw RoundTripError(
            "The size table " + inQuotes(state.sizeTable().path()) +
            " has changed since the export, so the files in " + inQuotes(dir) +
            " may not be what the set now holds. " +
            (options.frontEnd == FrontEnd::Dialog
                 ? "Export the set again with Export Set... and make the changes in the new "
                   "export. "
                 : "Export again, or add --force. ") +
            "Nothing was changed.");

    // The rows' own strings: the manifest's rows stay as they are until the import is done.
    std::unordered_set<std::string_view> known{kManifestName};
    known.reserve(manifest.rows.size() + 1);
    std::vector<std::string> missing;
    std::vector<File::Stamp> stamps;
    stamps.reserve(manifest.rows.size());
    std::vector<File::FolderItem> listed;
    try {
        listed = File::listFolder(dir);
    } catch (const FileError& failure) {
        throw RoundTripError(inQuotes(dir) + " cannot be read: " + failure.systemMessage() +
                             ". Nothing was changed.");
    }
    FolderListing byName;
    byName.reserve(listed.size());
    for (const File::FolderItem& item : listed)
        byName.emplace(item.name, &item.entry);
    const std::vector<File::Entry> entries = lookAtFiles(dir, manifest.rows, byName);
    for (const ManifestRow& row : manifest.rows) {
        const auto position = static_cast<size_t>(row.position);
        if (row.position < 0 || position >= listing.entries.size() ||
            listing.entries[position].index != row.index ||
            !isLatin1AsUtf8(listing.entries[position].name, row.name))
            throw RoundTripError("The manifest names entry index " + std::to_string(row.index) +
                                 " at list position " + std::to_string(row.position) +
                                 ", which the set does not list there. Nothing was changed.");
        if (!isPlainFileName(row.file))
            throw RoundTripError("The manifest names the file " + shownName(row.file) +
                                 ", which is not a plain file name. Nothing was changed.");
        known.insert(row.file);
        const File::Entry& entry = entries[stamps.size()];
        if (entry.type == File::Entry::Type::Missing)
            missing.push_back(row.file);
        else if (entry.type == File::Entry::Type::Other)
            throw RoundTripError(inQuotes(dir / utf8Path(row.file)) +
                                 " is not a regular file. Nothing was changed.");
        stamps.push_back(entry.stamp);
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing)
            list += "\n  " + shownName(name);
        throw RoundTripError("These files of the manifest are missing from " + inQuotes(dir) + ":" +
                             list + "\nNothing was changed.");
    }
    if (!options.ignoreExtra) {
        std::string extra;
        // The round trip's own files (a pending manifest, a copy of the manifest a user kept)
        // are no one's entries.
        for (const File::FolderItem& item : listed)
            if (!known.count(item.name) && !isReservedName(item.name))
                extra += "\n  " + shownName(item.name);
        if (!extra.empty())
            throw RoundTripError("These files in " + inQuotes(dir) +
                                 " are not in the manifest:" + extra +
                                 "\nAdd --ignore-extra to leave them alone. Nothing was changed.");
    }

    std::vector<BatchItem>& items = plan.items;
    std::vector<size_t>& changedRows = plan.changedRows;
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        ManifestRow& row = manifest.rows[i];
        File::Stamp now = stamps[i];
        bool changed = now.length != row.stamp.length || now.modified != row.stamp.modified;
        if (options.checksum) {
            const fs::path path = dir / utf8Path(row.file);
            File file;
            if (!file.open(path, OpenMode::ReadOnlyNoLink))
                throw RoundTripError(inQuotes(path) +
                                     " cannot be opened for reading. Nothing was changed.");
            now = file.stamp();
            const std::string hash = hashFile(file);
            changed = hash != row.stamp.hash;
            row.stamp = {now.length, now.modified, hash};
        }
        plan.hashed = options.checksum;
        if (changed) {
            const fs::path path = dir / utf8Path(row.file);
            items.push_back({row.position, path, File::identityOfLink(path)});
            changedRows.push_back(i);
        }
    }
}

} // namespace

FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const fs::path& dir, Manifest manifestRead,
                                  const FolderImportOptions& options) {
    FolderImportPlan plan{dir, std::move(manifestRead), {}, {}};
    if (std::optional<std::string> note = settlePendingManifest(state, listing, dir, plan.manifest))
        plan.notes.push_back(std::move(*note));
    try {
        findChanges(state, listing, plan, options);
    } catch (const RoundTripError& refusal) {
        // What was done about the pending manifest is told with the refusal that follows it.
        if (plan.notes.empty())
            throw;
        throw RoundTripError(plan.notes.front() + "\n" + refusal.what());
    }
    return plan;
}

FolderImportResult runFolderImport(ArchiveState& state, FolderImportPlan& plan, Progress& progress,
                                   bool dryRun, FrontEnd frontEnd,
                                   const BatchOptions::BeforeWrite& alsoBefore,
                                   bool wholeWorkingCopy) {
    FolderImportResult outcome;
    if (dryRun) {
        MessagesOnly messages(progress);
        const BatchResult result = importBatch(state, plan.items, messages,
                                               {.import = {.frontEnd = frontEnd}, .planOnly = true});
        outcome.imported = result.result.outcome == ImportOutcome::Imported;
        outcome.neededSpace = result.neededSpace;
        outcome.freeSpace = result.freeSpace;
        return outcome;
    }
    const ArchiveSet& set = *state.openedSet();
    const fs::path& dir = plan.dir;
    Manifest& manifest = plan.manifest;
    std::vector<ManifestRow>& rows = manifest.rows;

    // Each changed file's stamp is taken before its bytes are read, here and by the batch after;
    // the batch reads a file only while it still has the stamp it planned with.
    std::vector<File::Stamp> taken;
    for (size_t i : plan.changedRows) {
        ManifestRow& row = rows[i];
        if (!plan.hashed) {
            File file;
            if (!file.open(dir / utf8Path(row.file), OpenMode::ReadOnlyNoLink))
                throw RoundTripError(inQuotes(dir / utf8Path(row.file)) +
                                     " cannot be opened for reading. Nothing was changed.");
            const File::Stamp stamp = file.stamp();
            row.stamp = {stamp.length, stamp.modified, hashFile(file)};
        }
        taken.push_back({row.stamp.length, row.stamp.modified});
    }

    // Positions that share an entry: the files of those that did not change get the entry's new
    // bytes, so that no file is left holding bytes the entry no longer has. Two that changed to
    // different bytes would leave one of them out.
    std::unordered_map<int32_t, size_t> changedByIndex;
    for (size_t i : plan.changedRows) {
        auto [at, fresh] = changedByIndex.emplace(rows[i].index, i);
        if (!fresh && rows[at->second].stamp.hash != rows[i].stamp.hash)
            throw RoundTripError(
                "The files " + shownName(rows[at->second].file) + " and " +
                shownName(rows[i].file) + " both hold entry index " +
                std::to_string(rows[i].index) + " (list positions " +
                std::to_string(rows[at->second].position) + " and " +
                std::to_string(rows[i].position) +
                ") and both changed, to different bytes; undo the change to one of them. "
                "Nothing was changed.");
    }
    std::vector<std::pair<size_t, size_t>> sharers;
    std::unordered_set<size_t> changed(plan.changedRows.begin(), plan.changedRows.end());
    for (size_t j = 0; j < rows.size(); ++j)
        if (auto at = changedByIndex.find(rows[j].index);
            at != changedByIndex.end() && !changed.count(j))
            sharers.emplace_back(j, at->second);

    bool pendingWritten = false;
    auto removePending = [&] {
        for (const auto& [j, i] : sharers)
            if (kindAt(pendingFilePath(dir, rows[j].position)) == Kind::Regular)
                File::remove(pendingFilePath(dir, rows[j].position));
        if (pendingWritten)
            File::remove(pendingManifestPath(dir));
    };
    // Before the batch's first write: the manifest of the result, complete and on the disk.
    auto writeAhead = [&](int64_t position,
                          std::span<const uint8_t> rewritten) -> std::optional<std::string> {
        try {
            for (size_t n = 0; n < plan.changedRows.size(); ++n) {
                const ManifestRow& row = rows[plan.changedRows[n]];
                const File::Entry entry = File::entryAt(dir / utf8Path(row.file));
                if (entry.type != File::Entry::Type::Regular || entry.stamp != taken[n])
                    return shownName(row.file) + " was changed while the import was prepared.";
            }
            File& sizeTable = state.sizeTable();
            std::vector<uint8_t> table(static_cast<size_t>(sizeTable.length()));
            table.resize(sizeTable.readAt(0, table.data(), table.size()));
            if (position < 0 || static_cast<size_t>(position) + rewritten.size() > table.size())
                return std::string("the size table is shorter than the batch's records.");
            std::copy(rewritten.begin(), rewritten.end(), table.begin() + position);
            // The table's time is not known before it is written; only its length and hash
            // are compared.
            manifest.sizeTable = {static_cast<int64_t>(table.size()), 0,
                                  hashBytes(table.data(), table.size())};
            const SizeTableImage image(std::move(table));
            for (ManifestRow& row : rows)
                if (std::optional<SizeRecord> record = image.record(row.index)) {
                    row.offset = record->offset;
                    row.size = record->size;
                }
            for (const auto& [j, i] : sharers) {
                const fs::path target = pendingFilePath(dir, rows[j].position);
                File source;
                if (!source.open(dir / utf8Path(rows[i].file), OpenMode::ReadOnlyNoLink))
                    return inQuotes(dir / utf8Path(rows[i].file)) + " cannot be opened for reading.";
                File out = createFresh(target);
                ContentHash content;
                std::vector<char> block(size_t{1} << 20);
                for (int64_t at = 0;;) {
                    const size_t got = source.readAt(at, block.data(), block.size());
                    if (got == 0)
                        break;
                    content.update(block.data(), got);
                    out.writeAt(at, block.data(), got);
                    at += static_cast<int64_t>(got);
                }
                if (content.digest() != rows[i].stamp.hash) {
                    removePending();
                    return shownName(rows[i].file) + " was changed while the import was prepared.";
                }
                out.sync();
                const File::Stamp stamp = out.stamp();
                rows[j].stamp = {stamp.length, stamp.modified, rows[i].stamp.hash};
            }
            manifest.set = std::string(set.code);
            writePendingManifest(dir, manifest);
            pendingWritten = true;
            if (alsoBefore)
                if (std::optional<std::string> refusal = alsoBefore(position, rewritten)) {
                    removePending();
                    return refusal;
                }
            return std::nullopt;
        } catch (const std::exception& error) {
            try {
                removePending();
            } catch (const FileError&) {
                // What is left is settled by the next import.
            }
            return "the manifest that describes the import cannot be written to " + inQuotes(dir) +
                   ": " + error.what();
        }
    };
    const BatchResult result =
        importBatch(state, plan.items, progress,
                    {.import = {.wholeWorkingCopy = wholeWorkingCopy, .frontEnd = frontEnd},
                     .beforeWrite = writeAhead});
    outcome.imported = result.result.outcome == ImportOutcome::Imported;
    if (!outcome.imported) {
        // Rolled back: the old manifest describes the set. A crash here leaves the pending one
        // for the next import to remove.
        try {
            removePending();
        } catch (const FileError&) {
        }
        return outcome;
    }
    const std::string nextImport =
        frontEnd == FrontEnd::Dialog ? "the next Import Folder..." : "the next import --all";
    for (size_t n = 0; n < plan.changedRows.size(); ++n) {
        const ManifestRow& row = rows[plan.changedRows[n]];
        const File::Entry entry = File::entryAt(dir / utf8Path(row.file));
        if (entry.type != File::Entry::Type::Regular || entry.stamp != taken[n])
            outcome.warnings.push_back(shownName(row.file) +
                                       " was changed after its bytes were read for this import; " +
                                       nextImport + " takes it as changed.");
    }
    std::vector<std::pair<int, std::string>> renames;
    for (const auto& [j, i] : sharers)
        renames.emplace_back(rows[j].position, rows[j].file);
    try {
        putPendingManifestInPlace(dir, renames);
    } catch (const std::exception& error) {
        outcome.manifestError =
            std::string("The entries were imported, but the manifest that describes them could "
                        "not be put in place: ") +
            error.what() + " It waits as " + inQuotes(pendingManifestPath(dir)) + "; " +
            nextImport + " from " + inQuotes(dir) + " puts it in place" +
            (frontEnd == FrontEnd::Dialog ? "." : " (use --dry-run to change nothing else).");
    }
    return outcome;
}

} // namespace wendlow::roundtrip
