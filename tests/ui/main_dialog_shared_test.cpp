// The program's main dialog on whichever back end the build chose, driven through the platform's
// interface and the toolkit's input on a demo installation: what it shows at the start, the
// whole LOAD, pick, IMPORT round, the browse button and the close box's clean-up.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "archive/entry_listing.h"
#include "archive/file_import.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/message_box.h"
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
        if (files.empty())
            return std::nullopt;
        std::optional<std::string> answer = files.front();
        files.pop_front();
        return answer;
    }

    std::vector<Notice> notices;
    std::vector<std::string> filters;
    std::deque<std::optional<std::string>> files;
};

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
    ASSERT_EQ(bar.count(), 3);
    EXPECT_EQ(bar.text(0), "File");
    EXPECT_EQ(bar.subMenu(0).command(0), static_cast<unsigned>(res::kIdmExit));
    EXPECT_EQ(bar.text(1), "Dedicated");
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
    answers.files.push_back(std::string("C:/somewhere/new.tex"));
    browse.click();
    EXPECT_EQ(path.text(), "C:/somewhere/new.tex");
    answers.files.push_back(std::nullopt);
    browse.click();
    EXPECT_EQ(path.text(), "C:/somewhere/new.tex");
    EXPECT_EQ(answers.filters, (std::vector<std::string>(2, "Ringfall Files (*.*)|*.*||")));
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
