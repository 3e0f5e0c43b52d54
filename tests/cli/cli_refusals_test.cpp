// What the command line refuses, and how it ends, where a file is not what it seems or the
// system gets in the way.
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "archive/archive_sets.h"
#include "archive/index_tables.h"
#include "archive/remedy.h"
#include "archive/set_lock.h"
#include "cli_common.h"
#include "cli_runner.h"
#include "command.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CliResult;
using testing::contains;
using testing::kMf;

class CliRefusals : public ::testing::Test, protected testing::DemoGame {
protected:
    CliResult cli(const std::vector<std::string>& args, const testing::CliSetup& setup = {}) {
        return testing::runCli(args, gameFolder(), setup);
    }

    testing::TempDir m_other;
};

TEST_F(CliRefusals, ASourceThatIsNotARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((m_other / "fifo").c_str(), 0600), 0);
    const auto before = gameFiles();
    for (const fs::path& source : {m_other / "fifo", fs::path("/dev/null"), m_other.path()}) {
        SCOPED_TRACE(source.string());
        CliResult result = cli({"import", "MF", "#2", source.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(contains(result.err, "Please Select A Valid File")) << result.err;
        EXPECT_EQ(gameFiles(), before);
    }
}

// Under a file-size limit the growing archive's first write past it fails, and the import rolls
// back instead of the process being killed half-way.
TEST_F(CliRefusals, AFileSizeLimitRollsTheImportBack) {
    const auto before = gameFiles();
    const uint64_t archive = fs::file_size(game(findSet(kMf)->archivePath));
    testing::writeBytes(m_other / "big.bin", Bytes(200000, 0x33));
    CliResult result = cli({"import", "MF", "#2", (m_other / "big.bin").string()},
                           {.fileSizeLimit = archive + 1000});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(contains(result.err, "were restored as they were")) << result.err;
    EXPECT_EQ(gameFiles(), before);
}

TEST_F(CliRefusals, ExportWritesNothingInsideTheInstallation) {
    fs::create_directory_symlink(game("KRV"), m_other / "krv-link");
    const std::vector<fs::path> targets{
        game("KRV") / "new.bin",           game("KRVT") / "new.bin",
        game("KRVP DATA") / "new.bin",     game(journalGamePath(*findSet(kMf))),
        game(lockGamePath(*findSet(kMf))), m_other / "krv-link" / "through-a-link.bin",
    };
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        const auto before = gameFiles();
        CliResult result = cli({"export", "MF", "@0", target.string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(contains(result.err, "choose a file outside KRV, KRVT and KRVP DATA"))
            << result.err;
        EXPECT_EQ(gameFiles(), before);
    }
    EXPECT_EQ(cli({"export", "MF", "@0", (m_other / "fine.bin").string()}).status, 0);
}

TEST_F(CliRefusals, ExportRefusesARecordPastTheSizeTable) {
    // The first name now points one record past MF's fifteen.
    const fs::path names = game(findSet(kMf)->nameTablePath);
    Bytes table = testing::readBytes(names);
    testing::putLe32(table, kFirstRecordCursor + kEntryIndexOffset, 15);
    testing::writeBytes(names, table);
    CliResult result = cli({"export", "MF", "@0", (m_other / "out.bin").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "lies past the end of the size table")) << result.err;
    EXPECT_FALSE(fs::exists(m_other / "out.bin"));
}

// The import is in once its bytes are; a working copy that will not go afterwards is only worth
// a warning.
TEST_F(CliRefusals, AWorkingCopyThatCannotBeRemovedDoesNotFailTheImport) {
    struct FailRemoval : FileFaultInjector {
        fs::path path;
        int before(FileOp op, const fs::path& target) override {
            return op == FileOp::Remove && target == path ? EBUSY : 0;
        }
    } injector;
    injector.path = game(findSet(kMf)->workingCopyPath);
    testing::writeBytes(m_other / "new.bin", Bytes(321, 0x44));
    testing::writeBytes(m_other / "new2.bin", Bytes(17, 0x55));
    const std::string one = (m_other / "new.bin").string(), two = (m_other / "new2.bin").string();

    const struct {
        std::string arguments;
        const char* warning;
    } cases[] = {
        {"import MF #2 " + one, "warning: the file was imported, but the working copy"},
        {"import MF #3 " + two + " #2 " + one,
         "warning: the files were imported, but the working copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        CLI::App app;
        std::unique_ptr<cli::Command> import = cli::makeImportCommand();
        import->define(app);
        app.parse(c.arguments, false);
        setFileFaultInjector(&injector);
        ::testing::internal::CaptureStderr();
        int status = import->run({.folder = gameFolder()});
        std::string err = ::testing::internal::GetCapturedStderr();
        setFileFaultInjector(nullptr);

        EXPECT_EQ(status, 0);
        EXPECT_TRUE(contains(err, std::string(c.warning) + " could not be removed")) << err;
        fs::path out = m_other / "out.bin";
        ASSERT_EQ(cli({"export", "MF", "#2", out.string()}).status, 0);
        EXPECT_EQ(testing::readBytes(out), Bytes(321, 0x44));
        // The working copy that stayed is removed by hand, as the warning asks.
        fs::remove(injector.path);
    }
}

// The command line names its own remedy, never the dialog's LOAD button: a working copy with a
// second name is refused with a message that says what to do from the command line.
TEST_F(CliRefusals, AWorkingCopyWithASecondNameIsRefusedWithTheCommandLinesRemedy) {
    const fs::path copy = game(findSet(kMf)->workingCopyPath);
    testing::writeBytes(copy, Bytes(10, 0));
    fs::create_hard_link(copy, m_other / "second-name.KRV");
    testing::writeBytes(m_other / "new.bin", Bytes(321, 0x44));
    const std::string source = (m_other / "new.bin").string();
    const auto before = gameFiles();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "MF", "#2", source},
          std::vector<std::string>{"import", "MF", "#2", source, "#3", source}}) {
        SCOPED_TRACE(args.size());
        CliResult result = cli(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(contains(result.err, "has other names (hard links), so Wendlow does not use "
                                         "it. Move it out of the way, then run the command again."))
            << result.err;
        EXPECT_FALSE(contains(result.err, "LOAD")) << result.err;
        EXPECT_EQ(gameFiles(), before);
    }
}

// Every remedy the core, the round trip and the history can name, in the command line's words as
// its messages carry them: commands and options, never a button or menu command of the dialog.
TEST(CliWording, EveryRemedyInTheCommandLinesOwnWords) {
    const std::pair<Remedy, std::string_view> words[] = {
        {Remedy::None, ""},
        {Remedy::LoadSetFirst, ""},
        {Remedy::RunAgain, "Run the command again."},
        {Remedy::CheckWritableRunAgain,
         "Check that it exists and may be written, then run the command again."},
        {Remedy::MoveAsideRunAgain, "Move it out of the way, then run the command again."},
        {Remedy::RemoveNameRunAgain, "Remove that name, then run the command again."},
        {Remedy::ReloadSet, "Run the command again to work on the set as it is now."},
        {Remedy::ImportAnyway, "Add --force to import it anyway."},
        {Remedy::ExportAgain, "Export again, or add --force."},
        {Remedy::IgnoreExtra, "Add --ignore-extra to leave them alone."},
        {Remedy::NameFilesAsExported,
         "Give each file the name of the one entry it replaces, as export --all names it."},
        {Remedy::NextFolderImport, "the next import --all"},
        {Remedy::DryRunFirst, "use --dry-run to change nothing else"},
        {Remedy::EmptyFolder, "Name an empty folder, or add --force to replace the files in it."},
        {Remedy::RegularFilesOnly, "--force replaces regular files only."},
        {Remedy::SetExport, "export --all"},
        {Remedy::FolderImport, "import --all"},
    };
    ASSERT_EQ(std::size(words), std::size(kEveryRemedy));
    const cli::StderrProgress progress;
    for (size_t i = 0; i < std::size(words); ++i) {
        const auto [remedy, said] = words[i];
        SCOPED_TRACE(static_cast<int>(remedy));
        EXPECT_EQ(remedy, kEveryRemedy[i]);
        const std::string text = progress.remedyText(remedy);
        EXPECT_EQ(text, said);
        for (std::string_view dialogs : {"LOAD", "Export Set", "Import Folder", "Undo Import",
                                         "press", "menu", "button", "Choose"})
            EXPECT_FALSE(contains(text, dialogs)) << text;
        // Where a remedy stands in a message, the message reads on without it.
        EXPECT_EQ(withRemedy("Refused.", remedy, progress),
                  said.empty() ? "Refused." : "Refused. " + std::string(said));
    }
}

} // namespace
} // namespace wendlow
