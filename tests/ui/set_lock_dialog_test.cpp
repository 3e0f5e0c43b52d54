// The desktop program beside other Wendlow processes: the dialog in this process holds a set
// while real wendlow-cli processes, and a second dialog, meet it.
#include <functional>
#include <memory>
#include <string_view>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include "app.h"
#include "archive/import.h"
#include "cli/cli_runner.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "res/resource_ids.h"
#include "support/test_support.h"
#include "ui_test_support.h"

using namespace wendlow;
using platform::qt::SimpleComboBox;
using testing::Bytes;
using testing::CliProcess;
using testing::CliResult;
using testing::RecordedMessageBoxes;
using testing::TempDir;

namespace {

constexpr int kMF = 3;

const ArchiveSet& mf() {
    return kArchiveSets[kMF];
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The dialog, with a hook run whenever its status line changes to a given text.
class HookedDialog : public CWendlowDlg {
public:
    using CWendlowDlg::CWendlowDlg;
    std::string_view hookStatus;
    std::function<void()> hook;
    void setStatus(std::string_view text) override {
        CWendlowDlg::setStatus(text);
        if (text == hookStatus && hook)
            std::exchange(hook, nullptr)();
    }
};

struct Window {
    explicit Window(const std::filesystem::path& folder)
        : dialog(std::make_unique<HookedDialog>(folder)) {
        dialog->create();
    }
    template <class W> W* control(int id) const {
        return platform::qt::widget<W>(dialog->item(id));
    }
    static void clickRow(SimpleComboBox* combo, int row) {
        QListView* list = combo->list();
        QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
    void load(int position) {
        clickRow(control<SimpleComboBox>(res::kIdcSetList), position);
        QTest::mouseClick(control<QPushButton>(res::kIdcLoad), Qt::LeftButton);
    }
    int entryCount() const { return control<SimpleComboBox>(res::kIdcEntryList)->count(); }
    void import(int row, const std::filesystem::path& source) {
        clickRow(control<SimpleComboBox>(res::kIdcEntryList), row);
        control<QLineEdit>(res::kIdcPath)->setText(QString::fromStdString(source.string()));
        QTest::mouseClick(control<QPushButton>(res::kIdcImport), Qt::LeftButton);
    }
    QString status() const { return control<QLabel>(res::kIdcStatus)->text(); }

    std::unique_ptr<HookedDialog> dialog;
};

} // namespace

class SetLockDialogTest : public QObject {
    Q_OBJECT

private slots:
    void commandLineBesideALoadedSet();
    void secondDialogIsTurnedAway();

private:
    RecordedMessageBoxes m_boxes;
};

// While the dialog holds MF, a command line import is refused and names it; reading beside the
// idle set works; a reader that comes while the dialog imports waits for the import, and one
// told not to wait is turned away.
void SetLockDialogTest::commandLineBesideALoadedSet() {
    TempDir dir;
    demo::writeDemoInstallation(dir.path(), {1.0, {0, kMF}});
    Window window(dir.path());
    window.load(kMF);
    QCOMPARE(window.entryCount(), 15);
    const std::string holder = "the desktop program (process " + std::to_string(::getpid()) + ")";

    testing::writeBytes(dir / "cli.bin", Bytes(100, 1));
    CliResult refused =
        testing::runCli({"import", "MF", "@2", (dir / "cli.bin").string()}, dir.path());
    QCOMPARE(refused.status, 1);
    QVERIFY2(contains(refused.err, "MF.KRV is held by " + holder), refused.err.c_str());
    CliResult idle = testing::runCli({"list", "--no-wait", "MF"}, dir.path());
    QCOMPARE(idle.status, 0);
    const std::string before = idle.out;

    const Bytes replacement(4321, 0x5C);
    testing::writeBytes(dir / "new.bin", replacement);
    std::unique_ptr<CliProcess> waiting, exporting;
    CliResult noWait;
    window.dialog->hookStatus = kReorderStatus;
    window.dialog->hook = [&] {
        noWait = testing::runCli({"list", "--no-wait", "MF"}, dir.path());
        waiting = std::make_unique<CliProcess>(std::vector<std::string>{"list", "MF"}, dir.path());
        // The import goes on only once the reader is seen waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(contains(waiting->errSoFar(), "waiting for an import"), 30000);
        exporting = std::make_unique<CliProcess>(
            std::vector<std::string>{"export", "MF", "@4", (dir / "out.bin").string()}, dir.path());
    };
    window.import(4, dir / "new.bin");
    QCOMPARE(window.status(), QString::fromUtf8(kImportDoneStatus.data()));
    QVERIFY(waiting && exporting);

    QCOMPARE(noWait.status, 1);
    QVERIFY2(contains(noWait.err, "an import into MF.KRV by " + holder + " is under way"),
             noWait.err.c_str());
    CliResult waited = waiting->wait();
    QCOMPARE(waited.status, 0);
    QVERIFY2(contains(waited.err, "waiting for an import into MF.KRV by " + holder),
             waited.err.c_str());
    QVERIFY(waited.out != before);
    QCOMPARE(testing::runCli({"list", "MF"}, dir.path()).out, waited.out);
    QCOMPARE(exporting->wait().status, 0);
    QCOMPARE(testing::readBytes(dir / "out.bin"), replacement);
}

// A second desktop program (a second dialog: the lock keeps two openers of one file apart
// within a process too) cannot LOAD the set, and its close box leaves the first one's working
// copy where it is.
void SetLockDialogTest::secondDialogIsTurnedAway() {
    TempDir dir;
    demo::writeDemoInstallation(dir.path(), {1.0, {0, kMF}});
    Window first(dir.path());
    first.load(kMF);
    testing::writeBytes(dir / "new.bin", Bytes(999, 0x21));
    first.import(3, dir / "new.bin");
    QVERIFY2(m_boxes.notices().empty(), qPrintable(m_boxes.texts().join('\n')));
    const std::filesystem::path workingCopy = resolveGamePath(dir.path(), mf().workingCopyPath);
    const Bytes copy = testing::readBytes(workingCopy);
    QVERIFY(!copy.empty());

    Window second(dir.path());
    second.load(kMF);
    QCOMPARE(m_boxes.notices().size(), size_t{1});
    QVERIFY2(m_boxes.texts()[0].startsWith("MF.KRV is held by the desktop program (process "),
             qPrintable(m_boxes.texts()[0]));
    QCOMPARE(second.entryCount(), 0);
    second.dialog->window()->close();
    QTRY_VERIFY(!second.dialog->isVisible());
    QCOMPARE(testing::readBytes(workingCopy), copy);

    // The first one's own close box removes it.
    first.dialog->window()->close();
    QTRY_VERIFY(!first.dialog->isVisible());
    QVERIFY(!std::filesystem::exists(workingCopy));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CWendlowApp::installResources();
    SetLockDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "set_lock_dialog_test.moc"
