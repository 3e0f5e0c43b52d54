#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_state.h"
#include "archive/import.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/progress.h"
#include "manifest.h"

// A mod folder: replacement files named as export --all names the entries, with no manifest.
namespace wendlow::roundtrip {

// The manifest in dir when it is one of the set whose code is setCode: the folder is then a
// round trip, for planFolderImport. nullopt when dir holds no manifest, or one of another set:
// the folder is then a mod folder. Throws RoundTripError when a manifest is there but cannot
// be read, since the folder's owner meant it as a round trip.
std::optional<Manifest> roundTripManifest(const std::filesystem::path& dir,
                                          std::string_view setCode);

// A file of the folder and the entry it replaces.
struct ModFolderMatch {
    int position = 0;
    int32_t index = 0;
    // The entry's name bytes, as the set stores them.
    std::string name;
    // The file's name as the folder spells it, and its path.
    std::string file;
    std::filesystem::path path;
    // The file's identity when the folder was looked at: the import takes only that file.
    std::optional<FileIdentity> identity;
};

struct ModFolderPlan {
    std::filesystem::path dir;
    // In ascending list position.
    std::vector<ModFolderMatch> matches;
    // The regular files directly in the folder that match no entry, by name as the folder
    // spells it (escapedName shows one); they are left alone. A manifest of another set (and
    // its ".new") is not among them.
    std::vector<std::string> unmatched;
};

// Matches the regular files directly in dir with the loaded set's entries: a file replaces the
// entry whose name export --all gives it, letter case ignored. Subfolders are not entered.
// Reads nothing but the folder. Throws RoundTripError, whose text says that nothing changed,
// for a folder that cannot be read, a link, FIFO or device in it, a name that several entries
// share (the text lists the names to use instead), and two files that name one entry.
// frontEnd decides how the text names the export: as the command or as the dialog's command.
ModFolderPlan planModFolderImport(const ScanResult& listing, const std::filesystem::path& dir,
                                  FrontEnd frontEnd = FrontEnd::CommandLine);

// Imports the plan's matches in one batch into the set, which the caller holds: the set ends
// as single imports in ascending list position would leave it, or, when the batch is refused,
// as it was. With dryRun the batch is only planned. Returns whether the batch went (or, with
// dryRun, would go) in; an empty plan imports nothing and returns false. The batch's messages
// name the remedies of frontEnd; beforeWrite is the batch's.
bool runModFolderImport(ArchiveState& state, const ModFolderPlan& plan, Progress& progress,
                        bool dryRun, FrontEnd frontEnd = FrontEnd::CommandLine,
                        const BatchOptions::BeforeWrite& beforeWrite = {},
                        bool wholeWorkingCopy = false);

} // namespace wendlow::roundtrip
