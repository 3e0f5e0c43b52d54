#include "folder_import.h"

#include <algorithm>
#include <future>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "archive/archive_sets.h"
#include "archive/work_on_threads.h"
#include "byte_copy.h"
#include "fresh_file.h"
#include "pending_manifest.h"
#include "round_trip_error.h"
#include "safe_names.h"
#include "size_table.h"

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

// Refuses a manifest of another set, or one written before the size table last changed, unless
// the import is forced.
void checkManifestIsCurrent(ArchiveState& state, const FolderImportPlan& plan,
                            const FolderImportOptions& options, const RemedyWords& words) {
    if (options.force)
        return;
    const ArchiveSet& set = *state.openedSet();
    const Manifest& manifest = plan.manifest;
    if (manifest.set != set.code)
        throw RoundTripError(withRemedy("The manifest " + quotedPath(plan.dir / kManifestName) +
                                            " is from the set " + manifest.set + ", not " +
                                            std::string(set.code) + ".",
                                        Remedy::ImportAnyway, words) +
                             " Nothing was changed.");
    const FileStamp table = stampOf(state.sizeTable());
    if (table.length != manifest.sizeTable.length || table.hash != manifest.sizeTable.hash)
        throw RoundTripError(withRemedy("The size table " + quotedPath(state.sizeTable().path()) +
                                            " has changed since the export, so the files in " +
                                            quotedPath(plan.dir) +
                                            " may not be what the set now holds.",
                                        Remedy::ExportAgain, words) +
                             " Nothing was changed.");
}

std::vector<File::FolderItem> listFolderOrRefuse(const fs::path& dir) {
    try {
        return File::listFolder(dir);
    } catch (const FileError& failure) {
        throw RoundTripError(quotedPath(dir) + " cannot be read: " + failure.systemMessage() +
                             ". Nothing was changed.");
    }
}

// Checks each row against the set's listing and the folder, and returns what the folder says
// of the rows' files, row for row. Throws RoundTripError for a row the set
// does not list, a file that is missing or not a regular file.
std::vector<File::Entry> lookAtRows(const fs::path& dir, const ScanResult& listing,
                                    const Manifest& manifest,
                                    const std::vector<File::FolderItem>& listed) {
    FolderListing byName;
    byName.reserve(listed.size());
    for (const File::FolderItem& item : listed)
        byName.emplace(item.name, &item.entry);
    std::vector<File::Entry> entries = lookAtFiles(dir, manifest.rows, byName);
    std::vector<std::string> missing;
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        const ManifestRow& row = manifest.rows[i];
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
        const File::Entry& entry = entries[i];
        if (entry.type == File::Entry::Type::Missing)
            missing.push_back(row.file);
        else if (entry.type == File::Entry::Type::Other)
            throw RoundTripError(quotedPath(dir / utf8Path(row.file)) +
                                 " is not a regular file. Nothing was changed.");
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing)
            list += "\n  " + shownName(name);
        throw RoundTripError("These files of the manifest are missing from " + quotedPath(dir) +
                             ":" + list + "\nNothing was changed.");
    }
    return entries;
}

// The rows whose files changed, and the batch that puts them in, each file known by what the
// folder said of it. With checksum each file's stamp, hash included, is taken anew from the
// file opened for its bytes.
void findChangedRows(FolderImportPlan& plan, std::vector<File::Entry> entries, bool checksum) {
    plan.hashed = checksum;
    std::vector<ManifestRow>& rows = plan.manifest.rows;
    std::vector<char> changed(rows.size(), 0);
    for (size_t i = 0; i < rows.size(); ++i)
        changed[i] = entries[i].stamp.length != rows[i].stamp.length ||
                     entries[i].stamp.modified != rows[i].stamp.modified;
    // With checksum, the files are read on a few threads; each row's stamp and identity become
    // those of its file opened for its bytes.
    if (checksum)
        forEachOnThreads(rows.size(), [&](size_t i, size_t) {
            ManifestRow& row = rows[i];
            const fs::path path = plan.dir / utf8Path(row.file);
            File file;
            if (!file.open(path, OpenMode::ReadOnlyNoLink))
                throw RoundTripError(quotedPath(path) +
                                     " cannot be opened for reading. Nothing was changed.");
            entries[i].stamp = file.stampAtOpen();
            entries[i].identity = file.identity();
            std::string hash = hashFile(file);
            changed[i] = hash != row.stamp.hash;
            row.stamp = {entries[i].stamp.length, entries[i].stamp.modified, std::move(hash)};
        });
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!changed[i])
            continue;
        const fs::path path = plan.dir / utf8Path(rows[i].file);
        std::optional<FileIdentity>& identity = entries[i].identity;
        if (!identity)
            identity = File::identityOfLink(path);
        plan.items.push_back({rows[i].position, path, identity, std::nullopt, entries[i].stamp});
        plan.changedRows.push_back(i);
        plan.bytes += entries[i].stamp.length;
    }
    // The lists grew by doubling, and are held until the import is done.
    plan.items.shrink_to_fit();
    plan.changedRows.shrink_to_fit();
}

// The plan's changed files and the folder's other files, once its pending manifest is settled.
void findChanges(ArchiveState& state, const ScanResult& listing, FolderImportPlan& plan,
                 const std::vector<File::FolderItem>& listed, const FolderImportOptions& options,
                 const RemedyWords& words) {
    checkManifestIsCurrent(state, plan, options, words);
    std::vector<File::Entry> entries = lookAtRows(plan.dir, listing, plan.manifest, listed);
    plan.unmatched = filesNotInManifest(listed, plan.manifest);
    if (!options.ignoreExtra && !plan.unmatched.empty()) {
        std::string extra;
        for (const std::string& name : plan.unmatched)
            extra += "\n  " + shownName(name);
        const std::string remedy = words.remedyText(Remedy::IgnoreExtra);
        throw RoundTripError("These files in " + quotedPath(plan.dir) +
                             " are not in the manifest:" + extra + "\n" +
                             (remedy.empty() ? "" : remedy + " ") + "Nothing was changed.");
    }
    findChangedRows(plan, std::move(entries), options.checksum);
}

} // namespace

std::vector<std::string> filesNotInManifest(const std::vector<File::FolderItem>& listed,
                                            const Manifest& manifest) {
    // The rows' own strings: the manifest's rows stay as they are until the import is done.
    std::unordered_set<std::string_view> known{kManifestName};
    known.reserve(manifest.rows.size() + 1);
    for (const ManifestRow& row : manifest.rows)
        known.insert(row.file);
    std::vector<std::string> extra;
    // The round trip's own files (a pending manifest, a copy of the manifest a user kept) are
    // no one's entries.
    for (const File::FolderItem& item : listed)
        if (!known.count(item.name) && !isReservedName(item.name))
            extra.push_back(item.name);
    return extra;
}

namespace {

FolderImportPlan planWithListing(ArchiveState& state, const ScanResult& listing,
                                 const fs::path& dir, Manifest manifestRead,
                                 std::vector<File::FolderItem> listed,
                                 const FolderImportOptions& options, const RemedyWords& words) {
    FolderImportPlan plan{dir, std::move(manifestRead), {}, {}};
    // One listing serves the whole plan, unless settling an interrupted import renamed or
    // removed some of the folder's files.
    if (std::optional<std::string> note =
            settlePendingManifest(state, listing, dir, listed, plan.manifest, words))
        plan.notes.push_back(std::move(*note));
    try {
        if (!plan.notes.empty())
            listed = listFolderOrRefuse(dir);
        findChanges(state, listing, plan, listed, options, words);
    } catch (const RoundTripError& refusal) {
        // What was done about the pending manifest is told with the refusal that follows it.
        if (plan.notes.empty())
            throw;
        throw RoundTripError(plan.notes.front() + "\n" + refusal.what());
    }
    return plan;
}

} // namespace

FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const fs::path& dir, Manifest manifest,
                                  const FolderImportOptions& options, const RemedyWords& words) {
    return planWithListing(state, listing, dir, std::move(manifest), listFolderOrRefuse(dir),
                           options, words);
}

FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const fs::path& dir, const std::function<Manifest()>& readManifest,
                                  const FolderImportOptions& options, const RemedyWords& words) {
    // With a test's injector installed, the folder is listed after the manifest is read, on
    // this thread, in the order the injector counts. A listing that cannot start a thread of
    // its own is made here too. A manifest that cannot be read is told, whatever the listing
    // met; the listing is waited for either way.
    std::future<std::vector<File::FolderItem>> listed =
        std::async(fileFaultInjectorInstalled() ? std::launch::deferred
                                                : std::launch::async | std::launch::deferred,
                   [&dir] { return listFolderOrRefuse(dir); });
    Manifest manifest = readManifest();
    return planWithListing(state, listing, dir, std::move(manifest), listed.get(), options, words);
}

namespace {

// Each changed file's stamp, taken before its bytes are read, here and by the batch after; the
// batch reads a file only while it still has the stamp it planned with. Without the plan's
// hashes, the rows' stamps are taken here, hash included, and alsoRead, when given, takes the
// bytes read too.
std::vector<File::Stamp> takeStamps(FolderImportPlan& plan, const SourceReading& alsoRead) {
    // Feeds both the row's hash and alsoRead with the bytes of one changed file.
    class BothHashes : public ByteSink {
    public:
        BothHashes(ContentHash& own, const SourceReading& also, size_t item)
            : m_own(own), m_also(also), m_item(item) {}
        void update(const void* data, size_t count) override {
            m_own.update(data, count);
            m_also.bytes(m_item, data, count);
        }

    private:
        ContentHash& m_own;
        const SourceReading& m_also;
        size_t m_item;
    };
    const bool shared = alsoRead.bytes && alsoRead.done;
    std::vector<File::Stamp> taken(plan.changedRows.size());
    forEachOnThreads(plan.changedRows.size(), [&](size_t c, size_t) {
        ManifestRow& row = plan.manifest.rows[plan.changedRows[c]];
        if (!plan.hashed) {
            const fs::path path = plan.dir / utf8Path(row.file);
            File file;
            if (!file.open(path, OpenMode::ReadOnlyNoLink))
                throw RoundTripError(quotedPath(path) +
                                     " cannot be opened for reading. Nothing was changed.");
            const File::Stamp stamp = file.stampAtOpen();
            ContentHash hash;
            BothHashes both(hash, alsoRead, c);
            ByteSink* sink = shared ? static_cast<ByteSink*>(&both) : &hash;
            const int64_t read = copyBytes(file, 0, kToTheEnd, {.sink = sink});
            if (shared)
                alsoRead.done(c, read);
            row.stamp = {stamp.length, stamp.modified, hash.digest()};
        }
        taken[c] = {row.stamp.length, row.stamp.modified};
    });
    return taken;
}

// A row whose file did not change and the changed row that shares its entry.
struct Sharer {
    size_t row;
    size_t changed;
};

// Positions that share an entry: the files of those that did not change get the entry's new
// bytes, so that no file is left holding bytes the entry no longer has. Two that changed to
// different bytes would leave one of them out: refused.
std::vector<Sharer> findSharers(const FolderImportPlan& plan) {
    const std::vector<ManifestRow>& rows = plan.manifest.rows;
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
    std::vector<Sharer> sharers;
    std::unordered_set<size_t> changed(plan.changedRows.begin(), plan.changedRows.end());
    for (size_t j = 0; j < rows.size(); ++j)
        if (auto at = changedByIndex.find(rows[j].index);
            at != changedByIndex.end() && !changed.count(j))
            sharers.push_back({j, at->second});
    return sharers;
}

// The changed files, by their place among the plan's changed rows, that no longer have the
// stamp taken before their bytes were read (or are no longer regular files), in that order.
std::vector<size_t> changedSinceTaken(const FolderImportPlan& plan,
                                      const std::vector<File::Stamp>& taken) {
    std::vector<char> changed(plan.changedRows.size(), 0);
    forEachOnThreads(plan.changedRows.size(), [&](size_t n, size_t) {
        const ManifestRow& row = plan.manifest.rows[plan.changedRows[n]];
        const File::Entry entry = File::entryAt(plan.dir / utf8Path(row.file));
        changed[n] = entry.type != File::Entry::Type::Regular || entry.stamp != taken[n];
    });
    std::vector<size_t> out;
    for (size_t n = 0; n < changed.size(); ++n)
        if (changed[n])
            out.push_back(n);
    return out;
}

// What the import writes beside the manifest before the batch's first write: the new bytes of
// each file that shares its entry with a changed one, and the manifest of the result, complete
// and on the disk. Removed again when the batch does not go in.
class PendingWrite {
public:
    PendingWrite(ArchiveState& state, FolderImportPlan& plan, const std::vector<File::Stamp>& taken,
                 const std::vector<Sharer>& sharers)
        : m_state(state), m_plan(plan), m_taken(taken), m_sharers(sharers) {}

    // The batch's beforeWrite: a refusal when the pending files cannot be written or a changed
    // file changed again; then alsoBefore's.
    std::optional<std::string> write(int64_t position, std::span<const uint8_t> rewritten,
                                     OldArchive& old, const BatchOptions::BeforeWrite& alsoBefore) {
        try {
            if (const std::vector<size_t> changed = changedSinceTaken(m_plan, m_taken);
                !changed.empty())
                return shownName(m_plan.manifest.rows[m_plan.changedRows[changed.front()]].file) +
                       " was changed while the import was prepared.";
            if (!takeNewRecords(position, rewritten))
                return std::string("the size table is shorter than the batch's records.");
            if (std::optional<std::string> refusal = copySharedEntries())
                return refusal;
            m_plan.manifest.set = std::string(m_state.openedSet()->code);
            writePendingManifest(m_plan.dir, m_plan.manifest);
            m_manifestWritten = true;
            if (alsoBefore)
                if (std::optional<std::string> refusal = alsoBefore(position, rewritten, old)) {
                    remove();
                    return refusal;
                }
            return std::nullopt;
        } catch (const std::exception& error) {
            removeIfAble();
            return "the manifest that describes the import cannot be written to " +
                   quotedPath(m_plan.dir) + ": " + error.what();
        }
    }

    void remove() {
        for (const Sharer& sharer : m_sharers) {
            const fs::path path =
                pendingFilePath(m_plan.dir, m_plan.manifest.rows[sharer.row].position);
            if (File::entryAt(path).type == File::Entry::Type::Regular)
                File::remove(path);
        }
        if (m_manifestWritten)
            File::remove(pendingManifestPath(m_plan.dir));
    }

    // As remove; what is left is settled by the next import.
    void removeIfAble() {
        try {
            remove();
        } catch (const FileError&) {
        }
    }

    // The pending files, by list position and the name of the file each takes the place of.
    std::vector<std::pair<int, std::string>> renames() const {
        std::vector<std::pair<int, std::string>> out;
        for (const Sharer& sharer : m_sharers)
            out.emplace_back(m_plan.manifest.rows[sharer.row].position,
                             m_plan.manifest.rows[sharer.row].file);
        return out;
    }

private:
    // The rows' records and the size table's stamp as the batch leaves them; false when the
    // batch's records lie past the table's end.
    bool takeNewRecords(int64_t position, std::span<const uint8_t> rewritten) {
        File& sizeTable = m_state.sizeTable();
        std::vector<uint8_t> table(static_cast<size_t>(sizeTable.length()));
        table.resize(sizeTable.readAt(0, table.data(), table.size()));
        if (position < 0 || static_cast<size_t>(position) + rewritten.size() > table.size())
            return false;
        std::copy(rewritten.begin(), rewritten.end(), table.begin() + position);
        // The table's time is not known before it is written; only its length and hash are
        // compared.
        m_plan.manifest.sizeTable = {static_cast<int64_t>(table.size()), 0,
                                     hashBytes(table.data(), table.size())};
        const SizeTableImage image(std::move(table));
        for (ManifestRow& row : m_plan.manifest.rows)
            if (std::optional<SizeRecord> record = image.record(row.index)) {
                row.offset = record->offset;
                row.size = record->size;
            }
        return true;
    }

    std::optional<std::string> copySharedEntries() {
        std::vector<ManifestRow>& rows = m_plan.manifest.rows;
        for (const Sharer& sharer : m_sharers) {
            const ManifestRow& changed = rows[sharer.changed];
            const fs::path sourcePath = m_plan.dir / utf8Path(changed.file);
            File source;
            if (!source.open(sourcePath, OpenMode::ReadOnlyNoLink))
                return quotedPath(sourcePath) + " cannot be opened for reading.";
            File out = createFresh(pendingFilePath(m_plan.dir, rows[sharer.row].position));
            ContentHash content;
            copyBytes(source, 0, kToTheEnd, {.file = &out, .sink = &content});
            if (content.digest() != changed.stamp.hash) {
                remove();
                return shownName(changed.file) + " was changed while the import was prepared.";
            }
            out.sync();
            const File::Stamp stamp = out.stamp();
            rows[sharer.row].stamp = {stamp.length, stamp.modified, changed.stamp.hash};
        }
        return std::nullopt;
    }

    ArchiveState& m_state;
    FolderImportPlan& m_plan;
    const std::vector<File::Stamp>& m_taken;
    const std::vector<Sharer>& m_sharers;
    bool m_manifestWritten = false;
};

// The changed files that changed again after the batch read them: the manifest describes the
// bytes that went in, so the next import takes them as changed.
std::vector<std::string> filesChangedAfterReading(const FolderImportPlan& plan,
                                                  const std::vector<File::Stamp>& taken,
                                                  const std::string& nextImport) {
    std::vector<std::string> warnings;
    for (const size_t n : changedSinceTaken(plan, taken))
        warnings.push_back(shownName(plan.manifest.rows[plan.changedRows[n]].file) +
                           " was changed after its bytes were read for this import; " + nextImport +
                           " takes it as changed.");
    return warnings;
}

} // namespace

FolderImportResult runFolderImport(ArchiveState& state, FolderImportPlan& plan, Progress& progress,
                                   bool dryRun, const BatchOptions::BeforeWrite& alsoBefore,
                                   const PlannedBatch* planned, bool wholeWorkingCopy,
                                   const SourceReading& alsoRead) {
    FolderImportResult outcome;
    if (dryRun) {
        MessagesOnly messages(progress);
        const BatchResult result = importBatch(state, plan.items, messages, {.planOnly = true});
        outcome.imported = result.result.outcome == ImportOutcome::Imported;
        outcome.neededSpace = result.neededSpace;
        outcome.freeSpace = result.freeSpace;
        return outcome;
    }
    const std::vector<File::Stamp> taken = takeStamps(plan, alsoRead);
    const std::vector<Sharer> sharers = findSharers(plan);
    PendingWrite pending(state, plan, taken, sharers);
    const BatchOptions options{
        .import = {.wholeWorkingCopy = wholeWorkingCopy},
        .beforeWrite = [&](int64_t position, std::span<const uint8_t> rewritten,
                           OldArchive& old) {
            return pending.write(position, rewritten, old, alsoBefore);
        }};
    const BatchResult result = planned ? writePlannedBatch(state, *planned, progress, options)
                                       : importBatch(state, plan.items, progress, options);
    outcome.imported = result.result.outcome == ImportOutcome::Imported;
    if (!outcome.imported) {
        // Rolled back: the old manifest describes the set. A crash here leaves the pending one
        // for the next import to remove.
        pending.removeIfAble();
        return outcome;
    }
    const std::string nextImport = progress.remedyText(Remedy::NextFolderImport);
    outcome.warnings = filesChangedAfterReading(plan, taken, nextImport);
    try {
        putPendingManifestInPlace(plan.dir, pending.renames());
    } catch (const std::exception& error) {
        const std::string dryRunFirst = progress.remedyText(Remedy::DryRunFirst);
        const std::string aside = dryRunFirst.empty() ? "" : " (" + dryRunFirst + ")";
        outcome.manifestError =
            std::string("The entries were imported, but the manifest that describes them could "
                        "not be put in place: ") +
            error.what() + " It waits as " + quotedPath(pendingManifestPath(plan.dir)) + "; " +
            nextImport + " from " + quotedPath(plan.dir) + " puts it in place" + aside + ".";
    }
    return outcome;
}

} // namespace wendlow::roundtrip
