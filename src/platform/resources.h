#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::platform {

// The id that every label of a template shares; such controls cannot be bound or addressed.
inline constexpr int kStaticId = -1;

// The ends a dialog is given by its two default buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// System commands, as the system menu and Alt+F4 send them.
inline constexpr unsigned kScMove = 0xF010;
inline constexpr unsigned kScMinimize = 0xF020;
inline constexpr unsigned kScClose = 0xF060;
inline constexpr unsigned kScRestore = 0xF120;

enum class ControlKind {
    PushButton,
    // A push button that Enter presses wherever the focus is, unless it is on another button.
    DefPushButton,
    // Left-aligned text that wraps at word boundaries.
    Static,
    // An icon resource drawn at its natural size; the text names the icon's id.
    Icon,
    Edit,
    // An editable text field above an always visible list.
    SimpleComboBox,
    ProgressBar,
    // A list of rows in columns with a header, one row selected at a time.
    ListView,
};

enum ControlStyle : unsigned {
    kDisabled = 1u << 0,
    kHidden = 1u << 1,
    kReadOnly = 1u << 2,
    kBorder = 1u << 3,
    kAutoHScroll = 1u << 4,
    kVScroll = 1u << 5,
};

enum DialogStyle : unsigned {
    kCaption = 1u << 0,
    kSysMenu = 1u << 1,
    kMinimizeBox = 1u << 2,
    // Both are how every dialog of ours looks and opens anyway.
    kModalFrame = 1u << 3,
    kVisible = 1u << 4,
    // Shown in the task bar even though it is a dialog.
    kAppWindow = 1u << 5,
    // Right-to-left reading order for the texts; it changes nothing under a left-to-right
    // language, which is the only kind the program ships in.
    kRtlReading = 1u << 6,
};

// One control of a dialog template. Positions and sizes are in dialog units: a quarter of the
// dialog font's average character width across, an eighth of its height down.
struct ControlTemplate {
    int id = kStaticId;
    ControlKind kind = ControlKind::Static;
    std::string_view text;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    unsigned style = 0;
    // A combo box's initial items, in order.
    std::vector<std::string_view> items = {};
    // The icon an Icon control shows.
    int iconId = 0;
    // A list view's column widths in dialog units; items holds their titles.
    std::vector<int> columnWidths = {};
};

struct DialogTemplate {
    int id = 0;
    std::string_view caption;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    // "MS Shell Dlg" stands for the desktop's default sans-serif font.
    std::string_view fontName;
    int pointSize = 8;
    // 0 for none.
    int menuId = 0;
    unsigned style = 0;
    // In tab order.
    std::vector<ControlTemplate> controls;
};

// An item with command 0 is a separator. A text may end in a tab and a shortcut ("\tCtrl+Z"),
// which chooses the item from anywhere in its dialog.
struct MenuItemTemplate {
    std::string_view text;
    int command = 0;
};

struct MenuPopupTemplate {
    std::string_view text;
    std::vector<MenuItemTemplate> items;
};

struct MenuTemplate {
    int id = 0;
    std::vector<MenuPopupTemplate> popups;
};

struct StringResource {
    int id = 0;
    std::string_view text;
};

struct IconResource {
    int id = 0;
    // Where the Qt back end finds the SVG drawing among its resources. The Win32 back end loads
    // the icon resource of the same id that the build links into the executable.
    std::string_view path;
};

// Everything a program hands the platform to build its windows from.
struct ResourceTable {
    std::span<const DialogTemplate> dialogs;
    std::span<const MenuTemplate> menus;
    std::span<const StringResource> strings;
    std::span<const IconResource> icons;
};

// The program installs its table once, before its first dialog is built.
void setResources(const ResourceTable* table);

// Each throws std::logic_error for an id the table does not hold, except loadString, which
// answers an empty text as the platform's string loader does.
const DialogTemplate& findDialog(int id);
const MenuTemplate& findMenu(int id);
const IconResource& findIcon(int id);
// UTF-8.
std::string loadString(int id);

} // namespace wendlow::platform
