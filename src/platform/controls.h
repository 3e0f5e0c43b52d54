#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources.h"

namespace wendlow::platform {

// The toolkit's own control and menu, as each back end defines them: a widget under Qt, a
// window handle under Win32. Only the back end looks inside.
struct NativeControl;
struct NativeMenu;

// A control of a dialog, reached through its id. A thin wrapper over the toolkit's control:
// copying it copies the reference, never the control, and it must not outlive its dialog.
// Texts are UTF-8.
class Control {
public:
    Control() = default;
    Control(NativeControl* native, ControlKind kind, int id)
        : m_native(native), m_kind(kind), m_id(id) {}

    explicit operator bool() const { return m_native != nullptr; }
    NativeControl* native() const { return m_native; }
    ControlKind kind() const { return m_kind; }
    int id() const { return m_id; }

    bool isEnabled() const;
    void enable(bool enabled = true);
    // True while the control and its dialog are shown.
    bool isVisible() const;
    void setFocus();
    bool hasFocus() const;
    std::string text() const;
    void setText(std::string_view text);
    // Paints the control now, whatever the event loop is doing.
    void repaint();

protected:
    NativeControl* m_native = nullptr;
    ControlKind m_kind = ControlKind::Static;
    int m_id = kStaticId;
};

class Button : public Control {
public:
    static bool accepts(ControlKind kind) {
        return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
    }
    // Presses the button as a click does: its handler runs if it is enabled.
    void click();
};

class Static : public Control {
public:
    static bool accepts(ControlKind kind) { return kind == ControlKind::Static; }
};

class Edit : public Control {
public:
    static bool accepts(ControlKind kind) { return kind == ControlKind::Edit; }
    bool isReadOnly() const;
};

// An editable text field above an always visible list, the list neither sorted nor filtered.
// Typing in the field selects the first item that starts with the typed text, without regard
// to case, and leaves the typed text as it is. A selection change made by the user (a click,
// the arrow keys, typing) reaches the message map as SelChange; one made by the program does
// not.
class ComboBox : public Control {
public:
    static bool accepts(ControlKind kind) { return kind == ControlKind::SimpleComboBox; }

    int addString(std::string_view text);
    // Many items at once, as UTF-16: the list lays itself out once instead of once per item.
    void addStrings(const std::vector<std::u16string>& texts);
    void resetContent();
    int count() const;
    std::string lbText(int row) const;
    // -1 when nothing is selected.
    int curSel() const;
    // Selects row (or nothing for -1) and shows its text in the field.
    void setCurSel(int row);
    // The first row that starts with prefix (case ignored), or -1.
    int findPrefix(std::string_view prefix) const;
    // The text field above the list.
    std::string editText() const;
};

// A progress bar with the full signed 32-bit range. Setting the range or the position only
// marks the bar for painting, so that an operation may set it on every step at almost no cost.
class ProgressBar : public Control {
public:
    static bool accepts(ControlKind kind) { return kind == ControlKind::ProgressBar; }

    void setRange32(int32_t lower, int32_t upper);
    void setPos(int32_t position);
    int32_t lower() const;
    int32_t upper() const;
    int32_t pos() const;
};

// Rows of texts in the columns that the template names. The program alone fills the rows. A
// selection change made by the user (a click, the arrow keys) reaches the message map as
// SelChange; one made by the program, setRows or setCurSel, does not.
class ListView : public Control {
public:
    static bool accepts(ControlKind kind) { return kind == ControlKind::ListView; }

    // Replaces every row; each row gives one text per column.
    void setRows(const std::vector<std::vector<std::string>>& rows);
    int count() const;
    int columnCount() const;
    std::string columnTitle(int column) const;
    std::string cellText(int row, int column) const;
    // -1 when nothing is selected.
    int curSel() const;
    // Selects row (or nothing for -1) and scrolls it into view.
    void setCurSel(int row);
};

// A menu bar, a pop-up menu or a system menu. Like a control, a thin wrapper.
class Menu {
public:
    Menu() = default;
    explicit Menu(NativeMenu* native) : m_native(native) {}

    explicit operator bool() const { return m_native != nullptr; }
    NativeMenu* native() const { return m_native; }

    int count() const;
    // The item's text with its '&' marks, as the template gives it.
    std::string text(int item) const;
    bool isSeparator(int item) const;
    // 0 for a separator or a pop-up.
    unsigned command(int item) const;
    // The pop-up an item opens, or an empty Menu.
    Menu subMenu(int item) const;

    bool isEnabled(int item) const;
    // Enables or greys the item with that command, in this menu or any pop-up below it.
    void enableCommand(unsigned command, bool enable = true);
    // Enables or greys the item at that place, a pop-up's title included.
    void enableItem(int item, bool enable = true);
    // Gives the item with that command a new text; its shortcut stays.
    void setCommandText(unsigned command, std::string_view text);

    void appendSeparator();
    void appendItem(unsigned command, std::string_view text);

private:
    NativeMenu* m_native = nullptr;
};

} // namespace wendlow::platform
