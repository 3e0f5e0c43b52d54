// What Windows does differently from POSIX, and what Wendlow must do about it there. Built for
// Windows only; the programs run under Wine in CI.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include <windows.h>

#include "archive/archive_sets.h"
#include "archive/entry_details.h"
#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "archive/index_tables.h"
#include "archive/set_lock.h"
#include "cli/cli_runner.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::kMf;
using testing::runCli;

fs::path besideThisProgram(const wchar_t* name) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path() / name;
}

// Another program that holds a file open, sharing nothing, or with setLock a set's lock as an
// import under way, for as long as this object lives: hold_file.exe, a separate Windows process.
class HeldByAnotherProcess {
public:
    enum class How { SharingNothing, AsTheGame, SetLock };
    explicit HeldByAnotherProcess(const fs::path& file, How how = How::SharingNothing) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &m_input, &inherit, 0) ||
            !CreatePipe(&m_output, &childOut, &inherit, 0))
            throw std::runtime_error("no pipes");
        SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        fs::path program = besideThisProgram(L"hold_file.exe");
        std::wstring commandLine = L"\"" + program.wstring() + L"\" " +
                                   (how == How::SetLock     ? L"--set-lock "
                                    : how == How::AsTheGame ? L"--as-game "
                                                            : L"") +
                                   L"\"" + file.wstring() + L"\"";
        bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &m_process);
        CloseHandle(childIn);
        CloseHandle(childOut);
        if (!started)
            throw std::runtime_error("hold_file.exe did not start");
        // It says "held" once the file is open, or ends at once if it cannot open it.
        char answer[8] = {};
        DWORD got = 0;
        ReadFile(m_output, answer, 4, &got, nullptr);
        if (std::string(answer, got) != "held")
            throw std::runtime_error("hold_file.exe could not hold " + file.string());
    }
    ~HeldByAnotherProcess() {
        // Its standard input ends; it closes the file and exits.
        CloseHandle(m_input);
        WaitForSingleObject(m_process.hProcess, 30000);
        CloseHandle(m_output);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    DWORD processId() const { return m_process.dwProcessId; }
    // Ends the process at once, as a crash would.
    void kill() {
        TerminateProcess(m_process.hProcess, 9);
        WaitForSingleObject(m_process.hProcess, 30000);
    }

private:
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    PROCESS_INFORMATION m_process{};
};

// A demo installation with the MF set, for the command line.
class WindowsGame : public ::testing::Test, protected testing::DemoGame {
protected:
    WindowsGame() : DemoGame({.sets = {0, kMf}}) {}
    testing::CliResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", gameFolder().string()});
        return runCli(args, m_out.path());
    }
    std::string out(std::string_view name) const { return (m_out / name).string(); }

    testing::TempDir m_out;
};

// The game spells its paths in capitals; an installation copied by other tools may not. Every
// spelling names the one file, and nothing creates a twin that differs only in case.
TEST_F(WindowsGame, NamesThatDifferInCaseAreTheSameFile) {
    struct Case {
        const char* onDisk;
        const char* asOpened;
        OpenMode mode;
    };
    for (const Case& c : {Case{"same.bin", "SAME.BIN", OpenMode::ReadWrite},
                          Case{"Mixed.Bin", "mIXED.bIN", OpenMode::ReadOnly},
                          Case{"trunc.bin", "TRUNC.BIN", OpenMode::Create}}) {
        SCOPED_TRACE(c.asOpened);
        testing::TempDir dir;
        testing::writeBytes(dir / c.onDisk, {1, 2, 3});
        File file;
        ASSERT_TRUE(file.open(dir / c.asOpened, c.mode));
        EXPECT_EQ(file.identity(), File::identityOf(dir / c.onDisk));
        EXPECT_EQ(file.length(), c.mode == OpenMode::Create ? 0 : 3);
        file.close();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }

    // The whole installation in lower case: an import goes into those files, under those names.
    auto lowered = [](std::string name) {
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return name;
    };
    for (const char* folder : {"KRV", "KRVT"}) {
        fs::rename(gameFolder() / folder, gameFolder() / "case.tmp");
        fs::rename(gameFolder() / "case.tmp", gameFolder() / lowered(folder));
        for (const auto& item : fs::directory_iterator(gameFolder() / lowered(folder))) {
            std::string name = item.path().filename().string();
            fs::rename(item.path(), item.path().parent_path() / "case.tmp");
            fs::rename(item.path().parent_path() / "case.tmp",
                       item.path().parent_path() / lowered(name));
        }
    }
    // The import adds the set's history, which the check below finds in the lower-case folder.
    const std::string history = "krv/wendlow-history-";
    auto names = [&] {
        std::set<std::string> all;
        for (const auto& item : fs::recursive_directory_iterator(gameFolder())) {
            const std::string name = item.path().lexically_relative(gameFolder()).generic_string();
            if (!name.ends_with(kLockSuffix) && !name.starts_with(history))
                all.insert(name);
        }
        return all;
    };
    const auto before = names();
    ASSERT_TRUE(before.count("krv/mf.krv"));
    testing::writeBytes(m_out / "new.bin", Bytes(777, 0x42));
    testing::CliResult imported = cli({"import", "mf", "@1", out("new.bin")});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(fs::is_regular_file(gameFolder() / (history + "MF") / "changes"));
    testing::CliResult exported = cli({"export", "MF", "@1", out("back.bin")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(testing::readBytes(m_out / "back.bin"), Bytes(777, 0x42));
}

// Windows refuses to remove or rename a file that another program holds open. Wendlow reports
// the system's reason and changes nothing.
TEST_F(WindowsGame, AFileAnotherProgramHoldsIsLeftAsItIs) {
    const fs::path archive = game(findSet(kMf)->archivePath);
    const auto before = gameFiles();
    testing::writeBytes(m_out / "new.bin", Bytes(4000, 0x17));
    {
        HeldByAnotherProcess holder(archive);
        try {
            File::remove(archive);
            ADD_FAILURE() << "a file another program holds must not be removed";
        } catch (const FileError& error) {
            EXPECT_EQ(error.operation(), FileOp::Remove);
            EXPECT_NE(std::string(error.what()).find(error.systemMessage()), std::string::npos);
            EXPECT_FALSE(error.systemMessage().empty());
        }
        std::error_code refused;
        fs::rename(archive, m_out / "moved.krv", refused);
        EXPECT_TRUE(refused);

        // The archive did not open at the command's LOAD; the message gives the system's
        // reason and the command line's remedy.
        testing::CliResult imported = cli({"import", "MF", "@2", out("new.bin")});
        EXPECT_EQ(imported.status, 1) << imported.err;
        const std::string held =
            FileError(FileOp::Open, archive, ERROR_SHARING_VIOLATION).systemMessage();
        EXPECT_NE(imported.err.find("when the set was loaded: " + held), std::string::npos)
            << imported.err;
        EXPECT_EQ(imported.err.find("LOAD"), std::string::npos) << imported.err;
    }
    EXPECT_EQ(gameFiles(), before);
    // Once the other program lets go, the same import goes through.
    testing::CliResult imported = cli({"import", "MF", "@2", out("new.bin")});
    EXPECT_EQ(imported.status, 0) << imported.err;
}

// An import into the archive's first entry writes the new archive beside the old one and swaps
// their names; while the game holds the archive open, Windows renames nothing, and the import
// rewrites it in place instead.
TEST_F(WindowsGame, AnArchiveTheGameHoldsOpenIsRewrittenInPlace) {
    const fs::path archive = game(findSet(kMf)->archivePath);
    const fs::path beside = game(newArchiveGamePath(*findSet(kMf)));
    int first = 0;
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by the game" : "held by nobody");
        // Each round changes the entry's size: an import of the same size writes in place.
        const Bytes replacement(held ? 30000 : 40000, 0x5C);
        testing::writeBytes(m_out / "new.bin", replacement);
        std::optional<HeldByAnotherProcess> game;
        if (held)
            game.emplace(archive, HeldByAnotherProcess::How::AsTheGame);
        const auto before = File::identityOf(archive);
        {
            ArchiveState state(gameFolder());
            SilentProgress silent;
            loadSet(state, kMf, silent);
            // The entry whose bytes come first: from there on the whole archive moves, and
            // beside costs less than in place.
            first = 0;
            for (int position = 1; position < state.entryCount(); ++position)
                if (readEntryDetails(state, position)->fileOffset <
                    readEntryDetails(state, first)->fileOffset)
                    first = position;
            ImportResult result =
                importFile(state, first, m_out / "new.bin", silent, {.journalArchiveLimit = 0});
            ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
            EXPECT_EQ(state.archive().identity(), File::identityOf(archive));
            state.closeCleanup();
        }
        game.reset();
        EXPECT_EQ(File::identityOf(archive) == before, held);
        EXPECT_FALSE(fs::exists(beside));
        testing::CliResult exported =
            cli({"export", "MF", '@' + std::to_string(first), out("back.bin")});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(testing::readBytes(m_out / "back.bin"), replacement);
    }
}

// The read-only attribute keeps a file from being written or removed on Windows. An import
// into such an archive is refused; reading it still works.
TEST_F(WindowsGame, AReadOnlyArchiveIsReadButNotChanged) {
    const fs::path archive = game(findSet(kMf)->archivePath);
    ASSERT_TRUE(SetFileAttributesW(archive.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = gameFiles();
    testing::writeBytes(m_out / "new.bin", Bytes(4000, 0x17));

    testing::CliResult imported = cli({"import", "MF", "@2", out("new.bin")});
    EXPECT_EQ(imported.status, 1) << imported.err;
    const std::string denied =
        FileError(FileOp::Open, archive, ERROR_ACCESS_DENIED).systemMessage();
    EXPECT_NE(imported.err.find("when the set was loaded: " + denied), std::string::npos)
        << imported.err;
    EXPECT_EQ(gameFiles(), before);

    testing::CliResult exported = cli({"export", "MF", "@2", out("entry.bin")});
    EXPECT_EQ(exported.status, 0) << exported.err;
    testing::CliResult listed = cli({"list", "MF"});
    EXPECT_EQ(listed.status, 0) << listed.err;
}

// Removes a folder and everything in it, however long their paths.
void removeLongTree(const fs::path& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((L"\\\\?\\" + (folder / "*").wstring()).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeLongTree(folder / name);
            else
                File::remove(folder / name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + folder.wstring()).c_str())) << folder.string();
}

// Paths past the old limit of 260 characters work in the file layer and in the command line.
TEST(WindowsPaths, LongPathsWork) {
    testing::TempDir base;
    const testing::DemoGame shortGame({.sets = {0, kMf}});
    fs::path deep = base.path();
    while (deep.native().size() < 300)
        deep /= std::string(40, 'd');
    // Windows itself wants the long form of the path to make the folders.
    fs::create_directories(L"\\\\?\\" + deep.wstring());
    // The installation's files, copied through the file layer alone.
    for (const auto& item : fs::recursive_directory_iterator(shortGame.gameFolder())) {
        fs::path target = deep / item.path().lexically_relative(shortGame.gameFolder());
        if (item.is_directory()) {
            fs::create_directories(L"\\\\?\\" + target.wstring());
            continue;
        }
        Bytes bytes = testing::readBytes(item.path());
        File file;
        ASSERT_TRUE(file.open(target, OpenMode::Create)) << file.openError();
        file.writeAt(0, bytes.data(), bytes.size());
        file.sync();
        EXPECT_EQ(file.identity(), File::identityOf(target));
    }
    fs::path archive = deep / "KRV" / "MF.KRV";
    ASSERT_GT(archive.native().size(), 300u);
    EXPECT_TRUE(File::freeSpace(archive).has_value());

    testing::TempDir out;
    testing::writeBytes(out / "new.bin", Bytes(3000, 0x33));
    testing::CliResult imported =
        runCli({"-C", deep.string(), "import", "MF", "@3", (out / "new.bin").string()}, out.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    testing::CliResult exported = runCli(
        {"-C", deep.string(), "export", "MF", "@3", (out / "back.bin").string()}, out.path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(testing::readBytes(out / "back.bin"), Bytes(3000, 0x33));

    File scratch;
    ASSERT_TRUE(scratch.open(deep / "scratch.bin", OpenMode::Create));
    scratch.setLength(5000);
    EXPECT_EQ(scratch.length(), 5000);
    scratch.close();
    File::remove(deep / "scratch.bin");
    EXPECT_FALSE(File::identityOf(deep / "scratch.bin"));
    // The temporary folder's own clean-up cannot reach this deep; the long form of each path
    // can, and the files go through the file layer.
    removeLongTree(deep);
    for (fs::path folder = deep.parent_path(); folder != base.path(); folder = folder.parent_path())
        EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + folder.wstring()).c_str()));
}

// The set lock between two processes, on Windows' own byte-range locks: a second holder is
// turned away and told who holds the set, a reader keeps out of the import under way, and a
// holder that dies leaves no stale lock.
TEST(WindowsLock, HoldsBetweenProcessesAndEndsWithItsHolder) {
    testing::TempDir dir;
    const fs::path lockFile = dir / "MF_BAK.KRV.wendlow-lock";
    HeldByAnotherProcess importer(lockFile, HeldByAnotherProcess::How::SetLock);
    SetLock second(lockFile);
    EXPECT_FALSE(second.tryHold(SetHolder::DesktopProgram));
    EXPECT_EQ(second.holderText(),
              "a command line import (process " + std::to_string(importer.processId()) + ")");
    SetLock reader(lockFile);
    EXPECT_FALSE(reader.beginRead(false));

    importer.kill();
    EXPECT_TRUE(reader.beginRead(false));
    reader.endRead();
    EXPECT_TRUE(second.tryHold(SetHolder::DesktopProgram));
    // Now this process holds it; another one is turned away in its turn.
    SetLock third(lockFile);
    EXPECT_FALSE(third.tryHold(SetHolder::CommandLineImport));
    second.release();
    EXPECT_TRUE(third.tryHold(SetHolder::CommandLineImport));
}

} // namespace
} // namespace wendlow
