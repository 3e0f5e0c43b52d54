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
#include "platform/dialog.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "ui_test_support.h"

using namespace wendlow;
using namespace wendlow::platform;
using qt::SimpleComboBox;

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
    void progressBarFillsFromTheLeft();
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
    QWidget* button = qt::widget(dialog.item(kButton).native());
    const DialogBaseUnits& units = dialog.window()->baseUnits();
    QCOMPARE(button->geometry(), QRect(units.toPixelsX(10), units.toPixelsY(20),
                                       units.toPixelsX(40), units.toPixelsY(14)));
    QCOMPARE(dialog.window()->clientArea()->size(),
             QSize(units.toPixelsX(200), units.toPixelsY(100)));
    QCOMPARE(dialog.window()->focusWidget(), button);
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
    QTest::mouseClick(qt::widget<QPushButton>(dialog.item(kThrows)), Qt::LeftButton);
    QCOMPARE(dialog.failsStarted, 1);
    QCOMPARE(dialog.failsFinished, 0);
    QCOMPARE(boxes.notices().size(), size_t{1});
    QCOMPARE(boxes.notices()[0].icon, MessageIcon::Stop);
    QVERIFY(boxes.notices()[0].text.contains(QStringLiteral("\"/game/KRV/TEX.KRV\"")));
    QCOMPARE(boxes.notices()[0].caption, QString::fromStdString(applicationName()));
    // The dialog goes on: the next event reaches its handler.
    QTest::mouseClick(qt::widget<QPushButton>(dialog.item(kButton)), Qt::LeftButton);
    QCOMPARE(dialog.goes, 1);
    QVERIFY(dialog.isVisible());
}

void PlatformTest::liveRepaintPaintsAtMostEveryInterval() {
    TestDialog dialog;
    dialog.create();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.window()));
    Control labelControl = dialog.item(kLabel);
    auto* label = qt::widget<QLabel>(labelControl);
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
        dialog.liveRepaint({&labelControl});
    }
    elapsed = timer.elapsed();
    const qint64 intervals = elapsed / Dialog::kLiveRepaintIntervalMs;
    QVERIFY2(
        counter.paints <= intervals + 1 && counter.paints >= intervals / 2,
        qPrintable(
            QString("%1 paints in %2 ms, %3 steps").arg(counter.paints).arg(elapsed).arg(steps)));
}

void PlatformTest::fileDialogFilters() {
    QCOMPARE(qt::nameFilters("Ringfall Files (*.*)|*.*||"), QStringList{"Ringfall Files (*)"});
    QCOMPARE(qt::nameFilters("Tables|*.bin;*.tbl|All|*.*||"),
             QStringList({"Tables (*.bin *.tbl)", "All (*)"}));
}

// The bar as the style paints it: at 25 % and 75 % the filled part is a quarter and three
// quarters of the groove's width, from its left end, and as high as the groove.
void PlatformTest::progressBarFillsFromTheLeft() {
    qt::ProgressBar bar;
    bar.resize(240, 20);
    // A range that neither starts at 0 nor fits the style's int steps.
    const int32_t lower = -2000000000;
    const int32_t upper = 2000000000;
    bar.setRange32(lower, upper);
    bar.setPos(lower);
    const QImage empty = bar.grab().toImage();
    // A column counts as filled where most of its rows differ from the empty bar: a bar that
    // grew upward instead would fill every column a little and none mostly.
    auto filledColumns = [&](double share) {
        bar.setPos(static_cast<int32_t>(lower + share * (static_cast<double>(upper) - lower)));
        const QImage image = bar.grab().toImage();
        std::vector<int> columns;
        for (int x = 0; x < image.width(); ++x) {
            int changed = 0;
            for (int y = 0; y < image.height(); ++y)
                changed += image.pixel(x, y) != empty.pixel(x, y);
            if (changed > image.height() / 2)
                columns.push_back(x);
        }
        return columns;
    };
    const std::vector<int> full = filledColumns(1.0);
    QVERIFY2(full.size() > 200, qPrintable(QString::number(full.size())));
    for (double share : {0.25, 0.75}) {
        const std::vector<int> filled = filledColumns(share);
        QVERIFY(!filled.empty());
        const double ratio = static_cast<double>(filled.size()) / static_cast<double>(full.size());
        QVERIFY2(
            std::abs(ratio - share) < 0.05,
            qPrintable(
                QString("%1 of %2 columns at %3").arg(filled.size()).arg(full.size()).arg(share)));
        // One run of columns, starting where the full bar starts.
        QCOMPARE(filled.front(), full.front());
        QCOMPARE(filled.back() - filled.front() + 1, static_cast<int>(filled.size()));
    }
}

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
