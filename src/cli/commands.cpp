/*
 * Calls each factory declared in command.h once and hands the new commands to the caller, who owns
 * them.
 */
#include "command.h"

namespace wendlow::cli {

std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(makeSetsCommand());
    commands.push_back(makeListCommand());
    commands.push_back(makeInfoCommand());
    commands.push_back(makeImportCommand());
    commands.push_back(makeExportCommand());
    commands.push_back(makeHistoryCommand());
    commands.push_back(makeStatusCommand());
    commands.push_back(makeUndoCommand());
    commands.push_back(makeRestoreCommand());
    commands.push_back(makeForgetCommand());
    // The push order decides the result, so make-demo comes last although command.h declares it
    // earlier.
    commands.push_back(makeMakeDemoCommand());
    return commands;
}

} // namespace wendlow::cli
