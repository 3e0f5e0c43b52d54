/*
 * Lists a set's entries that differ from the game's own bytes and tells whether the set still
 * agrees with its recorded history. run reads the set, opens its history and derives the entry
 * list from both. The list goes to stdout as JSON or as text, while warnings go to stderr, so JSON
 * that is piped onward stays parseable. The exit code gives the verdict in both forms.
 */
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli_common.h"
#include "history_support.h"

namespace wendlow::cli {

namespace {

class StatusCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "status", "List a set's entries that differ from the game's own bytes, and check "
                      "them against the set's history");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_flag("--json", m_json, "Print JSON instead of text");
        addNoWaitFlag(sub, m_noWait);
        return sub;
    }

    int run(const GlobalOptions& options) override {
        ReadSet read = readSet(options, m_set, m_noWait);
        const history::SetHistory opened = openSetHistory(read.state, false);
        const std::vector<history::EntryStatus> entries = history::entryStatus(read.state, opened);
        size_t outside = 0;
        // A true flag adds 1, so three entries of which one was changed outside give 1.
        for (const history::EntryStatus& entry : entries)
            outside += entry.outside;
        // Both conditions must hold. An entry that differs through a recorded change is listed but
        // does not spoil the agreement.
        const bool agrees = opened.matches && outside == 0;
        if (m_json) {
            nlohmann::json list = nlohmann::json::array();
            // Names are converted because dump throws on a string that is not valid UTF-8, which a
            // Latin-1 byte above 0x7F usually is not.
            for (const history::EntryStatus& entry : entries)
                list.push_back({{"position", entry.position},
                                {"index", entry.index},
                                {"name", latin1ToUtf8(entry.name)},
                                {"change", entry.change},
                                {"source", entry.source},
                                {"changedOutside", entry.outside}});
            std::cout << nlohmann::json{{"set", std::string(read.state.openedSet()->code)},
                                        {"matches", opened.matches},
                                        {"agrees", agrees},
                                        {"entries", std::move(list)}}
                             .dump(2)
                      << "\n";
        } else {
            const std::string_view set = read.state.openedSet()->listText;
            if (entries.empty())
                std::cout << "Every entry of " << set
                          << " holds the game's own bytes, as far as its history knows.\n";
            else
                std::cout << entries.size()
                          << (entries.size() == 1 ? " entry differs" : " entries differ")
                          << " from the game's own bytes:\n";
            // '@' marks the position and '#' the index, as in the warning on stderr below.
            for (const history::EntryStatus& entry : entries)
                std::cout << "  @" << entry.position << "\t#" << entry.index << '\t'
                          << escapeName(entry.name) << "\tchange " << entry.change << " from "
                          << entry.source << (entry.outside ? "\t(changed outside Wendlow)" : "")
                          << '\n';
        }
        // This and the next warning are independent: both can appear in one run, and both appear
        // with --json too.
        if (!opened.matches)
            std::cerr << "wendlow-cli: " << history::mismatchSentence(read.state) << "\n";
        if (outside) {
            std::cerr << "wendlow-cli: "
                      << (outside == 1 ? "This entry no longer holds"
                                       : "These entries no longer hold")
                      << " the bytes the set's history says; something other than Wendlow "
                         "changed them:\n";
            for (const history::EntryStatus& entry : entries)
                if (entry.outside)
                    std::cerr << "  @" << entry.position << " #" << entry.index << " \""
                              << escapeName(entry.name) << "\"\n";
        }
        // Scripts can rely on 1 for a disagreement even when the listing itself succeeded.
        return agrees ? 0 : 1;
    }

private:
    std::string m_set;
    bool m_json = false;
    bool m_noWait = false;
};

} // namespace

std::unique_ptr<Command> makeStatusCommand() {
    return std::make_unique<StatusCommand>();
}

} // namespace wendlow::cli
