/*
 * Takes back one recorded change of a set. run opens the import target first, because the history
 * is opened from the state that target holds; planUndo then decides what to write and
 * writeTakeBack carries it out. The success line is printed only after the writing has returned 0.
 */
#include <iostream>

#include "cli_common.h"
#include "history_support.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

class UndoCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "undo", "Take back a recorded change of a set: the newest import in effect, or "
                    "change CHANGE");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_option("CHANGE", m_change, "The number history gives the change")
            ->check(CLI::PositiveNumber);
        sub->add_flag("--keep-working-copy", m_keepWorkingCopy,
                      "Leave the set's working copy (the archive as it was) on disk");
        return sub;
    }

    int run(const GlobalOptions& options) override {
        const int set = parseSet(m_set);
        requireGameFolder(options.folder, true);
        ImportTarget target(options, set, {.keepWorkingCopy = m_keepWorkingCopy});
        ArchiveState& state = target.state();
        history::SetHistory opened = openSetHistory(state, true);
        try {
            const history::TakeBack plan = history::planUndo(opened, m_change);
            // Any other status becomes the exit code, and nothing is reported as taken back.
            if (const int status = writeTakeBack(target, opened, plan))
                return status;
            std::cout << "Took back change " << plan.takesBack << " (" << plan.source
                      << "): " << plan.writes.size()
                      << (plan.writes.size() == 1 ? " entry" : " entries") << " changed.\n";
            return 0;
        } catch (const history::HistoryRefusal& refusal) {
            // Only a refusal is turned into a command error; other exceptions pass through
            // unchanged.
            throw CommandError(refusal.what());
        }
    }

private:
    std::string m_set;
    // 0 means that no CHANGE was given and the newest import in effect is meant. The option
    // accepts positive numbers only, so 0 cannot be typed.
    int64_t m_change = 0;
    bool m_keepWorkingCopy = false;
};

} // namespace

std::unique_ptr<Command> makeUndoCommand() {
    return std::make_unique<UndoCommand>();
}

} // namespace wendlow::cli
