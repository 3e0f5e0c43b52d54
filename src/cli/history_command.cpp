/*
 * Prints the changes recorded for a set, as text or as one JSON object. run() reads the set under
 * its shared lock, opens the history without writing, and walks the changes backwards so that the
 * newest comes first. Both forms draw on the same model for whether a change is in effect or which
 * later one took it back. Warnings go to stderr, so stdout holds only the listing.
 */
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli_common.h"
#include "history_support.h"

namespace wendlow::cli {

namespace {

// How many entries of a change the listing names before it counts the rest.
constexpr size_t kNamedEntries = 3;

// Used for an entry's content both before and after a change, so the two objects have the same
// keys.
nlohmann::json contentJson(const history::Content& content) {
    return {{"size", content.size}, {"hash", content.hash.text()}};
}

class HistoryCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub =
            parent.add_subcommand("history", "List the changes recorded for a set, newest first");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_flag("--json", m_json, "Print JSON instead of text");
        addNoWaitFlag(sub, m_noWait);
        return sub;
    }

    int run(const GlobalOptions& options) override {
        ReadSet read = readSet(options, m_set, m_noWait);
        // false opens the history for reading only, as this command holds just a shared lock.
        const history::SetHistory opened = openSetHistory(read.state, false);
        const history::HistoryModel& model = opened.model;
        const int64_t bytes = opened.files.diskBytes();
        // Said in both forms; the JSON also carries it as "matches", for scripts that do not read
        // stderr.
        if (!opened.matches)
            std::cerr << "wendlow-cli: " << history::mismatchSentence(read.state) << "\n";
        const auto& changes = model.changes();
        if (m_json) {
            nlohmann::json list = nlohmann::json::array();
            for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
                nlohmann::json entries = nlohmann::json::array();
                // nlohmann's dump() throws on text that is not valid UTF-8, so the name's raw
                // bytes are converted first. The "kept" path is looked up by the hash of the
                // content before the change, since those are the bytes the change replaced.
                for (const history::EntryChange& entry : it->entries)
                    entries.push_back(
                        {{"position", entry.position},
                         {"index", entry.index},
                         {"name", latin1ToUtf8(entry.name)},
                         {"before", contentJson(entry.before)},
                         {"after", contentJson(entry.after)},
                         {"kept",
                          {{"file", pathText(opened.files.keptPath(entry.before.hash, entry.kept))},
                           {"offset", entry.kept.offset}}}});
                nlohmann::json change = {{"number", it->number},
                                         {"time", it->time},
                                         {"kind", history::kindName(it->kind)},
                                         {"source", it->source},
                                         {"entries", std::move(entries)},
                                         {"inEffect", model.inEffect(it->number)}};
                // 0 stands for no change here and in takenBackBy below. The key is then left out
                // instead of written as 0, so a reader has to test whether it is present.
                if (it->takesBack)
                    change["takesBack"] = it->takesBack;
                if (const int64_t by = model.takenBackBy(it->number))
                    change["takenBackBy"] = by;
                list.push_back(std::move(change));
            }
            std::cout << nlohmann::json{{"set", std::string(read.state.openedSet()->code)},
                                        {"folder", opened.files.folder().string()},
                                        {"matches", opened.matches},
                                        {"changes", std::move(list)},
                                        {"bytes", bytes}}
                             .dump(2)
                      << "\n";
            return 0;
        }
        // There is no return here: the loop below finds nothing to print, and the closing line
        // about the disk space still follows.
        if (changes.empty())
            std::cout << "No change to " << read.state.openedSet()->listText << " is recorded.\n";
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
            std::cout << it->number << "  " << timeText(it->time) << "  "
                      << history::kindName(it->kind);
            if (it->takesBack)
                std::cout << " of change " << it->takesBack;
            std::cout << "  " << it->source << "\n    " << it->entries.size()
                      << (it->entries.size() == 1 ? " entry" : " entries");
            // The first name follows a colon, later ones a comma. Five entries a to e print as "5
            // entries: a, b, c, ..." and two as "2 entries: a, b". escapeName keeps a control byte
            // in a name from breaking the line.
            for (size_t i = 0; i < it->entries.size() && i < kNamedEntries; ++i)
                std::cout << (i ? ", " : ": ") << escapeName(it->entries[i].name);
            if (it->entries.size() > kNamedEntries)
                std::cout << ", ...";
            // Being in effect is tested first. A change that is neither in effect nor taken back
            // by a recorded change gets the last wording.
            if (model.inEffect(it->number))
                std::cout << "; in effect\n";
            else if (const int64_t by = model.takenBackBy(it->number))
                std::cout << "; taken back by change " << by << "\n";
            else
                std::cout << "; not in effect\n";
        }
        std::cout << "The history takes " << bytes << " bytes in \""
                  << opened.files.folder().string() << "\".\n";
        return 0;
    }

private:
    std::string m_set;
    bool m_json = false;
    bool m_noWait = false;
};

} // namespace

std::unique_ptr<Command> makeHistoryCommand() {
    return std::make_unique<HistoryCommand>();
}

} // namespace wendlow::cli
