#include <gtest/gtest.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/manifest.h"
#include "roundtrip/mod_folder.h"
#include "roundtrip/round_trip_error.h"
#include "roundtrip/safe_names.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kIf = 2;
constexpr int kMf = 3;

// The names export --all gives a set's entries, in list order.
std::vector<std::string> exportNames(const fs::path& game, int set) {
    ArchiveState state(game);
    SilentProgress silent;
    std::vector<roundtrip::NamedEntry> named;
    for (const ListedEntry& entry : loadSet(state, set, silent).entries)
        named.push_back({entry.name, entry.index});
    return roundtrip::safeFileNames(named);
}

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
    EXPECT_EQ(roundtrip::roundTripManifest(mods, "MF", testing::RecordingProgress()), std::nullopt);

    const roundtrip::ModFolderPlan plan =
        roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
    ASSERT_EQ(plan.matches.size(), 2u);
    EXPECT_EQ(plan.bytes, 100);
    EXPECT_EQ(plan.inSubfolders, std::vector<std::string>{"sub/MF000006.MUS"});
    EXPECT_TRUE(plan.otherKinds.empty());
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

// What the question lists besides the matches: everything below subfolders, however deep, and
// links that name no entry. A link named as an entry is still refused, and named.
TEST(ModFolderPlan, ListsSubfoldersAndLinksThatMatchNothing) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
    const fs::path mods = work / "mods";
    fs::create_directories(mods / "a" / "b");
    fs::create_directories(mods / "empty");
    testing::writeBytes(mods / "MF000007.MID", Bytes(7, '7'));
    testing::writeBytes(mods / "a" / "one.txt", Bytes(1, '1'));
    testing::writeBytes(mods / "a" / "b" / "MF000003.MID", Bytes(1, '3'));
    testing::writeBytes(work / "outside.bin", Bytes(1, 'o'));
    // Windows gives links only to some users; where none can be made, the links' part is left
    // out.
    std::error_code noLinks;
    fs::create_symlink(work / "outside.bin", mods / "notes.lnk", noLinks);
    if (!noLinks)
        fs::create_directory_symlink(work.path(), mods / "linked", noLinks);
    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);

    const roundtrip::ModFolderPlan plan =
        roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
    ASSERT_EQ(plan.matches.size(), 1u);
    EXPECT_EQ(plan.bytes, 7);
    EXPECT_EQ(plan.inSubfolders, (std::vector<std::string>{"a/b/MF000003.MID", "a/one.txt"}));
    if (!noLinks) {
        EXPECT_EQ(plan.otherKinds, (std::vector<std::string>{"linked", "notes.lnk"}));
    }
    EXPECT_TRUE(plan.unmatched.empty());
    // What a link points to is never entered or counted.
    for (const std::string& file : plan.inSubfolders)
        EXPECT_EQ(file.find("outside"), std::string::npos) << file;

    if (noLinks)
        return;
    fs::create_symlink(work / "outside.bin", mods / "mf000005.mus");
    try {
        roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
        ADD_FAILURE() << "a link named as an entry was taken";
    } catch (const roundtrip::RoundTripError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("  mf000005.mus"), std::string::npos) << text;
        EXPECT_EQ(text.find("notes.lnk"), std::string::npos) << text;
        EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
    }
}

// A pack for another set: with no file named for the loaded set's entries and most named for
// another's, the plan says which set to load. Half or fewer, or a file that matches the loaded
// set, say nothing.
TEST(ModFolderPlan, NamesTheSetThatMostFilesAreNamedFor) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kIf, kMf}});
    const std::vector<std::string> ifNames = exportNames(game.path(), kIf);
    const std::vector<std::string> mfNames = exportNames(game.path(), kMf);
    ASSERT_GE(ifNames.size(), 3u);
    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);

    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {"MostForIf", {ifNames[0], ifNames[2], "readme.txt"}, "IF"},
        {"HalfForIf", {ifNames[0], "readme.txt"}, std::nullopt},
        {"OneForTheLoadedSet", {ifNames[0], ifNames[1], mfNames[0]}, std::nullopt},
        {"NoneForAnySet", {"readme.txt"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mods = work / c.name;
        fs::create_directories(mods);
        for (const std::string& file : c.files)
            testing::writeBytes(mods / file, Bytes(2, 'x'));
        const roundtrip::ModFolderPlan plan =
            roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
        EXPECT_EQ(roundtrip::setTheFilesAreNamedFor(state, plan), c.named);
    }
}

} // namespace
} // namespace wendlow
