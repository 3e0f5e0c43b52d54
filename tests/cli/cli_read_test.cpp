/*
 * Runs the program's reading commands on demo installations and checks exit statuses, messages and
 * printed rows. The CliOnDemo tests share one installation, so they must not change its game
 * files; the last test writes its own because it replaces the MF name table. Each runCli call
 * starts a process, and lines() cuts its tab-separated output into fields.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "archive/archive_sets.h"
#include "cli_runner.h"
#include "demo/demo_installation.h"
#include "support/name_table_builder.h"
#include "support/test_support.h"
#include "version.h"

namespace wendlow {
namespace {

using testing::Bytes;
using testing::runCli;

// Gives a row for each line and a field for each part between tabs. A newline at the end adds no
// row, but an empty last field is dropped, so a row ending in a tab comes out one field short.
std::vector<std::vector<std::string>> lines(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');)
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// One demo installation for the whole suite: writing it takes a while.
class CliOnDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testing::TempDir;
        demo::writeDemoInstallation(s_dir->path());
    }
    static void TearDownTestSuite() { delete s_dir; }
    static const std::filesystem::path& folder() { return s_dir->path(); }
    static testing::TempDir* s_dir;
};
testing::TempDir* CliOnDemo::s_dir = nullptr;

TEST_F(CliOnDemo, ListsAllOfTexAndAgreesWithInfo) {
    auto snapshot = testing::snapshotFolder(folder());
    testing::CliResult list = runCli({"list", "TEX"}, folder());
    ASSERT_EQ(list.status, 0) << list.err;
    auto rows = lines(list.out);
    ASSERT_EQ(rows.size(), 36227u);
    int64_t archiveLength = std::filesystem::file_size(folder() / "KRV" / "TEX.KRV");
    // Each lookup starts a process, so a step of 3001 samples 13 rows, 0 to 36012; with three
    // selectors each, that makes 39 runs.
    for (size_t i = 0; i < rows.size(); i += 3001) {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], std::to_string(i));
        // A row is position, index, offset, size and name; @ selects by position, # by index, a
        // bare word by name. The call runs from / so that only -C leads to the game folder, and it
        // spells the set in lower case.
        for (const std::string& selector : {"@" + row[0], "#" + row[1], row[4]}) {
            testing::CliResult info =
                runCli({"-C", folder().string(), "info", "tex.krv", selector, "--json"}, "/");
            ASSERT_EQ(info.status, 0) << selector << ": " << info.err;
            auto json = nlohmann::json::parse(info.out);
            EXPECT_EQ(json["position"], i);
            EXPECT_EQ(std::to_string(json["index"].get<int>()), row[1]);
            EXPECT_EQ(std::to_string(json["file_offset"].get<int>()), row[2]);
            EXPECT_EQ(std::to_string(json["original_size"].get<int>()), row[3]);
            // Archive and new file together must stay within the largest signed 32-bit value: an
            // archive of 1,000,000 bytes leaves 2,146,483,647.
            EXPECT_EQ(json["max_file_size"], 2147483647 - archiveLength);
        }
    }
    // Reading creates no working copy and changes no byte; the sets' lock files are Wendlow's
    // own, and empty while nothing holds a set.
    runCli({"sets"}, folder());
    runCli({"list", "ff", "--json"}, folder());
    auto after = testing::snapshotFolder(folder());
    // A lock file with bytes in it is not taken out, so it makes the comparison below fail.
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.ends_with(".wendlow-lock") && it->second.empty())
            it = after.erase(it);
        else
            ++it;
    }
    EXPECT_EQ(after, snapshot);
}

TEST_F(CliOnDemo, ExitStatusesAndMessages) {
    testing::TempDir notGame;
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path where;
        int status;
        std::string inErr;
    };
    // Status 2 is for arguments that do not parse, 1 for a well-formed command that cannot be
    // carried out. With 36227 entries the last position is 36226, so @36227 is the first past the
    // end.
    for (const Case& c :
         {Case{{"sets"}, folder(), 0, ""}, Case{{"list", "--help"}, folder(), 0, ""},
          Case{{}, folder(), 2, "Usage"}, Case{{"list"}, folder(), 2, "SET"},
          Case{{"info", "TEX", "@0", "--bogus"}, folder(), 2, "Usage"},
          Case{{"list", "XYZ"}, folder(), 1, "no archive set \"XYZ\""},
          Case{{"list", "TEX"}, notGame.path(), 1, "not the game's folder"},
          Case{{"info", "TEX", "@36227"}, folder(), 1, "no entry at list position"},
          Case{{"info", "TEX", "#-5"}, folder(), 1, "No entry has the index -5"},
          Case{{"info", "TEX", "NOPE.TEX"}, folder(), 1, "No entry is named"}}) {
        testing::CliResult result = runCli(c.args, c.where);
        std::string what = c.args.empty() ? "(nothing)" : c.args[0];
        EXPECT_EQ(result.status, c.status) << what << ": " << result.err;
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << what << ": " << result.err;
    }
    // The version needs no game folder and no command.
    testing::CliResult version = runCli({"--version"}, notGame.path());
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string(kVersionLine) + "\n");
}

// An MF set whose name table the test writes: odd bytes, shared names, a record the size
// table cannot hold, and damage at the end.
TEST(Cli, NamesAreEscapedMatchedAndDamageIsReported) {
    testing::TempDir dir;
    demo::writeDemoInstallation(dir.path(), {.sets = {0, 3}});
    testing::NameTable table;
    table.entry("A\\B\xE9", 1).entry("TWIN", 2).entry(std::string("Z\x01", 2), 3).entry("TWIN", 4);
    table.entry("NEG", -2);
    testing::writeBytes(dir / "KRVT" / "MF_D.BIN", table.raw(9).bytes());

    testing::CliResult list = runCli({"list", "MF"}, dir.path());
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("damaged at byte"), std::string::npos) << list.err;
    auto rows = lines(list.out);
    // Damage makes the status 1, but the five entries read before it are still listed.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][4], "A\\\\B\\xe9");
    EXPECT_EQ(rows[2][4], "Z\\x01");
    // Index -2 has no record in the size table, so offset and size are dashes here and null in the
    // JSON.
    EXPECT_EQ(rows[4], (std::vector<std::string>{"4", "-2", "-", "-", "NEG"}));

    testing::CliResult json = runCli({"list", "MF", "--json"}, dir.path());
    auto entries = nlohmann::json::parse(json.out);
    EXPECT_EQ(entries[0]["name"], "A\\B\u00E9");
    EXPECT_EQ(entries[0]["text"], "A\\B\uFFE91");
    EXPECT_TRUE(entries[4]["offset"].is_null());
    EXPECT_TRUE(entries[4]["size"].is_null());

    testing::CliResult escaped = runCli({"info", "MF", "A\\\\B\\xe9"}, dir.path());
    EXPECT_EQ(escaped.status, 0) << escaped.err;
    EXPECT_NE(escaped.out.find("index\t1\n"), std::string::npos) << escaped.out;
    // A shared name is refused, and the message gives the list positions 1 and 3, not the indexes
    // 2 and 4.
    testing::CliResult twin = runCli({"info", "MF", "TWIN"}, dir.path());
    EXPECT_EQ(twin.status, 1);
    EXPECT_NE(twin.err.find("@1 @3"), std::string::npos) << twin.err;
}

} // namespace
} // namespace wendlow
