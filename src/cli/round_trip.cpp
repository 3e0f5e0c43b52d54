#include "round_trip.h"

#include <iostream>

#include "archive/archive_sets.h"
#include "archive/set_lock.h"
#include "cli_common.h"
#include "roundtrip/export_set.h"
#include "roundtrip/folder_import.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

namespace fs = std::filesystem;

std::string inQuotes(const fs::path& path) {
    return "\"" + path.string() + "\"";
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

} // namespace

int exportAll(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
              bool force, bool noWait) {
    ReadSet read = readSet(options, setText, noWait);
    const fs::path dir = userPath(options, dirArg);
    StderrProgress quiet;
    TerminalProgress terminal;
    const roundtrip::ExportSummary summary = roundtrip::exportSet(
        read.state, read.listing, dir, force, terminalOrQuiet(terminal, quiet));
    std::cerr << "Exported " << summary.entries << " entries (" << summary.bytes << " bytes) to "
              << inQuotes(dir) << ".\n";
    if (summary.skipped.empty())
        return 0;
    for (const roundtrip::SkippedEntry& entry : summary.skipped)
        std::cerr << "wendlow-cli: entry index " << entry.index << " at list position @"
                  << entry.position << " (\"" << escapeName(entry.name)
                  << "\") was not exported: " << entry.reason << "\n";
    std::cerr << "wendlow-cli: " << summary.skipped.size()
              << " entries could not be exported; the manifest leaves them out, and import --all "
                 "leaves them as they are.\n";
    return 1;
}

int importAll(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
              const ImportAllOptions& flags) {
    const int setPosition = parseSet(setText);
    requireGameFolder(options.folder, true);
    const fs::path dir = userPath(options, dirArg);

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

    // Read under the set's lock, after any recovery: an import may have left both behind.
    roundtrip::FolderImportPlan plan = roundtrip::planFolderImport(
        state, listing, dir, roundtrip::readFolderManifest(dir, listing.entries.size()),
        {.checksum = flags.checksum, .ignoreExtra = flags.ignoreExtra, .force = flags.force});
    for (const std::string& note : plan.notes)
        std::cerr << "wendlow-cli: " << note << "\n";
    if (plan.items.empty()) {
        std::cout << "No file in " << inQuotes(dir) << " changed since the export.\n";
        return 0;
    }
    std::cout << (flags.dryRun ? "Would replace " : "Replacing ") << plan.items.size()
              << (plan.items.size() == 1 ? " entry:\n" : " entries:\n");
    for (size_t i : plan.changedRows) {
        const roundtrip::ManifestRow& row = plan.manifest.rows[i];
        std::cout << "  @" << row.position << "\t#" << row.index << '\t'
                  << escapeName(listing.entries[static_cast<size_t>(row.position)].name) << "\t<- "
                  << row.file << '\n';
    }
    std::cout.flush();

    const roundtrip::FolderImportResult result =
        roundtrip::runFolderImport(state, plan, progress, flags.dryRun);
    cleanup.imported = result.imported && !flags.dryRun ? plan.items.size() : 0;
    for (const std::string& warning : result.warnings)
        std::cerr << "wendlow-cli: " << warning << "\n";
    // The entries are in: the command did its job, and says what is left to do.
    if (!result.manifestError.empty())
        std::cerr << "wendlow-cli: " << result.manifestError << "\n";
    if (flags.dryRun && result.imported)
        std::cout << "Dry run: nothing was changed.\n";
    return result.imported ? 0 : 1;
}

} // namespace wendlow::cli
