#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace wendlow::cli {

// Options every command shares.
struct GlobalOptions {
    // The game's folder (-C); relative paths on the command line are taken from here too.
    std::filesystem::path folder = ".";
};

// A failure the user can act on: printed on stderr, exit status 1.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One sub-command. define() registers its options on the parser; run() does the work once
// the command line has been parsed and returns the exit status.
class Command {
public:
    virtual ~Command() = default;
    virtual CLI::App* define(CLI::App& parent) = 0;
    virtual int run(const GlobalOptions& options) = 0;
};

std::unique_ptr<Command> makeSetsCommand();
std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeInfoCommand();
std::unique_ptr<Command> makeMakeDemoCommand();
std::unique_ptr<Command> makeImportCommand();
std::unique_ptr<Command> makeExportCommand();
std::unique_ptr<Command> makeHistoryCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makeUndoCommand();
std::unique_ptr<Command> makeRestoreCommand();
std::unique_ptr<Command> makeForgetCommand();

// Every command, in the order the help lists them.
std::vector<std::unique_ptr<Command>> allCommands();

} // namespace wendlow::cli
