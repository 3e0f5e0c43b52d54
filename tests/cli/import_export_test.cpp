#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive_sets.h"
#include "archive/import_journal.h"
#include "archive/index_tables.h"
#include "cli_runner.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using CliRun = testing::CliResult;

// Runs wendlow-cli on the game folder with stdin, stdout and stderr away from any terminal.
class CliTest : public ::testing::Test, protected testing::DemoGame {
protected:
    CliRun cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-C", gameFolder().string()});
        return testing::runCli(arguments, m_out.path());
    }

    std::string out(std::string_view name) const { return (m_out / name).string(); }

    // The LE32 at a position of the MF size table.
    int32_t word(int64_t at) const {
        return decodeLe32(testing::readBytes(game(findSet(3)->sizeTablePath)).data() + at);
    }

    testing::TempDir m_out;
};

TEST_F(CliTest, ImportThenExportGivesTheFileBackAndRemovesTheWorkingCopy) {
    const Bytes replacement = Bytes(23456, 0x5A);
    testing::writeBytes(m_out.path() / "new.bin", replacement);
    const int32_t nextOffset = word(12 + 12 * 3);
    const int32_t oldSize = word(16 + 12 * 2);

    CliRun imported = cli({"import", "mf", "#2", out("new.bin")});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(word(16 + 12 * 2), 23456);
    EXPECT_EQ(word(12 + 12 * 3), nextOffset + 23456 - oldSize);
    EXPECT_FALSE(fs::exists(game(findSet(3)->workingCopyPath)));

    CliRun exported = cli({"export", "MF", "#2", out("back.bin")});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(testing::readBytes(m_out.path() / "back.bin"), replacement);

    // Asked for, the working copy holds the whole archive as it was, even where the import
    // rewrote only the archive's tail in place.
    const Bytes archiveBefore = testing::readBytes(game(findSet(3)->archivePath));
    EXPECT_EQ(cli({"import", "MF", "#13", out("new.bin"), "--keep-working-copy"}).status, 0);
    EXPECT_EQ(testing::readBytes(game(findSet(3)->workingCopyPath)), archiveBefore);
}

// Paths as players give them: names in any script, and paths that start with '/' (on Windows:
// from the root of the working folder's drive), which are never taken for options.
TEST_F(CliTest, AnyPathNamesTheFile) {
    const auto utf8 = [](const fs::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    const auto rooted = [&](const fs::path& path) {
        return '/' + utf8(path.relative_path().generic_u8string());
    };
    const fs::path source = m_out.path() / fs::path(u8"\u03A9mega one.bin");
    const fs::path back = m_out.path() / fs::path(u8"back \u03A9\u00E9.bin");
    const Bytes replacement(3210, 0x3C);
    testing::writeBytes(source, replacement);
    for (const std::string& given : {rooted(source), utf8(source)}) {
        SCOPED_TRACE(given);
        CliRun imported = cli({"import", "MF", "@1", given});
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, "");
        fs::remove(back);
        CliRun exported = cli({"export", "MF", "@1", rooted(back)});
        EXPECT_EQ(exported.status, 0) << exported.err;
        ASSERT_TRUE(fs::exists(back));
        EXPECT_EQ(testing::readBytes(back), replacement);
    }
    // A folder too: -C with a rooted path.
    CliRun listed = testing::runCli({"-C", rooted(gameFolder()), "list", "MF"}, m_out.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out, "");
}

TEST_F(CliTest, RefusedImportSaysWhyAndChangesNothing) {
    const Bytes table = testing::readBytes(game(findSet(3)->sizeTablePath));
    const Bytes archive = testing::readBytes(game(findSet(3)->archivePath));
    CliRun missing = cli({"import", "MF", "#2", out("missing.bin")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Please Select A Valid File"), std::string::npos) << missing.err;

    CliRun own = cli({"import", "MF", "#2", "KRVT/MF_F.BIN"});
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("own size table"), std::string::npos) << own.err;

    // An entry refused once the set is loaded: the working copy LOAD made goes all the same.
    CliRun unknown = cli({"import", "MF", "NOPE.MID", out("missing.bin")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("No entry is named"), std::string::npos) << unknown.err;
    EXPECT_FALSE(fs::exists(game(findSet(3)->workingCopyPath)));

    EXPECT_EQ(testing::readBytes(game(findSet(3)->sizeTablePath)), table);
    EXPECT_EQ(testing::readBytes(game(findSet(3)->archivePath)), archive);
}

TEST_F(CliTest, ExportRefusesImpossibleRecordsAndTheGamesOwnFiles) {
    const Bytes archive = testing::readBytes(game(findSet(3)->archivePath));
    CliRun own = cli({"export", "MF", "#2", "KRV/MF.KRV"});
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("the game's own file"), std::string::npos) << own.err;
    EXPECT_EQ(testing::readBytes(game(findSet(3)->archivePath)), archive);

    Bytes table = testing::readBytes(game(findSet(3)->sizeTablePath));
    testing::putLe32(table, 16 + 12 * 2, static_cast<int32_t>(archive.size()));
    testing::writeBytes(game(findSet(3)->sizeTablePath), table);
    CliRun past = cli({"export", "MF", "#2", out("past.bin")});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("do not lie inside the archive"), std::string::npos) << past.err;
    EXPECT_FALSE(fs::exists(m_out.path() / "past.bin"));
}

// An import into MF that a crash cut short after rewriting the size table: every command that
// names the set restores it first and says so in one line; one that cannot, stops there.
TEST_F(CliTest, CommandsOnASetRecoverAnImportThatDidNotFinish) {
    const fs::path tablePath = game(findSet(3)->sizeTablePath);
    const fs::path journal = game(journalGamePath(*findSet(3)));
    const Bytes table = testing::readBytes(tablePath);
    Bytes rewritten = table;
    for (size_t at = 16 + 12 * 4; at + 4 <= table.size(); at += 12)
        testing::putLe32(rewritten, at, decodeLe32(table.data() + at) + 77);
    auto interrupt = [&](bool recoverable) {
        UndoRecord undo{.setPosition = 3,
                        .archiveLength =
                            static_cast<int64_t>(fs::file_size(game(findSet(3)->archivePath))),
                        .tablePosition = 16 + 12 * 4,
                        .tableBytes = Bytes(table.begin() + 16 + 12 * 4, table.end())};
        Bytes bytes = encodeUndoRecord(undo);
        if (!recoverable) {
            // The archive had begun to change, and its working copy has gone.
            Bytes copy = encodeCopyRecord(bytes, {undo.archiveLength, 1});
            bytes.insert(bytes.end(), copy.begin(), copy.end());
            fs::remove(game(findSet(3)->workingCopyPath));
        }
        testing::writeBytes(journal, bytes);
        testing::writeBytes(tablePath, rewritten);
    };
    testing::writeBytes(m_out.path() / "new.bin", Bytes(100, 1));
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"list", "mf"},
                                               {"info", "MF", "@0"},
                                               {"export", "mf", "@0", out("e.bin")},
                                               {"import", "mf", "#2", out("new.bin")}}) {
        SCOPED_TRACE(command[0]);
        interrupt(true);
        CliRun run = cli(command);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.rfind("wendlow-cli: An import into MF.KRV did not finish", 0), 0u)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(journal));
        if (command[0] == "import")
            EXPECT_EQ(word(16 + 12 * 4), decodeLe32(table.data() + 16 + 12 * 4));
        else
            EXPECT_EQ(testing::readBytes(tablePath), table);
    }

    interrupt(false);
    CliRun refused = cli({"list", "mf"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("could not be restored"), std::string::npos) << refused.err;
    EXPECT_EQ(testing::readBytes(tablePath), rewritten);
    EXPECT_TRUE(fs::exists(journal));
    // A command that names no set leaves the journal alone.
    EXPECT_EQ(cli({"sets"}).status, 0);
    EXPECT_TRUE(fs::exists(journal));
}

} // namespace
} // namespace wendlow
