#include "round_trip.h"

#include <iostream>

#include "archive/archive_sets.h"
#include "archive/set_lock.h"
#include "cli_common.h"
#include "roundtrip/export_set.h"
#include "roundtrip/folder_import.h"
#include "roundtrip/mod_folder.h"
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

int importMatching(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
                   bool dryRun, bool keepWorkingCopy) {
    const int setPosition = parseSet(setText);
    requireGameFolder(options.folder, true);
    const fs::path dir = userPath(options, dirArg);
    const std::string_view code = findSet(setPosition)->code;
    if (roundtrip::roundTripManifest(dir, code))
        throw CommandError(inQuotes(dir) + " holds a manifest of " + std::string(code) +
                           ": it is a round trip. Import it with --all, which imports the files "
                           "changed since the export. Nothing was changed.");

    ArchiveState state(options.folder, SetHolder::CommandLineImport);
    StderrProgress quiet;
    TerminalProgress terminal;
    Progress& progress = terminalOrQuiet(terminal, quiet);
    // The set is this command's from here to its end; readers wait until it is done.
    if (std::optional<std::string> refusal = state.holdSet(setPosition))
        throw CommandError(*refusal);
    ImportLockScope importing(state.setLock());
    recoverSet(state, setPosition);
    WorkingCopyCleanup cleanup(state, setPosition, keepWorkingCopy);
    ScanResult listing = loadSet(state, setPosition, quiet);
    if (listing.damagedAt)
        throw CommandError("The set's name table is damaged; nothing was imported.");

    const roundtrip::ModFolderPlan plan = roundtrip::planModFolderImport(state, listing, dir);
    std::string unmatched;
    for (const std::string& file : plan.unmatched)
        unmatched += "  " + file + "\n";
    if (!plan.unmatched.empty()) {
        const bool one = plan.unmatched.size() == 1;
        if (dryRun)
            std::cout << "Would leave alone " << plan.unmatched.size()
                      << (one ? " file that matches" : " files that match") << " no entry:\n"
                      << unmatched;
        std::cerr << (one ? "This file in " : "These files in ") << inQuotes(dir)
                  << (one ? " matches" : " match") << " no entry of " << code
                  << (one ? " and is" : " and are") << " left alone:\n"
                  << unmatched;
    }
    if (plan.matches.empty())
        throw CommandError("No file in " + inQuotes(dir) +
                           " is named as export --all names an "
                           "entry of " +
                           std::string(code) + ". Nothing was changed.");
    std::cout << (dryRun ? "Would replace " : "Replacing ") << plan.matches.size()
              << (plan.matches.size() == 1 ? " entry:\n" : " entries:\n");
    for (const roundtrip::ModFolderMatch& match : plan.matches)
        std::cout << "  @" << match.position << "\t#" << match.index << '\t'
                  << escapeName(match.name) << "\t<- " << match.file << '\n';
    std::cout.flush();

    const bool imported = roundtrip::runModFolderImport(state, plan, progress, dryRun);
    cleanup.imported = imported && !dryRun ? plan.matches.size() : 0;
    if (dryRun && imported)
        std::cout << "Dry run: nothing was changed.\n";
    return imported ? 0 : 1;
}

} // namespace wendlow::cli
