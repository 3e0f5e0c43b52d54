/*
 * Plays the user's part by sending key, mouse and close events through Qt's own delivery. The
 * functions down to processEvents run on the dialog's thread, mostly through QTest, which delivers
 * before it returns. The later ones serve a second thread: they queue work for the window's
 * thread, and pingAnswered and repainted then wait on a promise that both threads share. The
 * window's thread must be running its event loop meanwhile, or that wait ends in false.
 */
#include <chrono>
#include <future>
#include <memory>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "platform/application.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "user_input.h"

namespace wendlow::testing {

// The static initialiser makes the application on the first call alone. The platform variable has
// to be set before that, because Qt reads it while the application is constructed.
void startToolkit() {
    // Like the other desktop tests, on the offscreen platform unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because the application object is never destroyed, and QApplication requires argc and
    // argv to stay valid for its whole life.
    static int argc = 1;
    static char name[] = "wendlow-test";
    static char* argv[] = {name, nullptr};
    // Kept to the very end of the process: the toolkit's own static objects outlive the tests.
    static auto* application = new platform::Application(argc, argv);
    (void)application;
}

namespace {

// A combo box is typed into through its inner edit; any other control takes the keys itself.
QWidget* keyTarget(const platform::Control& control) {
    QWidget* widget = platform::qt::widget(control.native());
    if (auto* combo = qobject_cast<platform::qt::SimpleComboBox*>(widget))
        return combo->edit();
    return widget;
}

} // namespace

void typeText(const platform::Control& control, std::string_view text) {
    QWidget* target = keyTarget(control);
    // keyClicks knows the keys of ASCII alone; a character from another script comes as the
    // text of a key the keyboard has no name for, as an input method delivers it.
    for (QChar c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
        // The loop runs over UTF-16 units, not bytes: "é" is two bytes in text but one QChar,
        // 0xE9, and takes the second branch, while "A", 0x41, takes the first.
        if (c.unicode() < 0x80)
            QTest::keyClick(target, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void pressKey(const platform::Control& control, Key key) {
    // Whatever is neither Up nor Down is sent as Backspace, so a new Key value needs its own case
    // here.
    QTest::keyClick(keyTarget(control), key == Key::Up     ? Qt::Key_Up
                                        : key == Key::Down ? Qt::Key_Down
                                                           : Qt::Key_Backspace);
}

void clickRow(const platform::ComboBox& combo, int row) {
    auto* box = platform::qt::widget<platform::qt::SimpleComboBox>(combo);
    QListView* list = box->list();
    QModelIndex index = list->model()->index(row, 0);
    // Scrolling comes first: visualRect answers in viewport coordinates, and a row out of view
    // would put the click outside the viewport.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

void pressTab(platform::Dialog& dialog, bool backwards) {
    QWidget* window = dialog.window();
    // With no focused child, the window itself gets the key.
    QWidget* focused = window->focusWidget() ? window->focusWidget() : window;
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, with Shift still held.
    QTest::keyClick(focused, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                    backwards ? Qt::ShiftModifier : Qt::NoModifier);
}

void pressCtrl(platform::Dialog& dialog, char key) {
    QWidget* window = dialog.window();
    QWidget* focused = window->focusWidget() ? window->focusWidget() : window;
    // Qt's codes for letters and digits equal upper-case ASCII: 'Z' is 0x5A, the same as
    // Qt::Key_Z. A lower-case letter would not match.
    QTest::keyClick(focused, static_cast<Qt::Key>(key), Qt::ControlModifier);
}

void chooseMenuCommand(platform::Dialog& dialog, unsigned command) {
    for (QAction* popup : dialog.window()->menuBar()->actions()) {
        // Looks one level deep, and relies on each menu bar entry having a menu. Separators are
        // passed over because an action without data reads as command 0.
        for (QAction* item : popup->menu()->actions()) {
            // A disabled action ignores trigger(), as its menu ignores the click.
            if (!item->isSeparator() && item->data().toUInt() == command)
                item->trigger();
        }
    }
}

void closeBox(platform::Dialog& dialog) {
    dialog.window()->close();
    // The request reaches the dialog once the toolkit's queue is handled.
    QApplication::processEvents();
}

void processEvents() {
    QApplication::processEvents();
}

namespace {

bool answered(const std::shared_ptr<std::promise<void>>& done, int timeoutMs) {
    // A promise gives out its future once, so this may be called only once for each promise.
    return done->get_future().wait_for(std::chrono::milliseconds(timeoutMs)) ==
           std::future_status::ready;
}

// Sees the window's next paint once, then goes.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::shared_ptr<std::promise<void>> done) : m_done(std::move(done)) {}
    // The filter stays installed until deleteLater takes effect, so a second paint can still
    // arrive; m_seen keeps it from setting the promise again, which would throw. Returning false
    // lets the window go on to paint.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            m_done->set_value();
            deleteLater();
        }
        return false;
    }

private:
    std::shared_ptr<std::promise<void>> m_done;
    bool m_seen = false;
};

} // namespace

bool pingAnswered(platform::Dialog& dialog, int timeoutMs) {
    auto done = std::make_shared<std::promise<void>>();
    // The lambda holds its own share of the promise, so a reply that comes after the timeout still
    // has a live promise to set.
    QMetaObject::invokeMethod(
        dialog.window(), [done] { done->set_value(); }, Qt::QueuedConnection);
    return answered(done, timeoutMs);
}

bool repainted(platform::Dialog& dialog, int timeoutMs) {
    auto done = std::make_shared<std::promise<void>>();
    QPointer<QWidget> window = dialog.window();
    QMetaObject::invokeMethod(
        window,
        [window, done] {
            // Made on the window's thread because an event filter must live in the thread of the
            // object it watches. The window as parent deletes the watch if no paint ever comes.
            auto* watch = new PaintWatch(done);
            watch->setParent(window);
            window->installEventFilter(watch);
            window->update();
        },
        Qt::QueuedConnection);
    return answered(done, timeoutMs);
}

void postClick(const platform::Control& control) {
    QWidget* widget = platform::qt::widget(control.native());
    const QPointF at = QRectF(widget->rect()).center();
    // Press is posted before release and arrives in that order. The held buttons differ: Left
    // during the press, none once it is released. Qt's queue owns and deletes the posted events.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            widget,
            new QMouseEvent(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
}

void postCloseBox(platform::Dialog& dialog) {
    QPointer<QWidget> window = dialog.window();
    // Queued so that close() runs on the window's own thread.
    QMetaObject::invokeMethod(
        window, [window] { window->close(); }, Qt::QueuedConnection);
}

void postCloseKey(platform::Dialog& dialog, CloseKey key) {
    // Posting an event is the one toolkit call that another thread may make.
    QCoreApplication::postEvent(
        dialog.window(), key == CloseKey::Escape
                             ? new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier)
                             : new QKeyEvent(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier));
}

} // namespace wendlow::testing
