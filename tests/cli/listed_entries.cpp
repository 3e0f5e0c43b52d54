/*
 * Cuts the MF archive into its entries' bytes, using the offsets and sizes that the list command
 * prints, one element per printed line in the same order.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "cli_runner.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow::testing {

std::vector<Bytes> listedEntryBytes(const std::filesystem::path& game) {
    const CliResult list = runCli({"list", "MF"}, game);
    EXPECT_EQ(list.status, 0) << list.err;
    const Bytes archive = readBytes(resolveGamePath(game, findSet(kMf)->archivePath));
    std::vector<Bytes> out;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int64_t position = 0, index = 0, offset = 0, size = 0;
        fields >> position >> index >> offset >> size;
        // With offset 100 and size 50, the archive must hold at least 150 bytes.
        if (offset < 0 || size < 0 || static_cast<size_t>(offset + size) > archive.size()) {
            ADD_FAILURE() << "entry @" << position << " lies outside the archive";
            // The empty element keeps later entries at the index of their line.
            out.emplace_back();
            continue;
        }
        out.emplace_back(archive.begin() + offset, archive.begin() + offset + size);
    }
    return out;
}

} // namespace wendlow::testing
