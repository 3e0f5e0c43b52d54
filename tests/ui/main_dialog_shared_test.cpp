// The program's main dialog on whichever back end the build chose, driven through the platform's
// interface and the toolkit's input on a demo installation: what it shows at the start, the
// whole LOAD, pick, IMPORT round, the browse button and the close box's clean-up.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/import_journal.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "platform/settings.h"
#include "res/resource_ids.h"
#include "support/test_support.h"
#include "user_input.h"

using namespace wendlow;
using platform::MessageIcon;
using wendlow::testing::Bytes;
using wendlow::testing::readBytes;
using wendlow::testing::TempDir;
using wendlow::testing::writeBytes;
namespace user = wendlow::testing;

namespace {

constexpr int kFF = 0;
constexpr int kMF = 3;

const ArchiveSet& set(int position) {
    return kArchiveSets[static_cast<size_t>(position)];
}

// What the entry list shows for a demo set, in UTF-8: each name byte as a character (bytes
// from 0x80 as U+FF80 to U+FFFF), then the index, unless a zero byte ends the text first.
std::vector<std::string> expectedTexts(const demo::DemoSetLayout& layout) {
    std::vector<std::string> texts;
    for (const demo::DemoRecord& record : layout.records) {
        if (record.kind != demo::DemoRecordKind::Entry)
            continue;
        std::string text;
        bool cut = false;
        for (char byte : record.name) {
            auto value = static_cast<unsigned char>(byte);
            if (value == 0) {
                cut = true;
                break;
            }
            if (value < 0x80) {
                text += static_cast<char>(value);
            } else {
                // U+FF80 to U+FFFF in three bytes.
                text += '\xEF';
                text += static_cast<char>(value < 0xC0 ? 0xBE : 0xBF);
                text += static_cast<char>(0x80 | (value & 0x3F));
            }
        }
        if (!cut)
            text += std::to_string(record.index);
        texts.push_back(text);
    }
    return texts;
}

struct Notice {
    std::string caption;
    std::string text;
    MessageIcon icon;
};

// Stands in for the message box and the file dialog while alive.
class Answers : public platform::MessageBoxProvider, public platform::FileDialogProvider {
public:
    Answers() {
        platform::setMessageBoxProvider(this);
        platform::setFileDialogProvider(this);
    }
    ~Answers() override {
        platform::setMessageBoxProvider(nullptr);
        platform::setFileDialogProvider(nullptr);
    }
    void show(platform::Dialog*, const std::string& caption, const std::string& text,
              MessageIcon icon) override {
        notices.push_back({caption, text, icon});
    }
    std::optional<std::string> openFile(platform::Dialog*,
                                        const platform::OpenFileRequest& request) override {
        filters.push_back(request.filter);
        startFolders.push_back(request.startFolder);
        if (files.empty())
            return std::nullopt;
        std::optional<std::string> answer = files.front();
        files.pop_front();
        return answer;
    }

    std::vector<Notice> notices;
    std::vector<std::string> filters;
    std::vector<std::filesystem::path> startFolders;
    std::deque<std::optional<std::string>> files;
};

// Answers the program's questions from a queue (No when it runs dry) and keeps them.
class Questions : public platform::QuestionBoxProvider {
public:
    Questions() { platform::setQuestionBoxProvider(this); }
    ~Questions() override { platform::setQuestionBoxProvider(nullptr); }
    bool ask(platform::Dialog*, const std::string&, const std::string& text) override {
        asked.push_back(text);
        if (whenAsked)
            whenAsked();
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::string> asked;
    std::deque<bool> answers;
    // What the player does while the question is open.
    std::function<void()> whenAsked;
};

// Makes every read and write of the given files slow, so that an import lasts long enough to
// act on the window while it runs; at the chosen read or write it runs `during` once, on the
// thread that does the work. It also counts how often the import source was opened.
class SlowImport : public FileFaultInjector {
public:
    SlowImport(std::vector<std::filesystem::path> slow, std::filesystem::path source, int at)
        : m_slow(std::move(slow)), m_source(std::move(source)), m_at(at) {
        setFileFaultInjector(this);
    }
    ~SlowImport() override { setFileFaultInjector(nullptr); }
    int before(FileOp op, const std::filesystem::path& path) override {
        if (op == FileOp::Open && path == m_source)
            ++sourceOpens;
        if ((op == FileOp::Read || op == FileOp::Write) &&
            std::find(m_slow.begin(), m_slow.end(), path) != m_slow.end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (++m_count == m_at && during)
                during();
        }
        return 0;
    }

    std::function<void()> during;
    std::atomic<int> sourceOpens = 0;

private:
    std::vector<std::filesystem::path> m_slow;
    std::filesystem::path m_source;
    int m_at;
    int m_count = 0;
};

// Waits, on the thread that does the work, until the dialog's thread has taken a stop: the
// work then meets the request at its next check, whatever is left of it.
void waitForStop(CWendlowDlg& dialog) {
    for (int i = 0; i < 500 && !dialog.stopRequested(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

template <class C> C bound(const platform::Dialog& dialog, int id) {
    C control;
    static_cast<platform::Control&>(control) = dialog.item(id);
    return control;
}

// A demo installation with FF and MF, and the main dialog on it, created as the program does.
class MainDialogShared : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        user::startToolkit();
        CWendlowApp::installResources();
    }

    void SetUp() override {
        demo::writeDemoInstallation(dir.path(), {1.0, {kFF, kMF}});
        dialog = std::make_unique<CWendlowDlg>(dir.path());
        dialog->create();
        load = bound<platform::Button>(*dialog, res::kIdcLoad);
        import = bound<platform::Button>(*dialog, res::kIdcImport);
        browse = bound<platform::Button>(*dialog, res::kIdcBrowse);
        entries = bound<platform::ComboBox>(*dialog, res::kIdcEntryList);
        sets = bound<platform::ComboBox>(*dialog, res::kIdcSetList);
        status = bound<platform::Static>(*dialog, res::kIdcStatus);
        progress = bound<platform::ProgressBar>(*dialog, res::kIdcProgress);
        originalSize = bound<platform::Edit>(*dialog, res::kIdcOriginalSize);
        fileOffset = bound<platform::Edit>(*dialog, res::kIdcFileOffset);
        maxFileSize = bound<platform::Edit>(*dialog, res::kIdcMaxFileSize);
        path = bound<platform::Edit>(*dialog, res::kIdcPath);
    }

    std::filesystem::path resolve(std::string_view gamePath) const {
        return resolveGamePath(dir.path(), gamePath);
    }

    TempDir dir;
    Answers answers;
    std::unique_ptr<CWendlowDlg> dialog;
    platform::Button load, import, browse;
    platform::ComboBox entries, sets;
    platform::Static status;
    platform::ProgressBar progress;
    platform::Edit originalSize, fileOffset, maxFileSize, path;
};

} // namespace

TEST_F(MainDialogShared, StartsWithOnlyTheSetListAndThePathReady) {
    EXPECT_EQ(dialog->caption(), "Harrowmere");
    EXPECT_FALSE(load.isEnabled());
    EXPECT_FALSE(import.isEnabled());
    EXPECT_FALSE(entries.isEnabled());
    EXPECT_TRUE(sets.isEnabled());
    EXPECT_TRUE(sets.hasFocus());
    EXPECT_TRUE(path.isEnabled());
    EXPECT_FALSE(path.isReadOnly());
    EXPECT_TRUE(originalSize.isReadOnly());
    EXPECT_TRUE(browse.isEnabled());
    EXPECT_FALSE(dialog->item(res::kIdcExport).isVisible());
    std::vector<std::string> items;
    for (int row = 0; row < sets.count(); ++row)
        items.push_back(sets.lbText(row));
    EXPECT_EQ(items, (std::vector<std::string>{"FF.KRV", "TEX.KRV", "IF.KRV", "MF.KRV", "TF.KRV",
                                               "WF.KRV", "SF.KRV"}));
    EXPECT_EQ(sets.curSel(), -1);
    EXPECT_EQ(status.text(), "The Tool is Now Ready To Be Used.");

    platform::Menu bar = dialog->menuBar();
    ASSERT_EQ(bar.count(), 4);
    EXPECT_EQ(bar.text(0), "File");
    const platform::Menu file = bar.subMenu(0);
    EXPECT_EQ(file.command(file.count() - 1), static_cast<unsigned>(res::kIdmExit));
    EXPECT_EQ(bar.text(1), "Edit");
    EXPECT_EQ(bar.text(2), "Dedicated");
    platform::Menu system = dialog->systemMenu();
    const int count = system.count();
    ASSERT_GE(count, 2);
    EXPECT_TRUE(system.isSeparator(count - 2));
    EXPECT_EQ(system.text(count - 1), "&About Wendlow...");
    EXPECT_EQ(system.command(count - 1), res::kIdmAboutBox);
    EXPECT_TRUE(answers.notices.empty());
}

TEST_F(MainDialogShared, LoadPickByTypingAndImportATypedPath) {
    const ArchiveSet& mf = set(kMF);
    const demo::DemoSetLayout layout = demo::planDemoSet(mf);
    user::clickRow(sets, kMF);
    EXPECT_EQ(sets.curSel(), kMF);
    ASSERT_TRUE(load.isEnabled());
    load.click();

    const std::vector<std::string> expected = expectedTexts(layout);
    ASSERT_TRUE(entries.isEnabled());
    ASSERT_EQ(entries.count(), static_cast<int>(expected.size()));
    for (int row = 0; row < entries.count(); ++row)
        EXPECT_EQ(entries.lbText(row), expected[static_cast<size_t>(row)]) << row;
    EXPECT_EQ(status.text(), kReadyStatus);
    EXPECT_EQ(progress.pos(), 0);
    EXPECT_EQ(progress.upper(), mf.nameTableEnd);

    // The second entry, found by typing the start of its text in lower case.
    const int row = 1;
    std::string prefix = expected[row];
    for (char& c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    user::typeText(entries, prefix);
    ASSERT_EQ(entries.curSel(), row);
    ASSERT_TRUE(import.isEnabled());
    const int32_t index = dialog->state().entries()[row];
    const demo::DemoEntry entry = layout.entries[static_cast<size_t>(index)];
    EXPECT_EQ(originalSize.text(), std::to_string(entry.size));
    EXPECT_EQ(fileOffset.text(), std::to_string(entry.offset));
    EXPECT_FALSE(maxFileSize.text().empty());

    const Bytes before = readBytes(resolve(mf.archivePath));
    Bytes replacement(static_cast<size_t>(entry.size) + 37);
    for (size_t i = 0; i < replacement.size(); ++i)
        replacement[i] = static_cast<uint8_t>(0xA0 + i % 7);
    // A name outside every Western code page, typed as it is.
    const std::filesystem::path source = dir.path() / std::filesystem::path(u8"\u03A9mega new.bin");
    writeBytes(source, replacement);
    const std::u8string typed = source.u8string();
    user::typeText(path, std::string(typed.begin(), typed.end()));
    import.click();

    ASSERT_TRUE(answers.notices.empty()) << answers.notices[0].text;
    EXPECT_EQ(status.text(), kImportDoneStatus);
    const Bytes after = readBytes(resolve(mf.archivePath));
    ASSERT_EQ(after.size(), before.size() + 37);
    const size_t at = static_cast<size_t>(entry.offset);
    EXPECT_TRUE(std::equal(replacement.begin(), replacement.end(), after.begin() + at));
    EXPECT_TRUE(std::equal(before.begin() + at + entry.size, before.end(),
                           after.begin() + at + replacement.size()));
}

TEST_F(MainDialogShared, BrowseFillsThePathAndCancelKeepsIt) {
    const std::filesystem::path chosen = dir / "mods" / "new.tex";
    answers.files.push_back(chosen.string());
    browse.click();
    EXPECT_EQ(path.text(), chosen.string());
    answers.files.push_back(std::nullopt);
    browse.click();
    EXPECT_EQ(path.text(), chosen.string());
    EXPECT_EQ(answers.filters, (std::vector<std::string>(2, "Ringfall Files (*.*)|*.*||")));
    // The file dialog opens in the game folder first, wherever the program was started, and
    // then where the last file was chosen.
    EXPECT_EQ(answers.startFolders,
              (std::vector<std::filesystem::path>{dir.path(), chosen.parent_path()}));
}

// The process works in another folder that holds a file of the same name: a typed relative
// path names the game folder's file, never that one.
TEST_F(MainDialogShared, ARelativePathIsTakenInTheGameFolder) {
    TempDir elsewhere;
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    struct Back {
        std::filesystem::path folder;
        ~Back() { std::filesystem::current_path(folder); }
    } back{started};

    const Bytes wanted(300, 0x6B);
    std::filesystem::create_directory(dir / "mods");
    writeBytes(dir / "mods" / "rel.bin", wanted);
    std::filesystem::create_directory(elsewhere / "mods");
    writeBytes(elsewhere / "mods" / "rel.bin", Bytes(900, 0x11));

    user::clickRow(sets, kMF);
    load.click();
    user::clickRow(entries, 0);
    const int32_t offset = std::stoi(fileOffset.text());
    user::typeText(path, "mods/rel.bin");
    import.click();
    ASSERT_TRUE(answers.notices.empty()) << answers.notices[0].text;
    EXPECT_EQ(status.text(), kImportDoneStatus);
    EXPECT_EQ(originalSize.text(), std::to_string(wanted.size()));
    const Bytes archive = readBytes(resolve(set(kMF).archivePath));
    ASSERT_GE(archive.size(), static_cast<size_t>(offset) + wanted.size());
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), archive.begin() + offset));

    // A name that is only in the folder the program was started in is not found.
    writeBytes(elsewhere / "only-here.bin", Bytes(10, 0x22));
    const Bytes before = readBytes(resolve(set(kMF).archivePath));
    path.setText("only-here.bin");
    import.click();
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_EQ(answers.notices[0].text, kInvalidFileMessage);
    EXPECT_EQ(readBytes(resolve(set(kMF).archivePath)), before);
}

// Tab walks the template's order whatever LOAD and the entry selection have done: set list,
// IMPORT THE FILE, the three numbers, the path, F->, LOAD, the entry list, and round again;
// Shift+Tab walks it backwards. A disabled control is passed over.
TEST_F(MainDialogShared, TabFollowsTheTemplateOrderAfterLoad) {
    const std::vector<platform::Control> controls{
        sets, import, originalSize, maxFileSize, fileOffset, path, browse, load, entries};
    // The controls that hold the focus after each of count presses.
    auto walk = [&](size_t count, bool backwards) {
        std::vector<int> visited;
        for (size_t step = 0; step < count; ++step) {
            user::pressTab(*dialog, backwards);
            auto focused = std::find_if(controls.begin(), controls.end(),
                                        [](const platform::Control& c) { return c.hasFocus(); });
            visited.push_back(focused == controls.end() ? 0 : focused->id());
        }
        return visited;
    };
    auto ids = [](std::initializer_list<platform::Control> order) {
        std::vector<int> result;
        for (const platform::Control& control : order)
            result.push_back(control.id());
        return result;
    };

    user::clickRow(sets, kMF);
    load.click();
    // LOAD leaves the focus in the entry list, where picking an entry starts. IMPORT THE FILE is
    // still disabled, so Tab passes it over, and five Tabs reach the path field.
    ASSERT_TRUE(entries.hasFocus());
    ASSERT_FALSE(import.isEnabled());
    EXPECT_EQ(walk(8, false),
              ids({sets, originalSize, maxFileSize, fileOffset, path, browse, load, entries}));
    EXPECT_EQ(walk(5, false).back(), path.id());

    // With an entry picked and the set loaded again.
    user::clickRow(entries, 1);
    ASSERT_TRUE(import.isEnabled());
    load.click();
    ASSERT_TRUE(entries.hasFocus());
    EXPECT_EQ(walk(9, false), ids({sets, import, originalSize, maxFileSize, fileOffset, path,
                                   browse, load, entries}));
    EXPECT_EQ(walk(9, true), ids({load, browse, path, fileOffset, maxFileSize, originalSize, import,
                                  sets, entries}));
}

// Started outside the game folder, the program asks for it until the user picks a folder it can
// work in or cancels; a wrong pick is told why and never remembered.
TEST_F(MainDialogShared, TheFolderQuestionAsksAgainAfterAWrongPick) {
    struct Folders : platform::FolderDialogProvider {
        Folders() { platform::setFolderDialogProvider(this); }
        ~Folders() override { platform::setFolderDialogProvider(nullptr); }
        std::optional<std::filesystem::path>
        chooseFolder(const platform::FolderRequest& request) override {
            starts.push_back(request.startFolder);
            if (picks.empty())
                return std::nullopt;
            std::optional<std::filesystem::path> pick = picks.front();
            picks.pop_front();
            return pick;
        }
        std::deque<std::optional<std::filesystem::path>> picks;
        std::vector<std::filesystem::path> starts;
    } folders;
    TempDir settings, started, empty, held;
    platform::setSettingsFolder(settings.path());
    auto setting = [] {
        return platform::readSetting(CWendlowApp::kGameFolderSetting).value_or("");
    };
    // A folder whose first name table is there but cannot be opened: here a folder stands in its
    // place, which no one may open for writing, whatever the user's rights.
    std::filesystem::create_directories(resolveGamePath(held.path(), kStartupProbePath));

    folders.picks = {empty.path(), held.path(), dir.path()};
    EXPECT_EQ(CWendlowApp::findGameFolder(std::nullopt, started.path()), dir.path());
    EXPECT_EQ(folders.starts, (std::vector<std::filesystem::path>{{}, empty.path(), held.path()}));
    ASSERT_EQ(answers.notices.size(), 2u);
    EXPECT_EQ(answers.notices[0].text, CWendlowApp::wrongFolderText(empty.path(), std::nullopt));
    EXPECT_NE(answers.notices[0].text.find("is not the game's folder"), std::string::npos);
    ArchiveState heldState(held.path());
    ASSERT_FALSE(heldState.startupCheck());
    ASSERT_TRUE(heldState.startupError());
    EXPECT_EQ(answers.notices[1].text,
              CWendlowApp::wrongFolderText(held.path(), heldState.startupError()));
    EXPECT_NE(answers.notices[1].text.find(heldState.startupError()->what()), std::string::npos);
    EXPECT_EQ(std::filesystem::path(setting()), dir.path());

    // A wrong pick and then Cancel: the folder the program started in, and the setting as it was.
    answers.notices.clear();
    folders.starts.clear();
    folders.picks = {empty.path(), std::nullopt};
    EXPECT_EQ(CWendlowApp::findGameFolder(std::nullopt, started.path()), started.path());
    EXPECT_EQ(folders.starts, (std::vector<std::filesystem::path>{dir.path(), empty.path()}));
    EXPECT_EQ(answers.notices.size(), 1u);
    EXPECT_EQ(std::filesystem::path(setting()), dir.path());
    platform::setSettingsFolder({});
}

// The start-up check's message: "not found" only where the files are missing; where they are
// there but do not open, what failed and the system's reason.
TEST_F(MainDialogShared, StartupMessageSaysWhatFailed) {
    TempDir empty, held;
    ArchiveState missing(empty.path());
    ASSERT_FALSE(missing.startupCheck());
    EXPECT_EQ(CWendlowDlg::startupFailedText(missing), kStartupFailedMessage);

    const std::filesystem::path probe = resolveGamePath(held.path(), kStartupProbePath);
    std::filesystem::create_directories(probe);
    ArchiveState asFolder(held.path());
    ASSERT_FALSE(asFolder.startupCheck());
    ASSERT_TRUE(asFolder.startupError());
    EXPECT_EQ(asFolder.startupError()->path(), probe);
    const std::string text = CWendlowDlg::startupFailedText(asFolder);
    EXPECT_NE(text.find(asFolder.startupError()->what()), std::string::npos) << text;
    EXPECT_NE(text.find(asFolder.startupError()->systemMessage()), std::string::npos) << text;
    EXPECT_EQ(text.find("not found"), std::string::npos) << text;

    // A drive that refuses writing: the open fails with the system's reason for it.
    struct RefuseOpen : FileFaultInjector {
        RefuseOpen() { setFileFaultInjector(this); }
        ~RefuseOpen() override { setFileFaultInjector(nullptr); }
        int before(FileOp op, const std::filesystem::path&) override {
            return op == FileOp::Open ? fileErrorCode(FileErrorKind::IoFailure) : 0;
        }
    };
    ArchiveState refused(dir.path());
    {
        RefuseOpen refuse;
        ASSERT_FALSE(refused.startupCheck());
    }
    ASSERT_TRUE(refused.startupError());
    EXPECT_EQ(refused.startupError()->errorCode(), fileErrorCode(FileErrorKind::IoFailure));
    EXPECT_NE(CWendlowDlg::startupFailedText(refused).find(refused.startupError()->what()),
              std::string::npos);
    // And a folder that passes leaves no error behind.
    EXPECT_TRUE(refused.startupCheck());
    EXPECT_FALSE(refused.startupError());
}

TEST_F(MainDialogShared, ImportRefusesAFileThatDoesNotOpen) {
    user::clickRow(sets, kMF);
    load.click();
    user::clickRow(entries, 0);
    const Bytes before = readBytes(resolve(set(kMF).archivePath));
    user::typeText(path, (dir / "no such file").string());
    import.click();
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_EQ(answers.notices[0].text, kInvalidFileMessage);
    EXPECT_EQ(answers.notices[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(answers.notices[0].caption, platform::applicationName());
    EXPECT_EQ(readBytes(resolve(set(kMF).archivePath)), before);
}

TEST_F(MainDialogShared, TheCloseBoxRemovesEveryWorkingCopy) {
    user::clickRow(sets, kMF);
    load.click();
    user::clickRow(sets, kFF);
    load.click();
    const std::vector<std::filesystem::path> copies{resolve(set(kMF).workingCopyPath),
                                                    resolve(set(kFF).workingCopyPath)};
    for (const auto& copy : copies)
        ASSERT_TRUE(std::filesystem::exists(copy));
    user::closeBox(*dialog);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), platform::kIdCancel);
    for (const auto& copy : copies)
        EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
    EXPECT_TRUE(std::filesystem::exists(resolve(set(kMF).archivePath)));
}

// The import runs off the window's thread: the window answers the system meanwhile, and a click
// on IMPORT is dropped, not kept for later.
TEST_F(MainDialogShared, TheWindowAnswersWhileAnImportRuns) {
    const ArchiveSet& ff = set(kFF);
    user::clickRow(sets, kFF);
    load.click();
    user::clickRow(entries, 0);
    const std::filesystem::path source = dir.path() / "replacement.bin";
    writeBytes(source, Bytes(5000, 0x5A));
    user::typeText(path, source.string());

    SlowImport slow({resolve(ff.archivePath), resolve(ff.workingCopyPath)}, source, 3);
    bool busy = false, pinged = false, painted = false;
    slow.during = [&] {
        busy = dialog->isBusy();
        pinged = user::pingAnswered(*dialog, 2000);
        painted = user::repainted(*dialog, 2000);
        user::postClick(import);
    };
    import.click();
    // A click kept for later would start a second import now.
    const int opens = slow.sourceOpens;
    user::processEvents();

    EXPECT_TRUE(busy);
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(painted);
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_GT(opens, 0);
    EXPECT_EQ(slow.sourceOpens, opens);
    EXPECT_TRUE(answers.notices.empty());
    EXPECT_EQ(status.text(), kImportDoneStatus);
}

// The close box, Esc and Alt+F4 during an import ask whether to stop: Yes rolls it back through
// the engine, No lets it finish; either way the window stays, and after a stop it closes as
// usual.
TEST_F(MainDialogShared, CloseDuringAnImportAsksWhetherToStop) {
    const ArchiveSet& ff = set(kFF);
    user::clickRow(sets, kFF);
    load.click();
    user::clickRow(entries, 0);
    const std::filesystem::path source = dir.path() / "replacement.bin";
    writeBytes(source, Bytes(7001, 0x5A));
    user::typeText(path, source.string());
    Questions questions;

    struct Way {
        const char* name;
        std::function<void(platform::Dialog&)> close;
    };
    const Way ways[] = {
        {"close box", [](platform::Dialog& d) { user::postCloseBox(d); }},
        {"Esc", [](platform::Dialog& d) { user::postCloseKey(d, user::CloseKey::Escape); }},
        {"Alt+F4", [](platform::Dialog& d) { user::postCloseKey(d, user::CloseKey::AltF4); }},
    };
    size_t rounds = 0;
    for (const Way& way : ways)
        for (const bool stop : {true, false}) {
            SCOPED_TRACE(std::string(way.name) + (stop ? ", Yes" : ", No"));
            const Bytes archive = readBytes(resolve(ff.archivePath));
            const Bytes sizeTable = readBytes(resolve(ff.sizeTablePath));
            questions.asked.clear();
            questions.answers = {stop};
            // New bytes each round, so that an import that finishes shows in the archive.
            writeBytes(source, Bytes(7001 + rounds++, 0x5A));
            SlowImport slow({resolve(ff.archivePath), resolve(ff.workingCopyPath)}, source, 2);
            slow.during = [&] { way.close(*dialog); };
            import.click();
            user::processEvents();

            ASSERT_EQ(questions.asked,
                      std::vector<std::string>{
                          "Stop the import? FF will be left exactly as it was before it."});
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(answers.notices.empty());
            EXPECT_FALSE(std::filesystem::exists(dialog->state().journalPath(kFF)));
            if (stop) {
                EXPECT_EQ(status.text(), CWendlowDlg::kStoppedStatus);
                EXPECT_EQ(readBytes(resolve(ff.archivePath)), archive);
                EXPECT_EQ(readBytes(resolve(ff.sizeTablePath)), sizeTable);
            } else {
                EXPECT_EQ(status.text(), kImportDoneStatus);
                EXPECT_NE(readBytes(resolve(ff.archivePath)), archive);
            }
        }
    user::closeBox(*dialog);
    EXPECT_FALSE(dialog->isVisible());
}

// Closing during LOAD and answering Yes stops the scan: the entry list stays empty and off, and
// the next LOAD lists the set whole.
TEST_F(MainDialogShared, AStoppedLoadLeavesTheListEmpty) {
    const ArchiveSet& ff = set(kFF);
    size_t listed = 0;
    {
        SilentProgress quiet;
        ArchiveState whole(dir.path());
        listed = loadSet(whole, kFF, quiet).entries.size();
    }
    ASSERT_GT(listed, 0u);
    Questions questions;
    questions.answers = {true};
    user::clickRow(sets, kFF);
    {
        SlowImport slow({resolve(ff.nameTablePath)}, {}, 1);
        slow.during = [&] {
            user::postCloseBox(*dialog);
            waitForStop(*dialog);
        };
        load.click();
        user::processEvents();
    }
    EXPECT_EQ(questions.asked, std::vector<std::string>{
                                   "Stop loading FF? The list of its entries will stay empty."});
    EXPECT_EQ(entries.count(), 0);
    EXPECT_FALSE(entries.isEnabled());
    EXPECT_EQ(status.text(), CWendlowDlg::kStoppedStatus);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(answers.notices.empty());

    load.click();
    user::processEvents();
    EXPECT_TRUE(entries.isEnabled());
    EXPECT_EQ(entries.count(), static_cast<int>(listed));
}

// A Yes that comes once the import has ended stops nothing: the window says that the import
// went through, rather than leave the player believing the set is as it was.
TEST_F(MainDialogShared, AYesAfterTheImportEndedSaysItWentThrough) {
    const ArchiveSet& ff = set(kFF);
    user::clickRow(sets, kFF);
    load.click();
    user::clickRow(entries, 0);
    const std::filesystem::path source = dir.path() / "replacement.bin";
    writeBytes(source, Bytes(6001, 0x5B));
    user::typeText(path, source.string());
    const Bytes archive = readBytes(resolve(ff.archivePath));
    Questions questions;
    questions.answers = {true};
    // The player reads the question until the import is done.
    questions.whenAsked = [&] {
        for (int i = 0; i < 1000 && !dialog->backgroundEnded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    {
        SlowImport slow({resolve(ff.archivePath), resolve(ff.workingCopyPath)}, source, 2);
        slow.during = [&] { user::postCloseBox(*dialog); };
        import.click();
        user::processEvents();
    }
    ASSERT_EQ(questions.asked.size(), 1u);
    ASSERT_EQ(answers.notices.size(), 1u);
    EXPECT_EQ(answers.notices[0].text, CWendlowDlg::kTooLateToStopText);
    EXPECT_EQ(status.text(), kImportDoneStatus);
    EXPECT_NE(readBytes(resolve(ff.archivePath)), archive);
    EXPECT_TRUE(dialog->isVisible());
}

// Every remedy the core, the round trip and the history can name, in the dialog's words as its
// message boxes carry them: its buttons and menu commands, never a command or an option of the
// command line.
TEST_F(MainDialogShared, EveryRemedyInTheDialogsOwnWords) {
    const std::pair<Remedy, std::string_view> words[] = {
        {Remedy::None, ""},
        {Remedy::LoadSetFirst, "Select a set and press LOAD first."},
        {Remedy::RunAgain, "Press LOAD again."},
        {Remedy::CheckWritableRunAgain,
         "Check that it exists and may be written, then press LOAD again."},
        {Remedy::MoveAsideRunAgain, "Move it out of the way, then press LOAD again."},
        {Remedy::RemoveNameRunAgain, "Remove that name, then press LOAD again."},
        {Remedy::ReloadSet, "Press LOAD again to load the set as it is now."},
        {Remedy::ImportAnyway, ""},
        {Remedy::ExportAgain,
         "Export the set again with Export Set... and make the changes in the new export."},
        {Remedy::IgnoreExtra, ""},
        {Remedy::NameFilesAsExported,
         "Give each file the name of the one entry it replaces, as Export Set... names it."},
        {Remedy::NextFolderImport, "the next Import Folder..."},
        {Remedy::DryRunFirst, ""},
        {Remedy::EmptyFolder, "Choose an empty or a new folder."},
        {Remedy::RegularFilesOnly, "only regular files are replaced."},
        {Remedy::SetExport, "Export Set..."},
        {Remedy::FolderImport, "Import Folder..."},
    };
    ASSERT_EQ(std::size(words), std::size(kEveryRemedy));
    const Progress& shown = *dialog;
    for (size_t i = 0; i < std::size(words); ++i) {
        const auto [remedy, said] = words[i];
        SCOPED_TRACE(static_cast<int>(remedy));
        EXPECT_EQ(remedy, kEveryRemedy[i]);
        const std::string text = shown.remedyText(remedy);
        EXPECT_EQ(text, said);
        for (std::string_view commandLines :
             {"--", "command", "export --all", "import --all", "wendlow-cli", "option"})
            EXPECT_EQ(text.find(commandLines), std::string::npos) << text;
        EXPECT_EQ(withRemedy("Refused.", remedy, shown),
                  said.empty() ? "Refused." : "Refused. " + std::string(said));
    }
}
