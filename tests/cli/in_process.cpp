/*
 * Lets a test call command code directly: one function swaps the buffers of std::cout and
 * std::cerr around a call, the other parses an argument list with CLI11 and runs the subcommand it
 * selects.
 */
#include "in_process.h"

#include <iostream>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/command.h"

namespace wendlow::testing {

InProcessResult inProcess(const std::function<int()>& command) {
    std::ostringstream out, err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    InProcessResult result;
    try {
        result.status = command();
    } catch (const std::exception& error) {
        err << error.what();
    }
    // Both streams get their old buffers back before out and err are destroyed, or later output
    // would go through dangling pointers.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    result.out = out.str();
    result.err = err.str();
    return result;
}

int runCommandLine(const std::vector<std::string>& args, const std::filesystem::path& game) {
    CLI::App app;
    app.allow_windows_style_options(false);
    std::vector<std::unique_ptr<cli::Command>> commands = cli::allCommands();
    std::vector<std::pair<CLI::App*, cli::Command*>> defined;
    for (auto& command : commands)
        defined.emplace_back(command->define(app), command.get());
    std::vector<const char*> argv{"wendlow-cli"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    // Throws CLI::ParseError on bad arguments, which inProcess turns into status -1.
    app.parse(static_cast<int>(argv.size()), argv.data());
    for (auto& [sub, command] : defined)
        if (sub->parsed())
            return command->run({game});
    return 1;
}

} // namespace wendlow::testing
