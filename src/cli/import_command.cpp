/*
 * Carries out the import subcommand. Parsing fills the members that define binds, and run then
 * picks one of three ways: a mod folder goes to importMatching, an exported folder to importAll,
 * and ENTRY FILE pairs are handled here. For pairs, run takes hold of the set through an
 * ImportTarget, looks up each ENTRY in that target's listing and hands the items to importFile or
 * importBatch together with the recording's hook. The outcome then goes to the recording, to the
 * target and into the exit status.
 */
#include "archive/archive_sets.h"
#include "archive/import.h"
#include "cli_common.h"
#include "console.h"
#include "history_support.h"
#include "round_trip.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

class ImportCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "import", "Replace an entry of a set with a file, as IMPORT THE FILE does");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        // The pairs arrive as one flat list of strings: @3 a.bin @7 b.bin gives four, which run
        // takes two at a time.
        sub->add_option("ENTRY_FILE", m_pairs,
                        "ENTRY FILE [ENTRY FILE ...]: each entry (@POSITION, #INDEX or its name) "
                        "and its replacement file; several are imported in one pass");
        sub->add_option("--all", m_all,
                        "Import every file that changed in a folder that export --all wrote");
        // CLI11 applies an exclusion in both directions, so parsing already rejects --matching
        // together with --all and run may test them in either order.
        sub->add_option("--matching", m_matching,
                        "Import a mod folder: each file in DIR named as export --all names an "
                        "entry replaces that entry, letter case ignored")
            ->excludes("--all");
        sub->add_flag("--checksum", m_allOptions.checksum,
                      "With --all: compare content hashes instead of sizes and times");
        sub->add_flag("--dry-run", m_allOptions.dryRun,
                      "With --all or --matching: list what would be replaced and change nothing");
        sub->add_flag("--ignore-extra", m_allOptions.ignoreExtra,
                      "With --all: leave files the manifest does not name alone");
        sub->add_flag("--force", m_allOptions.force,
                      "With --all: accept a manifest of another set or of an older size table");
        sub->add_flag("--keep-working-copy", m_keepWorkingCopy,
                      "Leave the set's working copy (the archive as it was) on disk");
        return sub;
    }

    int run(const GlobalOptions& options) override {
        if (!m_matching.empty()) {
            if (!m_pairs.empty())
                throw CommandError("import --matching DIR takes no ENTRY or FILE.");
            // importMatching has no parameter for these three, so they are refused here instead of
            // being dropped without a word.
            if (m_allOptions.checksum || m_allOptions.ignoreExtra || m_allOptions.force)
                throw CommandError("--checksum, --ignore-extra and --force go with --all only.");
            return importMatching(options, m_set, utf8Path(m_matching), m_allOptions.dryRun,
                                  m_keepWorkingCopy);
        }
        if (!m_all.empty()) {
            if (!m_pairs.empty())
                throw CommandError("import --all DIR takes no ENTRY or FILE.");
            // --keep-working-copy serves all three ways and so has its own member; importAll reads
            // it from the options struct, hence the copy before the call.
            m_allOptions.keepWorkingCopy = m_keepWorkingCopy;
            return importAll(options, m_set, utf8Path(m_all), m_allOptions);
        }
        // An odd count means an ENTRY without its FILE: three strings are refused before the set
        // is taken. Passing this check also guarantees at least one item, which items.front()
        // relies on below.
        if (m_pairs.empty() || m_pairs.size() % 2 != 0)
            throw CommandError(
                "import needs ENTRY FILE, one pair or more, --all DIR or --matching DIR.");
        int set = parseSet(m_set);
        requireGameFolder(options.folder, true);
        StderrProgress quiet;
        TerminalProgress terminal;
        Progress& progress = terminalOrQuiet(terminal, quiet);
        // The set is this command's from here to its end; readers wait until it is done.
        ImportTarget target(options, set, {.keepWorkingCopy = m_keepWorkingCopy});
        ArchiveState& state = target.state();
        ImportResult result;
        std::vector<BatchItem> items;
        // Four strings give i = 0 and i = 2, so two items, each a list position and a source path.
        for (size_t i = 0; i < m_pairs.size(); i += 2)
            items.push_back({selectEntry(target.listing(), m_pairs[i]),
                             userPath(options, utf8Path(m_pairs[i + 1]))});
        StopOnInterrupt stop(findSet(set)->code);
        // One file is the change's source; several are named by the first.
        ImportRecording recording(state, target.listing(), history::ChangeKind::Import,
                                  items.front().source);
        // Both branches pass a hook made from the same items: importFile takes it as its last
        // argument, importBatch as beforeWrite in its options.
        if (items.size() == 1) {
            result = importFile(state, items.front().position, items.front().source, progress,
                                {.wholeWorkingCopy = m_keepWorkingCopy}, recording.hook(items));
        } else {
            result = importBatch(state, items, progress,
                                 {.import = {.wholeWorkingCopy = m_keepWorkingCopy},
                                  .beforeWrite = recording.hook(items)})
                         .result;
        }
        recording.finish(result.outcome == ImportOutcome::Imported);

        const bool imported = result.outcome == ImportOutcome::Imported;
        // Counts pairs, not strings: four strings that were imported give 2, and any other outcome
        // gives 0.
        target.setImported(imported ? m_pairs.size() / 2 : 0);
        if (result.outcome == ImportOutcome::Stopped)
            return stoppedByInterrupt(findSet(set)->code);
        return imported ? 0 : 1;
    }

private:
    std::string m_set;
    std::vector<std::string> m_pairs;
    std::string m_all;
    std::string m_matching;
    ImportAllOptions m_allOptions;
    bool m_keepWorkingCopy = false;
};

} // namespace

std::unique_ptr<Command> makeImportCommand() {
    return std::make_unique<ImportCommand>();
}

} // namespace wendlow::cli
