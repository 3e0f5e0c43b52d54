// The control and menu wrappers over Qt widgets and actions.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/controls.h"
#include "qt_native.h"
#include "widgets.h"

namespace wendlow::platform {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The cast is unchecked: the handle must belong to a simple combo box, which holds when the
// control was made from that kind of template.
qt::SimpleComboBox* combo(NativeControl* native) {
    return static_cast<qt::SimpleComboBox*>(qt::widget(native));
}

qt::ProgressBar* progress(NativeControl* native) {
    return static_cast<qt::ProgressBar*>(qt::widget(native));
}

} // namespace

// Qt also answers false when an ancestor is disabled, whatever was last set on the control itself.
bool Control::isEnabled() const {
    return qt::widget(m_native)->isEnabled();
}

void Control::enable(bool enabled) {
    qt::widget(m_native)->setEnabled(enabled);
}

// False until the dialog is on the screen, even for a control that is not hidden. Inside
// initDialog, which prepare() runs before the window is shown, this does not tell whether a
// control will appear.
bool Control::isVisible() const {
    return qt::widget(m_native)->isVisible();
}

void Control::setFocus() {
    qt::widget(m_native)->setFocus();
}

bool Control::hasFocus() const {
    // This is the widget that the window remembers as focused, so the answer stays true while
    // another window is active. The ancestor test below counts a combo box as focused when its
    // inner text field is.
    QWidget* focused = qt::widget(m_native)->window()->focusWidget();
    return focused &&
           (focused == qt::widget(m_native) || qt::widget(m_native)->isAncestorOf(focused));
}

std::string Control::text() const {
    QWidget* widget = qt::widget(m_native);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return toUtf8(label->text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return toUtf8(edit->text());
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return toUtf8(button->text());
    if (auto* box = qobject_cast<qt::SimpleComboBox*>(widget))
        return toUtf8(box->edit()->text());
    // Kinds without a text of their own, such as the progress bar and the list view, give an empty
    // string.
    return {};
}

// Does nothing for a kind that text() has no text for. The control keeps its size, since fitTexts
// runs only while the dialog is being built.
void Control::setText(std::string_view text) {
    QWidget* widget = qt::widget(m_native);
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(fromUtf8(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(fromUtf8(text));
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(fromUtf8(text));
    else if (auto* box = qobject_cast<qt::SimpleComboBox*>(widget))
        box->edit()->setText(fromUtf8(text));
}

// Paints before returning, where update() would wait for the event loop; progress thus shows even
// while the caller keeps the thread busy.
void Control::repaint() {
    qt::widget(m_native)->repaint();
}

// The clicked signal runs its handler before this returns, so the dialog may already have ended by
// then. A disabled button ignores the call.
void Button::click() {
    static_cast<QPushButton*>(qt::widget(m_native))->click();
}

bool Edit::isReadOnly() const {
    return static_cast<QLineEdit*>(qt::widget(m_native))->isReadOnly();
}

int ComboBox::addString(std::string_view text) {
    return combo(m_native)->addString(fromUtf8(text));
}

// These texts are UTF-16, unlike the UTF-8 taken by addString, and reach the widget in a single
// call.
void ComboBox::addStrings(const std::vector<std::u16string>& texts) {
    std::vector<QString> items;
    items.reserve(texts.size());
    for (const std::u16string& text : texts)
        items.push_back(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    combo(m_native)->addStrings(std::move(items));
}

void ComboBox::resetContent() {
    combo(m_native)->resetContent();
}

int ComboBox::count() const {
    return combo(m_native)->count();
}

std::string ComboBox::lbText(int row) const {
    return toUtf8(combo(m_native)->lbText(row));
}

int ComboBox::curSel() const {
    return combo(m_native)->curSel();
}

void ComboBox::setCurSel(int row) {
    combo(m_native)->setCurSel(row);
}

int ComboBox::findPrefix(std::string_view prefix) const {
    return combo(m_native)->selectString(fromUtf8(prefix));
}

std::string ComboBox::editText() const {
    return toUtf8(combo(m_native)->edit()->text());
}

void ProgressBar::setRange32(int32_t lower, int32_t upper) {
    progress(m_native)->setRange32(lower, upper);
}

void ProgressBar::setPos(int32_t position) {
    progress(m_native)->setPos(position);
}

int32_t ProgressBar::lower() const {
    return progress(m_native)->lower();
}

int32_t ProgressBar::upper() const {
    return progress(m_native)->upper();
}

int32_t ProgressBar::pos() const {
    return progress(m_native)->pos();
}

namespace {

QTreeWidget* tree(NativeControl* native) {
    return static_cast<QTreeWidget*>(qt::widget(native));
}

} // namespace

void ListView::setRows(const std::vector<std::vector<std::string>>& rows) {
    QTreeWidget* list = tree(m_native);
    // Blocks only what the list itself emits, so no SelChange is dispatched for the program's own
    // change; the model still updates the view. The selection goes with the old rows, and curSel()
    // is -1 afterwards.
    const QSignalBlocker program(list);
    list->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const std::vector<std::string>& row : rows) {
        QStringList texts;
        for (const std::string& text : row)
            texts << fromUtf8(text);
        items << new QTreeWidgetItem(texts);
    }
    // The items are made without a parent and belong to the list from here on. Adding them
    // together spares the view an insertion per row.
    list->addTopLevelItems(items);
}

int ListView::count() const {
    return tree(m_native)->topLevelItemCount();
}

int ListView::columnCount() const {
    return tree(m_native)->columnCount();
}

std::string ListView::columnTitle(int column) const {
    return toUtf8(tree(m_native)->headerItem()->text(column));
}

std::string ListView::cellText(int row, int column) const {
    // A row out of range has no item and reads as an empty string.
    QTreeWidgetItem* item = tree(m_native)->topLevelItem(row);
    return item ? toUtf8(item->text(column)) : std::string();
}

int ListView::curSel() const {
    const QList<QTreeWidgetItem*> selected = tree(m_native)->selectedItems();
    // The list allows a single selection, so the front item is the whole of it; -1 stands for
    // none.
    return selected.isEmpty() ? -1 : tree(m_native)->indexOfTopLevelItem(selected.front());
}

void ListView::setCurSel(int row) {
    QTreeWidget* list = tree(m_native);
    const QSignalBlocker program(list);
    // A negative row, or one past the end, leaves no item: the selection is cleared and nothing
    // takes its place.
    QTreeWidgetItem* item = row >= 0 ? list->topLevelItem(row) : nullptr;
    list->clearSelection();
    if (!item)
        return;
    // The current item is where the arrow keys start from, and clearSelection does not move it, so
    // it is set along with the selection.
    list->setCurrentItem(item);
    item->setSelected(true);
    list->scrollToItem(item);
}

namespace {

// A menu bar's items are its pop-ups; a menu's items are its actions.
QList<QAction*> actionsOf(NativeMenu* native) {
    return qt::menuWidget(native)->actions();
}

} // namespace

// Separators count too, so this is the bound for the item indexes taken by the other methods; at()
// needs an index from 0 to count() - 1.
int Menu::count() const {
    return static_cast<int>(actionsOf(m_native).size());
}

std::string Menu::text(int item) const {
    QAction* action = actionsOf(m_native).at(item);
    std::string text = toUtf8(action->text());
    // Puts back together what buildMenu split at the tab: an item written as "Open\tCtrl+O" is
    // held as the text "Open" and a shortcut, and reads here as the full string again. The system
    // menu's Close item has no shortcut set and keeps its tab and keys in the text.
    if (!action->shortcut().isEmpty()) {
        text += '\t';
        text += toUtf8(action->shortcut().toString(QKeySequence::PortableText));
    }
    return text;
}

bool Menu::isSeparator(int item) const {
    return actionsOf(m_native).at(item)->isSeparator();
}

unsigned Menu::command(int item) const {
    QAction* action = actionsOf(m_native).at(item);
    // A separator or a pop-up answers 0, the same value that marks a separator in the menu
    // templates.
    return action->isSeparator() || action->menu() ? 0 : action->data().toUInt();
}

Menu Menu::subMenu(int item) const {
    QMenu* menu = actionsOf(m_native).at(item)->menu();
    return menu ? Menu(qt::nativeMenu(menu)) : Menu();
}

bool Menu::isEnabled(int item) const {
    return actionsOf(m_native).at(item)->isEnabled();
}

// Descends into the pop-ups, so a call on the menu bar reaches every item with this command,
// duplicates included. The pop-ups themselves are left as they are. A disabled item's shortcut no
// longer triggers it, since eventFilter checks isEnabled first.
void Menu::enableCommand(unsigned command, bool enable) {
    for (QAction* action : actionsOf(m_native)) {
        if (QMenu* menu = action->menu())
            Menu(qt::nativeMenu(menu)).enableCommand(command, enable);
        else if (!action->isSeparator() && action->data().toUInt() == command)
            action->setEnabled(enable);
    }
}

// Works by position, so on a menu bar it greys a whole pop-up; menuShortcut then skips the
// shortcuts of its items.
void Menu::enableItem(int item, bool enable) {
    actionsOf(m_native).at(item)->setEnabled(enable);
}

// The text is set as given and the shortcut stays, so pass the label without its keys: text()
// appends those itself.
void Menu::setCommandText(unsigned command, std::string_view text) {
    for (QAction* action : actionsOf(m_native)) {
        if (QMenu* menu = action->menu())
            Menu(qt::nativeMenu(menu)).setCommandText(command, text);
        else if (!action->isSeparator() && action->data().toUInt() == command)
            action->setText(fromUtf8(text));
    }
}

// The cast holds only for a pop-up or the system menu, not for a menu bar; the same goes for
// appendItem.
void Menu::appendSeparator() {
    static_cast<QMenu*>(qt::menuWidget(m_native))->addSeparator();
}

void Menu::appendItem(unsigned command, std::string_view text) {
    // The command travels as the action's data. In the system menu that is enough for the item to
    // work, because buildSystemMenu listens to the menu's triggered signal and reads the data
    // then. buildMenu connects each action as it creates it, so its connections do not extend to
    // an item appended here.
    static_cast<QMenu*>(qt::menuWidget(m_native))->addAction(fromUtf8(text))->setData(command);
}

} // namespace wendlow::platform
