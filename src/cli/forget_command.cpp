/*
 * Drops a set's recorded history and prints how many bytes that freed. The set is held as an
 * ImportTarget from before the removal until the command returns.
 */
#include <iostream>

#include "cli_common.h"
#include "history/history_files.h"

namespace wendlow::cli {

namespace {

class ForgetCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "forget", "Drop a set's history and the bytes it kept; the set stays as it is");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        return sub;
    }

    int run(const GlobalOptions& options) override {
        const int set = parseSet(m_set);
        requireGameFolder(options.folder, true);
        // Held as an import holds it: no other process reads or writes the history meanwhile.
        ImportTarget target(options, set, {});
        // The files are used directly, not through openSetHistory, whose refusal of a damaged log
        // sends the user to this command. The set can be dereferenced because ImportTarget's
        // constructor has loaded it.
        history::HistoryFiles files(target.state(), *target.state().openedSet());
        const int64_t freed = files.forget();
        std::cout << "Forgot the history of " << target.state().openedSet()->code << ": " << freed
                  << " bytes freed.\n";
        return 0;
    }

private:
    std::string m_set;
};

} // namespace

std::unique_ptr<Command> makeForgetCommand() {
    return std::make_unique<ForgetCommand>();
}

} // namespace wendlow::cli
