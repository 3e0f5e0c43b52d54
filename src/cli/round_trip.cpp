/*
 * Exports a set into a folder and imports changed files back, either by the folder's manifest or
 * by file names alone. Both imports follow one path: take the set through ImportTarget, plan
 * against its listing, print the plan, run one batch, then tell the history recording and the
 * target how it ended. A dry run walks the same path with the writing turned off and no recording.
 * The exit status is 0 for success and 1 for skipped entries or a failed batch; an interrupted
 * batch returns what stoppedByInterrupt gives.
 */
#include "round_trip.h"

#include <iostream>
#include <optional>

#include "archive/archive_sets.h"
#include "cli_common.h"
#include "console.h"
#include "history_support.h"
#include "roundtrip/export_set.h"
#include "roundtrip/folder_import.h"
#include "roundtrip/manifest.h"
#include "roundtrip/mod_folder.h"
#include "roundtrip/safe_names.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace fs = std::filesystem;

namespace {

// What a dry run found the import would keep on the disk while it writes.
void printNeededSpace(int64_t needed, std::optional<int64_t> free) {
    std::cout << "Needs " << needed << " bytes of free disk space";
    // Free space that could not be told is left out: 2048 needed and 4096 free prints "Needs 2048
    // bytes of free disk space (4096 free).", and without the second number the sentence ends
    // after "space".
    if (free)
        std::cout << " (" << *free << " free)";
    std::cout << ".\n";
}

} // namespace
int exportAll(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
              bool force, bool noWait) {
    ReadSet read = readSet(options, setText, noWait);
    const fs::path dir = userPath(options, dirArg);
    // Both objects are made because terminalOrQuiet returns a reference to one of them; they have
    // to live as long as the progress is used.
    StderrProgress quiet;
    TerminalProgress terminal;
    const roundtrip::ExportSummary summary = roundtrip::exportSet(
        read.state, read.listing, dir, force, terminalOrQuiet(terminal, quiet));
    std::cerr << "Exported " << summary.entries << " entries (" << summary.bytes << " bytes) to "
              << quotedPath(dir) << ".\n";
    // The files that could be written stay in the folder even when others were skipped, but the
    // status then becomes 1, so a script does not take the export for complete.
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
    // Both references point into target, so they are good for as long as it lives, which is to the
    // end of this function.
    ArchiveState& state = target.state();
    const ScanResult& listing = target.listing();

    // Read under the set's lock, after any recovery: an import may have left both behind.
    roundtrip::FolderImportPlan plan = roundtrip::planFolderImport(
        state, listing, dir,
        [&] { return roundtrip::readFolderManifest(dir, progress, listing.entries.size()); },
        {.checksum = flags.checksum, .ignoreExtra = flags.ignoreExtra, .force = flags.force},
        progress);
    for (const std::string& note : plan.notes)
        std::cerr << "wendlow-cli: " << note << "\n";
    // Nothing to import counts as success here, unlike in importMatching, where a folder without a
    // match is an error. The notes are already out by now, so they are seen in this case too.
    if (plan.items.empty()) {
        std::cout << "No file in " << quotedPath(dir) << " changed since the export.\n";
        return 0;
    }
    std::cout << (flags.dryRun ? "Would replace " : "Replacing ") << plan.items.size()
              << (plan.items.size() == 1 ? " entry:\n" : " entries:\n");
    // Two steps of lookup: changedRows holds indexes into the manifest's rows, and a row's
    // position is an index into the listing. A row with position 3 and index 17 prints as "@3" and
    // "#17", with the name taken from the set's listing and not from the manifest.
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
    // The list would otherwise sit in the stream's buffer while the batch runs, which can take
    // long.
    std::cout.flush();

    // Stands before the batch and lasts until the function returns, so that interruptRequested can
    // be asked once the batch has ended.
    StopOnInterrupt stop(findSet(setPosition)->code);
    // Stays empty in a dry run, which must leave no trace in the history; the calls below then
    // pass an empty hook and an empty SourceReading instead.
    std::optional<ImportRecording> recording;
    if (!flags.dryRun)
        recording.emplace(state, listing, history::ChangeKind::ImportAll, dir);
    const roundtrip::FolderImportResult result = roundtrip::runFolderImport(
        state, plan, progress, flags.dryRun,
        recording ? recording->hook(plan.items) : BatchOptions::BeforeWrite(), nullptr,
        flags.keepWorkingCopy,
        recording ? recording->readSources(plan.items.size()) : SourceReading());
    // Told of failure as well as success, and before any of the returns below, so a stopped batch
    // does not leave the recording without an ending.
    if (recording)
        recording->finish(result.imported);
    // The count is 0 unless entries were really replaced: a dry run that succeeds also has
    // imported set.
    target.setImported(result.imported && !flags.dryRun ? plan.items.size() : 0);
    // A stopped batch rolled back and said nothing; a refusal or a failure has said its piece.
    if (!result.imported && interruptRequested())
        return stoppedByInterrupt(findSet(setPosition)->code);
    for (const std::string& warning : result.warnings)
        std::cerr << "wendlow-cli: " << warning << "\n";
    // The entries are in: the command did its job, and says what is left to do.
    if (!result.manifestError.empty())
        std::cerr << "wendlow-cli: " << result.manifestError << "\n";
    // A dry run that was refused or failed skips this, since its space figures and its closing
    // line would speak of a check that did not pass.
    if (flags.dryRun && result.imported) {
        printNeededSpace(result.neededSpace, result.freeSpace);
        std::cout << "Dry run: nothing was changed.\n";
    }
    // A manifest that could not be written again does not change the status: the entries are
    // replaced by then, and a 1 would say they are not.
    return result.imported ? 0 : 1;
}

int importMatching(const GlobalOptions& options, std::string_view setText, const fs::path& dirArg,
                   bool dryRun, bool keepWorkingCopy) {
    const int setPosition = parseSet(setText);
    requireGameFolder(options.folder, true);
    const fs::path dir = userPath(options, dirArg);
    const std::string_view code = findSet(setPosition)->code;
    StderrProgress quiet;
    // Checked before the set is taken, so this refusal does not have to wait for or hold the set.
    // A manifest found for this set's code stops the command.
    if (roundtrip::roundTripManifest(dir, code, quiet))
        throw CommandError(quotedPath(dir) + " holds a manifest of " + std::string(code) +
                           ": it is a round trip. Import it with --all, which imports the files "
                           "changed since the export. Nothing was changed.");

    TerminalProgress terminal;
    Progress& progress = terminalOrQuiet(terminal, quiet);
    // The set is this command's from here to its end; readers wait until it is done.
    ImportTarget target(options, setPosition,
                        {.keepWorkingCopy = keepWorkingCopy, .wholeList = true});
    ArchiveState& state = target.state();
    const ScanResult& listing = target.listing();

    roundtrip::ModFolderPlan plan = roundtrip::planModFolderImport(listing, dir, progress);
    // What the folder holds that is left alone: the dry run lists it with the rest of its
    // answer, and a real import warns of it.
    auto leftAlone = [&](const std::vector<std::string>& files, std::string_view what,
                         std::string_view why) {
        // An empty group prints nothing, not a heading with 0 files.
        if (files.empty())
            return;
        std::string lines;
        for (const std::string& file : files)
            lines += "  " + roundtrip::escapedName(file) + "\n";
        if (dryRun)
            std::cout << "Would leave alone " << files.size() << ' ' << what << ' ' << why << ":\n"
                      << lines;
        std::cerr << "Left alone in " << quotedPath(dir) << ", " << files.size() << ' ' << what << ' '
                  << why << ":\n"
                  << lines;
    };
    const bool oneFile = plan.unmatched.size() == 1;
    // The joined text is a temporary and leftAlone sees it through a view. That holds because the
    // lambda uses it during the call and keeps nothing.
    leftAlone(plan.unmatched, oneFile ? "file" : "files",
              std::string(oneFile ? "that matches" : "that match") + " no entry of " +
                  std::string(code));
    leftAlone(plan.otherKinds,
              plan.otherKinds.size() == 1 ? "link or special file" : "links or special files",
              "that match no entry (not regular files)");
    // Subfolders' names are paths already escaped.
    if (!plan.inSubfolders.empty()) {
        std::string lines;
        for (const std::string& file : plan.inSubfolders)
            lines += "  " + file + "\n";
        const std::string head =
            std::to_string(plan.inSubfolders.size()) + " not looked at (in a subfolder):\n";
        if (dryRun)
            std::cout << "Would leave alone " << head << lines;
        std::cerr << "Left alone in " << quotedPath(dir) << ", " << head << lines;
    }
    // Comes after the lists of files left alone, so the user can see which names failed to match
    // before reading the error. If the names fit another set, the message points there.
    if (plan.matches.empty()) {
        std::string text = "No file in " + quotedPath(dir) +
                           " is named as export --all names an entry of " + std::string(code) + ".";
        if (std::optional<std::string> other = roundtrip::setTheFilesAreNamedFor(state, plan))
            text += " These files are named as " + *other + "'s entries: import them into " +
                    *other + ".";
        throw CommandError(text + " Nothing was changed.");
    }
    std::cout << (dryRun ? "Would replace " : "Replacing ") << plan.matches.size()
              << (plan.matches.size() == 1 ? " entry:\n" : " entries:\n");
    for (const roundtrip::ModFolderMatch& match : plan.matches)
        std::cout << "  @" << match.position << "\t#" << match.index << '\t'
                  << escapeName(match.name) << "\t<- " << roundtrip::escapedName(match.file)
                  << '\n';
    std::cout << (dryRun ? "Would write " : "Writing ") << plan.bytes
              << (plan.bytes == 1 ? " byte" : " bytes") << " of new entries.\n";
    // Needs the matches' positions and so runs while the plan is still whole, before
    // takeModFolderItems moves parts of it away.
    if (dryRun) {
        std::vector<int> positions;
        for (const roundtrip::ModFolderMatch& match : plan.matches)
            positions.push_back(match.position);
        printOverridden(state, listing, positions);
    }
    std::cout.flush();

    StopOnInterrupt stop(code);
    std::optional<ImportRecording> recording;
    // One batch for the import and the history's hook (a dry run records nothing); the plan's
    // paths move into it, as only the matches' number is wanted from here on.
    const std::vector<BatchItem> items = roundtrip::takeModFolderItems(plan);
    if (!dryRun)
        recording.emplace(state, listing, history::ChangeKind::ImportMatching, dir);
    // The import gets a span over items, not a list of its own, and the hook is made from the same
    // items, so the vector must stay alive and unchanged until the batch is over.
    const bool imported = roundtrip::runModFolderImport(
        state, std::span<const BatchItem>(items), progress, dryRun,
        recording ? recording->hook(items) : BatchOptions::BeforeWrite(), nullptr, keepWorkingCopy);
    if (recording)
        recording->finish(imported);
    target.setImported(imported && !dryRun ? plan.matches.size() : 0);
    // Both conditions matter: an interrupt that arrives after the batch has succeeded must not
    // report finished work as stopped.
    if (!imported && interruptRequested())
        return stoppedByInterrupt(code);
    if (dryRun && imported)
        std::cout << "Dry run: nothing was changed.\n";
    return imported ? 0 : 1;
}

} // namespace wendlow::cli
