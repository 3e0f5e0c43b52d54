#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/progress.h"

// A mod folder: replacement files named as export --all names the entries, with no manifest.
namespace wendlow::roundtrip {

// A file of the folder and the entry it replaces.
struct ModFolderMatch {
    int position = 0;
    int32_t index = 0;
    // The entry's name bytes, as the set stores them.
    std::string name;
    // The file's name as the folder spells it, and its path as its text alone: a whole-set mod
    // holds tens of thousands, and a path object holds each of its parts again.
    std::string file;
    std::filesystem::path::string_type path;
    // The file's identity when the folder was looked at: the import takes only that file.
    std::optional<FileIdentity> identity;
    // Its length and time as the folder's listing gave them.
    File::Stamp listed;
};

struct ModFolderPlan {
    std::filesystem::path dir;
    // In ascending list position.
    std::vector<ModFolderMatch> matches;
    // The regular files directly in the folder that match no entry, by name as the folder
    // spells it (escapedName shows one); they are left alone. A manifest of another set (and
    // its ".new") is not among them.
    std::vector<std::string> unmatched;
    // The links, FIFOs and devices directly in the folder that match no entry: left alone too.
    std::vector<std::string> otherKinds;
    // The files and folders below the folder's subfolders, by their paths from the folder with
    // '/' between names: never looked at. A subfolder that cannot be read is named with a '/'
    // at its end.
    std::vector<std::string> inSubfolders;
    // The bytes the matched files hold together, as the folder listed them: what will go in.
    int64_t bytes = 0;
};

// Matches the regular files directly in dir with the loaded set's entries: a file replaces the
// entry whose name export --all gives it, letter case ignored. Subfolders are only listed, so
// that the question can say what is not imported. Reads nothing but the folder. Throws
// RoundTripError, whose text says that nothing changed, for a folder that cannot be read, a
// link, FIFO or device named as an entry, a name that several entries share (the text lists
// the names to use instead), and two files that name one entry; words says how the files should
// be named.
ModFolderPlan planModFolderImport(const ScanResult& listing, const std::filesystem::path& dir,
                                  const RemedyWords& words);

// The code of the set, other than the loaded one, that more than half of the plan's unmatched
// files are named for, as export --all would name its entries: a pack meant for another set.
// nullopt when there is none, or when some file matches the loaded set. Reads the other sets'
// name tables, and skips one that cannot be read.
std::optional<std::string> setTheFilesAreNamedFor(const ArchiveState& state,
                                                  const ModFolderPlan& plan);

// The batch of the plan's matches: what runModFolderImport imports, and what a caller plans on
// its own with importBatch to ask before the import.
std::vector<BatchItem> modFolderItems(const ModFolderPlan& plan);
// The same batch, made by moving each match's path out of the plan (which then keeps its
// matches' paths empty): a whole-set pack's paths are then held once, not twice.
std::vector<BatchItem> takeModFolderItems(ModFolderPlan& plan);

// Imports the plan's matches in one batch into the set, which the caller holds: the set ends
// as single imports in ascending list position would leave it, or, when the batch is refused,
// as it was. With dryRun the batch is only planned. Returns whether the batch went (or, with
// dryRun, would go) in; an empty plan imports nothing and returns false. The batch tells its
// messages through progress; beforeWrite is the batch's. planned, when given, is the batch
// of modFolderItems(plan) as planBatch planned it before: it is written as it is, once its
// files are shown to be the ones it was planned with, instead of being planned again.
bool runModFolderImport(ArchiveState& state, const ModFolderPlan& plan, Progress& progress,
                        bool dryRun, const BatchOptions::BeforeWrite& beforeWrite = {},
                        const PlannedBatch* planned = nullptr, bool wholeWorkingCopy = false);
// The same for a caller that holds the plan's batch, modFolderItems(plan), already (for the
// history's hook): items is imported as it is, and not made a second time.
bool runModFolderImport(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                        bool dryRun, const BatchOptions::BeforeWrite& beforeWrite = {},
                        const PlannedBatch* planned = nullptr, bool wholeWorkingCopy = false);

} // namespace wendlow::roundtrip
