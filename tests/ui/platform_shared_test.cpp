// The dialog platform through its own interface, on whichever back end the build chose: a
// dialog from a small template of the test's own, its controls, its message map and the error
// box of dispatch, the simple combo box under the keyboard and the mouse, the progress bar's
// range and the menus.
#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/file_access.h"
#include "platform/dialog.h"
#include "platform/message_box.h"
#include "user_input.h"

using namespace wendlow;
using namespace wendlow::platform;
namespace user = wendlow::testing;

namespace {

// Runs the dialog platform through a small dialog with a list, a field, a progress bar and menus.
// The fixture installs the resource table once, and a test then builds a dialog by id, calls
// create() and drives it with simulated input, direct control calls or dispatch(). The message map
// leads those events to handlers that only count or record, and the test reads these records back.
// Controls can be used only after create(), which also fills the bound members.
constexpr int kTestDialog = 7;
constexpr int kTestMenu = 8;
constexpr int kButton = 10;
constexpr int kLabel = 11;
constexpr int kThrows = 12;
constexpr int kList = 13;
constexpr int kField = 14;
constexpr int kProgress = 15;
constexpr int kOff = 16;
constexpr unsigned kCommand = 40001;
// Windows keeps the low four bits of a system menu command for itself and starts its own commands
// at 0xF000, so an added item needs a value like this one.
constexpr unsigned kAboutCommand = 0x0010;

// The order of the controls matters: a test compares them by index and expects the first button to
// have the focus. The list strings overlap on purpose: B starts beta (1), Bravo (2) and b (3), so
// a search must show that the first match wins, even over an exact one.
const std::array<DialogTemplate, 1> kDialogs{{
    {kTestDialog,
     "Test",
     0,
     0,
     240,
     160,
     "MS Shell Dlg",
     8,
     kTestMenu,
     kCaption | kSysMenu | kMinimizeBox | kModalFrame,
     {
         {kButton, ControlKind::PushButton, "Go", 10, 10, 40, 14},
         {kLabel, ControlKind::Static, "label", 60, 12, 80, 8},
         {kThrows, ControlKind::PushButton, "Fail", 10, 30, 40, 14},
         {kList,
          ControlKind::SimpleComboBox,
          "",
          10,
          50,
          100,
          100,
          kVScroll,
          {"Alpha", "beta", "Bravo", "b", "Charlie"}},
         {kField, ControlKind::Edit, "", 120, 50, 100, 12, kReadOnly | kBorder | kAutoHScroll},
         {kProgress, ControlKind::ProgressBar, "", 120, 70, 100, 10, kBorder},
         {kOff, ControlKind::PushButton, "Off", 120, 90, 40, 14, kDisabled},
     }},
}};
// An entry with empty text and command 0 becomes a separator and still takes a position, so Quit
// is at 2.
const std::array<MenuTemplate, 1> kMenus{{
    {kTestMenu,
     {{"File", {{"Run", kCommand}, {"", 0}, {"Quit", kCommand + 1}}},
      {"Help", {{"About", kAboutCommand + 1}}}}},
}};
const ResourceTable kTable{kDialogs, kMenus, {}, {}};

struct Notice {
    std::string caption;
    std::string text;
    MessageIcon icon;
};

// Keeps every notice instead of showing it.
class RecordedBoxes : public MessageBoxProvider {
public:
    // The object is the provider for as long as it lives. The destructor sets none rather than the
    // one before, so two of these must not overlap.
    RecordedBoxes() { setMessageBoxProvider(this); }
    ~RecordedBoxes() override { setMessageBoxProvider(nullptr); }
    void show(Dialog*, const std::string& caption, const std::string& text,
              MessageIcon icon) override {
        notices.push_back({caption, text, icon});
    }
    std::vector<Notice> notices;
};

// Counts what its handlers saw; one fails half-way through.
class TestDialog : public Dialog {
public:
    TestDialog();

    void onGo() { ++goes; }
    // The throw leaves the handler between the two counters, so failsStarted at 1 with
    // failsFinished at 0 shows that it ran and was cut short.
    void onFail() {
        ++failsStarted;
        throw FileError(FileOp::Write, "game/KRV/TEX.KRV", EIO);
        ++failsFinished;
    }
    // Reads the selection when the event arrives, so the control must have updated it by then.
    // Repeats are kept, which lets a test count reports as well as values.
    void onList() { selections.push_back(list.curSel()); }
    void onCommand() { ++commands; }

    int goes = 0;
    int failsStarted = 0;
    int failsFinished = 0;
    int commands = 0;
    std::vector<int> selections;
    ComboBox list;
    Button off;

protected:
    // Runs as part of create(). Just the two controls the tests use as members are bound; the
    // others are fetched with item().
    void doDataExchange() override {
        bindControl(kList, list);
        bindControl(kOff, off);
    }

private:
    static const MessageMapEntry<TestDialog> kMap[];
};

const MessageMapEntry<TestDialog> TestDialog::kMap[] = {
    {Event::Clicked, kButton, &TestDialog::onGo},
    {Event::Clicked, kThrows, &TestDialog::onFail},
    {Event::SelChange, kList, &TestDialog::onList},
    {Event::Command, static_cast<int>(kCommand), &TestDialog::onCommand},
};

TestDialog::TestDialog() : Dialog(kTestDialog) {
    setMessageMap<TestDialog>(kMap);
}

// A dialog that binds a control of the wrong kind.
class WrongKindDialog : public Dialog {
public:
    WrongKindDialog() : Dialog(kTestDialog) {}
    Edit label;

protected:
    // The template makes kLabel a Static and the member is an Edit, so binding must fail.
    void doDataExchange() override { bindControl(kLabel, label); }
};

class PlatformShared : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. A dialog passes only its id, so the table has
    // to be in place before one is created.
    static void SetUpTestSuite() {
        user::startToolkit();
        setResources(&kTable);
    }
};

} // namespace

TEST_F(PlatformShared, ControlsComeFromTheTemplate) {
    TestDialog dialog;
    dialog.create();
    EXPECT_EQ(dialog.caption(), "Test");
    EXPECT_TRUE(dialog.isVisible());
    // Stops the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(dialog.controls().size(), kDialogs[0].controls.size());
    for (size_t i = 0; i < dialog.controls().size(); ++i) {
        const ControlTemplate& expected = kDialogs[0].controls[i];
        const Control& control = dialog.controls()[i];
        EXPECT_EQ(control.id(), expected.id);
        EXPECT_EQ(control.kind(), expected.kind);
        EXPECT_EQ(control.isEnabled(), !(expected.style & kDisabled)) << expected.id;
    }
    EXPECT_EQ(dialog.item(kButton).text(), "Go");
    EXPECT_EQ(dialog.item(kLabel).text(), "label");
    EXPECT_FALSE(dialog.item(999));
    Edit field;
    // Assigning the base part turns a typed handle into one for the control item() found, without
    // bindControl.
    static_cast<Control&>(field) = dialog.item(kField);
    EXPECT_TRUE(field.isReadOnly());
    // Read-only does not stop the program from setting text. The bytes C3 A9 are é in UTF-8 and
    // must come back unchanged.
    field.setText("2147483647 \xC3\xA9");
    EXPECT_EQ(field.text(), "2147483647 \xC3\xA9");
    // The first control that takes the focus has it.
    EXPECT_TRUE(dialog.item(kButton).hasFocus());

    WrongKindDialog wrong;
    RecordedBoxes boxes;
    // create() is called directly and not from a handler, so the exception reaches the caller
    // instead of becoming a notice.
    EXPECT_THROW(wrong.create(), std::logic_error);
}

TEST_F(PlatformShared, DispatchShowsAFileErrorAndEndsOnlyThatHandler) {
    // Declared before the dialog, so it is destroyed after it and catches notices until the end.
    RecordedBoxes boxes;
    TestDialog dialog;
    dialog.create();
    Button fail;
    static_cast<Control&>(fail) = dialog.item(kThrows);
    fail.click();
    EXPECT_EQ(dialog.failsStarted, 1);
    EXPECT_EQ(dialog.failsFinished, 0);
    ASSERT_EQ(boxes.notices.size(), 1u);
    EXPECT_EQ(boxes.notices[0].icon, MessageIcon::Stop);
    EXPECT_NE(boxes.notices[0].text.find("TEX.KRV"), std::string::npos) << boxes.notices[0].text;
    EXPECT_EQ(boxes.notices[0].caption, applicationName());
    // Two empty strings would also pass the comparison above.
    EXPECT_FALSE(applicationName().empty());

    Button go;
    static_cast<Control&>(go) = dialog.item(kButton);
    go.click();
    EXPECT_EQ(dialog.goes, 1);
    // A disabled button does nothing when clicked.
    dialog.off.click();
    EXPECT_EQ(dialog.goes, 1);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PlatformShared, SimpleComboBoxFollowsTypingArrowsAndClicks) {
    TestDialog dialog;
    dialog.create();
    ComboBox& list = dialog.list;
    ASSERT_EQ(list.count(), 5);
    EXPECT_EQ(list.lbText(2), "Bravo");
    EXPECT_EQ(list.curSel(), -1);

    // The program's own selection is no user's and reaches no handler.
    list.setCurSel(4);
    EXPECT_EQ(list.curSel(), 4);
    EXPECT_EQ(list.editText(), "Charlie");
    EXPECT_TRUE(dialog.selections.empty());
    // Clears Charlie, so that the typed text is the whole text searched for.
    list.setText("");

    struct Step {
        const char* typed;
        int selected;
        std::vector<int> selections;
    };
    // Each step types more; the list follows the first item the whole text starts, and text
    // that starts none leaves no item selected and reaches no handler.
    const Step steps[] = {{"B", 1, {1}}, {"R", 2, {1, 2}}, {"x", -1, {1, 2}}};
    std::string typed;
    // Case is ignored: B finds beta at 1, BR finds Bravo at 2, and BRx finds nothing, which gives
    // -1 and adds no report. The edit text stays as typed and is not completed to the item's.
    for (const Step& step : steps) {
        user::typeText(list, step.typed);
        typed += step.typed;
        EXPECT_EQ(list.curSel(), step.selected) << typed;
        EXPECT_EQ(dialog.selections, step.selections) << typed;
        EXPECT_EQ(list.editText(), typed);
    }
    // BRx becomes BR, and the selection goes from -1 back to 2, which counts as a new report.
    user::pressKey(list, user::Key::Backspace);
    EXPECT_EQ(list.editText(), "BR");
    EXPECT_EQ(list.curSel(), 2);
    EXPECT_EQ(dialog.selections, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(list.findPrefix("CH"), 4);
    EXPECT_EQ(list.findPrefix("z"), -1);

    // Unlike typing, an arrow key replaces the edit text with the item's.
    user::pressKey(list, user::Key::Up);
    EXPECT_EQ(list.curSel(), 1);
    EXPECT_EQ(list.editText(), "beta");
    EXPECT_EQ(dialog.selections.back(), 1);

    user::clickRow(list, 0);
    EXPECT_EQ(list.curSel(), 0);
    EXPECT_EQ(dialog.selections.back(), 0);
    // Marks the end of the history so far. A report caused by resetContent() would show up in the
    // tail compared at the end.
    const size_t heard = dialog.selections.size();

    list.resetContent();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.curSel(), -1);
    EXPECT_EQ(list.editText(), "");
    // Strings go in as UTF-16 and come back as UTF-8: U+FF80 gives EF BE 80 and U+FFFF gives EF BF
    // BF. The expected literal is split because a 0 straight after \xBF would be read as another
    // hex digit.
    list.addStrings({u"TX0001.TEX", u"TX0002.TEX", u"\uFF80\uFFFF0"});
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.lbText(2), "\xEF\xBE\x80\xEF\xBF\xBF"
                              "0");
    user::typeText(list, "tx0002");
    EXPECT_EQ(list.curSel(), 1);
    // "t" finds the first row, "tx0002" the second; the keys between change nothing.
    EXPECT_EQ(std::vector<int>(dialog.selections.begin() + static_cast<long>(heard),
                               dialog.selections.end()),
              (std::vector<int>{0, 1}));
}

TEST_F(PlatformShared, ProgressBarKeepsTheWholeSigned32BitRange) {
    TestDialog dialog;
    dialog.create();
    ProgressBar bar;
    static_cast<Control&>(bar) = dialog.item(kProgress);
    struct Range {
        int32_t lower;
        int32_t upper;
        int32_t position;
    };
    // The second range spans 4294967295, more than an int32_t holds, so a width computed in 32
    // bits would overflow.
    for (const Range& range :
         {Range{0, 2147483647, 2000000000}, Range{INT32_MIN, INT32_MAX, -5}, Range{0, 41350, 0}}) {
        // The range goes first: the bar is reused, and -5 lies outside the 0 to 2147483647 left by
        // the pass before.
        bar.setRange32(range.lower, range.upper);
        bar.setPos(range.position);
        EXPECT_EQ(bar.lower(), range.lower);
        EXPECT_EQ(bar.upper(), range.upper);
        EXPECT_EQ(bar.pos(), range.position);
    }
}

TEST_F(PlatformShared, MenusFromTheTemplateAndTheSystemMenu) {
    TestDialog dialog;
    dialog.create();
    Menu bar = dialog.menuBar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar.count(), 2);
    EXPECT_EQ(bar.text(0), "File");
    // An entry that opens a pop-up has no command of its own and answers 0.
    EXPECT_EQ(bar.command(0), 0u);
    Menu file = bar.subMenu(0);
    ASSERT_TRUE(file);
    ASSERT_EQ(file.count(), 3);
    EXPECT_EQ(file.text(0), "Run");
    EXPECT_EQ(file.command(0), kCommand);
    EXPECT_TRUE(file.isSeparator(1));
    EXPECT_EQ(file.command(1), 0u);
    EXPECT_EQ(file.command(2), kCommand + 1);
    // Goes straight to the message map, without the menu.
    dialog.dispatch(Event::Command, static_cast<int>(kCommand));
    EXPECT_EQ(dialog.commands, 1);

    // Greyed from the bar, the item in the pop-up below goes grey, and only that one; a
    // chosen grey item sends nothing.
    EXPECT_TRUE(file.isEnabled(0));
    bar.enableCommand(kCommand, false);
    EXPECT_FALSE(file.isEnabled(0));
    EXPECT_TRUE(file.isEnabled(2));
    user::chooseMenuCommand(dialog, kCommand);
    EXPECT_EQ(dialog.commands, 1);
    bar.enableCommand(kCommand);
    EXPECT_TRUE(file.isEnabled(0));
    user::chooseMenuCommand(dialog, kCommand);
    EXPECT_EQ(dialog.commands, 2);

    Menu system = dialog.systemMenu();
    ASSERT_TRUE(system);
    // The system menu may already hold items, so the new ones are checked relative to this count:
    // the separator at before, the item at before + 1.
    const int before = system.count();
    system.appendSeparator();
    system.appendItem(kAboutCommand, "&About Test...");
    ASSERT_EQ(system.count(), before + 2);
    EXPECT_TRUE(system.isSeparator(before));
    EXPECT_EQ(system.text(before + 1), "&About Test...");
    EXPECT_EQ(system.command(before + 1), kAboutCommand);
}

TEST_F(PlatformShared, EndDialogHidesAndAnswersTheResult) {
    TestDialog dialog;
    dialog.create();
    EXPECT_EQ(dialog.result(), 0);
    // The message map has no entry for kIdOk, so the base class handles it and ends the dialog
    // with that id as the result.
    dialog.dispatch(Event::Command, kIdOk);
    // Lets pending events run before the result and the visibility are checked.
    user::processEvents();
    EXPECT_EQ(dialog.result(), kIdOk);
    EXPECT_FALSE(dialog.isVisible());
}
