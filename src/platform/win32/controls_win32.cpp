// The control and menu wrappers over Win32 windows and menus.
// The system headers need windows.h, which this one brings, before them.
#include "win32_native.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <unordered_map>

namespace wendlow::platform {

namespace win32 {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

namespace {

constexpr wchar_t kSelectionProperty[] = L"WendlowSelection";
constexpr wchar_t kProgramSelectsProperty[] = L"WendlowProgramSelects";

// Marks a list view as changed by the program for as long as it lives.
class ProgramSelects {
public:
    explicit ProgramSelects(HWND list) : m_list(list) {
        SetPropW(m_list, kProgramSelectsProperty, reinterpret_cast<HANDLE>(1));
    }
    ~ProgramSelects() { RemovePropW(m_list, kProgramSelectsProperty); }
    ProgramSelects(const ProgramSelects&) = delete;
    ProgramSelects& operator=(const ProgramSelects&) = delete;

private:
    HWND m_list;
};

} // namespace

void rememberSelection(HWND combo, int row) {
    // A property holds a handle-sized number; 0 means none, so the row is kept one up.
    SetPropW(combo, kSelectionProperty, reinterpret_cast<HANDLE>(static_cast<intptr_t>(row + 1)));
}

int rememberedSelection(HWND combo) {
    return static_cast<int>(reinterpret_cast<intptr_t>(GetPropW(combo, kSelectionProperty))) - 1;
}

bool programSelects(HWND list) {
    return GetPropW(list, kProgramSelectsProperty) != nullptr;
}

} // namespace win32

using win32::hwnd;
using win32::ProgramSelects;

bool Control::isEnabled() const {
    return IsWindowEnabled(hwnd(m_native));
}

void Control::enable(bool enabled) {
    EnableWindow(hwnd(m_native), enabled);
}

bool Control::isVisible() const {
    return IsWindowVisible(hwnd(m_native));
}

void Control::setFocus() {
    // Through the dialog, so that default buttons and the field's selection follow as they do
    // for the Tab key.
    SendMessageW(GetParent(hwnd(m_native)), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hwnd(m_native)),
                 TRUE);
}

bool Control::hasFocus() const {
    HWND focused = GetFocus();
    return focused && (focused == hwnd(m_native) || IsChild(hwnd(m_native), focused));
}

std::string Control::text() const {
    return win32::toUtf8(win32::windowText(hwnd(m_native)));
}

void Control::setText(std::string_view text) {
    SetWindowTextW(hwnd(m_native), win32::toWide(text).c_str());
}

void Control::repaint() {
    RedrawWindow(hwnd(m_native), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Looking at the queue without taking anything from it tells the system that the program
    // still answers, so that it keeps showing the window's own paints instead of a frozen copy.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD);
}

void Button::click() {
    // As a click: a disabled button does nothing.
    if (!IsWindowEnabled(hwnd(m_native)))
        return;
    SendMessageW(GetParent(hwnd(m_native)), WM_COMMAND, MAKEWPARAM(m_id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd(m_native)));
}

bool Edit::isReadOnly() const {
    return GetWindowLongPtrW(hwnd(m_native), GWL_STYLE) & ES_READONLY;
}

int ComboBox::addString(std::string_view text) {
    return static_cast<int>(SendMessageW(hwnd(m_native), CB_ADDSTRING, 0,
                                         reinterpret_cast<LPARAM>(win32::toWide(text).c_str())));
}

void ComboBox::addStrings(const std::vector<std::u16string>& texts) {
    HWND combo = hwnd(m_native);
    size_t characters = 0;
    for (const std::u16string& text : texts)
        characters += text.size() + 1;
    SendMessageW(combo, WM_SETREDRAW, FALSE, 0);
    SendMessageW(combo, CB_INITSTORAGE, texts.size(), characters * sizeof(wchar_t));
    for (const std::u16string& text : texts) {
        std::wstring wide(text.begin(), text.end());
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    SendMessageW(combo, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(combo, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void ComboBox::resetContent() {
    SendMessageW(hwnd(m_native), CB_RESETCONTENT, 0, 0);
    SetWindowTextW(hwnd(m_native), L"");
    win32::rememberSelection(hwnd(m_native), -1);
}

int ComboBox::count() const {
    return static_cast<int>(SendMessageW(hwnd(m_native), CB_GETCOUNT, 0, 0));
}

std::string ComboBox::lbText(int row) const {
    LRESULT length = SendMessageW(hwnd(m_native), CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0);
    if (length == CB_ERR)
        return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(hwnd(m_native), CB_GETLBTEXT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return win32::toUtf8(text);
}

int ComboBox::curSel() const {
    LRESULT row = SendMessageW(hwnd(m_native), CB_GETCURSEL, 0, 0);
    return row == CB_ERR ? -1 : static_cast<int>(row);
}

void ComboBox::setCurSel(int row) {
    if (row < 0 || row >= count())
        row = -1;
    SendMessageW(hwnd(m_native), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    win32::rememberSelection(hwnd(m_native), row);
}

int ComboBox::findPrefix(std::string_view prefix) const {
    LRESULT row = SendMessageW(hwnd(m_native), CB_FINDSTRING, WPARAM(-1),
                               reinterpret_cast<LPARAM>(win32::toWide(prefix).c_str()));
    return row == CB_ERR ? -1 : static_cast<int>(row);
}

std::string ComboBox::editText() const {
    return text();
}

namespace {

// What the program set on a bar, kept in the process: a scan sets the position once per record,
// tens of thousands of times, and every message that changes the control costs a round trip to
// the window server under Wine. The control is told a new position only when the length it draws
// changes. The control also keeps its position inside its range, so the 0 that ends every phase
// would read back as the range's lower bound (14 after a scan); the position kept here reads
// back as the Qt bar reads it.
struct BarState {
    int32_t lower = 0;
    int32_t upper = 100;
    int32_t position = 0;
    bool positionSet = false;
    // The length of the drawn part in pixels when the control was last told; -1: tell it.
    int64_t drawn = -1;
};

// Keyed by a number given to each bar once, in its user data, so that a new bar that reuses a
// destroyed one's handle starts afresh.
std::unordered_map<intptr_t, BarState>& barStates() {
    static std::unordered_map<intptr_t, BarState> states;
    return states;
}

BarState& barState(HWND bar) {
    intptr_t key = GetWindowLongPtrW(bar, GWLP_USERDATA);
    if (key == 0 || !barStates().contains(key)) {
        static intptr_t nextKey = 0;
        key = ++nextKey;
        SetWindowLongPtrW(bar, GWLP_USERDATA, key);
        BarState& state = barStates()[key];
        state.lower = static_cast<int32_t>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
        state.upper = static_cast<int32_t>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
        return state;
    }
    return barStates()[key];
}

int64_t drawnLength(HWND bar, const BarState& state, int32_t position) {
    if (state.upper <= state.lower)
        return position;
    RECT client{};
    GetClientRect(bar, &client);
    const int64_t inside = std::clamp(position, state.lower, state.upper);
    return (inside - state.lower) * (client.right - client.left) /
           (int64_t{state.upper} - state.lower);
}

} // namespace

void ProgressBar::setRange32(int32_t lower, int32_t upper) {
    HWND bar = hwnd(m_native);
    BarState& state = barState(bar);
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
    state.lower = lower;
    state.upper = upper;
    state.drawn = -1;
}

void ProgressBar::setPos(int32_t position) {
    HWND bar = hwnd(m_native);
    BarState& state = barState(bar);
    state.position = position;
    state.positionSet = true;
    const int64_t drawn = drawnLength(bar, state, position);
    if (drawn == state.drawn)
        return;
    state.drawn = drawn;
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int32_t ProgressBar::lower() const {
    return static_cast<int32_t>(SendMessageW(hwnd(m_native), PBM_GETRANGE, TRUE, 0));
}

int32_t ProgressBar::upper() const {
    return static_cast<int32_t>(SendMessageW(hwnd(m_native), PBM_GETRANGE, FALSE, 0));
}

int32_t ProgressBar::pos() const {
    const BarState& state = barState(hwnd(m_native));
    if (state.positionSet)
        return state.position;
    return static_cast<int32_t>(SendMessageW(hwnd(m_native), PBM_GETPOS, 0, 0));
}

void ListView::setRows(const std::vector<std::vector<std::string>>& rows) {
    HWND list = hwnd(m_native);
    const ProgramSelects program(list);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (size_t row = 0; row < rows.size(); ++row) {
        for (size_t column = 0; column < rows[row].size(); ++column) {
            std::wstring text = win32::toWide(rows[row][column]);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(row);
            item.iSubItem = static_cast<int>(column);
            item.pszText = text.data();
            SendMessageW(list, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW,
                         column == 0 ? 0 : row, reinterpret_cast<LPARAM>(&item));
        }
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

int ListView::count() const {
    return static_cast<int>(SendMessageW(hwnd(m_native), LVM_GETITEMCOUNT, 0, 0));
}

int ListView::columnCount() const {
    HWND header = reinterpret_cast<HWND>(SendMessageW(hwnd(m_native), LVM_GETHEADER, 0, 0));
    return header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

std::string ListView::columnTitle(int column) const {
    wchar_t text[256] = {};
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = text;
    info.cchTextMax = 256;
    SendMessageW(hwnd(m_native), LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&info));
    return win32::toUtf8(text);
}

std::string ListView::cellText(int row, int column) const {
    std::wstring text(1024, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto length = SendMessageW(hwnd(m_native), LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                     reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<size_t>(length));
    return win32::toUtf8(text);
}

int ListView::curSel() const {
    return static_cast<int>(
        SendMessageW(hwnd(m_native), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ListView::setCurSel(int row) {
    HWND list = hwnd(m_native);
    const ProgramSelects program(list);
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    if (row < 0 || row >= count())
        return;
    LVITEMW select{};
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&select));
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

using win32::hmenu;

int Menu::count() const {
    return GetMenuItemCount(hmenu(m_native));
}

std::string Menu::text(int item) const {
    wchar_t text[256] = {};
    GetMenuStringW(hmenu(m_native), static_cast<UINT>(item), text, 256, MF_BYPOSITION);
    return win32::toUtf8(text);
}

bool Menu::isSeparator(int item) const {
    return GetMenuState(hmenu(m_native), static_cast<UINT>(item), MF_BYPOSITION) & MF_SEPARATOR;
}

unsigned Menu::command(int item) const {
    if (isSeparator(item) || GetSubMenu(hmenu(m_native), item))
        return 0;
    return GetMenuItemID(hmenu(m_native), item);
}

Menu Menu::subMenu(int item) const {
    HMENU menu = GetSubMenu(hmenu(m_native), item);
    return menu ? Menu(win32::nativeMenu(menu)) : Menu();
}

bool Menu::isEnabled(int item) const {
    return !(GetMenuState(hmenu(m_native), static_cast<UINT>(item), MF_BYPOSITION) &
             (MF_GRAYED | MF_DISABLED));
}

void Menu::enableCommand(unsigned command, bool enable) {
    // The system looks for the command in the pop-ups below as well.
    EnableMenuItem(hmenu(m_native), command, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

namespace {

// A change to a menu bar shows once its window draws the bar again.
void redrawMenuBar(HMENU menu) {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM target) -> BOOL {
            if (GetMenu(window) == reinterpret_cast<HMENU>(target))
                DrawMenuBar(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(menu));
}

} // namespace

void Menu::enableItem(int item, bool enable) {
    EnableMenuItem(hmenu(m_native), static_cast<UINT>(item),
                   MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
    redrawMenuBar(hmenu(m_native));
}

void Menu::setCommandText(unsigned command, std::string_view text) {
    wchar_t old[256] = {};
    if (!GetMenuStringW(hmenu(m_native), command, old, 256, MF_BYCOMMAND))
        return;
    // The shortcut after the tab stays.
    std::wstring wide = win32::toWide(text);
    if (const wchar_t* tab = wcschr(old, L'\t'))
        wide += tab;
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = wide.data();
    SetMenuItemInfoW(hmenu(m_native), command, FALSE, &info);
}

void Menu::appendSeparator() {
    AppendMenuW(hmenu(m_native), MF_SEPARATOR, 0, nullptr);
}

void Menu::appendItem(unsigned command, std::string_view text) {
    AppendMenuW(hmenu(m_native), MF_STRING, command, win32::toWide(text).c_str());
}

} // namespace wendlow::platform
