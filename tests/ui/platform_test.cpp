// The dialog platform on its own: dialog units, the simple combo box, dispatch and its error
// box, the live repaint, and the file dialog's filters. The dialogs come from a small template
// table of the test's own.
#include <array>
#include <cerrno>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "archive/file_access.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "ui_test_support.h"

using namespace wendlow;
using namespace wendlow::platform;

namespace {

constexpr int kTestDialog = 7;
constexpr int kButton = 10;
constexpr int kLabel = 11;
constexpr int kThrows = 12;

const std::array<DialogTemplate, 1> kDialogs{{
    {kTestDialog,
     "Test",
     0,
     0,
     200,
     100,
     "MS Shell Dlg",
     8,
     0,
     kCaption | kSysMenu,
     {
         {kButton, ControlKind::PushButton, "Go", 10, 20, 40, 14},
         {kLabel, ControlKind::Static, "label", 60, 20, 80, 8},
         {kThrows, ControlKind::PushButton, "Fail", 10, 40, 40, 14},
     }},
}};
const ResourceTable kTable{kDialogs, {}, {}, {}};

// A dialog whose handlers count what ran, and one that fails half-way.
class TestDialog : public Dialog {
public:
    TestDialog();

    void onGo() { ++goes; }
    void onFail() {
        ++failsStarted;
        throw FileError(FileOp::Write, "/game/KRV/TEX.KRV", ENOSPC);
        ++failsFinished;
    }

    int goes = 0;
    int failsStarted = 0;
    int failsFinished = 0;

    static const MessageMapEntry<TestDialog> kMap[];
};

const MessageMapEntry<TestDialog> TestDialog::kMap[] = {
    {Event::Clicked, kButton, &TestDialog::onGo},
    {Event::Clicked, kThrows, &TestDialog::onFail},
};

TestDialog::TestDialog() : Dialog(kTestDialog) {
    setMessageMap<TestDialog>(kMap);
}

} // namespace

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setResources(&kTable); }
    void dialogUnitsFollowTheFont();
    void simpleComboBoxFollowsTyping();
    void dispatchShowsFileErrorAndEndsHandler();
    void liveRepaintPaintsAtMostEveryInterval();
    void fileDialogFilters();
};

void PlatformTest::dialogUnitsFollowTheFont() {
    QFont small = dialogFont(kDialogs[0]);
    QFont large = small;
    large.setPointSize(small.pointSize() * 2);
    DialogBaseUnits smallUnits = dialogBaseUnits(small);
    DialogBaseUnits largeUnits = dialogBaseUnits(large);
    QFontMetrics metrics(small);
    // A quarter of the average letter across and an eighth of the line down.
    QVERIFY(std::abs(smallUnits.x - metrics.horizontalAdvance(QStringLiteral(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                                        52.0) <= 1.0);
    QCOMPARE(smallUnits.y, metrics.height());
    QCOMPARE(smallUnits.toPixelsX(4), smallUnits.x);
    QCOMPARE(smallUnits.toPixelsY(8), smallUnits.y);
    // Twice the font, about twice the dialog.
    double ratio = static_cast<double>(largeUnits.toPixelsX(200)) / smallUnits.toPixelsX(200);
    QVERIFY2(ratio > 1.7 && ratio < 2.3, qPrintable(QString::number(ratio)));

    TestDialog dialog;
    dialog.create();
    QWidget* button = dialog.item(kButton);
    const DialogBaseUnits& units = dialog.baseUnits();
    QCOMPARE(button->geometry(), QRect(units.toPixelsX(10), units.toPixelsY(20),
                                       units.toPixelsX(40), units.toPixelsY(14)));
    QCOMPARE(dialog.clientArea()->size(), QSize(units.toPixelsX(200), units.toPixelsY(100)));
    QCOMPARE(dialog.focusWidget(), button);
}

void PlatformTest::simpleComboBoxFollowsTyping() {
    SimpleComboBox combo;
    combo.resize(200, 300);
    combo.addStrings({"Alpha", "beta", "Bravo", "b", "Charlie"});
    combo.show();
    QSignalSpy changes(&combo, &SimpleComboBox::selChange);

    combo.setCurSel(4);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(combo.edit()->text(), QStringLiteral("Charlie"));
    combo.edit()->clear();

    struct Step {
        const char* typed;
        int selected;
        int changes;
    };
    // Each step types more; the list follows the first item the whole text starts, and text
    // that starts none leaves no item selected without a selChange.
    const Step steps[] = {{"B", 1, 1}, {"R", 2, 2}, {"x", -1, 2}};
    QString typed;
    for (const Step& step : steps) {
        QTest::keyClicks(combo.edit(), step.typed);
        typed += step.typed;
        QCOMPARE(combo.curSel(), step.selected);
        QCOMPARE(changes.count(), step.changes);
        QCOMPARE(combo.edit()->text(), typed);
    }
    QTest::keyClick(combo.edit(), Qt::Key_Backspace);
    QCOMPARE(combo.curSel(), 2);
    QCOMPARE(changes.count(), 3);
    QTest::keyClick(combo.edit(), Qt::Key_Up);
    QCOMPARE(combo.curSel(), 1);
    QCOMPARE(combo.edit()->text(), QStringLiteral("beta"));
    QCOMPARE(changes.count(), 4);

    QListView* list = combo.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    QCOMPARE(combo.curSel(), 0);
    QCOMPARE(changes.count(), 5);

    combo.resetContent();
    QCOMPARE(combo.count(), 0);
    QCOMPARE(combo.curSel(), -1);
    QCOMPARE(changes.count(), 5);
}

void PlatformTest::dispatchShowsFileErrorAndEndsHandler() {
    testing::RecordedMessageBoxes boxes;
    TestDialog dialog;
    dialog.create();
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.item(kThrows)), Qt::LeftButton);
    QCOMPARE(dialog.failsStarted, 1);
    QCOMPARE(dialog.failsFinished, 0);
    QCOMPARE(boxes.notices().size(), size_t{1});
    QCOMPARE(boxes.notices()[0].icon, MessageIcon::Stop);
    QVERIFY(boxes.notices()[0].text.contains(QStringLiteral("\"/game/KRV/TEX.KRV\"")));
    QCOMPARE(boxes.notices()[0].caption, applicationName());
    // The dialog goes on: the next event reaches its handler.
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog.item(kButton)), Qt::LeftButton);
    QCOMPARE(dialog.goes, 1);
    QVERIFY(dialog.isVisible());
}

void PlatformTest::liveRepaintPaintsAtMostEveryInterval() {
    TestDialog dialog;
    dialog.create();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* label = qobject_cast<QLabel*>(dialog.item(kLabel));
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    label->installEventFilter(&counter);

    // A handler that works for 300 ms without returning to the event loop.
    qint64 elapsed = 0;
    int steps = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        label->setText(QString::number(++steps));
        dialog.liveRepaint({label});
    }
    elapsed = timer.elapsed();
    const qint64 intervals = elapsed / Dialog::kLiveRepaintIntervalMs;
    QVERIFY2(
        counter.paints <= intervals + 1 && counter.paints >= intervals / 2,
        qPrintable(
            QString("%1 paints in %2 ms, %3 steps").arg(counter.paints).arg(elapsed).arg(steps)));
}

void PlatformTest::fileDialogFilters() {
    QCOMPARE(qtNameFilters("Ringfall Files (*.*)|*.*||"), QStringList{"Ringfall Files (*)"});
    QCOMPARE(qtNameFilters("Tables|*.bin;*.tbl|All|*.*||"),
             QStringList({"Tables (*.bin *.tbl)", "All (*)"}));
}

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
