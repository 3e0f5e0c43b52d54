/*
 * Runs the command line program. Each command first defines its subcommand on the CLI11 app, which
 * binds options to the command's members; parsing fills those members, and the command whose
 * subcommand was parsed is then run with the global options. A usage error prints the help and
 * returns 2, an exception from a command returns 1, and otherwise the command's own status is
 * returned.
 */
#include <iostream>

#include "archive/file_access.h"
#include "command.h"
#include "console.h"
#include "version.h"

int main(int argc, char** argv) {
    using namespace wendlow::cli;
    prepareConsole();
    // A file-size limit then fails a write, which the import rolls back, instead of killing
    // the process half-way.
    wendlow::ignoreFileSizeLimitSignal();
    CLI::App app{"Wendlow: lists and replaces the entries of the game's archive sets.",
                 "wendlow-cli"};
    // A path such as /home/player/x.bin is a path on both systems, never an option.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(wendlow::kVersionLine));
    app.footer("Every command that names a set first finishes an import into that set that was "
               "cut short (by a crash, a power cut or a drive pulled out): it restores the set's "
               "archive and size table from the import's journal and working copy, and says so "
               "on stderr. That is the only time list, info and export write to the disk.");
    GlobalOptions options;
    std::string folder = ".";
    app.add_option("-C", folder, "Run as if started in DIR (the game's folder)")
        ->option_text("DIR");

    // The options are bound to members of these objects, so they must live until run returns. The
    // pairs in defined hold plain pointers: the app owns the subcommands, and this vector owns the
    // commands.
    std::vector<std::unique_ptr<Command>> commands = allCommands();
    std::vector<std::pair<CLI::App*, Command*>> defined;
    for (auto& command : commands)
        defined.emplace_back(command->define(app), command.get());

    // CLI11 reports help and version requests as exceptions derived from ParseError, so they have
    // to be caught before it, or they would be treated as usage errors.
    try {
        const std::vector<std::string> arguments = commandLineArguments(argc, argv);
        // These pointers lead into the strings of arguments, which must stay alive and unchanged
        // until parse returns.
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments)
            pointers.push_back(argument.c_str());
        app.parse(static_cast<int>(pointers.size()), pointers.data());
        options.folder = wendlow::utf8Path(folder);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "wendlow-cli: " << e.what() << "\n\n";
        CLI::App* culprit = &app;
        // Picks the help to show: that of the subcommand that was reached, or the app's own if
        // none was.
        for (auto& [sub, command] : defined)
            if (sub->parsed())
                culprit = sub;
        std::cerr << culprit->help();
        return 2;
    }

    for (auto& [sub, command] : defined) {
        if (!sub->parsed())
            continue;
        try {
            return command->run(options);
        } catch (const CommandError& e) {
            std::cerr << "wendlow-cli: " << e.what() << "\n";
        } catch (const wendlow::FileError& e) {
            std::cerr << "wendlow-cli: " << e.what() << "\n";
        } catch (const std::exception& e) {
            std::cerr << "wendlow-cli: " << e.what() << "\n";
        }
        return 1;
    }
    // Not reached in normal use, as require_subcommand(1) makes a parse without a subcommand
    // throw.
    return 2;
}
