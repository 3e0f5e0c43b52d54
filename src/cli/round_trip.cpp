#include "round_trip.h"

#include <iostream>
#include <optional>

#include "archive/archive_sets.h"
#include "cli_common.h"
#include "console.h"
#include "history_support.h"
#include "roundtrip/export_set.h"
#include "roundtrip/folder_files.h"
#include "roundtrip/folder_import.h"
#include "roundtrip/mod_folder.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

namespace fs = std::filesystem;

std::string inQuotes(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// What a dry run found the import would keep on the disk while it writes.
void printNeededSpace(int64_t needed, std::optional<int64_t> free) {
    std::cout << "Needs " << needed << " bytes of free disk space";
    if (free)
        std::cout << " (" << *free << " free)";
    std::cout << ".\n";
}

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

    StderrProgress quiet;
    TerminalProgress terminal;
    Progress& progress = terminalOrQuiet(terminal, quiet);
    // The set is this command's from here to its end; readers wait until it is done.
    ImportTarget target(options, setPosition,
                        {.keepWorkingCopy = flags.keepWorkingCopy, .wholeList = true});
    ArchiveState& state = target.state();
    const ScanResult& listing = target.listing();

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
                  << roundtrip::escapedName(row.file) << '\n';
    }
    if (flags.dryRun) {
        std::vector<int> positions;
        for (size_t i : plan.changedRows)
            positions.push_back(plan.manifest.rows[i].position);
        printOverridden(state, listing, positions);
    }
    std::cout.flush();

    StopOnInterrupt stop(findSet(setPosition)->code);
    std::optional<ImportRecording> recording;
    if (!flags.dryRun)
        recording.emplace(state, listing, history::ChangeKind::ImportAll, dir);
    const roundtrip::FolderImportResult result = roundtrip::runFolderImport(
        state, plan, progress, flags.dryRun, FrontEnd::CommandLine,
        recording ? recording->hook(plan.items) : BatchOptions::BeforeWrite(),
        flags.keepWorkingCopy);
    if (recording)
        recording->finish(result.imported);
    target.setImported(result.imported && !flags.dryRun ? plan.items.size() : 0);
    // A stopped batch rolled back and said nothing; a refusal or a failure has said its piece.
    if (!result.imported && interruptRequested())
        return stoppedByInterrupt(findSet(setPosition)->code);
    for (const std::string& warning : result.warnings)
        std::cerr << "wendlow-cli: " << warning << "\n";
    // The entries are in: the command did its job, and says what is left to do.
    if (!result.manifestError.empty())
        std::cerr << "wendlow-cli: " << result.manifestError << "\n";
    if (flags.dryRun && result.imported) {
        printNeededSpace(result.neededSpace, result.freeSpace);
        std::cout << "Dry run: nothing was changed.\n";
    }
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

    StderrProgress quiet;
    TerminalProgress terminal;
    Progress& progress = terminalOrQuiet(terminal, quiet);
    // The set is this command's from here to its end; readers wait until it is done.
    ImportTarget target(options, setPosition,
                        {.keepWorkingCopy = keepWorkingCopy, .wholeList = true});
    ArchiveState& state = target.state();
    const ScanResult& listing = target.listing();

    const roundtrip::ModFolderPlan plan = roundtrip::planModFolderImport(listing, dir);
    std::string unmatched;
    for (const std::string& file : plan.unmatched)
        unmatched += "  " + roundtrip::escapedName(file) + "\n";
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
                  << escapeName(match.name) << "\t<- " << roundtrip::escapedName(match.file)
                  << '\n';
    if (dryRun) {
        std::vector<int> positions;
        for (const roundtrip::ModFolderMatch& match : plan.matches)
            positions.push_back(match.position);
        printOverridden(state, listing, positions);
    }
    std::cout.flush();

    StopOnInterrupt stop(code);
    std::optional<ImportRecording> recording;
    std::vector<BatchItem> items;
    for (const roundtrip::ModFolderMatch& match : plan.matches)
        items.push_back({match.position, match.path});
    if (!dryRun)
        recording.emplace(state, listing, history::ChangeKind::ImportMatching, dir);
    const bool imported = roundtrip::runModFolderImport(
        state, plan, progress, dryRun, FrontEnd::CommandLine,
        recording ? recording->hook(items) : BatchOptions::BeforeWrite(), keepWorkingCopy);
    if (recording)
        recording->finish(imported);
    target.setImported(imported && !dryRun ? plan.matches.size() : 0);
    if (!imported && interruptRequested())
        return stoppedByInterrupt(code);
    if (dryRun && imported)
        std::cout << "Dry run: nothing was changed.\n";
    return imported ? 0 : 1;
}

} // namespace wendlow::cli
