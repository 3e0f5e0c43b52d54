/*
 * Prints the entries of one archive set in list order, as a JSON array or as tab-separated lines.
 * The command line fills the members first, then run reads the set and joins each listed entry
 * with its size table record. A damaged listing still prints the entries that were read, and the
 * exit status 1 tells scripts of it.
 */
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli_common.h"

namespace wendlow::cli {

namespace {

class ListCommand : public Command {
public:
    // CLI11 keeps references to the members bound here and writes them while it parses, so this
    // object must outlive the parse and run must come after it.
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "list", "List a set's entries in list order: position, index, offset, size, name");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_flag("--json", m_json, "Print a JSON array of entries");
        addNoWaitFlag(sub, m_noWait);
        return sub;
    }

    int run(const GlobalOptions& options) override {
        ReadSet read = readSet(options, m_set, m_noWait);
        // Read once, whole: a record read from the file for each entry costs a system call
        // each, and tens of thousands of them take seconds on Wine.
        const SizeTableImage sizeTable(read.state.sizeTable());
        const auto& entries = read.listing.entries;
        if (m_json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (size_t i = 0; i < entries.size(); ++i) {
                // Looked up by the entry's index, not by its list position i. An index without a
                // record gives null here and "-" in the text form.
                std::optional<SizeRecord> record = sizeTable.record(entries[i].index);
                list.push_back(
                    {{"position", i},
                     {"index", entries[i].index},
                     {"offset", record ? nlohmann::ordered_json(record->offset) : nullptr},
                     {"size", record ? nlohmann::ordered_json(record->size) : nullptr},
                     {"name", latin1ToUtf8(entries[i].name)},
                     {"text", utf16ToUtf8(displayText(entries[i]))}});
            }
            // dump throws on text that is not UTF-8, which is why the names are converted above.
            std::cout << list.dump(1) << '\n';
        } else {
            std::string out;
            for (size_t i = 0; i < entries.size(); ++i) {
                std::optional<SizeRecord> record = sizeTable.record(entries[i].index);
                out += std::to_string(i) + '\t' + std::to_string(entries[i].index) + '\t' +
                       (record ? std::to_string(record->offset) : "-") + '\t' +
                       (record ? std::to_string(record->size) : "-") + '\t' +
                       escapeName(entries[i].name) + '\n';
            }
            std::cout << out;
        }
        std::cout.flush();
        // The damage itself was reported on stderr while the table was read.
        return read.listing.damagedAt ? 1 : 0;
    }

private:
    std::string m_set;
    bool m_noWait = false;
    bool m_json = false;
};

} // namespace

std::unique_ptr<Command> makeListCommand() {
    return std::make_unique<ListCommand>();
}

} // namespace wendlow::cli
