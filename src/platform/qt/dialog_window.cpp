#include "dialog_window.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/background_work.h"
#include "platform/message_box.h"
#include "qt_native.h"
#include "widgets.h"

namespace wendlow::platform {

namespace {

// What a rounding multiply-then-divide gives on the desktop the templates were drawn for.
int mulDiv(int value, int numerator, int denominator) {
    int64_t product = static_cast<int64_t>(value) * numerator;
    int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

bool takesFocus(const QWidget* widget) {
    return widget->isEnabled() && !widget->isHidden() && (widget->focusPolicy() & Qt::TabFocus);
}

// The room a push button needs around its text: the style's margins and its frame.
QSize buttonSizeFor(const QPushButton* button) {
    QFontMetrics metrics(button->font());
    QSize text(metrics.horizontalAdvance(button->text()), metrics.height());
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QSize size = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button);
    // Some styles pad every button to a minimum width; a button is only as wide as its text
    // needs, so take the margins alone.
    int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    return {text.width() + margin, std::min(size.height(), text.height() + margin)};
}

} // namespace

int DialogBaseUnits::toPixelsX(int dialogUnits) const {
    return mulDiv(dialogUnits, x, 4);
}
int DialogBaseUnits::toPixelsY(int dialogUnits) const {
    return mulDiv(dialogUnits, y, 8);
}

DialogBaseUnits dialogBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    // The desktop averages the 52 letters and rounds half up: (width / 26 + 1) / 2.
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QFont dialogFont(const DialogTemplate& dialogTemplate) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (dialogTemplate.fontName != "MS Shell Dlg") {
        font.setFamily(QString::fromUtf8(dialogTemplate.fontName.data(),
                                         static_cast<qsizetype>(dialogTemplate.fontName.size())));
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(dialogTemplate.pointSize);
    return font;
}

DialogWindow::DialogWindow(Dialog& owner, QWidget* parent)
    : QDialog(parent), m_owner(owner), m_template(owner.dialogTemplate()),
      m_font(platform::dialogFont(m_template)), m_units(dialogBaseUnits(m_font)) {
    setProperty("wendlowDialog", QVariant::fromValue(static_cast<void*>(&owner)));
    setFont(m_font);
    setWindowTitle(QString::fromUtf8(m_template.caption.data(),
                                     static_cast<qsizetype>(m_template.caption.size())));
    Qt::WindowFlags flags = (parent && !(m_template.style & kAppWindow) ? Qt::Dialog : Qt::Window) |
                            Qt::CustomizeWindowHint;
    if (m_template.style & kCaption)
        flags |= Qt::WindowTitleHint;
    if (m_template.style & kSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_template.style & kMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);
}

DialogWindow::~DialogWindow() = default;

Dialog* DialogWindow::ownerOf(QWidget* window) {
    return window ? static_cast<Dialog*>(window->property("wendlowDialog").value<void*>())
                  : nullptr;
}

void DialogWindow::prepare() {
    if (m_created)
        return;
    m_created = true;
    buildControls();
    if (m_template.style & kSysMenu)
        buildSystemMenu();
    // A key goes to the focused control first, and a button or a text field would take
    // Alt+Space as a plain Space. The dialog looks at every key before its controls do.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    bool setFocusHere = m_owner.initDialog();
    adjustSize();
    if (parentWidget()) {
        QRect owner = parentWidget()->window()->frameGeometry();
        move(owner.center() - rect().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    if (setFocusHere) {
        auto first = std::find_if(m_controls.begin(), m_controls.end(), takesFocus);
        if (first != m_controls.end())
            (*first)->setFocus(Qt::TabFocusReason);
    }
}

void DialogWindow::done(int result) {
    m_ending = true;
    m_owner.m_result = result;
    QDialog::done(result);
}

void DialogWindow::buildControls() {
    m_client = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (m_template.menuId != 0)
        buildMenu(m_template.menuId);
    layout->addWidget(m_client);

    for (const ControlTemplate& control : m_template.controls) {
        QWidget* widget = createControl(control);
        widget->setGeometry(m_units.toPixelsX(control.x), m_units.toPixelsY(control.y),
                            m_units.toPixelsX(control.cx), m_units.toPixelsY(control.cy));
        if (control.style & kDisabled)
            widget->setEnabled(false);
        if (control.style & kHidden)
            widget->hide();
        m_controls.push_back(widget);
        m_owner.addControl(Control(qt::native(widget), control.kind, control.id));
    }
    fitTexts();

    QWidget* previous = nullptr;
    for (QWidget* widget : m_controls) {
        if (!(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }

    int width = m_units.toPixelsX(m_template.cx);
    int height = m_units.toPixelsY(m_template.cy);
    for (QWidget* widget : m_controls) {
        if (widget->isHidden())
            continue;
        width = std::max(width, widget->geometry().right() + 1 + m_units.toPixelsX(2));
        height = std::max(height, widget->geometry().bottom() + 1 + m_units.toPixelsY(2));
    }
    m_client->setFixedSize(width, height);
}

QWidget* DialogWindow::createControl(const ControlTemplate& control) {
    QString text =
        QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, m_client);
        // Enter is ours to route (see keyPressEvent): a button that has the focus is pressed by
        // it, and otherwise the default button is.
        button->setAutoDefault(false);
        button->setDefault(control.kind == ControlKind::DefPushButton);
        int id = control.id;
        connect(button, &QPushButton::clicked, this,
                [this, id] { m_owner.dispatch(Event::Clicked, id); });
        return button;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(text, m_client);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setMargin(0);
        label->setIndent(0);
        return label;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(m_client);
        label->setProperty("iconId", control.iconId);
        return label;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, m_client);
        edit->setFrame(control.style & kBorder);
        if (control.style & kReadOnly) {
            edit->setReadOnly(true);
            // The desktop greys a read-only field's background so that it does not invite
            // typing.
            QPalette palette = edit->palette();
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
            edit->setPalette(palette);
        }
        return edit;
    }
    case ControlKind::SimpleComboBox: {
        auto* combo = new qt::SimpleComboBox(m_client);
        if (!(control.style & kVScroll))
            combo->list()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        for (std::string_view itemText : control.items)
            combo->addString(
                QString::fromUtf8(itemText.data(), static_cast<qsizetype>(itemText.size())));
        int id = control.id;
        connect(combo, &qt::SimpleComboBox::selChange, this,
                [this, id] { m_owner.dispatch(Event::SelChange, id); });
        return combo;
    }
    case ControlKind::ProgressBar:
        return new qt::ProgressBar(m_client);
    case ControlKind::ListView: {
        auto* list = new QTreeWidget(m_client);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setTextElideMode(Qt::ElideMiddle);
        list->setFrameShape(control.style & kBorder ? QFrame::StyledPanel : QFrame::NoFrame);
        QStringList titles;
        for (std::string_view title : control.items)
            titles << QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
        list->setColumnCount(static_cast<int>(titles.size()));
        list->setHeaderLabels(titles);
        for (size_t column = 0; column < control.columnWidths.size(); ++column)
            list->setColumnWidth(static_cast<int>(column),
                                 m_units.toPixelsX(control.columnWidths[column]));
        // setRows and setCurSel block the list's signals: only the user's changes come here.
        int id = control.id;
        connect(list, &QTreeWidget::itemSelectionChanged, this,
                [this, id] { m_owner.dispatch(Event::SelChange, id); });
        return list;
    }
    }
    throw std::logic_error("unknown control kind");
}

// The templates were measured against another desktop's font. Where ours needs more room, a
// text grows its control rather than lose characters: labels grow to the right and downward,
// push buttons to the right, and the dialog grows with them.
void DialogWindow::fitTexts() {
    for (QWidget* widget : m_controls) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty()) {
                if (int iconId = label->property("iconId").toInt()) {
                    // An icon control takes the icon's own size, as the desktop's does.
                    int side = style()->pixelMetric(QStyle::PM_LargeIconSize);
                    label->setPixmap(qt::loadIcon(iconId).pixmap(side, side));
                    label->resize(side, side);
                }
                continue;
            }
            QFontMetrics metrics(label->font());
            int widest = 0;
            for (const QString& word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                widest = std::max(widest, metrics.horizontalAdvance(word));
            if (widest > label->width())
                label->resize(widest, label->height());
            int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                label->resize(label->width(), needed);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QSize needed = buttonSizeFor(button);
            if (needed.width() > button->width())
                button->resize(needed.width(), button->height());
        }
    }
}

void DialogWindow::buildMenu(int menuId) {
    const MenuTemplate& menu = findMenu(menuId);
    m_menuBar = new QMenuBar(this);
    m_menuBar->setNativeMenuBar(false);
    layout()->setMenuBar(m_menuBar);
    for (const MenuPopupTemplate& popup : menu.popups) {
        QMenu* qmenu = m_menuBar->addMenu(
            QString::fromUtf8(popup.text.data(), static_cast<qsizetype>(popup.text.size())));
        for (const MenuItemTemplate& item : popup.items) {
            if (item.command == 0) {
                qmenu->addSeparator();
                continue;
            }
            const std::string_view itemText = item.text.substr(0, item.text.find('\t'));
            QAction* action = qmenu->addAction(
                QString::fromUtf8(itemText.data(), static_cast<qsizetype>(itemText.size())));
            if (itemText.size() < item.text.size()) {
                const std::string_view keys = item.text.substr(itemText.size() + 1);
                action->setShortcut(QKeySequence(
                    QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size())),
                    QKeySequence::PortableText));
                // The dialog's own key filter chooses it (see eventFilter), so that a text
                // field's own meaning of the same keys does not win.
                action->setShortcutContext(Qt::WidgetShortcut);
            }
            int command = item.command;
            action->setData(command);
            connect(action, &QAction::triggered, this,
                    [this, command] { m_owner.dispatch(Event::Command, command); });
        }
    }
    // The desktop's window manager owns the title bar's menu, so the system menu also opens
    // from a right click on the menu bar.
    m_menuBar->installEventFilter(this);
}

void DialogWindow::buildSystemMenu() {
    m_systemMenu = new QMenu(this);
    auto add = [this](const QString& text, unsigned command) {
        QAction* action = m_systemMenu->addAction(text);
        action->setData(command);
        return action;
    };
    if (m_template.style & kMinimizeBox)
        add(tr("Mi&nimize"), kScMinimize);
    add(tr("&Close\tAlt+F4"), kScClose);
    // Items the program appends later come through here as well.
    connect(m_systemMenu, &QMenu::triggered, this,
            [this](QAction* action) { m_owner.systemCommand(action->data().toUInt()); });
}

void DialogWindow::showSystemMenu() {
    if (m_systemMenu)
        m_systemMenu->popup(mapToGlobal(QPoint(0, 0)));
}

void DialogWindow::defaultSysCommand(unsigned command) {
    switch (command & 0xFFF0) {
    case kScClose:
        close();
        break;
    case kScMinimize:
        showMinimized();
        break;
    default:
        break;
    }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        event->accept();
        return;
    }
    // The request is handled once the caller's close() has returned, as the desktop posts its
    // close message, so that the handler may end the dialog itself.
    event->ignore();
    QMetaObject::invokeMethod(
        this, [this] { m_owner.dispatch(Event::Close, 0); }, Qt::QueuedConnection);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    const bool alt = event->modifiers() & Qt::AltModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        m_owner.dispatch(Event::Command, kIdCancel);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
            focused && focused->isEnabled()) {
            focused->click();
            return;
        }
        for (QWidget* widget : m_controls) {
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button && button->isDefault()) {
                if (button->isEnabled() && button->isVisible())
                    button->click();
                return;
            }
        }
        m_owner.dispatch(Event::Command, kIdOk);
        return;
    }
    case Qt::Key_F4:
        if (alt) {
            m_owner.systemCommand(kScClose);
            return;
        }
        break;
    case Qt::Key_Space:
        if (alt) {
            showSystemMenu();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// Tab and Shift+Tab step through the controls in template order, to the next one that takes the
// focus, as the desktop's dialog manager does. Qt's own focus chain also holds the list inside
// each simple combo box, which hands its focus to the combo's text field: once LOAD has enabled
// the entry list, Tab from the set list would land there instead of going on in order.
bool DialogWindow::focusNextPrevChild(bool next) {
    QWidget* focused = focusWidget();
    auto current = std::find_if(m_controls.begin(), m_controls.end(), [focused](QWidget* control) {
        return focused && (control == focused || control->isAncestorOf(focused));
    });
    if (current == m_controls.end())
        return QDialog::focusNextPrevChild(next);
    const auto count = static_cast<ptrdiff_t>(m_controls.size());
    const ptrdiff_t from = current - m_controls.begin();
    for (ptrdiff_t step = 1; step < count; ++step) {
        const ptrdiff_t at = ((from + (next ? step : -step)) % count + count) % count;
        QWidget* candidate = m_controls[static_cast<size_t>(at)];
        if (takesFocus(candidate)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && widget &&
        widget->window() == this) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Alt+Space opens the system menu and does nothing else, wherever the focus is: its
        // release is eaten as well, so that no button sees half of a Space.
        if (key->key() == Qt::Key_Space && (key->modifiers() & Qt::AltModifier)) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                showSystemMenu();
            return true;
        }
        if (event->type() == QEvent::KeyPress)
            if (QAction* action = menuShortcut(QKeySequence(key->keyCombination()))) {
                if (action->isEnabled())
                    action->trigger();
                return true;
            }
    }
    // A menu's shortcut comes before what the focused control would make of the same keys.
    if (event->type() == QEvent::ShortcutOverride && widget && widget->window() == this &&
        menuShortcut(QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()))) {
        event->accept();
        return true;
    }
    if (watched == m_menuBar && event->type() == QEvent::ContextMenu && m_systemMenu) {
        m_systemMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QAction* DialogWindow::menuShortcut(const QKeySequence& keys) const {
    if (!m_menuBar || keys.isEmpty())
        return nullptr;
    for (QAction* popup : m_menuBar->actions()) {
        // A grey pop-up offers none of its items.
        if (!popup->menu() || !popup->isEnabled())
            continue;
        for (QAction* action : popup->menu()->actions())
            if (!action->shortcut().isEmpty() && action->shortcut() == keys)
                return action;
    }
    return nullptr;
}

namespace {

// Holds back the user's input to one window while its dialog's work runs: clicks, keys and the
// wheel are dropped, not kept for later. Esc and Alt+F4 ask whether to stop, as the close box
// does through its close event.
class BusyInputFilter : public QObject {
public:
    explicit BusyInputFilter(DialogWindow& window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != &m_window)
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool alt = key->modifiers() & Qt::AltModifier;
            if (!key->isAutoRepeat() &&
                (key->key() == Qt::Key_Escape || (key->key() == Qt::Key_F4 && alt)))
                askToStop();
            return true;
        }
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }

private:
    // Asked once the key's event is done with, as the close box's request is.
    void askToStop() {
        QMetaObject::invokeMethod(
            &m_window,
            [window = QPointer<DialogWindow>(&m_window)] {
                if (window)
                    window->owner().dispatch(Event::Close, 0);
            },
            Qt::QueuedConnection);
    }

    DialogWindow& m_window;
};

} // namespace

void runBusyLoop(Dialog& dialog, BackgroundWork& work) {
    DialogWindow* window = dialog.window();
    QEventLoop loop;
    QPointer<QEventLoop> running(&loop);
    BusyInputFilter filter(*window);
    qApp->installEventFilter(&filter);
    auto service = [&dialog, running](bool tick) {
        if (running && dialog.serviceBackground(tick))
            running->quit();
    };
    {
        std::lock_guard lock(work.mutex);
        work.wake = [window = QPointer<DialogWindow>(window), service] {
            if (window)
                QMetaObject::invokeMethod(
                    window, [service] { service(false); }, Qt::QueuedConnection);
        };
    }
    QTimer ticks;
    ticks.setInterval(Dialog::kLiveRepaintIntervalMs);
    QObject::connect(&ticks, &QTimer::timeout, [service] { service(true); });
    ticks.start();
    if (!dialog.serviceBackground(false))
        loop.exec();
    ticks.stop();
    {
        std::lock_guard lock(work.mutex);
        work.wake = nullptr;
    }
    qApp->removeEventFilter(&filter);
}

Dialog::Dialog(int templateId, Dialog* parent)
    : m_template(findDialog(templateId)), m_parent(parent),
      m_window(std::make_unique<DialogWindow>(*this, parent ? parent->window() : nullptr)) {}

Dialog::~Dialog() = default;

void Dialog::create() {
    m_window->prepare();
    if (!m_window->isEnding())
        m_window->show();
}

int Dialog::doModal() {
    m_window->prepare();
    if (m_window->isEnding())
        return m_result;
    // exec() shows the dialog itself; shown before, it would not be modal.
    m_window->exec();
    return m_result;
}

void Dialog::endDialog(int result) {
    m_window->done(result);
}

bool Dialog::isVisible() const {
    return m_window->isVisible();
}

std::string Dialog::caption() const {
    return m_window->windowTitle().toUtf8().toStdString();
}

Menu Dialog::menuBar() const {
    return Menu(m_window->menuBar() ? qt::nativeMenu(m_window->menuBar()) : nullptr);
}

Menu Dialog::systemMenu() const {
    return Menu(m_window->systemMenu() ? qt::nativeMenu(m_window->systemMenu()) : nullptr);
}

void Dialog::setIcon(int iconId) {
    // The desktop draws this icon in the title bar, the task bar and for the minimised window.
    m_window->setWindowIcon(qt::loadIcon(iconId));
}

void Dialog::onSysCommand(unsigned command) {
    m_window->defaultSysCommand(command);
}

} // namespace wendlow::platform
