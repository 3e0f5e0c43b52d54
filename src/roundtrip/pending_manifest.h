#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_state.h"
#include "archive/file_access.h"
#include "archive/entry_listing.h"
#include "manifest.h"

// The manifest an import writes before it changes the set, under a name of its own beside the
// manifest, and how it takes the manifest's place: at once when the import is done, or at the
// next import when the import was interrupted.
namespace wendlow::roundtrip {

// Writes the manifest under a temporary name, flushes it and gives it the manifest's name: the
// old manifest stays whole until the new one replaces it.
void writeManifest(const std::filesystem::path& dir, const Manifest& manifest);

// An import writes the manifest that describes its result under this name, complete and on the
// disk, before it changes the set, and gives it the manifest's name once the set is changed.
std::filesystem::path pendingManifestPath(const std::filesystem::path& dir);

// Why the import's manifest could not be written into dir, found by making a file of the round
// trip's own there and removing it again; nullopt when it can. Asked before the user is asked,
// so that a Yes is not refused for it afterwards.
std::optional<std::string> manifestFolderRefusal(const std::filesystem::path& dir);
// Where such an import writes the new bytes of the file at a list position (one that shares its
// entry with a file that changed) until it takes that file's place.
std::filesystem::path pendingFilePath(const std::filesystem::path& dir, int position);
// The pending files among dir's listed files, by list position.
std::vector<std::pair<int, std::filesystem::path>>
pendingFiles(const std::filesystem::path& dir, const std::vector<File::FolderItem>& listed);

// Writes the manifest to pendingManifestPath and flushes it and the folder.
void writePendingManifest(const std::filesystem::path& dir, const Manifest& manifest);
// Gives each pending file (list position, file name) its file's name, then the pending manifest
// the manifest's name, each step durable before the next.
void putPendingManifestInPlace(const std::filesystem::path& dir,
                               const std::vector<std::pair<int, std::string>>& files);

// An import that was interrupted left its manifest pending: it takes the manifest's place when
// it is shown to be what that import wrote and the set holds what it describes, and is removed
// otherwise, with any files it left for shared entries. Pending files without a pending manifest
// are removed as well: no import adopts them later. manifest becomes the one in place. listed is
// the folder as the import listed it; once something was done, the folder is no longer that.
// Returns what was done, for the user; nullopt when there was nothing to settle.
std::optional<std::string> settlePendingManifest(ArchiveState& state, const ScanResult& listing,
                                                 const std::filesystem::path& dir,
                                                 const std::vector<File::FolderItem>& listed,
                                                 Manifest& manifest, const RemedyWords& words);

} // namespace wendlow::roundtrip
