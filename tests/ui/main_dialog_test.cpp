// The main dialog, the About box and the application, driven as a user drives them: clicks in
// the lists, keys, menu commands, on a demo installation in a temporary folder.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "about_dialog.h"
#include "app.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/import_journal.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "res/resource_ids.h"
#include "support/test_support.h"
#include "ui_test_support.h"

using namespace wendlow;
using platform::MessageIcon;
using platform::qt::SimpleComboBox;
using testing::Bytes;
using testing::RecordedMessageBoxes;
using testing::ScriptedFileDialogs;
using testing::TempDir;

namespace {

// Positions in kArchiveSets, which are also the rows of the set list: the start-up test finds
// MF.KRV as the fourth item, so kMF is 3. Clicking a row by one of these numbers works only while
// the table and the list keep the same order.
constexpr int kFF = 0;
constexpr int kTEX = 1;
constexpr int kMF = 3;
constexpr int kTF = 4;
constexpr int kSF = 6;

// Hands out a reference into kArchiveSets rather than a copy, because loadWithNoSetDoesNothing
// compares the address with the one the dialog's state holds. The position is not checked, so it
// must lie from 0 to kSetCount - 1.
const ArchiveSet& set(int position) {
    return kArchiveSets[static_cast<size_t>(position)];
}

// Passes the length along because a string_view need not end in a zero byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads four bytes, lowest first: 10 01 00 00 in hex gives 0x110, which is 272. The top byte is
// made unsigned before its shift by 24, as a value from 0x80 up would otherwise run into the sign
// bit of an int. The caller must make sure that at + 3 is inside bytes.
int32_t le32At(const Bytes& bytes, size_t at) {
    return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// What the entry list should show for a demo set, worked out from the demo's own plan: each name
// byte as a character (bytes from 0x80 as U+FF80 to U+FFFF), then the index, unless a zero
// byte ends the text first.
QStringList expectedTexts(const demo::DemoSetLayout& layout) {
    QStringList texts;
    // Records of other kinds get no row, so a position in layout.records is not a row number. The
    // rows keep the order of the records that remain.
    for (const demo::DemoRecord& record : layout.records) {
        if (record.kind != demo::DemoRecordKind::Entry)
            continue;
        QString text;
        bool cut = false;
        for (char byte : record.name) {
            // Where plain char is signed, a byte from 0x80 up would be negative and pass the test
            // below as if it were ASCII.
            auto value = static_cast<unsigned char>(byte);
            if (value == 0) {
                cut = true;
                break;
            }
            // The byte 0x41 becomes the letter A, and 0xE9 becomes U+FFE9, the 16-bit value that
            // sign extension of the byte would give.
            text += value < 0x80 ? QChar(value) : QChar(static_cast<char16_t>(0xFF00 | value));
        }
        // The name AB at index 12 reads AB12. A name of the bytes A, 0, B reads just A, since the
        // zero byte cuts off the index along with the rest.
        if (!cut)
            text += QString::number(record.index);
        texts << text;
    }
    return texts;
}

// One demo installation and one main dialog on it, created and shown as the program does,
// with the message boxes and the file dialog answered by the test.
struct Fixture {
    // With no existing folder, the given sets are written to this fixture's own temporary folder,
    // which the test may then change. With one, sets is ignored and nothing is written, so tests
    // that use the shared installation must leave its files as they are.
    explicit Fixture(std::vector<int> sets, const std::filesystem::path& existing = {}) {
        if (existing.empty())
            demo::writeDemoInstallation(dir.path(), {1.0, std::move(sets)});
        folder = existing.empty() ? dir.path() : existing;
        // Built in the body, when boxes and fileDialogs are already in place, so a message box
        // shown while the dialog starts is recorded too. startUpRestoresAnImportCutShort depends
        // on that.
        dialog = std::make_unique<CWendlowDlg>(folder);
        dialog->create();
        // The lookups come after create() and are kept as plain pointers, so that the tests can
        // reach each control without repeating its id.
        load = control<QPushButton>(res::kIdcLoad);
        import = control<QPushButton>(res::kIdcImport);
        browse = control<QPushButton>(res::kIdcBrowse);
        entries = control<SimpleComboBox>(res::kIdcEntryList);
        sets_ = control<SimpleComboBox>(res::kIdcSetList);
        status = control<QLabel>(res::kIdcStatus);
        progress = control<platform::qt::ProgressBar>(res::kIdcProgress);
        originalSize = control<QLineEdit>(res::kIdcOriginalSize);
        fileOffset = control<QLineEdit>(res::kIdcFileOffset);
        maxFileSize = control<QLineEdit>(res::kIdcMaxFileSize);
        path = control<QLineEdit>(res::kIdcPath);
    }

    template <class W> W* control(int id) const {
        return platform::qt::widget<W>(dialog->item(id));
    }
    QDialog* window() const { return dialog->window(); }

    // Uses folder and not dir, so the result is right for the shared installation as well.
    std::filesystem::path resolve(std::string_view gamePath) const {
        return resolveGamePath(folder, gamePath);
    }

    // A click on a row of one of the two lists, where the user would click.
    static void clickRow(SimpleComboBox* combo, int row) {
        QListView* list = combo->list();
        QModelIndex index = list->model()->index(row, 0);
        // A row outside the visible part of the list has a rectangle outside the viewport, and a
        // click there would miss it. Row 1234 of TEX is such a case.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }

    // Selecting the set comes first because LOAD is disabled until a set has been chosen, and a
    // disabled button ignores the click. QTest delivers the click directly, so the button's
    // handler has run by the time this returns.
    void loadSet(int position) {
        clickRow(sets_, position);
        QTest::mouseClick(load, Qt::LeftButton);
    }

    // Triggers the menu bar item or system menu item that carries command.
    static void trigger(QWidget* menuOwner, unsigned command) {
        // The search goes through submenus as well. Separators and the actions that merely open a
        // submenu are passed over, since an action with no data reads as command 0.
        for (QAction* action : menuOwner->findChildren<QAction*>()) {
            if (!action->isSeparator() && action->data().toUInt() == command &&
                action->menu() == nullptr) {
                // The search ends with the first match, so a command found in two places is still
                // carried out once. It also means that the loop does not go on after a command
                // that closes the window.
                action->trigger();
                return;
            }
        }
        // QFAIL records the failure and leaves this helper alone; the calling test carries on with
        // its next line.
        QFAIL("no such menu command");
    }

    TempDir dir;
    std::filesystem::path folder;
    RecordedMessageBoxes boxes;
    ScriptedFileDialogs fileDialogs;
    std::unique_ptr<CWendlowDlg> dialog;
    // This pointer and those after it refer to controls of the dialog and own nothing, so they
    // must not be used once dialog is reset.
    QPushButton* load;
    QPushButton* import;
    QPushButton* browse;
    SimpleComboBox* entries;
    SimpleComboBox* sets_;
    QLabel* status;
    platform::qt::ProgressBar* progress;
    QLineEdit* originalSize;
    QLineEdit* fileOffset;
    QLineEdit* maxFileSize;
    QLineEdit* path;
};

// Makes each file operation of one kind fail with EIO, whatever the path, for as long as the
// object lives. There is one global injector and the destructor sets it to null instead of to the
// previous one, so these objects must not be nested.
class FailOn : public FileFaultInjector {
public:
    explicit FailOn(FileOp op) : m_op(op) { setFileFaultInjector(this); }
    ~FailOn() override { setFileFaultInjector(nullptr); }
    // Zero lets the operation go ahead; another value is the error number it fails with.
    int before(FileOp op, const std::filesystem::path&) override { return op == m_op ? EIO : 0; }

private:
    FileOp m_op;
};

// Makes every read and write of the given files slow, so that an import lasts long enough to
// watch the window while it runs.
class SlowFiles : public FileFaultInjector {
public:
    explicit SlowFiles(std::vector<std::filesystem::path> paths) : m_paths(std::move(paths)) {
        setFileFaultInjector(this);
    }
    ~SlowFiles() override { setFileFaultInjector(nullptr); }
    int before(FileOp op, const std::filesystem::path& path) override {
        // Paths are compared as written, so the list has to hold them in the form the program
        // opens them in. The test gets them from resolveGamePath() for that reason.
        if ((op == FileOp::Read || op == FileOp::Write) &&
            std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end())
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // The operation is only delayed and still succeeds.
        return 0;
    }

private:
    std::vector<std::filesystem::path> m_paths;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before them. A
// slot whose name ends in _data is not a test: it fills the table of rows for the slot of the same
// name, which then runs once for each row.
class MainDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsWithOnlyTheSetListAndPathReady();
    void anySetEnablesLoad_data();
    void anySetEnablesLoad();
    void loadWithNoSetDoesNothing();
    void loadListsTheSetAndLoadStaysEnabled();
    void entrySelectionShowsDetails();
    void secondLoadKeepsImportAndFields();
    void typingANamePrefixSelectsThatEntry();
    void typedNameThatMatchesNothingSelectsNoEntry();
    void altSpaceOnlyOpensTheSystemMenu_data();
    void altSpaceOnlyOpensTheSystemMenu();
    void pathTypedOrBrowsedAndCancelKeepsIt();
    void importReplacesTheEntry();
    void importRefusesAFileThatDoesNotOpen();
    void windowShowsImportProgressWhileItRuns();
    void fileErrorEndsHandlerInStopBox();
    void fileThatDidNotOpenAtLoadIsNamedWithItsReason_data();
    void fileThatDidNotOpenAtLoadIsNamedWithItsReason();
    void closePaths_data();
    void closePaths();
    void startUpRestoresAnImportCutShort();
    void menuNotices();
    void aboutBoxFromSystemMenu_data();
    void aboutBoxFromSystemMenu();
    void processEndsWithStatusZero_data();
    void processEndsWithStatusZero();
    void screenshotShowsEveryTextWhole();

private:
    // One installation with every set, shared by the tests that only read it.
    std::unique_ptr<TempDir> m_shared;
    // The plan of the TEX set, the largest list checked here, worked out once and reused by the
    // tests that compare the dialog with it.
    demo::DemoSetLayout m_tex;
};

// Writing the full installation once spares the reading tests that work. Tests that import, delete
// or damage files build a smaller installation of their own.
void MainDialogTest::initTestCase() {
    m_shared = std::make_unique<TempDir>();
    demo::writeDemoInstallation(m_shared->path());
    m_tex = demo::planDemoSet(set(kTEX));
}

void MainDialogTest::startsWithOnlyTheSetListAndPathReady() {
    Fixture f({}, m_shared->path());
    QCOMPARE(f.window()->windowTitle(), QStringLiteral("Harrowmere"));
    QVERIFY(!f.window()->windowIcon().isNull());
    QVERIFY(!f.load->isEnabled());
    QVERIFY(!f.import->isEnabled());
    QVERIFY(!f.entries->isEnabled());
    QVERIFY(f.sets_->isEnabled());
    QVERIFY(f.path->isEnabled() && !f.path->isReadOnly());
    QVERIFY(f.browse->isEnabled());
    // EXPORT has to exist for the lookup to work, yet the user must not see it.
    QVERIFY(!f.control<QPushButton>(res::kIdcExport)->isVisible());
    // The keyboard focus starts in the set list's text field, so a user can pick a set without the
    // mouse.
    QCOMPARE(f.window()->focusWidget(), f.sets_->edit());
    QCOMPARE(f.sets_->curSel(), -1);
    QStringList items;
    // This order is what gives kFF, kTEX, kMF, kTF and kSF their values.
    for (int row = 0; row < f.sets_->count(); ++row)
        items << f.sets_->lbText(row);
    QCOMPARE(items,
             QStringList({"FF.KRV", "TEX.KRV", "IF.KRV", "MF.KRV", "TF.KRV", "WF.KRV", "SF.KRV"}));
    QCOMPARE(f.status->text(), QStringLiteral("The Tool is Now Ready To Be Used."));
    for (QLineEdit* field : {f.originalSize, f.fileOffset, f.maxFileSize, f.path})
        QVERIFY(field->text().isEmpty());

    QStringList menus;
    for (QAction* action : f.dialog->window()->menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({"File", "Edit", "Dedicated", "Made by"}));
    QList<QAction*> system = f.dialog->window()->systemMenu()->actions();
    // Checked before the indexing below, which would reach in front of the list if the menu had
    // fewer than two items.
    QVERIFY(system.size() >= 2);
    QVERIFY(system[system.size() - 2]->isSeparator());
    QCOMPARE(system.last()->text(), QStringLiteral("&About Wendlow..."));
    QVERIFY(f.boxes.notices().empty());
}

void MainDialogTest::anySetEnablesLoad_data() {
    QTest::addColumn<int>("row");
    // addRow takes a printf format, so the list text is passed as an argument and a percent sign
    // in it would do no harm.
    for (int row = 0; row < kSetCount; ++row)
        QTest::addRow("%s", set(row).listText.data()) << row;
}

void MainDialogTest::anySetEnablesLoad() {
    QFETCH(int, row);
    // A new dialog for each row, so that LOAD starts out disabled and an earlier row cannot have
    // enabled it.
    Fixture f({}, m_shared->path());
    Fixture::clickRow(f.sets_, row);
    QCOMPARE(f.sets_->curSel(), row);
    QVERIFY(f.load->isEnabled());
}

void MainDialogTest::loadWithNoSetDoesNothing() {
    Fixture f({kFF, kMF});
    // A real set is loaded first so that there is a list which a wrong LOAD could empty or
    // replace.
    f.loadSet(kMF);
    QCOMPARE(f.entries->count(),
             static_cast<int>(expectedTexts(demo::planDemoSet(set(kMF))).size()));
    f.sets_->setCurSel(-1);
    // A marker: a completed load leaves the bar at 0, so a bar still at 5 shows that no load took
    // place.
    f.progress->setPos(5);
    QTest::mouseClick(f.load, Qt::LeftButton);
    QVERIFY(f.entries->isEnabled());
    QVERIFY(f.entries->count() > 0);
    QCOMPARE(f.progress->pos(), 5);
    // Pointers are compared, which works because the state points into kArchiveSets and set()
    // returns a reference to the same element.
    QCOMPARE(f.dialog->state().openedSet(), &set(kMF));
}

void MainDialogTest::loadListsTheSetAndLoadStaysEnabled() {
    Fixture f({}, m_shared->path());
    f.loadSet(kTEX);
    QVERIFY(f.entries->isEnabled());
    QStringList shown;
    for (int row = 0; row < f.entries->count(); ++row)
        shown << f.entries->lbText(row);
    // The number is written out, since the comparison below takes its expected side from the demo
    // plan and would also pass if the plan itself lost entries.
    QCOMPARE(shown.size(), 36227);
    QCOMPARE(shown, expectedTexts(m_tex));
    QCOMPARE(f.status->text(), qs(kReadyStatus));
    QCOMPARE(f.progress->pos(), 0);
    // The bar's range is the length of the name table to be scanned, so its position can stand for
    // the place the scan has reached.
    QCOMPARE(f.progress->upper(), set(kTEX).nameTableEnd);
    // The whole list scrolls.
    QTRY_VERIFY(f.entries->list()->verticalScrollBar()->maximum() > 0);

    // A second set goes into the same dialog to show that the new list replaces the old one and is
    // not added to it.
    f.loadSet(kSF);
    shown.clear();
    for (int row = 0; row < f.entries->count(); ++row)
        shown << f.entries->lbText(row);
    QCOMPARE(shown, expectedTexts(demo::planDemoSet(set(kSF))));
    QVERIFY(f.boxes.notices().empty());
}

void MainDialogTest::entrySelectionShowsDetails() {
    Fixture f({}, m_shared->path());
    f.loadSet(kTEX);
    const int row = 1234;
    Fixture::clickRow(f.entries, row);
    QCOMPARE(f.entries->curSel(), row);
    QVERIFY(f.import->isEnabled());

    // The row is not the entry's index, so the dialog's own table translates between them. The
    // index then serves as a position in the plan's entries, and the next check confirms that the
    // two agree.
    int32_t index = f.dialog->state().entries()[row];
    const demo::DemoEntry& entry = m_tex.entries[static_cast<size_t>(index)];
    QCOMPARE(entry.index, index);
    Bytes sizeTable = testing::readBytes(f.resolve(set(kTEX).sizeTablePath));
    // The number twelve bytes before the end of the size table is the archive's length, as
    // importReplacesTheEntry confirms against the real file.
    int32_t archiveEnd = le32At(sizeTable, sizeTable.size() - 12);
    QCOMPARE(f.originalSize->text(), QString::number(entry.size));
    QCOMPARE(f.fileOffset->text(), QString::number(entry.offset));
    // The room left before the archive outgrows a signed 32-bit length. With an archive of 1000000
    // bytes the field would show 2146483647.
    QCOMPARE(f.maxFileSize->text(), QString::number(2147483647 - archiveEnd));
}

void MainDialogTest::secondLoadKeepsImportAndFields() {
    Fixture f({}, m_shared->path());
    f.loadSet(kTEX);
    Fixture::clickRow(f.entries, 7);
    QStringList before{f.originalSize->text(), f.fileOffset->text(), f.maxFileSize->text()};
    // Without this check, three empty fields before and after the second LOAD would count as kept.
    QVERIFY(!before[0].isEmpty());

    QTest::mouseClick(f.load, Qt::LeftButton);
    QVERIFY(f.import->isEnabled());
    QCOMPARE(QStringList({f.originalSize->text(), f.fileOffset->text(), f.maxFileSize->text()}),
             before);
    // The selection is dropped although IMPORT stays enabled and the details stay in the fields,
    // so an enabled IMPORT does not mean that an entry is selected.
    QCOMPARE(f.entries->curSel(), -1);
    QCOMPARE(f.entries->count(), 36227);
}

void MainDialogTest::typingANamePrefixSelectsThatEntry() {
    Fixture f({}, m_shared->path());
    f.loadSet(kTEX);
    QStringList texts = expectedTexts(m_tex);
    // A name from deep in the list, typed in lower case though the list shows it in upper case.
    const QString target = texts[30000];
    // Several entries may share these eight characters, so the row to expect is the first one that
    // starts with them, which can lie before row 30000.
    QString prefix = target.left(8).toLower();
    int expected = -1;
    for (int row = 0; row < texts.size() && expected < 0; ++row) {
        if (texts[row].startsWith(prefix, Qt::CaseInsensitive))
            expected = row;
    }
    QVERIFY(expected >= 0);

    f.entries->edit()->setFocus();
    QTest::keyClicks(f.entries->edit(), prefix);
    // The field keeps just what was typed: the match is not filled in and the case is not changed.
    QCOMPARE(f.entries->edit()->text(), prefix);
    QCOMPARE(f.entries->curSel(), expected);
    // A selection change like any other: the entry's details show and IMPORT is ready.
    QVERIFY(f.import->isEnabled());
    int32_t index = f.dialog->state().entries()[expected];
    QCOMPARE(f.originalSize->text(),
             QString::number(m_tex.entries[static_cast<size_t>(index)].size));

    // The arrow keys go on from there.
    QTest::keyClick(f.entries->edit(), Qt::Key_Down);
    QCOMPARE(f.entries->curSel(), expected + 1);
    QCOMPARE(f.entries->edit()->text(), texts[expected + 1]);
}

// IMPORT must never replace an entry that the text field does not name.
void MainDialogTest::typedNameThatMatchesNothingSelectsNoEntry() {
    Fixture f({kFF, kMF});
    f.loadSet(kMF);
    // An entry is selected first, so that the typing below has a selection to take away.
    Fixture::clickRow(f.entries, 1);
    const QString shownSize = f.originalSize->text();
    std::filesystem::path source = f.dir / "replacement.bin";
    // A readable replacement file makes the missing selection the one thing that can stop IMPORT.
    testing::writeBytes(source, Bytes(40, 0x33));
    QTest::keyClicks(f.path, QString::fromStdString(source.string()));
    // The bytes of both files are kept, because an import changes the size table as well as the
    // archive.
    const Bytes archive = testing::readBytes(f.resolve(set(kMF).archivePath));
    const Bytes table = testing::readBytes(f.resolve(set(kMF).sizeTablePath));

    f.entries->edit()->setFocus();
    QTest::keyClicks(f.entries->edit(), "@@");
    QCOMPARE(f.entries->curSel(), -1);
    // The list has to agree with curSel(), or the user would see a highlighted row that IMPORT
    // does not act on.
    QVERIFY(f.entries->list()->selectionModel()->selectedRows().isEmpty());
    // The details of the entry selected before stay on show, so the fields alone do not tell
    // whether anything is selected.
    QCOMPARE(f.originalSize->text(), shownSize);

    QTest::mouseClick(f.import, Qt::LeftButton);
    QCOMPARE(f.boxes.notices().size(), size_t{1});
    QVERIFY2(f.boxes.notices()[0].text.contains("no entry is selected"),
             qPrintable(f.boxes.notices()[0].text));
    QVERIFY(testing::readBytes(f.resolve(set(kMF).archivePath)) == archive);
    QVERIFY(testing::readBytes(f.resolve(set(kMF).sizeTablePath)) == table);

    // Typing on until the text names an entry selects that entry again.
    f.entries->edit()->clear();
    QTest::keyClicks(f.entries->edit(), f.entries->lbText(2));
    QCOMPARE(f.entries->curSel(), 2);
}

void MainDialogTest::altSpaceOnlyOpensTheSystemMenu_data() {
    QTest::addColumn<int>("control");
    QTest::newRow("LOAD") << res::kIdcLoad;
    QTest::newRow("IMPORT THE FILE") << res::kIdcImport;
    QTest::newRow("browse") << res::kIdcBrowse;
    QTest::newRow("set list field") << res::kIdcSetList;
    QTest::newRow("entry list field") << res::kIdcEntryList;
    QTest::newRow("path field") << res::kIdcPath;
}

// Alt+Space reaches the dialog before the focused control: no button is pressed, no field
// takes a space, and the system menu opens.
void MainDialogTest::altSpaceOnlyOpensTheSystemMenu() {
    QFETCH(int, control);
    // A set, a selected entry and a usable path make each button capable of real work. If the
    // space got through, LOAD would drop the selection, IMPORT would change the archive and the
    // browse button would ask for a file.
    Fixture f({kFF, kMF});
    f.loadSet(kMF);
    Fixture::clickRow(f.entries, 1);
    std::filesystem::path source = f.dir / "replacement.bin";
    testing::writeBytes(source, Bytes(40, 0x33));
    QTest::keyClicks(f.path, QString::fromStdString(source.string()));
    const Bytes archive = testing::readBytes(f.resolve(set(kMF).archivePath));
    const QStringList texts{f.sets_->edit()->text(), f.entries->edit()->text(), f.path->text()};
    const int entryCount = f.entries->count();

    QWidget* target = platform::qt::widget(f.dialog->item(control).native());
    // For the two lists the id belongs to the whole combo, but the keys go to the text field
    // inside it.
    if (auto* combo = qobject_cast<SimpleComboBox*>(target))
        target = combo->edit();
    // The signal is pressed and not clicked, because a space key presses a button on the way down
    // and clicks it on the way up. This catches a press that never became a click.
    QSignalSpy pressed(f.load, &QPushButton::pressed);
    QSignalSpy imported(f.import, &QPushButton::pressed);
    QSignalSpy browsed(f.browse, &QPushButton::pressed);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Space, Qt::AltModifier);

    QVERIFY(f.dialog->window()->systemMenu()->isVisible());
    // The menu is a popup and would stay open, so it is closed before the remaining checks.
    f.dialog->window()->systemMenu()->hide();
    QCOMPARE(pressed.count() + imported.count() + browsed.count(), 0);
    QVERIFY(f.fileDialogs.requests().empty());
    QCOMPARE(QStringList({f.sets_->edit()->text(), f.entries->edit()->text(), f.path->text()}),
             texts);
    QCOMPARE(f.entries->count(), entryCount);
    QCOMPARE(f.entries->curSel(), 1);
    QVERIFY(testing::readBytes(f.resolve(set(kMF).archivePath)) == archive);
    QVERIFY(f.boxes.notices().empty());
}

void MainDialogTest::pathTypedOrBrowsedAndCancelKeepsIt() {
    Fixture f({}, m_shared->path());
    const auto workingDirectory = std::filesystem::current_path();
    // The path is only typed and never opened, so it need not exist, and the shared installation
    // is enough.
    QTest::keyClicks(f.path, "/tmp/typed name.bin");
    QCOMPARE(f.path->text(), QStringLiteral("/tmp/typed name.bin"));

    // The answer has to be set before the click, because the handler asks for the file during it.
    f.fileDialogs.answer(QStringLiteral("/somewhere/else/new.tex"));
    QTest::mouseClick(f.browse, Qt::LeftButton);
    QCOMPARE(f.path->text(), QStringLiteral("/somewhere/else/new.tex"));
    // The state must hold the same path as the field, since the two could drift apart after
    // browsing.
    QCOMPARE(qs(f.dialog->state().importPath().string()),
             QStringLiteral("/somewhere/else/new.tex"));
    QCOMPARE(f.fileDialogs.requests().size(), size_t{1});
    QCOMPARE(qs(f.fileDialogs.requests()[0].filter), QStringLiteral("Ringfall Files (*.*)|*.*||"));

    // No value stands for Cancel. The request count below shows that the dialog really was asked,
    // as an unchanged path alone would not.
    f.fileDialogs.answer(std::nullopt);
    QTest::mouseClick(f.browse, Qt::LeftButton);
    QCOMPARE(f.fileDialogs.requests().size(), size_t{2});
    QCOMPARE(f.path->text(), QStringLiteral("/somewhere/else/new.tex"));
    // Choosing a file in another folder must leave the process's working directory where it was.
    QCOMPARE(std::filesystem::current_path(), workingDirectory);
}

void MainDialogTest::importReplacesTheEntry() {
    Fixture f({kFF, kMF});
    const ArchiveSet& mf = set(kMF);
    demo::DemoSetLayout layout = demo::planDemoSet(mf);
    f.loadSet(kMF);
    const int row = 1;
    Fixture::clickRow(f.entries, row);
    int32_t index = f.dialog->state().entries()[row];
    const demo::DemoEntry entry = layout.entries[static_cast<size_t>(index)];

    Bytes before = testing::readBytes(f.resolve(mf.archivePath));
    // The replacement is 37 bytes longer than the entry, so everything behind it in the archive
    // has to move. An equal length would not test that.
    Bytes replacement(static_cast<size_t>(entry.size) + 37);
    // The pattern repeats every seven bytes, so data written a few bytes out of place does not
    // compare equal, as it would with one constant byte.
    for (size_t i = 0; i < replacement.size(); ++i)
        replacement[i] = static_cast<uint8_t>(0xA0 + i % 7);
    std::filesystem::path source = f.dir / "replacement.bin";
    testing::writeBytes(source, replacement);

    f.fileDialogs.answer(QString::fromStdString(source.string()));
    QTest::mouseClick(f.browse, Qt::LeftButton);
    QTest::mouseClick(f.import, Qt::LeftButton);

    // On failure the texts of all message boxes are printed, which tells why the import was
    // refused.
    QVERIFY2(f.boxes.notices().empty(), qPrintable(f.boxes.texts().join('\n')));
    QCOMPARE(f.status->text(), qs(kImportDoneStatus));
    QCOMPARE(f.progress->pos(), 0);
    Bytes after = testing::readBytes(f.resolve(mf.archivePath));
    QCOMPARE(after.size(), before.size() + 37);
    size_t at = static_cast<size_t>(entry.offset);
    // Three comparisons cover the whole archive. With an entry of 200 bytes at 1000 and a
    // replacement of 237, the new bytes fill 1000 to 1236, the bytes below 1000 are unchanged, and
    // what stood at 1200 now stands at 1237.
    QVERIFY(std::equal(replacement.begin(), replacement.end(), after.begin() + at));
    QVERIFY(std::equal(before.begin(), before.begin() + at, after.begin()));
    QVERIFY(std::equal(before.begin() + at + entry.size, before.end(),
                       after.begin() + at + replacement.size()));
    // The fields show the entry as it now is.
    Bytes sizeTable = testing::readBytes(f.resolve(mf.sizeTablePath));
    QCOMPARE(f.originalSize->text(), QString::number(replacement.size()));
    QCOMPARE(f.fileOffset->text(), QString::number(entry.offset));
    QCOMPARE(f.maxFileSize->text(),
             QString::number(2147483647 - le32At(sizeTable, sizeTable.size() - 12)));
    // The length kept in the size table has to follow the archive's growth, because the largest
    // allowed file size is worked out from it.
    QCOMPARE(le32At(sizeTable, sizeTable.size() - 12), static_cast<int32_t>(after.size()));
}

void MainDialogTest::importRefusesAFileThatDoesNotOpen() {
    Fixture f({kFF, kMF});
    f.loadSet(kMF);
    Fixture::clickRow(f.entries, 0);
    Bytes before = testing::readBytes(f.resolve(set(kMF).archivePath));
    // The path lies inside the temporary folder, where nothing of that name has been made, so
    // opening it is sure to fail.
    QTest::keyClicks(f.path, QString::fromStdString((f.dir / "no such file").string()));
    QTest::mouseClick(f.import, Qt::LeftButton);

    QCOMPARE(f.boxes.notices().size(), size_t{1});
    const auto& notice = f.boxes.notices()[0];
    QCOMPARE(notice.text, qs(kInvalidFileMessage));
    // A file the user chose badly gets the exclamation icon; errors from reading and writing the
    // set's files get the stop icon.
    QCOMPARE(notice.icon, MessageIcon::Exclamation);
    QCOMPARE(notice.caption, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    QCOMPARE(testing::readBytes(f.resolve(set(kMF).archivePath)), before);
}

void MainDialogTest::windowShowsImportProgressWhileItRuns() {
    Fixture f({kFF});
    // Without an exposed window Qt delivers no paint events, and the watcher below would see
    // nothing.
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    f.loadSet(kFF);
    Fixture::clickRow(f.entries, 0);
    std::filesystem::path source = f.dir / "replacement.bin";
    testing::writeBytes(source, Bytes(5000, 0x5A));
    QTest::keyClicks(f.path, QString::fromStdString(source.string()));

    // What the window showed while IMPORT's handler was still running.
    struct Painted {
        QString status;
        int32_t position;
    };
    // Declared before watcher, whose callback writes to it, so it outlives the watcher.
    std::vector<Painted> painted;
    struct Watcher : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                onPaint();
            // Returning false lets the event go on to the widget, which still paints itself.
            return false;
        }
    } watcher;
    watcher.onPaint = [&] {
        // Paints outside a handler are ordinary repaints and say nothing about progress during the
        // import.
        if (f.dialog->isInHandler())
            painted.push_back({f.status->text(), f.progress->pos()});
    };
    f.status->installEventFilter(&watcher);
    // The bar is painted on its own when only its position changed.
    f.progress->installEventFilter(&watcher);

    // Installed after LOAD so that just the import is slowed. Both the archive and its working
    // copy are listed because the import may spend its time on either.
    SlowFiles slow({f.resolve(set(kFF).archivePath), f.resolve(set(kFF).workingCopyPath)});
    QElapsedTimer timer;
    timer.start();
    // The click returns once the handler has finished, so the timer covers the whole import.
    QTest::mouseClick(f.import, Qt::LeftButton);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(f.status->text(), qs(kImportDoneStatus));
    // At 60 ms for each slowed operation this takes at least three of them; two would come to
    // about 120 ms.
    QVERIFY2(elapsed > 150, "the import ended too soon to be watched");

    QStringList phases;
    bool advanced = false;
    for (const Painted& paint : painted) {
        // Paints that follow each other with the same status count as one phase, so the list holds
        // the changes in the order they were seen.
        if (phases.isEmpty() || phases.last() != paint.status)
            phases << paint.status;
        advanced = advanced || paint.position > 0;
    }
    QVERIFY2(phases.size() >= 2, qPrintable(phases.join(" / ")));
    QVERIFY(phases.contains(qs(kCopyStatus)) || phases.contains(qs(kReorderStatus)));
    QVERIFY(advanced);
    // No more than one paint in every interval: watching costs the work almost nothing.
    const qint64 intervals = elapsed / platform::Dialog::kLiveRepaintIntervalMs;
    QVERIFY2(static_cast<qint64>(painted.size()) <= intervals + 1,
             qPrintable(QString("%1 paints in %2 ms").arg(painted.size()).arg(elapsed)));
}

void MainDialogTest::fileErrorEndsHandlerInStopBox() {
    Fixture f({kFF, kMF});
    f.loadSet(kMF);
    // A marker text: if it is still there at the end, the third field was not written.
    f.maxFileSize->setText(QStringLiteral("earlier"));
    {
        // The third detail needs the size table's length, and that fails.
        FailOn failLength(FileOp::Length);
        // The handler runs inside this block, while the injector is in place. The closing brace
        // removes it, so the file operations further down work again.
        Fixture::clickRow(f.entries, 2);
    }
    QCOMPARE(f.boxes.notices().size(), size_t{1});
    // A copy and not a reference, because boxes is cleared below and the variable is used again.
    auto notice = f.boxes.notices()[0];
    QCOMPARE(notice.icon, MessageIcon::Stop);
    QVERIFY2(
        notice.text.contains(QString::fromStdString(f.resolve(set(kMF).sizeTablePath).string())),
        qPrintable(notice.text));
    // IMPORT, the size and the offset are dealt with before the length is asked for, so they stay
    // in effect when the handler breaks off.
    QVERIFY(f.import->isEnabled());
    int32_t index = f.dialog->state().entries()[2];
    QCOMPARE(f.originalSize->text(),
             QString::number(demo::planDemoSet(set(kMF)).entries[static_cast<size_t>(index)].size));
    QVERIFY(!f.fileOffset->text().isEmpty());
    QCOMPARE(f.maxFileSize->text(), QStringLiteral("earlier"));

    // A set whose name table is gone: LOAD ends at the scan's first read, the list left empty
    // and disabled and the status line still saying it is at work.
    f.boxes.clear();
    // remove() returns false for a file that does not exist instead of throwing, so this line
    // works whether or not the fixture has written TF's files.
    std::filesystem::remove(f.resolve(set(kTF).nameTablePath));
    f.loadSet(kTF);
    QCOMPARE(f.boxes.notices().size(), size_t{1});
    notice = f.boxes.notices()[0];
    QCOMPARE(notice.icon, MessageIcon::Stop);
    QVERIFY2(notice.text.contains(QStringLiteral("TF_D")), qPrintable(notice.text));
    QVERIFY(!f.entries->isEnabled());
    QCOMPARE(f.entries->count(), 0);
    // The status line is not reset on this path, so it still shows the text set as the scan began.
    QCOMPARE(f.status->text(), qs(kScanStatus));
    // The dialog goes on working.
    f.loadSet(kMF);
    QVERIFY(f.entries->isEnabled());
}

void MainDialogTest::fileThatDidNotOpenAtLoadIsNamedWithItsReason_data() {
    QTest::addColumn<bool>("nameTable");
    QTest::addColumn<bool>("folder");
    // The error number expected from the failed opening; the test turns it into the words the
    // message box should hold.
    QTest::addColumn<int>("reason");
    // The name table fails LOAD's scan; the size table fails the entry's details.
    QTest::newRow("name table missing") << true << false << ENOENT;
    QTest::newRow("size table missing") << false << false << ENOENT;
    QTest::newRow("size table a folder") << false << true << EISDIR;
}

void MainDialogTest::fileThatDidNotOpenAtLoadIsNamedWithItsReason() {
    QFETCH(bool, nameTable);
    QFETCH(bool, folder);
    QFETCH(int, reason);
    Fixture f({kFF, kMF});
    // The first load proves that the set is sound. The file is then broken and the set loaded
    // again, so the second load is the one that fails to open it.
    f.loadSet(kMF);
    const std::filesystem::path broken =
        f.resolve(nameTable ? set(kMF).nameTablePath : set(kMF).sizeTablePath);
    std::filesystem::remove(broken);
    // A folder of the same name exists but cannot be opened as a file for writing, which gives
    // EISDIR in place of ENOENT.
    if (folder)
        std::filesystem::create_directory(broken);
    f.loadSet(kMF);
    // A size table that does not open is not reported by LOAD. The failure is remembered and
    // appears when an entry's details first need the table, which is why a row is clicked here.
    if (!nameTable) {
        QVERIFY(f.boxes.notices().empty());
        Fixture::clickRow(f.entries, 0);
    }

    QCOMPARE(f.boxes.notices().size(), size_t{1});
    const auto& notice = f.boxes.notices()[0];
    QCOMPARE(notice.icon, MessageIcon::Stop);
    // The full text is compared, so the path, the moment and the system's reason all have to be
    // right. strerror() gives the words in the local encoding, hence the conversion.
    QCOMPARE(notice.text, '"' + QString::fromStdString(broken.string()) +
                              "\" could not be opened when the set was loaded: " +
                              QString::fromLocal8Bit(std::strerror(reason)) + '.');
}

void MainDialogTest::closePaths_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("close box") << "close box" << platform::kIdCancel;
    QTest::newRow("system menu Close") << "system menu" << platform::kIdCancel;
    QTest::newRow("Alt+F4") << "alt f4" << platform::kIdCancel;
    QTest::newRow("Esc") << "esc" << platform::kIdCancel;
    // Enter ends the dialog with the OK result, while the other four ways count as Cancel.
    QTest::newRow("Enter in a text field") << "enter" << platform::kIdOk;
}

void MainDialogTest::closePaths() {
    QFETCH(QString, how);
    QFETCH(int, result);
    Fixture f({kFF, kMF, kTF});
    // A working copy that an earlier run left behind, and two of this run's.
    std::filesystem::path earlier = f.resolve(set(kTF).workingCopyPath);
    // TF is not loaded in this run, so its copy can disappear only if closing clears up after all
    // sets and not just those that were opened.
    testing::writeBytes(earlier, Bytes(10, 1));
    f.loadSet(kMF);
    f.loadSet(kFF);
    std::vector<std::filesystem::path> copies{earlier, f.resolve(set(kMF).workingCopyPath),
                                              f.resolve(set(kFF).workingCopyPath)};
    // If a copy had not been there to begin with, its absence after closing would prove nothing.
    for (const auto& copy : copies)
        QVERIFY(std::filesystem::exists(copy));

    // The focus is in a text field, so the keys have to get past an editable control to reach the
    // dialog.
    f.path->setFocus();
    if (how == "close box")
        f.window()->close();
    else if (how == "system menu")
        Fixture::trigger(f.dialog->window()->systemMenu(), platform::kScClose);
    else if (how == "alt f4")
        QTest::keyClick(f.path, Qt::Key_F4, Qt::AltModifier);
    else if (how == "esc")
        QTest::keyClick(f.path, Qt::Key_Escape);
    else
        QTest::keyClick(f.path, Qt::Key_Return);

    // Waits for a while, since not every way of closing has to finish within the event that starts
    // it.
    QTRY_VERIFY(!f.dialog->isVisible());
    QCOMPARE(f.dialog->result(), result);
    for (const auto& copy : copies)
        QVERIFY(!std::filesystem::exists(copy));
    // The game's own files are never touched by closing.
    QVERIFY(std::filesystem::exists(f.resolve(set(kMF).archivePath)));
    QVERIFY(f.boxes.notices().empty());
}

// An import that died after rewriting MF's size table left its journal: the dialog restores
// the table as it starts and names the set in a message box.
void MainDialogTest::startUpRestoresAnImportCutShort() {
    // The files have to be damaged before the dialog exists, so this test makes its own folder and
    // hands it to the fixture as an existing installation.
    TempDir dir;
    demo::writeDemoInstallation(dir.path(), {1.0, {kFF, kMF}});
    const std::filesystem::path table = resolveGamePath(dir.path(), set(kMF).sizeTablePath);
    const std::filesystem::path journal = resolveGamePath(dir.path(), journalGamePath(set(kMF)));
    const Bytes original = testing::readBytes(table);
    // The record holds the table from byte 16 to its end, as it was before the import. The archive
    // itself is left alone here, so the recorded length is its present one.
    UndoRecord undo{.setPosition = kMF,
                    .archiveLength = static_cast<int64_t>(std::filesystem::file_size(
                        resolveGamePath(dir.path(), set(kMF).archivePath))),
                    .tablePosition = 16,
                    .tableBytes = Bytes(original.begin() + 16, original.end())};
    testing::writeBytes(journal, encodeUndoRecord(undo));
    Bytes rewritten = original;
    // Byte 16 is the first one the record covers. XOR with a value other than zero is sure to
    // change it, so the table matches again only if the saved bytes are put back at the right
    // place.
    rewritten[16] ^= 0x5A;
    testing::writeBytes(table, rewritten);

    Fixture f({}, dir.path());
    // The notice is already there, since the fixture's constructor created the dialog and the
    // restoring happens during that.
    QCOMPARE(f.boxes.notices().size(), size_t{1});
    const auto& notice = f.boxes.notices()[0];
    QCOMPARE(notice.icon, MessageIcon::Exclamation);
    QVERIFY2(notice.text.startsWith("An import into MF.KRV did not finish"),
             qPrintable(notice.text));
    QVERIFY(testing::readBytes(table) == original);
    // A journal left behind would be applied again at the next start, over whatever the table held
    // by then.
    QVERIFY(!std::filesystem::exists(journal));
}

void MainDialogTest::menuNotices() {
    Fixture f({}, m_shared->path());
    // Enter on a push button presses that button rather than ending the dialog.
    f.browse->setFocus();
    QTest::keyClick(f.browse, Qt::Key_Return);
    QCOMPARE(f.fileDialogs.requests().size(), size_t{1});
    QVERIFY(f.dialog->isVisible());

    Fixture::trigger(f.dialog->window()->menuBar(), res::kIdmDedicated);
    Fixture::trigger(f.dialog->window()->menuBar(), res::kIdmMaker);
    // Both the texts and their order are compared, so the expected list follows the order of the
    // two commands above.
    QCOMPARE(f.boxes.texts(),
             QStringList({qs(CWendlowDlg::kDedication), qs(CWendlowDlg::kMakersNotice)}));
    for (const auto& notice : f.boxes.notices())
        QCOMPARE(notice.icon, MessageIcon::Exclamation);
    QVERIFY(f.dialog->isVisible());
}

void MainDialogTest::aboutBoxFromSystemMenu_data() {
    QTest::addColumn<bool>("withEsc");
    QTest::newRow("OK") << false;
    QTest::newRow("Esc") << true;
}

void MainDialogTest::aboutBoxFromSystemMenu() {
    QFETCH(bool, withEsc);
    Fixture f({}, m_shared->path());
    QString title;
    QStringList texts;
    bool hasIcon = false;
    // Opening the box below blocks until it is closed, so the part that inspects and closes it is
    // queued first and runs in the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* about = dynamic_cast<CAboutDlg*>(
            platform::DialogWindow::ownerOf(QApplication::activeModalWidget()));
        if (!about) {
            // Not modal: close it anyway so that the test fails instead of waiting for ever.
            auto* window = f.window()->findChild<platform::DialogWindow*>();
            if (window)
                window->owner().endDialog(platform::kIdCancel);
            return;
        }
        // The values are carried out to the test and checked there. The box is gone by then, and a
        // failed check in here would leave only the lambda and not close the box.
        title = QString::fromStdString(about->caption());
        for (QLabel* label : about->window()->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts << label->text();
            hasIcon = hasIcon || !label->pixmap().isNull();
        }
        if (withEsc)
            QTest::keyClick(about->window(), Qt::Key_Escape);
        else
            QTest::mouseClick(about->window()->findChild<QPushButton*>(), Qt::LeftButton);
    });
    // About is the last item of the system menu, as the start-up test checks. The call returns
    // when the box has been closed.
    f.dialog->window()->systemMenu()->actions().last()->trigger();
    // This check comes first on purpose: if no modal box was found, the title is still empty and
    // the test stops here, before first() is called on an empty list.
    QCOMPARE(title, QStringLiteral("About Wendlow"));
    QCOMPARE(texts.first(), QStringLiteral("Wendlow, Version 1.0"));
    QVERIFY(hasIcon);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(f.dialog->isVisible());
}

void MainDialogTest::processEndsWithStatusZero_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("folder");
    QTest::newRow("start-up check finds nothing") << "startup" << "empty";
    QTest::newRow("start-up check cannot open the files") << "startup" << "probe is a folder";
    QTest::newRow("EXIT command") << "exit" << "game";
}

// The program's real start-up and its EXIT command end the process itself, so they run in a
// child: this test program started again with --child, its message boxes answered by a recorder
// that prints each notice.
void MainDialogTest::processEndsWithStatusZero() {
    QFETCH(QString, mode);
    QFETCH(QString, folder);
    TempDir dir;
    if (folder == "game")
        demo::writeDemoInstallation(dir.path(), {1.0, {kFF, kMF}});
    // The first name table is there, but nothing may open it for writing.
    if (folder == "probe is a folder")
        std::filesystem::create_directories(resolveGamePath(dir.path(), kStartupProbePath));
    QProcess child;
    // The child inherits the surroundings of this process, with just the display platform
    // replaced, so it runs without a screen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    // Three arguments and the program's name make the four that main() looks for.
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", mode, QString::fromStdString(dir.path().string())});
    QVERIFY(child.waitForFinished(60000));
    QString output = QString::fromUtf8(child.readAllStandardOutput());
    // Checked before the exit code, which has a meaning only when the process did not crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The child prints this if doModal() comes back, so its absence shows that the process ended
    // inside that call.
    QVERIFY2(!output.contains("dialog returned"), qPrintable(output));
    if (mode == "startup") {
        // The parent runs the same check on the same folder to learn the text to expect, which
        // then includes whatever reason this system gives.
        ArchiveState state(dir.path());
        QVERIFY(!state.startupCheck());
        const std::string text = CWendlowDlg::startupFailedText(state);
        QCOMPARE(output.trimmed(), "notice exclamation: " + qs(text));
        // The fixed message belongs to the empty folder alone; a file that is there but does not
        // open has to produce another text.
        QCOMPARE(text == kStartupFailedMessage, folder == "empty");
    } else {
        QVERIFY2(output.contains("running modally"), qPrintable(output));
        // The close clean-up ran first: this run's working copy is gone.
        QVERIFY(!std::filesystem::exists(resolveGamePath(dir.path(), set(kMF).workingCopyPath)));
    }
}

void MainDialogTest::screenshotShowsEveryTextWhole() {
    Fixture f({}, m_shared->path());
    f.loadSet(kTEX);
    // Selecting an entry fills the number fields, so the picture shows them in use.
    Fixture::clickRow(f.entries, 5);
    QApplication::processEvents();
    QVERIFY(f.window()->grab().save(QStringLiteral(WENDLOW_SCREENSHOT_PATH)));

    // No text loses a character to its control's edges; the fields hold the widest number.
    for (const platform::Control& control : f.dialog->controls()) {
        QWidget* widget = platform::qt::widget(control.native());
        // Hidden controls such as EXPORT show no text, so their size does not matter.
        if (widget->isHidden())
            continue;
        QFontMetrics metrics(widget->font());
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            // Text can wrap between words but not within one, so each word has to fit the width by
            // itself. The check after the loop then makes sure that the wrapped lines fit the
            // height.
            for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
                QVERIFY2(metrics.horizontalAdvance(word) <= label->width(), qPrintable(word));
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(label->text()));
            QVERIFY(f.dialog->window()->clientArea()->rect().contains(label->geometry()));
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // The 4 pixels leave some room for the button's frame, as the 6 and 4 below do for a
            // field's.
            QVERIFY2(metrics.horizontalAdvance(button->text()) + 4 <= button->width(),
                     qPrintable(button->text()));
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && edit->isReadOnly()) {
            // The lowest signed 32-bit number, with its sign, is the longest text such a field can
            // need, at eleven characters. The path field is not read-only and scrolls, so it is
            // left out.
            QVERIFY(metrics.horizontalAdvance("-2147483648") + 6 <= edit->width());
            QVERIFY(metrics.height() + 4 <= edit->height());
        }
    }
}

// The child processes of processEndsWithStatusZero.
static int runChild(const QString& mode, const std::filesystem::path& folder) {
    RecordedMessageBoxes boxes;
    boxes.onShow = [](const RecordedMessageBoxes::Notice& notice) {
        std::printf("notice %s: %s\n", notice.icon == MessageIcon::Stop ? "stop" : "exclamation",
                    notice.text.toUtf8().constData());
        // Output to a pipe is held in a buffer, so it is flushed at once and the notice gets out
        // however the process ends.
        std::fflush(stdout);
    };
    CWendlowDlg dialog(folder);
    if (mode == "exit") {
        // For EXIT the dialog is created early, because a set has to be loaded before the modal
        // loop starts. In start-up mode that is left to doModal().
        dialog.create();
        auto* sets = platform::qt::widget<SimpleComboBox>(dialog.item(res::kIdcSetList));
        // Loading MF makes the working copy whose removal the parent checks afterwards.
        Fixture::clickRow(sets, kMF);
        QTest::mouseClick(platform::qt::widget<QPushButton>(dialog.item(res::kIdcLoad)),
                          Qt::LeftButton);
        // Queued now and run by the event loop inside doModal(), so EXIT is given while the dialog
        // is modal.
        QTimer::singleShot(0, [&] {
            std::printf("running modally\n");
            Fixture::trigger(dialog.window()->menuBar(), res::kIdmExit);
        });
    }
    dialog.doModal();
    std::printf("dialog returned\n");
    // Reached only if doModal() returns; a status other than zero then makes the parent's test
    // fail.
    return 3;
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Comes before either branch, since both the child and the tests create dialogs.
    CWendlowApp::installResources();
    // Handled before Qt Test sees the arguments, which it would otherwise try to read as its own
    // options.
    if (argc == 4 && std::string_view(argv[1]) == "--child")
        return runChild(QString::fromLocal8Bit(argv[2]), argv[3]);
    MainDialogTest test;
    // The result is the number of failed tests, so the process ends with zero when all of them
    // pass.
    return QTest::qExec(&test, argc, argv);
}

#include "main_dialog_test.moc"
