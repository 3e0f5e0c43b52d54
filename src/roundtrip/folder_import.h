#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/batch_import.h"
#include "archive/entry_listing.h"
#include "archive/progress.h"
#include "manifest.h"

namespace wendlow::roundtrip {

struct FolderImportOptions {
    // Compare content hashes instead of lengths and modification times.
    bool checksum = false;
    // Files in the folder that the manifest does not name are left alone instead of refused.
    bool ignoreExtra = false;
    // Accept a manifest of another set, or one whose size table has changed since.
    bool force = false;
};

// What importing a folder that export --all wrote would do: the entries whose files changed.
struct FolderImportPlan {
    std::filesystem::path dir;
    Manifest manifest;
    // The manifest's rows whose files changed, in the manifest's order, and the batch that puts
    // them in, item for row.
    std::vector<size_t> changedRows;
    std::vector<BatchItem> items;
};

// The manifest of dir. Throws RoundTripError when there is none or it is not ours.
Manifest readFolderManifest(const std::filesystem::path& dir);

// Checks the folder against the loaded set and finds the changed files; reads nothing but the
// folder and, with checksum, the files. Throws RoundTripError for a refusal.
FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const std::filesystem::path& dir, Manifest manifest,
                                  const FolderImportOptions& options);

struct FolderImportResult {
    bool imported = false;
    // Set when the entries went in but the manifest could not be written again: the text says
    // why and what to do.
    std::string manifestError;
};

// Imports the plan's changed files in one batch into the set, which the caller holds; then
// writes the manifest again so that it matches the set. With dryRun the batch is only planned.
FolderImportResult runFolderImport(ArchiveState& state, FolderImportPlan& plan,
                                   Progress& progress, bool dryRun);

} // namespace wendlow::roundtrip
