#include "round_trip.h"

#include <iostream>
#include <map>
#include <set>

#include "archive/archive_sets.h"
#include "archive/batch_import.h"
#include "archive/entry_listing.h"
#include "archive/index_tables.h"
#include "archive/set_lock.h"
#include "cli_common.h"
#include "manifest.h"
#include "safe_names.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportStatus = "Exporting entries (please wait)";

std::string inQuotes(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// What is at path without following a link: nothing, a regular file or something else.
enum class Kind { Missing, Regular, Other };
Kind kindAt(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found)
        return Kind::Missing;
    return status.type() == fs::file_type::regular ? Kind::Regular : Kind::Other;
}

// Creates path afresh: a regular file already there is removed first, and the new one is made
// where nothing is, so a link put there in the meantime is never written through.
File createFresh(const fs::path& path) {
    if (kindAt(path) == Kind::Regular)
        File::remove(path);
    File file;
    if (!file.open(path, OpenMode::CreateNew))
        throw CommandError(inQuotes(path) + " cannot be created; nothing is written through "
                                            "a link or over anything but a regular file.");
    return file;
}

void writeManifest(const fs::path& dir, const Manifest& manifest) {
    const std::string text = writeManifestJson(manifest);
    const fs::path path = dir / kManifestName;
    const fs::path fresh = dir / (std::string(kManifestName) + ".new");
    File file = createFresh(fresh);
    file.writeAt(0, text.data(), text.size());
    file.sync();
    file.close();
    // The old manifest stays whole until the new one takes its name.
    File::rename(fresh, path);
}

// LOAD creates the set's working copy; the command removes it however it ends, as
// removeWorkingCopy does.
class WorkingCopyCleanup {
public:
    WorkingCopyCleanup(ArchiveState& state, int set, bool keep)
        : m_state(state), m_set(set), m_keep(keep) {}
    ~WorkingCopyCleanup() { removeWorkingCopy(m_state, m_set, m_keep, imported); }
    WorkingCopyCleanup(const WorkingCopyCleanup&) = delete;
    WorkingCopyCleanup& operator=(const WorkingCopyCleanup&) = delete;

    // How many files the batch put in, for what a failed removal says.
    size_t imported = 0;

private:
    ArchiveState& m_state;
    int m_set;
    bool m_keep;
};

Manifest readManifest(const fs::path& dir) {
    const fs::path path = dir / kManifestName;
    File file;
    if (kindAt(path) != Kind::Regular || !file.open(path, OpenMode::ReadOnly))
        throw CommandError("There is no manifest " + inQuotes(path) +
                           "; import --all reads a folder that export --all wrote.");
    std::string text(static_cast<size_t>(file.length()), '\0');
    text.resize(file.readAt(0, text.data(), text.size()));
    return readManifestJson(text, path);
}

} // namespace

int exportAll(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
              bool force, bool noWait) {
    ReadSet read = readSet(options, setText, noWait);
    const ArchiveSet& set = *read.state.openedSet();
    const fs::path dir = userPath(options, dirArg);
    const auto& entries = read.listing.entries;

    File& archive = read.state.archive();
    const int64_t archiveLength = archive.length();
    std::vector<NamedEntry> named;
    std::vector<SizeRecord> records;
    int64_t total = 0;
    for (const ListedEntry& entry : entries) {
        std::optional<SizeRecord> record = readSizeRecord(read.state.sizeTable(), entry.index);
        if (!record || record->offset < 0 || record->size < 0 ||
            int64_t{record->offset} + record->size > archiveLength)
            throw CommandError("The size table gives entry index " + std::to_string(entry.index) +
                               " no place inside the archive's " + std::to_string(archiveLength) +
                               " bytes. Nothing was written.");
        named.push_back({entry.name, entry.index});
        records.push_back(*record);
        total += record->size;
    }
    const std::vector<std::string> names = safeFileNames(named);
    // Every exported file and the manifest land directly in dir.
    refuseInstallationTarget(options.folder, dir / kManifestName);

    switch (kindAt(dir)) {
    case Kind::Missing:
        fs::create_directories(dir);
        break;
    case Kind::Other:
        if (!fs::is_directory(dir))
            throw CommandError(inQuotes(dir) + " is not a folder. Nothing was written.");
        break;
    case Kind::Regular:
        throw CommandError(inQuotes(dir) + " is a file, not a folder. Nothing was written.");
    }
    if (!fs::is_empty(dir)) {
        if (!force)
            throw CommandError(inQuotes(dir) +
                               " is not empty. Name an empty folder, or add --force to replace "
                               "the files in it. Nothing was written.");
        for (const std::string& name : names)
            if (kindAt(dir / name) == Kind::Other)
                throw CommandError(inQuotes(dir / name) +
                                   " is not a regular file; --force replaces regular files only. "
                                   "Nothing was written.");
        if (kindAt(dir / kManifestName) == Kind::Other)
            throw CommandError(inQuotes(dir / kManifestName) +
                               " is not a regular file. Nothing was written.");
    }
    if (std::optional<int64_t> free = File::freeSpace(dir); free && *free < total)
        throw CommandError("The disk that holds " + inQuotes(dir) + " has " +
                           std::to_string(*free) + " bytes free, and the set's entries need " +
                           std::to_string(total) + ". Nothing was written.");

    StderrProgress quiet;
    TerminalProgress terminal;
    Progress& progress = terminalOrQuiet(terminal, quiet);
    Manifest manifest;
    manifest.set = std::string(set.code);
    try {
        // A manifest left from before must not describe a folder that this export changes.
        if (kindAt(dir / kManifestName) == Kind::Regular)
            File::remove(dir / kManifestName);
        manifest.sizeTable = stampOf(read.state.sizeTable());
        progress.setStatus(kExportStatus);
        progress.setRange(0, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
        int64_t written = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const fs::path path = dir / names[i];
            File out = createFresh(path);
            if (out.copyFrom(archive, records[i].offset, 0, records[i].size) < records[i].size)
                throw CommandError("The archive " + inQuotes(archive.path()) +
                                   " ended before the last byte of entry index " +
                                   std::to_string(entries[i].index) + ".");
            manifest.rows.push_back({names[i], static_cast<int>(i), entries[i].index,
                                     latin1ToUtf8(entries[i].name), records[i].offset,
                                     records[i].size, stampOf(out)});
            out.close();
            written += records[i].size;
            progress.setPosition(static_cast<int32_t>(std::min<int64_t>(written, INT32_MAX)));
        }
        progress.setPosition(0);
        writeManifest(dir, manifest);
    } catch (const FileError& error) {
        throw CommandError(std::string(error.what()) + " The export stopped there: " +
                           inQuotes(dir) + " holds part of the set and no manifest.");
    }
    std::cerr << "Exported " << entries.size() << " entries (" << total << " bytes) to "
              << inQuotes(dir) << ".\n";
    return 0;
}

int importAll(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
              const ImportAllOptions& flags) {
    const int setPosition = parseSet(setText);
    const ArchiveSet& set = *findSet(setPosition);
    requireGameFolder(options.folder, true);
    const fs::path dir = userPath(options, dirArg);
    Manifest manifest = readManifest(dir);

    ArchiveState state(options.folder, SetHolder::CommandLineImport);
    StderrProgress quiet;
    TerminalProgress terminal;
    Progress& progress = terminalOrQuiet(terminal, quiet);
    // The set is this command's from here to its end; readers wait until it is done.
    if (std::optional<std::string> refusal = state.holdSet(setPosition))
        throw CommandError(*refusal);
    ImportLockScope importing(state.setLock());
    recoverSet(state, setPosition);
    WorkingCopyCleanup cleanup(state, setPosition, flags.keepWorkingCopy);
    ScanResult listing = loadSet(state, setPosition, quiet);
    if (listing.damagedAt)
        throw CommandError("The set's name table is damaged; nothing was imported.");

    if (manifest.set != set.code && !flags.force)
        throw CommandError("The manifest " + inQuotes(dir / kManifestName) + " is from the set " +
                           manifest.set + ", not " + std::string(set.code) +
                           ". Add --force to import it anyway. Nothing was changed.");
    const FileStamp table = stampOf(state.sizeTable());
    if ((table.length != manifest.sizeTable.length || table.hash != manifest.sizeTable.hash) &&
        !flags.force)
        throw CommandError("The size table " + inQuotes(state.sizeTable().path()) +
                           " has changed since the export, so the files in " + inQuotes(dir) +
                           " may not be what the set now holds. Export again, or add --force. "
                           "Nothing was changed.");

    std::set<std::string> known{std::string(kManifestName)};
    std::vector<std::string> missing;
    std::vector<File::Stamp> stamps;
    stamps.reserve(manifest.rows.size());
    for (const ManifestRow& row : manifest.rows) {
        const auto position = static_cast<size_t>(row.position);
        if (row.position < 0 || position >= listing.entries.size() ||
            listing.entries[position].index != row.index ||
            latin1ToUtf8(listing.entries[position].name) != row.name)
            throw CommandError("The manifest names entry index " + std::to_string(row.index) +
                               " at list position " + std::to_string(row.position) +
                               ", which the set does not list there. Nothing was changed.");
        if (row.file.find('/') != std::string::npos || row.file.find('\\') != std::string::npos ||
            row.file == "." || row.file == "..")
            throw CommandError("The manifest names the file \"" + row.file +
                               "\", which is not a plain file name. Nothing was changed.");
        known.insert(row.file);
        // One look at each folder entry; only a file that may have changed is opened later.
        const File::Entry entry = File::entryAt(dir / row.file);
        if (entry.type == File::Entry::Type::Missing)
            missing.push_back(row.file);
        else if (entry.type == File::Entry::Type::Other)
            throw CommandError(inQuotes(dir / row.file) +
                               " is not a regular file. Nothing was changed.");
        stamps.push_back(entry.stamp);
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing)
            list += "\n  " + name;
        throw CommandError("These files of the manifest are missing from " + inQuotes(dir) + ":" +
                           list + "\nNothing was changed.");
    }
    if (!flags.ignoreExtra) {
        std::string extra;
        for (const auto& item : fs::directory_iterator(dir)) {
            const std::string name = item.path().filename().string();
            if (!known.count(name) && name != std::string(kManifestName) + ".new")
                extra += "\n  " + name;
        }
        if (!extra.empty())
            throw CommandError("These files in " + inQuotes(dir) +
                               " are not in the manifest:" + extra +
                               "\nAdd --ignore-extra to leave them alone. Nothing was changed.");
    }

    std::vector<BatchItem> items;
    std::vector<size_t> changedRows;
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        ManifestRow& row = manifest.rows[i];
        const fs::path path = dir / row.file;
        File::Stamp now = stamps[i];
        bool changed = now.length != row.stamp.length || now.modified != row.stamp.modified;
        if (flags.checksum) {
            File file;
            if (!file.open(path, OpenMode::ReadOnly))
                throw CommandError(inQuotes(path) +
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
    if (items.empty()) {
        std::cout << "No file in " << inQuotes(dir) << " changed since the export.\n";
        return 0;
    }
    std::cout << (flags.dryRun ? "Would replace " : "Replacing ") << items.size()
              << (items.size() == 1 ? " entry:\n" : " entries:\n");
    for (size_t i : changedRows) {
        const ManifestRow& row = manifest.rows[i];
        std::cout << "  @" << row.position << "\t#" << row.index << '\t'
                  << escapeName(listing.entries[static_cast<size_t>(row.position)].name) << "\t<- "
                  << row.file << '\n';
    }
    std::cout.flush();

    BatchResult result =
        importBatch(state, items, flags.dryRun ? quiet : progress, {.planOnly = flags.dryRun});
    const bool imported = result.result.outcome == ImportOutcome::Imported;
    cleanup.imported = imported && !flags.dryRun ? items.size() : 0;
    if (imported && !flags.dryRun) {
        // The folder and the set stay in step: the next round starts from here.
        // One read of the whole table rather than two per entry.
        std::vector<uint8_t> table(static_cast<size_t>(state.sizeTable().length()));
        table.resize(state.sizeTable().readAt(0, table.data(), table.size()));
        for (ManifestRow& row : manifest.rows) {
            const int64_t at = sizeFieldPosition(row.index);
            if (at - 4 >= 0 && at + 4 <= static_cast<int64_t>(table.size())) {
                row.offset = decodeLe32(table.data() + at - 4);
                row.size = decodeLe32(table.data() + at);
            }
        }
        for (size_t i : changedRows) {
            File file;
            if (file.open(dir / manifest.rows[i].file, OpenMode::ReadOnly))
                manifest.rows[i].stamp = stampOf(file);
        }
        manifest.set = std::string(set.code);
        manifest.sizeTable = stampOf(state.sizeTable());
        try {
            writeManifest(dir, manifest);
        } catch (const FileError& error) {
            std::cerr << "wendlow-cli: The entries were imported, but the manifest could not be "
                         "written again: "
                      << error.what() << " Export the set again before the next round.\n";
            return 1;
        }
    }
    if (flags.dryRun && imported)
        std::cout << "Dry run: nothing was changed.\n";
    return imported ? 0 : 1;
}

} // namespace wendlow::cli
