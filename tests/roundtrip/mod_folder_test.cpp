#include <gtest/gtest.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/manifest.h"
#include "roundtrip/mod_folder.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kMf = 3;

// What a front end gets from the layer: the plan it shows before asking, and an import that
// reports on the status line and the bar only when it is not a dry run.
TEST(ModFolderPlan, GivesMatchesInListOrderAndReportsOnlyWhatItDoes) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
    const fs::path mods = work / "mods";
    fs::create_directories(mods / "sub");
    testing::writeBytes(mods / "MF000007.MID", Bytes(70, '7'));
    testing::writeBytes(mods / "mf000003.mid", Bytes(30, '3'));
    testing::writeBytes(mods / "zz.txt", Bytes(1, 'z'));
    testing::writeBytes(mods / "readme.txt", Bytes(1, 'r'));
    testing::writeBytes(mods / "sub" / "MF000006.MUS", Bytes(1, 's'));

    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);
    ASSERT_EQ(listing.entries.size(), 15u);
    EXPECT_EQ(roundtrip::roundTripManifest(mods, "MF"), std::nullopt);

    const roundtrip::ModFolderPlan plan = roundtrip::planModFolderImport(listing, mods);
    ASSERT_EQ(plan.matches.size(), 2u);
    EXPECT_EQ(plan.matches[0].position, 0);
    EXPECT_EQ(plan.matches[0].index, 3);
    EXPECT_EQ(plan.matches[0].name, "MF000003.MID");
    EXPECT_EQ(plan.matches[0].file, "mf000003.mid");
    EXPECT_EQ(plan.matches[0].path, mods / "mf000003.mid");
    EXPECT_EQ(plan.matches[1].position, 11);
    EXPECT_EQ(plan.matches[1].file, "MF000007.MID");
    EXPECT_EQ(plan.unmatched, (std::vector<std::string>{"readme.txt", "zz.txt"}));

    const fs::path sizeTable = resolveGamePath(game.path(), findSet(kMf)->sizeTablePath);
    const Bytes before = testing::readBytes(sizeTable);
    testing::RecordingProgress dry;
    EXPECT_TRUE(roundtrip::runModFolderImport(state, plan, dry, true));
    EXPECT_TRUE(dry.calls().empty());
    EXPECT_EQ(testing::readBytes(sizeTable), before);

    testing::RecordingProgress progress;
    EXPECT_TRUE(roundtrip::runModFolderImport(state, plan, progress, false));
    EXPECT_EQ(progress.lastStatus(), kImportDoneStatus);
    EXPECT_FALSE(progress.positions().empty());
    EXPECT_TRUE(progress.messages().empty());
    EXPECT_NE(testing::readBytes(sizeTable), before);

    // Nothing to import is no import.
    EXPECT_FALSE(roundtrip::runModFolderImport(state, {mods, {}, {"readme.txt"}}, progress, false));
}

} // namespace
} // namespace wendlow
