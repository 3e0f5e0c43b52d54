/*
 * Prints the details of one entry. run reads the set, turns ENTRY into a list position with
 * selectEntry, and uses that position both to read the details and to find the entry's index in
 * the listing. The same five values then go to stdout, as a JSON object or as tab-separated lines.
 */
#include <iostream>

#include <nlohmann/json.hpp>

#include "archive/entry_details.h"
#include "cli_common.h"

namespace wendlow::cli {

namespace {

class InfoCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "info", "Show an entry's original size, file offset and the max file size");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_option("ENTRY", m_entry, "@POSITION, #INDEX or the entry's name")->required();
        sub->add_flag("--json", m_json, "Print a JSON object");
        addNoWaitFlag(sub, m_noWait);
        return sub;
    }

    int run(const GlobalOptions& options) override {
        ReadSet read = readSet(options, m_set, m_noWait);
        int position = selectEntry(read.listing, m_entry);
        std::optional<EntryDetails> details = readEntryDetails(read.state, position);
        // Position and index are different numbers: the position is the place in the listing, and
        // the index is the number stored in the entry found there.
        int32_t index = read.listing.entries[static_cast<size_t>(position)].index;
        if (m_json) {
            // ordered_json keeps the keys in the order written here, which matches the plain
            // output; the default json type would sort them by name.
            nlohmann::ordered_json object = {{"position", position},
                                             {"index", index},
                                             {"original_size", details->originalSize},
                                             {"file_offset", details->fileOffset},
                                             {"max_file_size", details->maxFileSize}};
            std::cout << object.dump(1) << '\n';
        } else {
            // One name and one value per line with a tab between them, under the same names as the
            // JSON keys.
            std::cout << "position\t" << position << "\nindex\t" << index << "\noriginal_size\t"
                      << details->originalSize << "\nfile_offset\t" << details->fileOffset
                      << "\nmax_file_size\t" << details->maxFileSize << '\n';
        }
        return 0;
    }

private:
    std::string m_set;
    bool m_noWait = false;
    std::string m_entry;
    bool m_json = false;
};

} // namespace

std::unique_ptr<Command> makeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

} // namespace wendlow::cli
