/*
 * Prints one tab-separated line for each archive set to stdout, with its four paths relative to
 * the game's folder. run checks the folder first and then resolves each path against it, so the
 * listing shows what resolveGamePath returns and not the spelling in the set table.
 */
#include <iostream>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "cli_common.h"

namespace wendlow::cli {

namespace {

class SetsCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        return parent.add_subcommand(
            "sets", "List the seven archive sets: position, code, list text, archive, working "
                    "copy, size table and name table, as found in the game's folder");
    }

    int run(const GlobalOptions& options) override {
        requireGameFolder(options.folder, false);
        // lexically_relative compares path text alone, so making a path relative reads nothing
        // from disk.
        auto local = [&](std::string_view gamePath) {
            return resolveGamePath(options.folder, gamePath)
                .lexically_relative(options.folder)
                .string();
        };
        for (const ArchiveSet& set : kArchiveSets) {
            std::cout << set.position << '\t' << set.code << '\t' << set.listText << '\t'
                      << local(set.archivePath) << '\t' << local(set.workingCopyPath) << '\t'
                      << local(set.sizeTablePath) << '\t' << local(set.nameTablePath) << '\n';
        }
        return 0;
    }
};

} // namespace

std::unique_ptr<Command> makeSetsCommand() {
    return std::make_unique<SetsCommand>();
}

} // namespace wendlow::cli
