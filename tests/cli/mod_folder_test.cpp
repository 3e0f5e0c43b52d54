#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "cli/round_trip.h"
#include "cli_runner.h"
#include "in_process.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::contains;
using testing::kMf;
using testing::runCli;

// A demo installation with the MF set, whose entries export --all names MF0000KK.MID or .MUS,
// and a mod folder beside it.
class ModFolder : public ::testing::Test, protected testing::DemoGame {
public:
    testing::CliResult cli(std::vector<std::string> args, const fs::path& game) {
        return runCli(args, game);
    }
    testing::CliResult cli(std::vector<std::string> args) { return cli(args, gameFolder()); }
    fs::path mods() const { return m_work.path() / "mods"; }
    void put(std::string_view file, const Bytes& bytes) const {
        fs::create_directories(mods());
        testing::writeBytes(mods() / file, bytes);
    }
    // Gives an entry another name of the same length, in the name table itself.
    void rename(std::string_view from, std::string_view to) const {
        ASSERT_EQ(from.size(), to.size());
        const fs::path path = game(findSet(kMf)->nameTablePath);
        Bytes table = testing::readBytes(path);
        const auto at = std::search(table.begin(), table.end(), from.begin(), from.end());
        ASSERT_NE(at, table.end()) << from;
        std::copy(to.begin(), to.end(), at);
        testing::writeBytes(path, table);
    }

    testing::TempDir m_work;
};

using testing::kModFiles;
using testing::modBytes;

// What --matching prints: the dry run names every match (one in other letter case), the bytes it
// would write, and what it leaves alone, a file in a folder named as an entry among them; the
// import lists its matches in list order and warns of what it leaves on stderr only.
TEST_F(ModFolder, MatchingSaysWhatItReplacesAndLeavesAlone) {
    for (const auto& [position, file] : kModFiles)
        put(file, modBytes(position));
    put("readme.txt", Bytes(9, 'r'));
    // An entry's name on a folder, and a file inside it: neither is entered.
    fs::create_directories(mods() / "MF000009.MUS");
    put("MF000009.MUS/MF000004.MID", Bytes(3, 'x'));

    size_t bytes = 0;
    for (const auto& [position, file] : kModFiles)
        bytes += modBytes(position).size();
    auto dry = cli({"import", "MF", "--matching", mods().string(), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "Would replace 12 entries")) << dry.out;
    EXPECT_TRUE(contains(dry.out, "@8\t#11\tMF000011.MID\t<- mf000011.Mid")) << dry.out;
    EXPECT_TRUE(
        contains(dry.out, "Would write " + std::to_string(bytes) + " bytes of new entries."))
        << dry.out;
    EXPECT_TRUE(contains(dry.out, "readme.txt")) << dry.out;
    EXPECT_TRUE(contains(dry.err, "readme.txt")) << dry.err;
    // The file in the subfolder is named, as not looked at, and never taken for an entry.
    EXPECT_TRUE(contains(dry.out, "Would leave alone 1 not looked at (in a subfolder):\n"
                                  "  MF000009.MUS/MF000004.MID\n"))
        << dry.out;
    EXPECT_FALSE(contains(dry.out, "<- MF000004")) << dry.out;

    auto matched = cli({"import", "mf", "--matching", mods().string()});
    ASSERT_EQ(matched.status, 0) << matched.err;
    EXPECT_TRUE(contains(matched.out, "Replacing 12 entries")) << matched.out;
    EXPECT_FALSE(contains(matched.out, "readme.txt")) << matched.out;
    EXPECT_TRUE(contains(matched.err, "readme.txt")) << matched.err;
    // Printed in list order, whatever order the folder gives.
    EXPECT_LT(matched.out.find("@0\t"), matched.out.find("@1\t"));
    EXPECT_LT(matched.out.find("@12\t"), matched.out.find("@14\t"));
}

// A name that two entries share is refused, with or without --dry-run, with the names export
// --all gives them; under those names the file goes in.
TEST_F(ModFolder, ASharedNameIsRefusedWithTheNamesToUse) {
    rename("MF000006.MUS", "SHARED00.MUS");
    rename("MF000010.MUS", "shared00.mus");
    put("Shared00.Mus", Bytes(5, 's'));
    put("MF000003.MID", Bytes(7, 'm'));
    for (const bool dryRun : {true, false}) {
        std::vector<std::string> args = {"import", "MF", "--matching", mods().string()};
        if (dryRun)
            args.push_back("--dry-run");
        auto refused = cli(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(contains(refused.err, "Shared00.Mus is shared by 2 entries")) << refused.err;
        EXPECT_TRUE(contains(refused.err, "SHARED00~6.MUS or shared00~10.mus")) << refused.err;
        EXPECT_TRUE(contains(refused.err, "Nothing was changed.")) << refused.err;
    }

    fs::remove(mods() / "Shared00.Mus");
    put("shared00~10.MUS", Bytes(5, 's'));
    auto imported = cli({"import", "MF", "--matching", mods().string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(contains(imported.out, "@4\t#10\tshared00.mus\t<- shared00~10.MUS"))
        << imported.out;
}

// A manifest of this set makes the folder a round trip, for --all; one of another set is only a
// file that the mod folder import passes over; one that cannot be read is refused.
TEST_F(ModFolder, AManifestOfTheSetPointsToAll) {
    const fs::path exported = m_work.path() / "exported";
    ASSERT_EQ(cli({"export", "MF", "--all", exported.string()}).status, 0);
    put("MF000005.MUS", Bytes(11, 'g'));
    fs::copy_file(exported / "wendlow-manifest.json", mods() / "wendlow-manifest.json");
    auto roundTrip = cli({"import", "MF", "--matching", mods().string()});
    EXPECT_EQ(roundTrip.status, 1);
    EXPECT_TRUE(contains(roundTrip.err, "holds a manifest of MF")) << roundTrip.err;
    EXPECT_TRUE(contains(roundTrip.err, "Import it with --all")) << roundTrip.err;

    // One that is not JSON, and one of another version: each says why it is not ours, the
    // second with the command that writes a manifest of this version.
    const std::pair<std::string_view, std::string_view> damages[] = {
        {"{{{", "wendlow-manifest.json\" is not a readable manifest: parse error at line 1"},
        {R"({"format": "wendlow-export", "version": 2})",
         "wendlow-manifest.json\" is not a manifest that export --all of this version wrote. A "
         "folder with a manifest is a round trip; remove the manifest"},
    };
    for (const auto& [damage, says] : damages) {
        SCOPED_TRACE(damage);
        testing::writeBytes(mods() / "wendlow-manifest.json", Bytes(damage.begin(), damage.end()));
        auto damaged = cli({"import", "MF", "--matching", mods().string()});
        EXPECT_EQ(damaged.status, 1);
        EXPECT_TRUE(contains(damaged.err, says)) << damaged.err;
        EXPECT_TRUE(contains(damaged.err, "remove the manifest")) << damaged.err;
        EXPECT_TRUE(contains(damaged.err, "Nothing was changed.")) << damaged.err;
    }

    auto other = nlohmann::json::parse(testing::readBytes(exported / "wendlow-manifest.json"));
    other["set"] = "TEX";
    const std::string text = other.dump();
    testing::writeBytes(mods() / "wendlow-manifest.json", Bytes(text.begin(), text.end()));
    testing::writeBytes(mods() / "wendlow-manifest.json.new", Bytes(text.begin(), text.end()));
    auto modded = cli({"import", "MF", "--matching", mods().string(), "--dry-run"});
    EXPECT_EQ(modded.status, 0) << modded.err;
    EXPECT_TRUE(contains(modded.out, "Would replace 1 entry:")) << modded.out;
    EXPECT_FALSE(contains(modded.out + modded.err, "wendlow-manifest")) << modded.out << modded.err;
}

// A pack file replaced after the folder was looked at is not imported: the command exits 1 and
// names it.
TEST_F(ModFolder, AFileChangedAfterThePlanIsNamed) {
    put("MF000005.MUS", Bytes(2000, 'g'));
    put("MF000003.MID", Bytes(70, 'm'));
    const fs::path file = mods() / "MF000005.MUS";
    testing::BeforeOperation change(
        FileOp::Open, [&](const fs::path& path) { return path == file; },
        [&] {
            testing::writeBytes(m_work.path() / "other.bin", Bytes(50, 'o'));
            fs::rename(m_work.path() / "other.bin", file);
            return 0;
        });
    setFileFaultInjector(&change);
    const auto [status, out, err] = testing::inProcess(
        [&] { return cli::importMatching({gameFolder()}, "MF", mods(), false, false); });
    setFileFaultInjector(nullptr);
    EXPECT_EQ(status, 1) << err;
    EXPECT_TRUE(contains(err, "MF000005.MUS")) << err;
    EXPECT_TRUE(contains(err, "was changed while the import was prepared")) << err;
}

// A file named to print a line of its own and clear the screen: the lists of files that match
// nothing, and of what is not a regular file, showed such names as they are. Now every control
// byte is shown as \xNN.
TEST_F(ModFolder, ControlBytesInNamesAreShownEscaped) {
    put("MF000005.MUS", Bytes(11, 'g'));
    put("evil\nDry run: nothing was changed.\x1b[2J", Bytes(3, 'e'));
    auto dry = cli({"import", "MF", "--matching", mods().string(), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    for (const std::string& text : {dry.out, dry.err}) {
        EXPECT_TRUE(contains(text, "evil\\x0aDry run: nothing was changed.\\x1b[2J")) << text;
        EXPECT_FALSE(contains(text, "\x1b")) << text;
    }
    ASSERT_EQ(mkfifo((mods() / "pi\x07pe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((mods() / "MF000007.MI\x07").c_str(), 0600), 0);
    auto leftAlone = cli({"import", "MF", "--matching", mods().string(), "--dry-run"});
    EXPECT_EQ(leftAlone.status, 0) << leftAlone.err;
    EXPECT_TRUE(contains(leftAlone.out, "  pi\\x07pe\n")) << leftAlone.out;
    ASSERT_EQ(mkfifo((mods() / "MF000007.MID").c_str(), 0600), 0);
    auto refused = cli({"import", "MF", "--matching", mods().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "  MF000007.MID\n")) << refused.err;
    EXPECT_FALSE(contains(refused.err, "pi\\x07pe")) << refused.err;
}

// A pack's links, FIFOs and devices that match no entry, and the files below its subfolders,
// are left alone and listed by the dry run; the import goes in without them.
TEST_F(ModFolder, WhatMatchesNoEntryIsLeftAloneAndListed) {
    put("MF000005.MUS", Bytes(11, 'g'));
    testing::writeBytes(m_work.path() / "elsewhere.bin", Bytes(8, 'e'));
    fs::create_symlink(m_work.path() / "elsewhere.bin", mods() / "notes.lnk");
    fs::create_directory_symlink(m_work.path(), mods() / "other");
    ASSERT_EQ(mkfifo((mods() / "pipe").c_str(), 0600), 0);
    fs::create_directories(mods() / "sub");
    put("sub/MF000007.MID", Bytes(3, 's'));

    auto dry = cli({"import", "MF", "--matching", mods().string(), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "Would leave alone 3 links or special files that match no "
                                  "entry (not regular files):\n  notes.lnk\n  other\n  pipe\n"))
        << dry.out;
    EXPECT_TRUE(contains(dry.out, "(in a subfolder):\n  sub/MF000007.MID\n")) << dry.out;
    EXPECT_TRUE(contains(dry.out, "Would write 11 bytes of new entries.")) << dry.out;

    auto imported = cli({"import", "MF", "--matching", mods().string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(contains(imported.out, "Replacing 1 entry:")) << imported.out;
    EXPECT_TRUE(contains(imported.err, "  pipe\n")) << imported.err;
}

// Files that export --all wrote for another set: no name matches the set named, and the
// refusal says which set they are for.
TEST_F(ModFolder, APackForAnotherSetNamesThatSet) {
    const testing::DemoGame both({.scale = 1.0, .sets = {2, kMf}});
    const fs::path ifFiles = m_work.path() / "if";
    ASSERT_EQ(cli({"export", "IF", "--all", ifFiles.string()}, both.gameFolder()).status, 0);
    fs::remove(ifFiles / "wendlow-manifest.json");
    testing::writeBytes(ifFiles / "readme.txt", Bytes(2, 'r'));

    auto refused = cli({"import", "MF", "--matching", ifFiles.string()}, both.gameFolder());
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(
        contains(refused.err, "These files are named as IF's entries: import them into IF."))
        << refused.err;
    EXPECT_TRUE(contains(refused.err, "Nothing was changed.")) << refused.err;
}

// Each refusal exits 1 and says why.
struct Refusal {
    const char* name;
    // Puts the offending thing into the mod folder, beside a file that would match.
    void (*plant)(const fs::path& mods, const fs::path& work);
    const char* says;
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}
const Refusal kRefusals[] = {
    {"LinkNamedAsAnEntry",
     [](const fs::path& mods, const fs::path& work) {
         testing::writeBytes(work / "elsewhere.bin", Bytes(8, 'e'));
         fs::create_symlink(work / "elsewhere.bin", mods / "MF000014.MUS");
     },
     "Links, FIFOs and devices are not imported"},
    {"FifoNamedAsAnEntry",
     [](const fs::path& mods, const fs::path&) {
         ASSERT_EQ(mkfifo((mods / "mf000007.mid").c_str(), 0600), 0);
     },
     "  mf000007.mid\n"},
    {"TwoFilesDifferingInCase",
     [](const fs::path& mods, const fs::path&) {
         testing::writeBytes(mods / "mf000005.mus", Bytes(2, 'l'));
     },
     "MF000005.MUS: MF000005.MUS mf000005.mus"},
    {"NoMatchingFile",
     [](const fs::path& mods, const fs::path&) {
         fs::remove(mods / "MF000005.MUS");
         testing::writeBytes(mods / "MF000005.MUS.bak", Bytes(2, 'b'));
     },
     "No file in"},
    {"NoFolder", [](const fs::path& mods, const fs::path&) { fs::remove_all(mods); },
     "is not a folder that can be read"},
};

class ModFolderRefusals : public ModFolder, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ModFolderRefusals, SayWhy) {
    put("MF000005.MUS", Bytes(11, 'g'));
    GetParam().plant(mods(), m_work.path());
    auto refused = cli({"import", "MF", "--matching", mods().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, GetParam().says)) << refused.err;
    EXPECT_TRUE(contains(refused.err, "Nothing was changed.")) << refused.err;
}

INSTANTIATE_TEST_SUITE_P(Checks, ModFolderRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
