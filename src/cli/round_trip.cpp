#include "round_trip.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <thread>
#include <unordered_set>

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
// The export reads the archive in blocks of this size: one read serves many small entries, and a
// larger entry is copied through it piece by piece.
constexpr int64_t kExportBlock = int64_t{1} << 20;
// The disk is set to work on the exported files each time this many more bytes are written, so
// that the flush before the manifest waits for the last of them only.
constexpr int64_t kExportWriteBackStep = int64_t{64} << 20;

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
    if (file.open(path, OpenMode::CreateNew))
        return file;
    // With nothing in the way, the system itself refused: a full disk, a folder without rights.
    if (kindAt(path) == Kind::Missing && file.openError() != 0)
        throw FileError(FileOp::Open, path, file.openError());
    throw CommandError(inQuotes(path) + " cannot be created; nothing is written through "
                                        "a link or over anything but a regular file.");
}

// As createFresh, but the path is looked at only when something is there already: in the folder
// an export starts empty, that is never.
File createExported(const fs::path& path) {
    File file;
    if (file.createNew(path))
        return file;
    return createFresh(path);
}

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
    File::syncDirectory(dir);
}

// Puts every exported file on the disk before a manifest vouches for them: after a power cut, a
// manifest must never describe a file that came back empty or short, which the next import
// --all would take for a changed file and import.
void syncExported(const fs::path& dir, const std::vector<ManifestRow>& rows) {
    if (File::syncFileSystem(dir))
        return;
    for (const ManifestRow& row : rows) {
        File file;
        if (!file.open(dir / row.file, OpenMode::ReadWrite))
            throw FileError(FileOp::Open, dir / row.file, file.openError());
        file.sync();
    }
    File::syncDirectory(dir);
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

// A name that stays inside the folder: no separator, no "." or "..".
bool isPlainFileName(const std::string& file) {
    return file.find('/') == std::string::npos && file.find('\\') == std::string::npos &&
           file != "." && file != "..";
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
    const SizeTableImage table(read.state.sizeTable());
    std::vector<NamedEntry> named;
    std::vector<SizeRecord> records;
    named.reserve(entries.size());
    records.reserve(entries.size());
    int64_t total = 0;
    for (const ListedEntry& entry : entries) {
        std::optional<SizeRecord> record = table.record(entry.index);
        if (!record || record->offset < 0 || record->size < 0 ||
            int64_t{record->offset} + record->size > archiveLength)
            throw CommandError("The size table gives entry index " + std::to_string(entry.index) +
                               " no place inside the archive's " + std::to_string(archiveLength) +
                               " bytes. Nothing was written.");
        named.push_back({entry.name, entry.index});
        records.push_back(*record);
        total += record->size;
    }
    std::vector<std::string> names = safeFileNames(named);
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
        // Its removal is flushed before any file is replaced, or a power cut could bring it back
        // beside files that no longer match it.
        if (kindAt(dir / kManifestName) == Kind::Regular) {
            File::remove(dir / kManifestName);
            File::syncDirectory(dir);
        }
        manifest.sizeTable = stampOf(read.state.sizeTable());
        progress.setStatus(kExportStatus);
        progress.setRange(0, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)));
        // The files are written in archive order, so that the archive is read front to back, a
        // block at a time; each file's hash is taken from the bytes as they are written.
        std::vector<size_t> order(entries.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return records[a].offset < records[b].offset; });
        manifest.rows.resize(entries.size());
        const std::unique_ptr<char[]> block(new char[kExportBlock]);
        int64_t blockAt = 0;
        int64_t blockLength = 0;
        int64_t written = 0;
        FileSystemWriteBack writeBack(dir, kExportWriteBackStep);
        for (size_t i : order) {
            const SizeRecord& record = records[i];
            const auto endedEarly = [&] {
                return CommandError("The archive " + inQuotes(archive.path()) +
                                    " ended before the last byte of entry index " +
                                    std::to_string(entries[i].index) + ".");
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
                                static_cast<int>(i),
                                entries[i].index,
                                latin1ToUtf8(entries[i].name),
                                record.offset,
                                record.size,
                                {stamp.length, stamp.modified, std::move(hash)}};
            written += record.size;
            writeBack.written(record.size);
            progress.setPosition(static_cast<int32_t>(std::min<int64_t>(written, INT32_MAX)));
        }
        progress.setPosition(0);
        writeBack.finish();
        syncExported(dir, manifest.rows);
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
            throw CommandError("The manifest names entry index " + std::to_string(row.index) +
                               " at list position " + std::to_string(row.position) +
                               ", which the set does not list there. Nothing was changed.");
        if (!isPlainFileName(row.file))
            throw CommandError("The manifest names the file \"" + row.file +
                               "\", which is not a plain file name. Nothing was changed.");
        known.insert(row.file);
        const File::Entry& entry = entries[stamps.size()];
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
        const std::string manifestNew = std::string(kManifestName) + ".new";
        for (const auto& item : fs::directory_iterator(dir)) {
            const std::string name = item.path().filename().string();
            if (!known.count(name) && name != manifestNew)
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
        const SizeTableImage table(state.sizeTable());
        for (ManifestRow& row : manifest.rows)
            if (std::optional<SizeRecord> record = table.record(row.index)) {
                row.offset = record->offset;
                row.size = record->size;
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
