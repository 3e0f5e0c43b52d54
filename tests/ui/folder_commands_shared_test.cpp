// The File menu's Export Set... and Import Folder... on whichever back end the build chose, on a
// demo installation: the folder dialog and the question answered in the user's place, the set's
// files compared with what single imports in list order make of a second installation.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "res/resource_ids.h"
#include "roundtrip/folder_import.h"
#include "roundtrip/safe_names.h"
#include "scripted_answers.h"
#include "support/test_support.h"
#include "user_input.h"

using namespace wendlow;
using wendlow::testing::Answers;
using wendlow::testing::Bytes;
using wendlow::testing::readBytes;
using wendlow::testing::snapshotFolder;
using wendlow::testing::TempDir;
using wendlow::testing::writeBytes;
namespace fs = std::filesystem;
namespace user = wendlow::testing;

namespace {

constexpr int kMF = 3;

const ArchiveSet& mf() {
    return kArchiveSets[kMF];
}

template <class C> C bound(const platform::Dialog& dialog, int id) {
    C control;
    static_cast<platform::Control&>(control) = dialog.item(id);
    return control;
}

Bytes filled(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i % 13);
    return bytes;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A demo installation with MF, and the main dialog on it with MF loaded.
class FolderCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        user::startToolkit();
        CWendlowApp::installResources();
    }

    void SetUp() override {
        // The start-up check looks for FF's name table.
        demo::writeDemoInstallation(game.path(), {1.0, {0, kMF}});
        dialog = std::make_unique<CWendlowDlg>(game.path());
        dialog->create();
        sets = bound<platform::ComboBox>(*dialog, res::kIdcSetList);
        entries = bound<platform::ComboBox>(*dialog, res::kIdcEntryList);
        originalSize = bound<platform::Edit>(*dialog, res::kIdcOriginalSize);
        status = bound<platform::Static>(*dialog, res::kIdcStatus);
        progress = bound<platform::ProgressBar>(*dialog, res::kIdcProgress);
    }

    void load() {
        user::clickRow(sets, kMF);
        bound<platform::Button>(*dialog, res::kIdcLoad).click();
        ASSERT_TRUE(entries.isEnabled());
    }

    void command(int id) { user::chooseMenuCommand(*dialog, static_cast<unsigned>(id)); }

    // Exports MF through the menu into a folder that does not exist yet.
    fs::path exported(std::string_view name) {
        const fs::path folder = work / name;
        answers.folders.push_back(folder);
        command(res::kIdmExportSet);
        EXPECT_TRUE(fs::exists(folder / "wendlow-manifest.json"));
        answers.notices.clear();
        return folder;
    }

    std::vector<std::string> exportedNames(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& row : roundtrip::readFolderManifest(folder, *dialog).rows)
            names.push_back(row.file);
        return names;
    }

    // The archive and the size table of an installation.
    std::pair<Bytes, Bytes> setFiles(const fs::path& folder) const {
        return {readBytes(resolveGamePath(folder, mf().archivePath)),
                readBytes(resolveGamePath(folder, mf().sizeTablePath))};
    }

    // What importing each file on its own, in ascending list position, makes of a fresh copy
    // of the installation.
    std::pair<Bytes, Bytes> singleImports(std::vector<std::pair<int, fs::path>> imports) {
        demo::writeDemoInstallation(reference.path(), {1.0, {kMF}});
        std::sort(imports.begin(), imports.end());
        {
            ArchiveState state(reference.path());
            SilentProgress quiet;
            loadSet(state, kMF, quiet);
            for (const auto& [position, source] : imports)
                EXPECT_EQ(importFile(state, position, source, quiet).outcome,
                          ImportOutcome::Imported);
        }
        return setFiles(reference.path());
    }

    TempDir game, work, reference;
    Answers answers;
    std::unique_ptr<CWendlowDlg> dialog;
    platform::ComboBox sets, entries;
    platform::Edit originalSize;
    platform::Static status;
    platform::ProgressBar progress;
};

} // namespace

TEST_F(FolderCommands, TheFileMenuHasBothCommandsGreyUntilASetIsLoaded) {
    platform::Menu file = dialog->menuBar().subMenu(0);
    ASSERT_EQ(file.count(), 4);
    EXPECT_EQ(file.text(0), "Export Set...");
    EXPECT_EQ(file.command(0), static_cast<unsigned>(res::kIdmExportSet));
    EXPECT_EQ(file.text(1), "Import Folder...");
    EXPECT_EQ(file.command(1), static_cast<unsigned>(res::kIdmImportFolder));
    EXPECT_TRUE(file.isSeparator(2));
    EXPECT_EQ(file.text(3), "EXIT");
    EXPECT_EQ(file.command(3), static_cast<unsigned>(res::kIdmExit));
    EXPECT_FALSE(file.isEnabled(0));
    EXPECT_FALSE(file.isEnabled(1));
    EXPECT_TRUE(file.isEnabled(3));
    load();
    EXPECT_TRUE(file.isEnabled(0));
    EXPECT_TRUE(file.isEnabled(1));
}

TEST_F(FolderCommands, ExportTakesANewOrEmptyFolderReplacesItsOwnEarlierExportAndNothingElse) {
    load();
    const int count = entries.count();
    struct Case {
        const char* name;
        // What the folder holds before: nothing at all, an empty folder, an earlier export of
        // MF, a file of the user's.
        enum { Missing, Empty, EarlierExport, UsersFile } before;
        std::optional<bool> answer;
        bool exports;
    };
    const Case cases[] = {
        {"new", Case::Missing, std::nullopt, true},
        {"empty", Case::Empty, std::nullopt, true},
        {"earlier-no", Case::EarlierExport, false, false},
        {"earlier-yes", Case::EarlierExport, true, true},
        {"users", Case::UsersFile, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = work / c.name;
        if (c.before == Case::Empty)
            fs::create_directories(folder);
        if (c.before == Case::UsersFile) {
            fs::create_directories(folder);
            writeBytes(folder / "notes.txt", filled(10, 1));
        }
        std::string changed;
        if (c.before == Case::EarlierExport) {
            folder = exported(c.name);
            // A file the user edited since: only a replacing export writes it again.
            changed = exportedNames(folder)[2];
            writeBytes(folder / changed, filled(77, 9));
        }
        const auto before =
            fs::exists(folder) ? snapshotFolder(folder) : std::map<std::string, Bytes>{};
        answers.notices.clear();
        answers.questions.clear();
        if (c.answer)
            answers.yes.push_back(*c.answer);
        answers.folders.push_back(folder);
        command(res::kIdmExportSet);

        EXPECT_EQ(answers.questions.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_TRUE(contains(answers.questions[0], "earlier export of MF"))
                << answers.questions[0];
        }
        ASSERT_EQ(answers.notices.size(), c.answer == false ? 0u : 1u);
        if (c.exports) {
            const std::string& summary = answers.notices[0];
            EXPECT_TRUE(summary.starts_with("Exported " + std::to_string(count) + " entries ("))
                << summary;
            EXPECT_TRUE(summary.ends_with(" MB) to " + folder.string())) << summary;
            // Good news, not a warning.
            EXPECT_EQ(answers.icons[0], platform::MessageIcon::Information);
            EXPECT_EQ(exportedNames(folder).size(), static_cast<size_t>(count));
            if (!changed.empty()) {
                EXPECT_NE(readBytes(folder / changed), filled(77, 9));
            }
            EXPECT_EQ(status.text(), kReadyStatus);
            EXPECT_GT(progress.upper(), 0);
        } else {
            EXPECT_EQ(snapshotFolder(folder), before);
            if (c.before == Case::UsersFile) {
                EXPECT_TRUE(contains(answers.notices[0], "holds no earlier export of MF"))
                    << answers.notices[0];
            }
        }
    }
    EXPECT_EQ(answers.titles.back(), "Choose an empty folder for MF's files");
}

// Each command's folder dialog says what it asks for and opens in the folder last chosen for
// that command, the first time in the game's folder; a cancelled dialog changes neither.
TEST_F(FolderCommands, EachCommandsFolderDialogOpensWhereItWasLastElseInTheGameFolder) {
    load();
    command(res::kIdmExportSet);
    command(res::kIdmImportFolder);
    const fs::path exportTo = work / "first export";
    answers.folders.push_back(exportTo);
    command(res::kIdmExportSet);
    ASSERT_TRUE(fs::exists(exportTo / "wendlow-manifest.json"));
    command(res::kIdmExportSet);
    command(res::kIdmImportFolder);
    const std::string exportTitle = "Choose an empty folder for MF's files";
    const std::string importTitle = "Choose a mod folder or an export of MF";
    EXPECT_EQ(answers.titles, (std::vector<std::string>{exportTitle, importTitle, exportTitle,
                                                        exportTitle, importTitle}));
    EXPECT_EQ(answers.starts, (std::vector<fs::path>{game.path(), game.path(), game.path(),
                                                     exportTo, game.path()}));
}

TEST_F(FolderCommands, AModFolderEndsAsSingleImportsInListOrder) {
    load();
    const std::vector<std::string> names = exportedNames(exported("export"));
    // Out of list order, one name in lower case as a tool may have written it, and a file that
    // is no entry's.
    const fs::path mod = work / "mod";
    fs::create_directories(mod);
    std::vector<std::pair<int, fs::path>> imports;
    const int positions[] = {9, 1, 5};
    for (int i = 0; i < 3; ++i) {
        std::string file = names[static_cast<size_t>(positions[i])];
        if (i == 0)
            std::transform(file.begin(), file.end(), file.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        writeBytes(mod / file,
                   filled(1000 + 300 * static_cast<size_t>(i), static_cast<uint8_t>(i)));
        imports.push_back({positions[i], mod / file});
    }
    writeBytes(mod / "readme.txt", filled(5, 0));
    user::clickRow(entries, 1);
    const std::string sizeBefore = originalSize.text();

    answers.folders.push_back(mod);
    answers.yes.push_back(true);
    command(res::kIdmImportFolder);

    ASSERT_EQ(answers.questions.size(), 1u);
    const std::string& question = answers.questions[0];
    EXPECT_TRUE(contains(question, "Replace 3 entries of MF")) << question;
    for (const auto& [position, source] : imports)
        EXPECT_TRUE(contains(question, source.filename().string())) << question;
    EXPECT_TRUE(contains(question, "readme.txt")) << question;
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(contains(answers.notices[0], "Replaced 3 entries of MF")) << answers.notices[0];
    EXPECT_EQ(answers.icons[0], platform::MessageIcon::Information);
    EXPECT_EQ(answers.titles.back(), "Choose a mod folder or an export of MF");
    EXPECT_EQ(status.text(), kImportDoneStatus);
    // The list and the fields show the set as it now is.
    EXPECT_EQ(entries.count(), static_cast<int>(names.size()));
    EXPECT_EQ(entries.curSel(), 1);
    EXPECT_EQ(originalSize.text(), "1300");
    EXPECT_NE(originalSize.text(), sizeBefore);
    EXPECT_EQ(readBytes(mod / "readme.txt"), filled(5, 0));

    EXPECT_EQ(setFiles(game.path()), singleImports(imports));
}

// The question says how much goes in, and names all that stays out: files that match no entry,
// links that match none, and everything in subfolders, which are never looked into.
TEST_F(FolderCommands, TheQuestionSaysWhatGoesInAndWhatIsLeftAlone) {
    load();
    const std::vector<std::string> names = exportedNames(exported("export"));
    const fs::path mod = work / "mod";
    fs::create_directories(mod / "extra" / "deeper");
    writeBytes(mod / names[3], filled(1000, 3));
    writeBytes(mod / names[6], filled(2072, 6));
    writeBytes(mod / "readme.txt", filled(5, 0));
    writeBytes(mod / "extra" / names[7], filled(10, 7));
    writeBytes(mod / "extra" / "deeper" / "more.txt", filled(10, 7));
    // Windows gives links only to some users; where none can be made, the rest still holds.
    std::error_code noLink;
    fs::create_symlink(work / "elsewhere.bin", mod / "shortcut.lnk", noLink);
    const auto before = setFiles(game.path());

    answers.folders.push_back(mod);
    answers.yes.push_back(false);
    command(res::kIdmImportFolder);
    ASSERT_EQ(answers.questions.size(), 1u);
    const std::string& question = answers.questions[0];
    EXPECT_TRUE(contains(question, "Replace 2 entries of MF")) << question;
    EXPECT_TRUE(contains(question, "3.0 KB will be written into MF:\n  " + names[3])) << question;
    EXPECT_TRUE(contains(question, "These files match no entry and are left alone:\n  readme.txt"))
        << question;
    EXPECT_TRUE(contains(question, "These are not looked at (in a subfolder):\n  extra/" +
                                       names[7] + "\n  extra/deeper/more.txt"))
        << question;
    EXPECT_EQ(contains(question, "These links and special files match no entry and are left "
                                 "alone:\n  shortcut.lnk"),
              !noLink)
        << question;
    EXPECT_TRUE(answers.notices.empty());
    EXPECT_EQ(setFiles(game.path()), before);
}

// A pack named for another set's entries is not refused as if it were anyone's: the notice says
// which set to load.
TEST_F(FolderCommands, APackForAnotherSetSaysWhichSetToLoad) {
    std::vector<std::string> ffNames;
    {
        ArchiveState state(game.path());
        SilentProgress quiet;
        std::vector<roundtrip::NamedEntry> named;
        for (const ListedEntry& entry : loadSet(state, 0, quiet).entries)
            named.push_back({entry.name, entry.index});
        ffNames = roundtrip::safeFileNames(named);
    }
    ASSERT_GE(ffNames.size(), 2u);
    load();
    const fs::path pack = work / "pack";
    fs::create_directories(pack);
    writeBytes(pack / ffNames[0], filled(10, 1));
    writeBytes(pack / ffNames[1], filled(10, 2));
    writeBytes(pack / "readme.txt", filled(5, 0));
    const auto before = setFiles(game.path());

    answers.folders.push_back(pack);
    answers.yes.push_back(true);
    command(res::kIdmImportFolder);
    EXPECT_TRUE(answers.questions.empty());
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(
        contains(answers.notices[0], "These files are named as FF's entries: load FF first."))
        << answers.notices[0];
    EXPECT_TRUE(contains(answers.notices[0], "Nothing was changed.")) << answers.notices[0];
    EXPECT_EQ(setFiles(game.path()), before);
}

// The Yes writes the plan the question showed. A file rewritten while the question was open is
// not what the player was shown, so the import is refused and nothing changes; no second look
// at the folder takes the new bytes in unseen.
TEST_F(FolderCommands, AFileRewrittenWhileTheQuestionIsOpenIsNotImported) {
    load();
    const std::vector<std::string> names = exportedNames(exported("export"));
    const fs::path mod = work / "mod";
    fs::create_directories(mod);
    writeBytes(mod / names[2], filled(4096, 3));
    writeBytes(mod / names[5], filled(300, 5));
    const auto before = setFiles(game.path());
    answers.whenAsked = [&] { writeBytes(mod / names[5], filled(9000, 9)); };

    answers.folders.push_back(mod);
    answers.yes.push_back(true);
    command(res::kIdmImportFolder);
    ASSERT_EQ(answers.questions.size(), 1u);
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(contains(answers.notices[0], names[5] + "\" was changed while the import was "
                                                        "prepared"))
        << answers.notices[0];
    EXPECT_TRUE(contains(answers.notices[0], "No file was changed.")) << answers.notices[0];
    EXPECT_EQ(setFiles(game.path()), before);
    EXPECT_EQ(status.text(), kReadyStatus);
}

TEST_F(FolderCommands, ARoundTripFolderImportsItsChangedFilesOnly) {
    load();
    const fs::path folder = exported("export");
    const std::vector<std::string> names = exportedNames(folder);
    std::vector<std::pair<int, fs::path>> imports{{4, folder / names[4]}, {0, folder / names[0]}};
    for (const auto& [position, source] : imports)
        writeBytes(source, filled(2222, static_cast<uint8_t>(position)));
    writeBytes(folder / "readme.txt", filled(5, 0));
    // A copy of the manifest the user kept is the round trip's own, as the command line sees it.
    writeBytes(folder / "wendlow-manifest.json.bak", filled(5, 0));

    answers.folders.push_back(folder);
    answers.yes.push_back(true);
    command(res::kIdmImportFolder);
    ASSERT_EQ(answers.questions.size(), 1u);
    EXPECT_TRUE(contains(answers.questions[0], "Replace 2 entries of MF")) << answers.questions[0];
    // The changed files' bytes, 2 × 2222, as the folder's listing gave them.
    EXPECT_TRUE(contains(answers.questions[0], "4.3 KB will be written into MF"))
        << answers.questions[0];
    EXPECT_FALSE(contains(answers.questions[0], ".bak")) << answers.questions[0];
    EXPECT_TRUE(contains(answers.questions[0], names[4])) << answers.questions[0];
    EXPECT_FALSE(contains(answers.questions[0], names[1])) << answers.questions[0];
    EXPECT_TRUE(contains(answers.questions[0], "readme.txt")) << answers.questions[0];
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(contains(answers.notices[0], "Replaced 2 entries of MF")) << answers.notices[0];
    EXPECT_EQ(setFiles(game.path()), singleImports(imports));

    // The manifest was written again, so the same folder now has nothing to import.
    answers.notices.clear();
    answers.folders.push_back(folder);
    command(res::kIdmImportFolder);
    EXPECT_EQ(answers.questions.size(), 1u);
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(contains(answers.notices[0], "changed since the export")) << answers.notices[0];
}

TEST_F(FolderCommands, NoToTheQuestionChangesNothing) {
    load();
    const std::vector<std::string> names = exportedNames(exported("export"));
    const fs::path mod = work / "mod";
    fs::create_directories(mod);
    writeBytes(mod / names[2], filled(4096, 3));
    const auto before = setFiles(game.path());
    answers.folders.push_back(mod);
    answers.yes.push_back(false);
    command(res::kIdmImportFolder);
    ASSERT_EQ(answers.questions.size(), 1u);
    EXPECT_TRUE(contains(answers.questions[0], "Replace 1 entry of MF")) << answers.questions[0];
    EXPECT_TRUE(answers.notices.empty());
    EXPECT_EQ(status.text(), kReadyStatus);
    EXPECT_EQ(setFiles(game.path()), before);
}

TEST_F(FolderCommands, RefusalsAskNothingChangeNothingAndSayWhy) {
    // Entries 0 and 2 share a name from here on: a file of that name could be either.
    const fs::path nameTable = resolveGamePath(game.path(), mf().nameTablePath);
    Bytes table = readBytes(nameTable);
    const std::string first = "MF000000.MUS";
    const std::string third = "MF000002.MUS";
    auto at = std::search(table.begin(), table.end(), third.begin(), third.end());
    ASSERT_NE(at, table.end());
    std::copy(first.begin(), first.end(), at);
    writeBytes(nameTable, table);
    load();

    const fs::path shared = work / "shared";
    fs::create_directories(shared);
    writeBytes(shared / first, filled(100, 1));
    const fs::path missing = exported("missing");
    const std::string gone = exportedNames(missing)[3];
    fs::remove(missing / gone);
    const fs::path empty = work / "empty";
    fs::create_directories(empty);
    writeBytes(empty / "readme.txt", filled(5, 0));
    // An export whose manifest knows another size table: the dialog names its own remedy.
    const fs::path stale = exported("stale");
    writeBytes(stale / exportedNames(stale)[1], filled(7, 7));
    Bytes manifest = readBytes(stale / "wendlow-manifest.json");
    const std::string hashKey = "\"xxh3\":\"";
    auto hash = std::search(manifest.begin(), manifest.end(), hashKey.begin(), hashKey.end());
    ASSERT_NE(hash, manifest.end());
    std::fill_n(hash + static_cast<std::ptrdiff_t>(hashKey.size()), 16, '0');
    writeBytes(stale / "wendlow-manifest.json", manifest);
    // A manifest of another version: the dialog names its own command that writes one.
    const fs::path later = work / "later";
    fs::create_directories(later);
    const std::string laterManifest = R"({"format": "wendlow-export", "version": 2})";
    writeBytes(later / "wendlow-manifest.json", Bytes(laterManifest.begin(), laterManifest.end()));

    struct Case {
        fs::path folder;
        std::string says;
    };
    const Case cases[] = {
        {shared, "~"},
        {missing, gone},
        {empty, "readme.txt"},
        {stale, "has changed since the export, so the files in"},
        {later, "is not a manifest that Export Set... of this version wrote."},
    };
    const auto before = setFiles(game.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        answers.notices.clear();
        answers.folders.push_back(c.folder);
        answers.yes.push_back(true);
        command(res::kIdmImportFolder);
        answers.yes.clear();
        EXPECT_TRUE(answers.questions.empty());
        ASSERT_EQ(answers.notices.size(), 1u);
        EXPECT_TRUE(contains(answers.notices[0], c.says)) << answers.notices[0];
        EXPECT_TRUE(contains(answers.notices[0], "Nothing was changed")) << answers.notices[0];
        EXPECT_FALSE(contains(answers.notices[0], "--")) << answers.notices[0];
        EXPECT_EQ(status.text(), kReadyStatus);
        EXPECT_EQ(setFiles(game.path()), before);
    }
}

// A folder the manifest cannot be written into is refused before the question, so that a Yes is
// never refused after it; once the folder takes files again, the same import asks and goes in.
TEST_F(FolderCommands, AFolderTheManifestCannotGoIntoIsRefusedBeforeTheQuestion) {
    load();
    const fs::path folder = exported("export");
    const std::vector<std::string> names = exportedNames(folder);
    const std::vector<std::pair<int, fs::path>> imports{{2, folder / names[2]}};
    writeBytes(imports[0].second, filled(3333, 2));
    const auto before = setFiles(game.path());

    // As a folder without the right to create files answers.
    struct NoNewFiles : FileFaultInjector {
        fs::path dir;
        int before(FileOp op, const fs::path& path) override {
            return op == FileOp::Open && path.parent_path() == dir && !fs::exists(path) ? EACCES
                                                                                      : 0;
        }
    } noNewFiles;
    noNewFiles.dir = folder;
    setFileFaultInjector(&noNewFiles);
    answers.folders.push_back(folder);
    answers.yes.push_back(true);
    command(res::kIdmImportFolder);
    setFileFaultInjector(nullptr);

    EXPECT_TRUE(answers.questions.empty());
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(contains(answers.notices[0], "manifest that describes the import cannot be written"))
        << answers.notices[0];
    EXPECT_TRUE(contains(answers.notices[0], "No file was changed.")) << answers.notices[0];
    EXPECT_EQ(setFiles(game.path()), before);

    answers.notices.clear();
    answers.folders.push_back(folder);
    command(res::kIdmImportFolder);
    ASSERT_EQ(answers.questions.size(), 1u);
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_TRUE(contains(answers.notices[0], "Replaced 1 entry of MF")) << answers.notices[0];
    EXPECT_EQ(setFiles(game.path()), singleImports(imports));
}

// Closing during Export Set... and answering Yes stops it: the files written so far stay, but no
// manifest, so the folder is never taken for a whole export of the set.
TEST_F(FolderCommands, AStoppedExportLeavesNoManifest) {
    load();
    const fs::path folder = work / "stopped";
    // Slows the export's writes into the folder; at the third it closes the window and waits
    // until the stop is taken.
    class SlowExport : public FileFaultInjector {
    public:
        SlowExport(fs::path dir, std::function<void()> during)
            : m_dir(std::move(dir)), m_during(std::move(during)) {
            setFileFaultInjector(this);
        }
        ~SlowExport() override { setFileFaultInjector(nullptr); }
        int before(FileOp op, const fs::path& path) override {
            if (op == FileOp::Write && path.parent_path() == m_dir) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (++m_writes == 3)
                    m_during();
            }
            return 0;
        }

    private:
        fs::path m_dir;
        std::function<void()> m_during;
        std::atomic<int> m_writes = 0;
    };
    answers.folders.push_back(folder);
    answers.yes.push_back(true);
    {
        SlowExport slow(folder, [&] {
            user::postCloseBox(*dialog);
            for (int i = 0; i < 500 && !dialog->stopRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        command(res::kIdmExportSet);
        user::processEvents();
    }
    EXPECT_EQ(
        answers.questions,
        std::vector<std::string>{"Stop the export? MF will be left exactly as it was before it."});
    EXPECT_TRUE(answers.notices.empty());
    EXPECT_EQ(status.text(), CWendlowDlg::kStoppedStatus);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(fs::is_directory(folder));
    size_t files = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_NE(item.path().filename().string().rfind("wendlow-manifest", 0), 0u) << item.path();
    }
    EXPECT_GE(files, 2u);
    EXPECT_LT(files, exportedNames(exported("whole")).size());
}
