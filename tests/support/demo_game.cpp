/*
 * Puts a demo installation on disk for tests and reads it back as a map from relative path to
 * bytes, with the program's own files left out.
 */
#include "demo_game.h"

#include "archive/archive_sets.h"
#include "archive/set_lock.h"

namespace wendlow::testing {

void writeDemoGame(const std::filesystem::path& folder, const demo::DemoOptions& options) {
    demo::writeDemoInstallation(folder, options);
    // The probe is set 0's name table; one that already exists keeps its content, and sixteen zero
    // bytes go in only where it is missing.
    const std::filesystem::path probe = resolveGamePath(folder, findSet(0)->nameTablePath);
    if (!std::filesystem::exists(probe))
        writeBytes(probe, Bytes(16));
}

std::map<std::string, Bytes> gameFiles(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files = snapshotFolder(folder);
    // A set's history is Wendlow's own too: the tests of the history look at it themselves.
    std::erase_if(files, [](const auto& item) {
        return item.first.ends_with(kLockSuffix) ||
               item.first.find("/wendlow-history-") != std::string::npos;
    });
    return files;
}

std::filesystem::path DemoGame::game(std::string_view gamePath) const {
    return resolveGamePath(gameFolder(), gamePath);
}

} // namespace wendlow::testing
