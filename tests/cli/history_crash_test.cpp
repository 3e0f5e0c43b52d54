#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "cli/command.h"
#include "cli_runner.h"
#include "support/crash_support.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::kMf;
using testing::runCli;

[[maybe_unused]] const auto* const kMemoryFolders =
    ::testing::AddGlobalTestEnvironment(new testing::MemoryFolders);

// Runs one command of wendlow-cli in this process, as main() does.
void runCommand(const std::vector<std::string>& args, const fs::path& game) {
    CLI::App app;
    app.allow_windows_style_options(false);
    std::vector<std::unique_ptr<cli::Command>> commands = cli::allCommands();
    std::vector<std::pair<CLI::App*, cli::Command*>> defined;
    for (auto& command : commands)
        defined.emplace_back(command->define(app), command.get());
    std::vector<const char*> argv{"wendlow-cli"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
    for (auto& [sub, command] : defined)
        if (sub->parsed() && command->run({game}) != 0)
            _exit(1);
}

// Each listed entry's bytes, by list position.
std::vector<Bytes> entries(const fs::path& game) {
    const testing::CliResult list = runCli({"list", "MF"}, game);
    EXPECT_EQ(list.status, 0) << list.err;
    const Bytes archive = testing::readBytes(resolveGamePath(game, findSet(kMf)->archivePath));
    std::vector<Bytes> out;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int64_t position = 0, index = 0, offset = 0, size = 0;
        fields >> position >> index >> offset >> size;
        if (offset < 0 || size < 0 || static_cast<size_t>(offset + size) > archive.size()) {
            ADD_FAILURE() << "entry @" << position << " lies outside the archive";
            out.emplace_back();
            continue;
        }
        out.emplace_back(archive.begin() + offset, archive.begin() + offset + size);
    }
    return out;
}

size_t recordedChanges(const fs::path& game) {
    const testing::CliResult history = runCli({"history", "MF", "--json"}, game);
    EXPECT_EQ(history.status, 0) << history.err;
    return nlohmann::json::parse(history.out).at("changes").size();
}

struct CrashCase {
    const char* name;
    // Run before the command the crash cuts short; "$A", "$B", "$S" stand for the mods.
    std::vector<std::vector<std::string>> setUp;
    std::vector<std::string> command;
    // Power cut: the writes not yet flushed when the crash comes are lost.
    bool lostWrites;
};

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
    auto expand = [&](std::vector<std::string> args) {
        for (std::string& arg : args)
            if (arg == "$S")
                arg = (mods.path() / "s.bin").string();
            else if (arg.size() == 2 && arg[0] == '$')
                arg = mod(arg[1]).string();
        return args;
    };
    for (const auto& args : c.setUp)
        ASSERT_EQ(runCli(expand(args), saved).status, 0);
    const std::vector<Bytes> before = entries(saved);
    const size_t changesBefore = recordedChanges(saved);
    const fs::path game = root.path() / "game";
    fs::copy(saved, game, fs::copy_options::recursive);
    ASSERT_EQ(runCli(expand(c.command), game).status, 0);
    const std::vector<Bytes> after = entries(game);
    ASSERT_NE(before, after);

    int crashes = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("crash before file operation " + std::to_string(n));
        fs::remove_all(game);
        fs::copy(saved, game, fs::copy_options::recursive);
        testing::DurableState durable(root.path(), store.path() / "durable");
        durable.captureAll();
        testing::CrashAt crash(n, c.lostWrites ? &durable : nullptr);
        const int status = testing::runInChild(crash, [&] {
            std::ostringstream quiet;
            std::cout.rdbuf(quiet.rdbuf());
            std::cerr.rdbuf(quiet.rdbuf());
            try {
                runCommand(expand(c.command), game);
            } catch (const std::exception&) {
                _exit(1);
            }
        });
        ASSERT_TRUE(status == testing::kCrashed || status == 0) << status;
        if (status == testing::kCrashed) {
            ++crashes;
            if (c.lostWrites)
                durable.powerCut();
        }
        const testing::CliResult agreed = runCli({"status", "MF"}, game);
        EXPECT_EQ(agreed.status, 0) << agreed.out << agreed.err;
        const std::vector<Bytes> now = entries(game);
        const bool wentIn = now == after;
        EXPECT_TRUE(wentIn || now == before) << "the set is neither as before nor as after";
        EXPECT_EQ(recordedChanges(game), changesBefore + (wentIn ? 1 : 0));
        if (status == 0 || HasFailure())
            break;
    }
    EXPECT_GT(crashes, 20);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, HistoryCrash,
    ::testing::Values(CrashCase{"ImportKilled",
                                {{"import", "MF", "--matching", "$A"}},
                                {"import", "MF", "--matching", "$B"},
                                false},
                      CrashCase{"ImportPowerCut",
                                {{"import", "MF", "--matching", "$A"}},
                                {"import", "MF", "--matching", "$B"},
                                true},
                      CrashCase{"UndoOfAnOlderChangeKilled", kTwoMods, {"undo", "MF", "1"}, false},
                      CrashCase{"UndoOfAnOlderChangePowerCut", kTwoMods, {"undo", "MF", "1"}, true},
                      CrashCase{"RestoreAllKilled",
                                {kTwoMods[0], kTwoMods[1], {"import", "MF", "@5", "$S"}},
                                {"restore", "MF", "--all"},
                                false},
                      CrashCase{"RestoreAllPowerCut",
                                {kTwoMods[0], kTwoMods[1], {"import", "MF", "@5", "$S"}},
                                {"restore", "MF", "--all"},
                                true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
