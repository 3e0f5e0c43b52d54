/*
 * Puts the game's own bytes back into entries of a set. run holds the set through an ImportTarget,
 * opens its history, and names the wanted entries by index, or all of them by passing no list.
 * planRestore works out the writes from that, and writeTakeBack carries them out on the target.
 */
#include <iostream>

#include "cli_common.h"
#include "history_support.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

class RestoreCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "restore", "Put the game's own bytes back into entries of a set, as its history "
                       "kept them");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_option("ENTRY", m_entries, "Each entry: @POSITION, #INDEX or its name");
        sub->add_flag("--all", m_all, "Every entry that differs from the game's own bytes");
        sub->add_flag("--keep-working-copy", m_keepWorkingCopy,
                      "Leave the set's working copy (the archive as it was) on disk");
        return sub;
    }

    int run(const GlobalOptions& options) override {
        // True when both sides agree, which covers the two wrong uses: --all along with entries
        // (true == true) and neither of them (false == false).
        if (m_all == !m_entries.empty())
            throw CommandError("restore needs ENTRY..., or --all.");
        const int set = parseSet(m_set);
        requireGameFolder(options.folder, true);
        ImportTarget target(options, set, {.keepWorkingCopy = m_keepWorkingCopy});
        ArchiveState& state = target.state();
        history::SetHistory opened = openSetHistory(state, true);
        // An optional without a value stands for --all. It differs from an empty list, which would
        // name no entries at all.
        std::optional<std::vector<int32_t>> indices;
        if (!m_all) {
            indices.emplace();
            // selectEntry gives a list position, while the plan wants indices, so each one is
            // looked up in the same listing.
            for (const std::string& entry : m_entries)
                indices->push_back(
                    target.listing()
                        .entries[static_cast<size_t>(selectEntry(target.listing(), entry))]
                        .index);
        }
        try {
            const history::TakeBack plan = history::planRestore(opened, indices);
            // Any status but 0 ends the command with that status, so the message below is printed
            // only after a write that succeeded.
            if (const int status = writeTakeBack(target, opened, plan))
                return status;
            std::cout << "Restored " << plan.writes.size()
                      << (plan.writes.size() == 1 ? " entry" : " entries") << " of "
                      << state.openedSet()->code << ".\n";
            return 0;
        } catch (const history::HistoryRefusal& refusal) {
            // Passed on as a CommandError with the same text, which main prints before it returns
            // 1.
            throw CommandError(refusal.what());
        }
    }

private:
    std::string m_set;
    std::vector<std::string> m_entries;
    bool m_all = false;
    bool m_keepWorkingCopy = false;
};

} // namespace

std::unique_ptr<Command> makeRestoreCommand() {
    return std::make_unique<RestoreCommand>();
}

} // namespace wendlow::cli
