#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "archive/import.h"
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
    // The changed files' bytes, as the folder's listing (or, with checksums, their opening) gave
    // their lengths.
    int64_t bytes = 0;
    // Set when the rows' stamps were taken, hash included, from the files as they are now.
    bool hashed = false;
    // What the plan found and did about an earlier import that was interrupted, for the user.
    std::vector<std::string> notes;
    // The folder's files that the manifest does not name (filesNotInManifest), by name as the
    // folder spells them: left alone with ignoreExtra.
    std::vector<std::string> unmatched;
};

// The names in a folder's listing that are neither the manifest's files nor the round trip's
// own, in the listing's order: an import refuses them, or with ignoreExtra leaves them alone.
std::vector<std::string> filesNotInManifest(const std::vector<File::FolderItem>& listed,
                                            const Manifest& manifest);

// Checks the folder against the loaded set and finds the changed files and the unmatched ones;
// reads nothing but the folder and, with checksum, the files. An earlier import that left its
// new manifest pending is settled first: the pending manifest takes the place of manifest when
// the set holds what it describes (the import went in), and is removed otherwise (it was rolled
// back). Throws RoundTripError for a refusal, its remedy in words.
FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const std::filesystem::path& dir, Manifest manifest,
                                  const FolderImportOptions& options, const RemedyWords& words);
// The same, with the manifest that readManifest gives (or the refusal it throws), read while the
// folder is listed on another thread: for a whole set, each takes a few hundredths of a second.
FolderImportPlan planFolderImport(ArchiveState& state, const ScanResult& listing,
                                  const std::filesystem::path& dir,
                                  const std::function<Manifest()>& readManifest,
                                  const FolderImportOptions& options, const RemedyWords& words);

// What a dry run prints: the reason for a refusal, but no status line or bar.
class MessagesOnly : public Progress {
public:
    explicit MessagesOnly(Progress& target) : m_target(target) {}
    void setStatus(std::string_view) override {}
    void setRange(int32_t, int32_t) override {}
    void setPosition(int32_t) override {}
    void showMessage(std::string_view text) override { m_target.showMessage(text); }
    std::string remedyText(Remedy remedy) const override { return m_target.remedyText(remedy); }

private:
    Progress& m_target;
};

struct FolderImportResult {
    bool imported = false;
    // Set when the entries went in but the new manifest could not be put in place: the text
    // says why and what to do, in the words of the import's progress. The import is done all
    // the same.
    std::string manifestError;
    // Files that changed after their bytes were read: the manifest describes the bytes that
    // went in, so the next import takes them as changed.
    std::vector<std::string> warnings;
    // Planned only: the free disk space the batch needs, and what the disk has (nullopt:
    // unknown).
    int64_t neededSpace = 0;
    std::optional<int64_t> freeSpace;
};

// Imports the plan's changed files in one batch into the set, which the caller holds. The
// manifest that describes the result, with the stamp of each file taken before its bytes were
// read, is written and flushed before the set changes (failing that, the import is refused),
// and put in place once the batch is done. A file that shares its entry with a changed one is
// given the entry's new bytes along with it. With dryRun the batch is only planned. alsoBefore,
// when given, runs as the batch's beforeWrite once the new manifest is written, and may still
// refuse. planned, when given, is the batch of plan.items as planBatch planned it before: it is
// written as it is, once its files are shown to be the ones it was planned with, instead of
// being planned again. alsoRead, when given, takes each changed file's bytes as they are read
// for the manifest's hash, item by item of plan.items (the history hashes them too). Throws
// RoundTripError for a refusal before anything changed.
FolderImportResult runFolderImport(ArchiveState& state, FolderImportPlan& plan, Progress& progress,
                                   bool dryRun, const BatchOptions::BeforeWrite& alsoBefore = {},
                                   const PlannedBatch* planned = nullptr,
                                   bool wholeWorkingCopy = false,
                                   const SourceReading& alsoRead = {});

} // namespace wendlow::roundtrip
