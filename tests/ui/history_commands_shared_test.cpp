// The Edit menu's way back on whichever back end the build chose, on a demo installation: packs
// applied through Import Folder..., then taken back through Undo Import, Restore and the History
// dialog, the set's files compared each time with what single imports of the contents that
// should remain make of a fresh installation.
#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "history_dialog.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "res/resource_ids.h"
#include "roundtrip/folder_import.h"
#include "scripted_answers.h"
#include "support/test_support.h"
#include "user_input.h"

using namespace wendlow;
using wendlow::testing::Answers;
using wendlow::testing::Bytes;
using wendlow::testing::readBytes;
using wendlow::testing::TempDir;
using wendlow::testing::writeBytes;
namespace fs = std::filesystem;
namespace user = wendlow::testing;

namespace {

// One number serves as the index into kArchiveSets, the set written by the demo installation, the
// argument of loadSet and the row clicked in the list of sets, so these must keep the same order.
constexpr int kMF = 3;
// Counted from 0 along the menu bar, where File comes first.
constexpr int kEditMenu = 1;

const ArchiveSet& mf() {
    return kArchiveSets[kMF];
}

// Assigns only the Control part of a fresh C, which ties the typed wrapper to the dialog's item.
// Nothing checks that the item really is a C, so the caller must name the type that fits the id.
template <class C> C bound(const platform::Dialog& dialog, int id) {
    C control;
    static_cast<platform::Control&>(control) = dialog.item(id);
    return control;
}

// The bytes count up from the seed and start again after 11: seed 1 gives 1 to 11, then 1 again.
// Two packs with seeds 1 and 2 therefore differ in every byte, even where their files have the
// same length.
Bytes filled(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i % 11);
    return bytes;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A pack: a mod folder of files named as entries are, each of its own size.
struct Pack {
    // The folder's own name is what the menu, the questions and the history show as the pack's
    // name.
    fs::path folder;
    // Entry position and the file that replaces it.
    std::map<int, fs::path> files;
};

// Each test loads the set, applies packs made by makePack, gives a command, and compares setFiles
// of the game with model() of the packs that should still be in effect. The answers are queued
// before the command, because the dialogs they answer open while it runs.
class HistoryCommands : public ::testing::Test {
protected:
    // Runs once, ahead of the first SetUp, so that the toolkit and the app's resources are in
    // place before a dialog is created.
    static void SetUpTestSuite() {
        user::startToolkit();
        CWendlowApp::installResources();
    }

    void SetUp() override {
        // Set 0 is FF, whose name table the main dialog's start-up check looks for; without it MF
        // alone would not do here, though it does in model(), which opens no dialog.
        demo::writeDemoInstallation(game.path(), {1.0, {0, kMF}});
        {
            // The state lives only in this block, so it is gone before the dialog works on the
            // same installation.
            ArchiveState state(game.path());
            SilentProgress quiet;
            names.clear();
            for (const ListedEntry& entry : loadSet(state, kMF, quiet).entries)
                names.push_back(entry.name);
        }
        // Taken before any import, as the exact bytes that Restore All Originals must bring back.
        original = setFiles(game.path());
        dialog = std::make_unique<CWendlowDlg>(game.path());
        // The controls bound below are looked up in the created dialog, so this has to come first.
        dialog->create();
        sets = bound<platform::ComboBox>(*dialog, res::kIdcSetList);
        entries = bound<platform::ComboBox>(*dialog, res::kIdcEntryList);
        status = bound<platform::Static>(*dialog, res::kIdcStatus);
        originalSize = bound<platform::Edit>(*dialog, res::kIdcOriginalSize);
    }

    // The list of entries becoming enabled is the sign that the load went through. A failed ASSERT
    // ends only this helper, not the test that called it.
    void load() {
        user::clickRow(sets, kMF);
        bound<platform::Button>(*dialog, res::kIdcLoad).click();
        ASSERT_TRUE(entries.isEnabled());
    }

    void command(int id) { user::chooseMenuCommand(*dialog, static_cast<unsigned>(id)); }

    platform::Menu edit() const { return dialog->menuBar().subMenu(kEditMenu); }
    // The Edit item with that command: its text and whether it is enabled.
    std::pair<std::string, bool> item(int id) const {
        // Searches by command id, so a test does not depend on an item's place in the menu. For an
        // id that is not there the test fails and the caller gets an empty text and false.
        const platform::Menu menu = edit();
        for (int i = 0; i < menu.count(); ++i)
            if (menu.command(i) == static_cast<unsigned>(id))
                return {menu.text(i), menu.isEnabled(i)};
        ADD_FAILURE() << "no Edit item " << id;
        return {};
    }

    // Positions index names, so each must be below the number of entries. A file's length depends
    // on its position alone: entry 1 gets 797 bytes and entry 4 gets 1088. Mixed-up entries thus
    // show in the size table, and mixed-up packs in the bytes, through the seed.
    Pack makePack(const std::string& name, std::vector<int> positions, uint8_t seed) {
        Pack pack{work.path() / name, {}};
        fs::create_directories(pack.folder);
        for (int position : positions) {
            const fs::path file = pack.folder / names[static_cast<size_t>(position)];
            writeBytes(file, filled(700 + 97 * static_cast<size_t>(position), seed));
            pack.files[position] = file;
        }
        return pack;
    }

    // Applies a pack through Import Folder..., saying Yes.
    void apply(const Pack& pack) {
        answers.folders.push_back(pack.folder);
        answers.yes.push_back(true);
        command(res::kIdmImportFolder);
        answers.yes.clear();
        ASSERT_FALSE(answers.notices.empty());
        // A refusal also ends in a notice, so only the wording tells that the pack really went in.
        ASSERT_TRUE(contains(answers.notices.back(), "Replaced ")) << answers.notices.back();
        // Leaves nothing of this import behind, so a test counts only the questions and notices of
        // its own commands.
        answers.clear();
    }

    // Archive and size table are read together, as an import that got only one of them right must
    // not compare equal.
    std::pair<Bytes, Bytes> setFiles(const fs::path& folder) const {
        return {readBytes(resolveGamePath(folder, mf().archivePath)),
                readBytes(resolveGamePath(folder, mf().sizeTablePath))};
    }

    // The model: a fresh installation with each entry of these packs replaced by the last pack
    // that names it, one single import at a time in list order.
    std::pair<Bytes, Bytes> model(const std::vector<const Pack*>& packs) {
        // A new folder for each call, so a test can ask for several models and none builds on
        // another.
        TempDir reference;
        demo::writeDemoInstallation(reference.path(), {1.0, {kMF}});
        // A later pack overwrites the file an earlier one gave for the same position. With modA on
        // 1, 4, 6 and modB on 2 to 13, entry 1 comes from modA and the other twelve from modB: 13
        // imports in all.
        std::map<int, fs::path> files;
        for (const Pack* pack : packs)
            for (const auto& [position, file] : pack->files)
                files[position] = file;
        {
            ArchiveState state(reference.path());
            SilentProgress quiet;
            loadSet(state, kMF, quiet);
            for (const auto& [position, file] : files)
                EXPECT_EQ(importFile(state, position, file, quiet).outcome,
                          ImportOutcome::Imported);
        }
        return setFiles(reference.path());
    }

    // Members are destroyed in reverse order, so the dialog goes before the answers and before the
    // folders it works in.
    TempDir game, work;
    std::vector<std::string> names;
    std::pair<Bytes, Bytes> original;
    Answers answers;
    std::unique_ptr<CWendlowDlg> dialog;
    platform::ComboBox sets, entries;
    platform::Static status;
    platform::Edit originalSize;
};

} // namespace

TEST_F(HistoryCommands, TheEditMenuIsGreyUntilALoadAndEachItemUntilItHasSomethingToDo) {
    // The same menu object is asked again after the load and must then give the new state.
    platform::Menu bar = dialog->menuBar();
    ASSERT_EQ(bar.count(), 4);
    EXPECT_EQ(bar.text(0), "File");
    EXPECT_EQ(bar.text(kEditMenu), "Edit");
    EXPECT_EQ(bar.text(2), "Dedicated");
    EXPECT_FALSE(bar.isEnabled(kEditMenu));
    const platform::Menu menu = edit();
    ASSERT_EQ(menu.count(), 5);
    EXPECT_TRUE(menu.isSeparator(3));

    load();
    EXPECT_TRUE(bar.isEnabled(kEditMenu));
    using Item = std::pair<std::string, bool>;
    // The tab parts the label from the shortcut shown beside it. A loaded set without any history
    // still has all four items grey.
    EXPECT_EQ(item(res::kIdmUndoImport), Item("Undo Import\tCtrl+Z", false));
    EXPECT_EQ(item(res::kIdmRestoreEntry), Item("Restore Original Entry", false));
    EXPECT_EQ(item(res::kIdmRestoreAll), Item("Restore All Originals...", false));
    EXPECT_EQ(item(res::kIdmHistory), Item("History...", false));

    apply(makePack("modA", {1, 4, 6}, 1));
    EXPECT_EQ(item(res::kIdmUndoImport), Item("Undo Import of modA (3 entries)\tCtrl+Z", true));
    EXPECT_TRUE(item(res::kIdmRestoreAll).second);
    EXPECT_TRUE(item(res::kIdmHistory).second);
    // Restore Original Entry follows the selected entry.
    struct Case {
        int row;
        bool restorable;
    };
    // Rows 4 and 6 are in modA, 2 and 0 are not. The expected state flips with each click, so an
    // item that is not updated on a new selection fails at once.
    for (const Case c : {Case{4, true}, Case{2, false}, Case{6, true}, Case{0, false}}) {
        SCOPED_TRACE(c.row);
        user::clickRow(entries, c.row);
        EXPECT_EQ(item(res::kIdmRestoreEntry).second, c.restorable);
    }
    // A grey item does nothing, as for a person.
    command(res::kIdmRestoreEntry);
    // The loop ended on row 0, which modA never touched, so the item was grey when the command was
    // given.
    EXPECT_TRUE(answers.questions.empty());
    EXPECT_TRUE(answers.notices.empty());
}

TEST_F(HistoryCommands, UndoAsksNamingTheEntriesNoChangesNothingYesTakesBackTheNewest) {
    load();
    const Pack modA = makePack("modA", {1, 4, 6}, 1);
    // Positions 2 to 13 are twelve entries, more than the question lists by name. They overlap
    // modA on 4 and 6 but leave entry 1 to modA alone.
    std::vector<int> many;
    for (int position = 2; position < 14; ++position)
        many.push_back(position);
    const Pack modB = makePack("modB", many, 2);
    apply(modA);
    apply(modB);
    const auto both = setFiles(game.path());
    EXPECT_EQ(both, model({&modA, &modB}));
    ASSERT_EQ(item(res::kIdmUndoImport).first, "Undo Import of modB (12 entries)\tCtrl+Z");

    answers.yes.push_back(false);
    command(res::kIdmUndoImport);
    ASSERT_EQ(answers.questions.size(), 1u);
    // Refers into the recorded answers, so it must not be used after the answers.clear() further
    // down.
    const std::string& question = answers.questions[0];
    EXPECT_TRUE(contains(question, "modB")) << question;
    EXPECT_TRUE(contains(question, "12 entries of MF")) << question;
    // Ten of them by name, the rest counted.
    const size_t named = static_cast<size_t>(std::count_if(many.begin(), many.end(), [&](int p) {
        // Matches a whole line, so a name that merely appears within other text is not counted.
        return contains(question, "\n  " + names[static_cast<size_t>(p)] + "\n");
    }));
    EXPECT_EQ(named, 10u) << question;
    EXPECT_TRUE(contains(question, "... and 2 more")) << question;
    EXPECT_EQ(setFiles(game.path()), both);

    answers.clear();
    // Puts the focus in the list for the shortcut, and picks an entry that both packs replaced,
    // whose fields must be refreshed by the undo.
    user::clickRow(entries, 4);
    answers.yes.push_back(true);
    // Its shortcut, with the focus in the list of entries.
    user::pressCtrl(*dialog, 'Z');
    ASSERT_EQ(answers.questions.size(), 1u);
    // Success is told in the status line, not in a notice. The streamed front() is evaluated only
    // if the check fails, when there is a notice to show.
    EXPECT_TRUE(answers.notices.empty()) << answers.notices.front();
    // Entries 4 and 6 go back to modA's bytes, the others to the game's.
    EXPECT_EQ(setFiles(game.path()), model({&modA}));
    EXPECT_EQ(status.text(), "Took back modB: 12 entries of MF restored");
    EXPECT_EQ(entries.curSel(), 4);
    // That is 1088, the length of entry 4 in both packs. Only the comparison with the model above
    // tells modA's bytes from modB's.
    EXPECT_EQ(originalSize.text(), std::to_string(700 + 97 * 4));
    // The undo does not offer itself as the next thing to undo; the item moves on to the import
    // before it.
    EXPECT_EQ(item(res::kIdmUndoImport).first, "Undo Import of modA (3 entries)\tCtrl+Z");
}

TEST_F(HistoryCommands, UndoOfOneEntryAsksInTheSingular) {
    load();
    apply(makePack("modA", {4}, 1));
    answers.yes.push_back(false);
    command(res::kIdmUndoImport);
    ASSERT_EQ(answers.questions.size(), 1u);
    // The leading question mark pins where the first sentence ends, and the name after the line
    // break shows that the list follows in the singular form too.
    EXPECT_TRUE(contains(answers.questions[0],
                         "? This entry of MF gets back the bytes it held before it:\n  " +
                             names[4]))
        << answers.questions[0];
}

TEST_F(HistoryCommands, RestoreOneEntryThenAllOriginals) {
    load();
    const Pack modA = makePack("modA", {1, 4, 6}, 1);
    apply(modA);

    user::clickRow(entries, 4);
    command(res::kIdmRestoreEntry);
    EXPECT_TRUE(answers.notices.empty()) << answers.notices.front();
    Pack rest = modA;
    // Takes the entry out of the map only; its file stays in the folder. The model goes by the
    // map, so entry 4 keeps the bytes of the fresh installation.
    rest.files.erase(4);
    EXPECT_EQ(setFiles(game.path()), model({&rest}));
    EXPECT_EQ(status.text(), "Restored " + names[4] + " of MF");
    EXPECT_FALSE(item(res::kIdmRestoreEntry).second);

    // No leaves the set as it is; Yes puts back the game's own bytes everywhere.
    const auto before = setFiles(game.path());
    // No has to come first: after the Yes nothing is left to restore and the item is grey.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        answers.clear();
        answers.yes.push_back(yes);
        command(res::kIdmRestoreAll);
        ASSERT_EQ(answers.questions.size(), 1u);
        // modA's three entries less entry 4, which was restored on its own above.
        EXPECT_TRUE(contains(answers.questions[0], "back into 2 entries of MF?"))
            << answers.questions[0];
        // What the archive gains or frees.
        const int64_t freed =
            static_cast<int64_t>(before.first.size()) - static_cast<int64_t>(original.first.size());
        // The sizes were made signed before the subtraction, since an original larger than the
        // present archive would wrap around in size_t. No difference at all counts as freeing.
        const std::string says = freed >= 0 ? "This frees " : "The archive grows by ";
        EXPECT_TRUE(contains(answers.questions[0], says)) << answers.questions[0];
        // Yes must give back both files byte for byte, the archive's length included, not merely
        // entries with the right contents.
        EXPECT_EQ(setFiles(game.path()), yes ? original : before);
    }
    EXPECT_EQ(status.text(), "Restored 2 entries of MF");
    EXPECT_FALSE(item(res::kIdmRestoreAll).second);
    EXPECT_FALSE(item(res::kIdmUndoImport).second);
    // The shortcut of a grey item does nothing either.
    answers.clear();
    user::pressCtrl(*dialog, 'Z');
    EXPECT_TRUE(answers.questions.empty());
    EXPECT_TRUE(answers.notices.empty());
}

TEST_F(HistoryCommands, TheHistoryDialogTakesBackAnOlderChangeAndKeepsItSelected) {
    load();
    const Pack modA = makePack("modA", {1, 4, 6}, 1);
    const Pack modB = makePack("modB", {4, 8}, 2);
    apply(modA);
    apply(modB);

    // Created after both imports, so the list has its two rows from the start.
    CHistoryDlg history(*dialog);
    history.create();
    platform::ListView list = bound<platform::ListView>(history, res::kIdcHistoryList);
    // By index, as the checks below use them: 0 the change's number, 1 its time in UTC, 2 its
    // kind, 3 the source, 4 how many entries it replaced, 5 whether it is in effect.
    ASSERT_EQ(list.columnCount(), 6);
    EXPECT_EQ(list.columnTitle(3), "Source");
    ASSERT_EQ(list.count(), 2);
    // Newest first, the newest selected.
    EXPECT_EQ(list.cellText(0, 0), "2");
    EXPECT_EQ(list.cellText(1, 0), "1");
    EXPECT_EQ(list.cellText(1, 4), "3");
    EXPECT_EQ(list.cellText(1, 5), "In effect");
    EXPECT_TRUE(contains(list.cellText(1, 3), "modA")) << list.cellText(1, 3);
    EXPECT_TRUE(list.cellText(1, 1).ends_with(" UTC")) << list.cellText(1, 1);
    EXPECT_EQ(list.curSel(), 0);

    // Row 1 is modA, the older change, which Undo Import would not reach while modB is in effect.
    list.setCurSel(1);
    answers.yes.push_back(true);
    bound<platform::Button>(history, res::kIdcTakeBack).click();
    ASSERT_EQ(answers.questions.size(), 1u);
    EXPECT_TRUE(contains(answers.questions[0], "modA (change 1)")) << answers.questions[0];
    // Entry 4 keeps modB's bytes: only 1 and 6 change.
    EXPECT_TRUE(contains(answers.questions[0], "These 2 entries of MF")) << answers.questions[0];
    EXPECT_EQ(setFiles(game.path()), model({&modB}));

    // The taking back is recorded as change 3 and goes on top, which moves modA from row 1 to row
    // 2. The selection must follow the change, not the row number.
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.cellText(0, 2), "Undo of 1");
    EXPECT_EQ(list.curSel(), 2);
    EXPECT_EQ(list.cellText(2, 5), "Taken back by 3");
    EXPECT_TRUE(history.isVisible());
    // A change taken back already has nothing to take back: Take Back is grey while it is
    // selected, and only then.
    const platform::Button takeBack = bound<platform::Button>(history, res::kIdcTakeBack);
    EXPECT_FALSE(takeBack.isEnabled());
    // Row 1 is now modB, still in effect, so the button must come back.
    user::pressKey(list, user::Key::Up);
    EXPECT_EQ(list.curSel(), 1);
    EXPECT_TRUE(takeBack.isEnabled());
    user::pressKey(list, user::Key::Down);
    EXPECT_EQ(list.curSel(), 2);
    EXPECT_FALSE(takeBack.isEnabled());
    // Close ends it.
    bound<platform::Button>(history, platform::kIdCancel).click();
    EXPECT_FALSE(history.isVisible());
}

TEST_F(HistoryCommands, ImportFolderSaysWhichEntriesAnEarlierChangeReplaced) {
    load();
    apply(makePack("modA", {1, 4, 6}, 1));
    apply(makePack("modB", {9}, 2));
    // Of these, 1 and 6 were last replaced by modA and 9 by modB. Entry 2 was never replaced, so
    // neither count may include it.
    const Pack modC = makePack("modC", {1, 2, 6, 9}, 3);
    answers.folders.push_back(modC.folder);
    command(res::kIdmImportFolder);
    ASSERT_EQ(answers.questions.size(), 1u);
    const std::string& question = answers.questions[0];
    EXPECT_TRUE(contains(question, "2 of these were last replaced by modA.")) << question;
    EXPECT_TRUE(contains(question, "1 of these was last replaced by modB.")) << question;
    EXPECT_LT(question.find("modA."), question.find("modB.")) << question;
}

TEST_F(HistoryCommands, AnOutsideChangeIsRefusedWithTheOfferToForgetTheHistory) {
    load();
    apply(makePack("modA", {1, 4}, 1));
    // As a game update would: the archive changes behind the history's back.
    const fs::path archive = resolveGamePath(game.path(), mf().archivePath);
    Bytes changed = readBytes(archive);
    // One byte more changes the archive's length, which is enough for it to differ from what the
    // history recorded.
    changed.push_back(0x5A);
    writeBytes(archive, changed);
    const fs::path historyFolder = archive.parent_path() / "wendlow-history-MF";
    // Without this, finding the folder gone at the end would prove nothing.
    ASSERT_TRUE(fs::exists(historyFolder));

    struct Case {
        int command;
    };
    for (const Case c : {Case{res::kIdmUndoImport}, Case{res::kIdmRestoreAll}}) {
        SCOPED_TRACE(c.command);
        answers.clear();
        // No must leave both the changed archive and the history, so the second command meets the
        // same state as the first.
        answers.yes.push_back(false);
        command(c.command);
        ASSERT_EQ(answers.questions.size(), 1u);
        EXPECT_TRUE(contains(answers.questions[0], "no longer matches")) << answers.questions[0];
        EXPECT_TRUE(contains(answers.questions[0], "Forget the old history of MF?"))
            << answers.questions[0];
        EXPECT_EQ(readBytes(archive), changed);
        EXPECT_TRUE(fs::exists(historyFolder));
    }

    answers.clear();
    answers.yes.push_back(true);
    command(res::kIdmUndoImport);
    // Yes forgets the history but does not carry out the undo: the archive keeps the outside
    // change.
    EXPECT_EQ(readBytes(archive), changed);
    EXPECT_FALSE(fs::exists(historyFolder));
    EXPECT_TRUE(status.text().starts_with("Forgot the history of MF")) << status.text();
    EXPECT_FALSE(item(res::kIdmUndoImport).second);
    EXPECT_FALSE(item(res::kIdmHistory).second);
}

// An entry whose bytes something else changed in place (the set's lengths all as recorded) is
// refused by name; the set and its history stay as they are.
TEST_F(HistoryCommands, AnEntryChangedInPlaceIsRefusedByName) {
    load();
    apply(makePack("modA", {1, 4}, 1));
    // Makes the file offset field show where entry 4 lies in the archive, and makes Restore
    // Original Entry available for the loop below.
    user::clickRow(entries, 4);
    const size_t offset =
        static_cast<size_t>(std::stoll(bound<platform::Edit>(*dialog, res::kIdcFileOffset).text()));
    const fs::path archive = resolveGamePath(game.path(), mf().archivePath);
    Bytes changed = readBytes(archive);
    // Flipping all bits is sure to change the byte, and 10 bytes in is well within the entry's
    // 1088, so no length and no other entry is affected.
    changed[offset + 10] ^= 0xFF;
    writeBytes(archive, changed);

    for (const int id : {res::kIdmUndoImport, res::kIdmRestoreEntry}) {
        SCOPED_TRACE(id);
        answers.clear();
        // With a Yes ready for any question, an unchanged archive can only come from the refusal.
        answers.yes.push_back(true);
        command(id);
        ASSERT_EQ(answers.notices.size(), 1u);
        EXPECT_TRUE(contains(answers.notices[0], names[4])) << answers.notices[0];
        // Undo would also put back entry 1, which is intact, but one changed entry stops the whole
        // command and nothing is written.
        EXPECT_EQ(readBytes(archive), changed);
        EXPECT_EQ(status.text(), kReadyStatus);
    }
    // Still offered with both entries, since a refusal takes nothing out of the history.
    EXPECT_EQ(item(res::kIdmUndoImport).first, "Undo Import of modA (2 entries)\tCtrl+Z");
}
