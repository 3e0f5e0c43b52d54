#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "cli_runner.h"
#include "in_process.h"
#include "support/crash_support.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::kMf;
using testing::runCli;

// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only to make the registration run during static initialization, before the tests start.
[[maybe_unused]] const auto* const kMemoryFolders =
    ::testing::AddGlobalTestEnvironment(new testing::MemoryFolders);

// A failed command does not stop here, as EXPECT lets the function go on to its return value. If
// such a command printed no JSON, the parse throws and the test fails on that.
nlohmann::json recorded(const fs::path& game) {
    const testing::CliResult history = runCli({"history", "MF", "--json"}, game);
    EXPECT_EQ(history.status, 0) << history.err;
    return nlohmann::json::parse(history.out);
}

size_t recordedChanges(const fs::path& game) {
    return recorded(game).at("changes").size();
}

// Once a command that writes the history has opened it, the kept contents are where the records
// say, whole, and nothing else is kept: no temporary, no pack of a change the log dropped.
void expectKeptAsRecorded(const fs::path& game) {
    // The undo is meant to be refused. The cases here record at most four changes, so number 99
    // cannot exist and the set stays as it is.
    const testing::CliResult settle = runCli({"undo", "MF", "99"}, game);
    EXPECT_TRUE(testing::contains(settle.err, "has no change 99")) << settle.err;
    std::set<fs::path> named;
    const nlohmann::json history = recorded(game);
    for (const nlohmann::json& change : history.at("changes"))
        for (const nlohmann::json& entry : change.at("entries")) {
            const fs::path file = entry.at("kept").at("file").get<std::string>();
            // The end of the content within its file: 40 bytes kept at offset 900 need a file of
            // at least 940 bytes. Longer files pass, since several entries may share one.
            const auto end = entry.at("kept").at("offset").get<uintmax_t>() +
                             entry.at("before").at("size").get<uintmax_t>();
            EXPECT_TRUE(fs::exists(file) && fs::file_size(file) >= end)
                << file << " does not hold the bytes up to " << end;
            named.insert(file);
        }
    const fs::path folder = history.at("folder").get<std::string>();
    for (const char* kept : {"packs", "bytes"}) {
        if (!fs::exists(folder / kept))
            continue;
        for (const auto& item : fs::directory_iterator(folder / kept)) {
            EXPECT_TRUE(named.count(item.path())) << item.path() << " is kept for nothing";
        }
    }
}

struct CrashCase {
    const char* name;
    // Run before the command the crash cuts short; "$A", "$B", "$S" stand for the mods.
    std::vector<std::vector<std::string>> setUp;
    std::vector<std::string> command;
    // Power cut: the writes not yet flushed when the crash comes are lost.
    bool lostWrites;
    // MF alone, larger than the journal holds itself, so that a whole-set change is written
    // beside the old archive.
    bool large = false;
};

// Both mods replace MF000001.MID, so the second import displaces bytes that the first one wrote.
const std::vector<std::vector<std::string>> kTwoMods = {{"import", "MF", "--matching", "$A"},
                                                        {"import", "MF", "--matching", "$B"}};

class HistoryCrash : public ::testing::TestWithParam<CrashCase> {};

// The command dies at each of its file operations in turn, the history's included. After the
// next command has recovered the set, status finds the set and its history in agreement, the
// set holds either everything before the command or everything after it, and the history
// records the change exactly when the set holds it.
TEST_P(HistoryCrash, TheSetAndItsHistoryAgreeAfterACrashAtAnyMoment) {
    const CrashCase& c = GetParam();
    testing::TempDir root, store, mods;
    const fs::path saved = store.path() / "saved";
    if (c.large)
        testing::writeDemoGame(saved, {.scale = 120, .sets = {kMf}});
    else
        testing::writeDemoGame(saved);
    auto mod = [&](char which) { return mods.path() / std::string(1, which); };
    for (char which : {'A', 'B'})
        fs::create_directories(mod(which));
    for (const auto& [which, file, size] :
         std::vector<std::tuple<char, const char*, size_t>>{{'A', "MF000003.MID", 900},
                                                            {'A', "MF000006.MUS", 40},
                                                            {'A', "MF000001.MID", 5000},
                                                            {'B', "MF000001.MID", 700},
                                                            {'B', "MF000000.MUS", 3000}})
        testing::writeBytes(mod(which) / file, testing::patternBytes(size, uint8_t(which + size)));
    testing::writeBytes(mods.path() / "s.bin", testing::patternBytes(1234, 9));
    // T: the same entry saved again at the same size.
    testing::writeBytes(mods.path() / "t.bin", testing::patternBytes(1234, 77));
    // W: a mod of every entry, each a byte longer, as a whole-set pack is.
    ASSERT_EQ(runCli({"export", "MF", "--all", mod('W').string()}, saved).status, 0);
    fs::remove(mod('W') / "wendlow-manifest.json");
    for (const auto& item : fs::directory_iterator(mod('W'))) {
        Bytes bytes = testing::readBytes(item.path());
        bytes.push_back(uint8_t(bytes.size()));
        testing::writeBytes(item.path(), bytes);
    }
    auto expand = [&](std::vector<std::string> args) {
        for (std::string& arg : args)
            if (arg == "$S" || arg == "$T")
                arg = (mods.path() / (arg == "$S" ? "s.bin" : "t.bin")).string();
            else if (arg.size() == 2 && arg[0] == '$')
                arg = mod(arg[1]).string();
        return args;
    };
    for (const auto& args : c.setUp)
        ASSERT_EQ(runCli(expand(args), saved).status, 0);
    const std::vector<Bytes> before = testing::listedEntryBytes(saved);
    const size_t changesBefore = recordedChanges(saved);
    const fs::path game = root.path() / "game";
    fs::copy(saved, game, fs::copy_options::recursive);
    ASSERT_EQ(runCli(expand(c.command), game).status, 0);
    const std::vector<Bytes> after = testing::listedEntryBytes(game);
    ASSERT_NE(before, after);

    int crashes = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("crash before file operation " + std::to_string(n));
        fs::remove_all(game);
        fs::copy(saved, game, fs::copy_options::recursive);
        const int status = testing::runCrashingAt(n, c.lostWrites, root.path(), store.path(), [&] {
            if (testing::runCommandLine(expand(c.command), game) != 0)
                _exit(1);
        });
        ASSERT_TRUE(status == testing::kCrashed || status == 0) << status;
        crashes += status == testing::kCrashed;
        const testing::CliResult agreed = runCli({"status", "MF"}, game);
        EXPECT_EQ(agreed.status, 0) << agreed.out << agreed.err;
        const std::vector<Bytes> now = testing::listedEntryBytes(game);
        const bool wentIn = now == after;
        EXPECT_TRUE(wentIn || now == before) << "the set is neither as before nor as after";
        EXPECT_EQ(recordedChanges(game), changesBefore + (wentIn ? 1 : 0));
        expectKeptAsRecorded(game);
        if (status == 0 || HasFailure())
            break;
    }
    EXPECT_GT(crashes, 20);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, HistoryCrash,
    ::testing::Values(
        CrashCase{"ImportKilled",
                  {{"import", "MF", "--matching", "$A"}},
                  {"import", "MF", "--matching", "$B"},
                  false},
        CrashCase{"ImportPowerCut",
                  {{"import", "MF", "--matching", "$A"}},
                  {"import", "MF", "--matching", "$B"},
                  true},
        CrashCase{"UndoOfAnOlderChangeKilled", kTwoMods, {"undo", "MF", "1"}, false},
        CrashCase{"UndoOfAnOlderChangePowerCut", kTwoMods, {"undo", "MF", "1"}, true},
        // The journal names the history's copy of the entry's old bytes
        // instead of holding them too.
        CrashCase{"SameSizeImportPowerCut",
                  {{"import", "MF", "@5", "$S"}},
                  {"import", "MF", "@5", "$T"},
                  true},
        CrashCase{"RestoreAllKilled",
                  {kTwoMods[0], kTwoMods[1], {"import", "MF", "@5", "$S"}},
                  {"restore", "MF", "--all"},
                  false},
        // Each displaces the whole archive, which the history then keeps by
        // its name: the old archive itself when written beside.
        CrashCase{"WholeSetInPlaceKilled", {}, {"import", "MF", "--matching", "$W"}, false},
        CrashCase{"WholeSetBesidePowerCut", {}, {"import", "MF", "--matching", "$W"}, true, true},
        CrashCase{"RestoreAllPowerCut",
                  {kTwoMods[0], kTwoMods[1], {"import", "MF", "@5", "$S"}},
                  {"restore", "MF", "--all"},
                  true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
