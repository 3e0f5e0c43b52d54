#include "pending_manifest.h"

#include <algorithm>
#include <unordered_map>

#include "byte_copy.h"
#include "fresh_file.h"
#include "round_trip_error.h"
#include "safe_names.h"
#include "size_table.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

fs::path pendingManifestPath(const fs::path& dir) {
    return dir / (std::string(kManifestName) + ".new");
}

fs::path pendingFilePath(const fs::path& dir, int position) {
    return dir / (std::string(kManifestName) + ".new." + std::to_string(position));
}

std::vector<std::pair<int, fs::path>> pendingFiles(const fs::path& dir,
                                                   const std::vector<File::FolderItem>& listed) {
    const std::string prefix = std::string(kManifestName) + ".new.";
    std::vector<std::pair<int, fs::path>> found;
    for (const File::FolderItem& item : listed) {
        const std::string& name = item.name;
        if (!name.starts_with(prefix) || name.size() == prefix.size() ||
            name.size() > prefix.size() + 9 ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
            continue;
        found.emplace_back(std::stoi(name.substr(prefix.size())), dir / utf8Path(name));
    }
    return found;
}

std::optional<std::string> manifestFolderRefusal(const fs::path& dir) {
    const fs::path probe = dir / (std::string(kManifestName) + ".probe");
    try {
        File file = createFresh(probe);
        file.removeAndClose();
    } catch (const std::exception& error) {
        return "the manifest that describes the import cannot be written to " + quotedPath(dir) +
               ": " + error.what();
    }
    return std::nullopt;
}

void writePendingManifest(const fs::path& dir, const Manifest& manifest) {
    const std::string text = writeManifestJson(manifest);
    File file = createFresh(pendingManifestPath(dir));
    file.writeAt(0, text.data(), text.size());
    file.sync();
    file.close();
    File::syncDirectory(dir);
}

void putPendingManifestInPlace(const fs::path& dir,
                               const std::vector<std::pair<int, std::string>>& files) {
    // The files first, and durably: a manifest in place vouches for them.
    for (const auto& [position, file] : files)
        File::rename(pendingFilePath(dir, position), dir / file);
    if (!files.empty())
        File::syncDirectory(dir);
    File::rename(pendingManifestPath(dir), dir / kManifestName);
    File::syncDirectory(dir);
}

void writeManifest(const fs::path& dir, const Manifest& manifest) {
    writePendingManifest(dir, manifest);
    putPendingManifestInPlace(dir, {});
}

namespace {

// The hash of count bytes of file from offset on, or nullopt when the file ends first.
std::optional<std::string> hashRange(File& file, int64_t offset, int64_t count) {
    ContentHash hash;
    if (copyBytes(file, offset, count, {.sink = &hash}) != count)
        return std::nullopt;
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
        const auto row =
            std::find_if(pending.rows.begin(), pending.rows.end(),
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

} // namespace

std::optional<std::string> settlePendingManifest(ArchiveState& state, const ScanResult& listing,
                                                 const fs::path& dir,
                                                 const std::vector<File::FolderItem>& listed,
                                                 Manifest& manifest, const RemedyWords& words) {
    const fs::path pending = pendingManifestPath(dir);
    const std::vector<std::pair<int, fs::path>> files = pendingFiles(dir, listed);
    // Anything but a regular file there is not ours to remove: the import refuses it.
    const File::Entry::Type type = File::entryAt(pending).type;
    if (type == File::Entry::Type::Other)
        return std::nullopt;
    if (type == File::Entry::Type::Missing) {
        if (files.empty())
            return std::nullopt;
        removePendingFiles(dir, files, false);
        return "An earlier import from " + quotedPath(dir) +
               " was interrupted before it wrote its new manifest, and the set is as it was; the "
               "files it had begun were removed.";
    }
    std::optional<Manifest> fresh;
    try {
        File file;
        if (file.open(pending, OpenMode::ReadOnly) &&
            file.length() <= mostManifestBytes(listing.entries.size()))
            fresh = readManifestFile(file, words, listing.entries.size());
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
        return "An earlier import from " + quotedPath(dir) +
               " was interrupted after its entries went in; the manifest that describes them is "
               "now in place.";
    }
    removePendingFiles(dir, files, true);
    if (judged == Pending::Foreign)
        return "The pending manifest " + quotedPath(pending) +
               " does not describe what the set and the files in the folder hold, so no import "
               "of this program left it; it was removed with its files, and every file of the "
               "folder counts as the manifest describes it.";
    return "An earlier import from " + quotedPath(dir) +
           " was interrupted before its entries went in, and the set is as it was; its new "
           "manifest was removed and the files it would have imported still count as changed.";
}

} // namespace wendlow::roundtrip
