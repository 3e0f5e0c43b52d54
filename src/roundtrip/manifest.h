#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/remedy.h"
#include "content_hash.h"

// The manifest export --all writes beside the files it exports: its types, and its JSON read
// and written.
namespace wendlow::roundtrip {

// The manifest export --all writes beside the files it exports.
inline constexpr std::string_view kManifestName = "wendlow-manifest.json";

// One exported entry.
struct ManifestRow {
    std::string file;
    int position = 0;
    int32_t index = 0;
    // The name's bytes, as list --json prints them (each byte as the character of that code).
    std::string name;
    int32_t offset = 0;
    int32_t size = 0;
    FileStamp stamp;
};

struct Manifest {
    // The set's code.
    std::string set;
    // The size table as it was at the export: a later change to it makes the rows stale.
    FileStamp sizeTable;
    std::vector<ManifestRow> rows;
};

// More entries than any set can list: a name table record with a name takes at least 11 bytes.
inline constexpr size_t kAnySetEntries = [] {
    int32_t longest = 0;
    for (const ArchiveSet& set : kArchiveSets)
        longest = std::max(longest, set.nameTableEnd);
    return static_cast<size_t>(longest / 11 + 1);
}();

// The largest manifest of a set with this many entries that is read: a row of ours takes a few
// hundred bytes, one from another writer with every character escaped a few thousand.
int64_t mostManifestBytes(size_t entries);

std::string writeManifestJson(const Manifest& manifest);
// Throws RoundTripError when the text is not a manifest of ours: also when it has more than
// mostRows rows, or a row names a file that is not a plain file name.
// A refusal names the line where the fault is, and a value nested more than 64 levels deep or
// longer than 64 KiB is refused where it begins: reading costs a few megabytes at most, whatever
// the text holds. It names the commands that write and read a manifest in words' terms.
Manifest readManifestJson(std::string_view text, const std::filesystem::path& path,
                          const RemedyWords& words, size_t mostRows = kAnySetEntries);
// The same, read from an open file a block at a time.
Manifest readManifestFile(File& file, const RemedyWords& words, size_t mostRows = kAnySetEntries);

// The manifest of dir, for a set of entryCount entries: a manifest larger than such a set's can
// be is refused unread. Throws RoundTripError when there is none or it is not ours.
Manifest readFolderManifest(const std::filesystem::path& dir, const RemedyWords& words,
                            size_t entryCount = kAnySetEntries);

// The manifest in dir when it is one of the set whose code is setCode: the folder is then a
// round trip, for planFolderImport. nullopt when dir holds no manifest, or one of another set:
// the folder is then a mod folder. Throws RoundTripError when a manifest is there but cannot
// be read, since the folder's owner meant it as a round trip.
std::optional<Manifest> roundTripManifest(const std::filesystem::path& dir,
                                          std::string_view setCode, const RemedyWords& words);

} // namespace wendlow::roundtrip
