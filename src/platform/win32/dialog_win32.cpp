// Dialogs over the Win32 API: the template becomes a DLGTEMPLATEEX in memory, so that the
// system lays the dialog out in its own dialog units with its own controls.

// The system headers need windows.h, which this one brings, before them.
#include "win32_native.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/background_work.h"

namespace wendlow::platform {

namespace {

constexpr wchar_t kProgressClass[] = L"msctls_progress32";
constexpr wchar_t kListViewClass[] = L"SysListView32";

// Writes a DLGTEMPLATEEX and its DLGITEMTEMPLATEEX records: words and double words in the
// system's byte order, strings as UTF-16 ended by a zero, each item on a double word boundary.
class TemplateWriter {
public:
    void word(uint16_t value) { append(&value, sizeof value); }
    void dword(uint32_t value) { append(&value, sizeof value); }
    void coordinate(int value) { word(static_cast<uint16_t>(static_cast<int16_t>(value))); }
    void string(std::wstring_view text) {
        for (wchar_t c : text)
            word(static_cast<uint16_t>(c));
        word(0);
    }
    // A resource named by number.
    void ordinal(uint16_t value) {
        word(0xFFFF);
        word(value);
    }
    void alignToDword() {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    const uint8_t* data() const { return m_bytes.data(); }

private:
    void append(const void* bytes, size_t size) {
        auto begin = static_cast<const uint8_t*>(bytes);
        // GCC 12 takes the first insert into the empty vector for a write into no room at all
        // (-Wstringop-overflow); insert makes the room before it copies.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
        m_bytes.insert(m_bytes.end(), begin, begin + size);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    }

    std::vector<uint8_t> m_bytes;
};

DWORD dialogStyle(const DialogTemplate& dialog) {
    // The shell font is "MS Shell Dlg" as this system draws it.
    DWORD style = WS_POPUP | DS_SETFONT | DS_FIXEDSYS;
    if (dialog.style & kCaption)
        style |= WS_CAPTION;
    if (dialog.style & kSysMenu)
        style |= WS_SYSMENU;
    if (dialog.style & kMinimizeBox)
        style |= WS_MINIMIZEBOX;
    if (dialog.style & kModalFrame)
        style |= DS_MODALFRAME;
    // The window is shown once it is laid out and centred, not before.
    return style;
}

DWORD dialogExStyle(const DialogTemplate& dialog) {
    DWORD style = 0;
    if (dialog.style & kAppWindow)
        style |= WS_EX_APPWINDOW;
    if (dialog.style & kRtlReading)
        style |= WS_EX_RTLREADING;
    return style;
}

DWORD controlStyle(const ControlTemplate& control) {
    DWORD style = WS_CHILD;
    if (!(control.style & kHidden))
        style |= WS_VISIBLE;
    if (control.style & kDisabled)
        style |= WS_DISABLED;
    if (control.style & kBorder)
        style |= WS_BORDER;
    if (control.style & kVScroll)
        style |= WS_VSCROLL;
    switch (control.kind) {
    case ControlKind::PushButton:
        return style | WS_TABSTOP | BS_PUSHBUTTON;
    case ControlKind::DefPushButton:
        return style | WS_TABSTOP | BS_DEFPUSHBUTTON;
    case ControlKind::Static:
        // Texts show as written, as on the other back end: an '&' is no mnemonic.
        return style | WS_GROUP | SS_LEFT | SS_NOPREFIX;
    case ControlKind::Icon:
        return style | SS_ICON;
    case ControlKind::Edit:
        style |= WS_TABSTOP | ES_LEFT;
        if (control.style & kReadOnly)
            style |= ES_READONLY;
        if (control.style & kAutoHScroll)
            style |= ES_AUTOHSCROLL;
        return style;
    case ControlKind::SimpleComboBox:
        return style | WS_TABSTOP | CBS_SIMPLE;
    case ControlKind::ProgressBar:
        return style;
    case ControlKind::ListView:
        return style | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
    }
    throw std::logic_error("unknown control kind");
}

void writeControl(TemplateWriter& out, const ControlTemplate& control) {
    out.alignToDword();
    out.dword(0);
    out.dword(0);
    out.dword(controlStyle(control));
    out.coordinate(control.x);
    out.coordinate(control.y);
    out.coordinate(control.cx);
    out.coordinate(control.cy);
    out.dword(static_cast<uint32_t>(control.id));
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        out.ordinal(0x0080);
        break;
    case ControlKind::Edit:
        out.ordinal(0x0081);
        break;
    case ControlKind::Static:
    case ControlKind::Icon:
        out.ordinal(0x0082);
        break;
    case ControlKind::SimpleComboBox:
        out.ordinal(0x0085);
        break;
    case ControlKind::ProgressBar:
        out.string(kProgressClass);
        break;
    case ControlKind::ListView:
        out.string(kListViewClass);
        break;
    }
    if (control.kind == ControlKind::Icon)
        out.ordinal(static_cast<uint16_t>(control.iconId));
    else
        out.string(win32::toWide(control.text));
    out.word(0);
}

TemplateWriter buildTemplate(const DialogTemplate& dialog) {
    TemplateWriter out;
    out.word(1);
    out.word(0xFFFF);
    out.dword(0);
    out.dword(dialogExStyle(dialog));
    out.dword(dialogStyle(dialog));
    out.word(static_cast<uint16_t>(dialog.controls.size()));
    out.coordinate(dialog.x);
    out.coordinate(dialog.y);
    out.coordinate(dialog.cx);
    out.coordinate(dialog.cy);
    // The menu is attached once the window exists (see buildMenu), so none is named here.
    out.word(0);
    out.word(0);
    out.string(win32::toWide(dialog.caption));
    out.word(static_cast<uint16_t>(dialog.pointSize));
    out.word(FW_NORMAL);
    out.word(DEFAULT_CHARSET << 8);
    out.string(win32::toWide(dialog.fontName));
    for (const ControlTemplate& control : dialog.controls)
        writeControl(out, control);
    return out;
}

// "Ctrl+Z" and the like, as a menu text names them after its tab; nullopt for anything else.
std::optional<ACCEL> acceleratorFor(std::string_view keys, int command) {
    constexpr std::string_view kCtrl = "Ctrl+";
    if (keys.size() != kCtrl.size() + 1 || !keys.starts_with(kCtrl))
        return std::nullopt;
    const char key = keys.back();
    if (!((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')))
        return std::nullopt;
    return ACCEL{FVIRTKEY | FCONTROL, static_cast<WORD>(key), static_cast<WORD>(command)};
}

void addColumns(HWND list, HWND dialog, const ControlTemplate& control) {
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (size_t column = 0; column < control.items.size(); ++column) {
        RECT width{0, 0, column < control.columnWidths.size() ? control.columnWidths[column] : 40,
                   0};
        MapDialogRect(dialog, &width);
        std::wstring title = win32::toWide(control.items[column]);
        LVCOLUMNW info{};
        info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        info.pszText = title.data();
        info.cx = width.right;
        info.iSubItem = static_cast<int>(column);
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&info));
    }
}

// Whether the command's item is enabled and so is every pop-up above it.
bool commandEnabled(HMENU menu, UINT command) {
    const int count = GetMenuItemCount(menu);
    for (int item = 0; item < count; ++item) {
        const UINT state = GetMenuState(menu, static_cast<UINT>(item), MF_BYPOSITION);
        const bool enabled = !(state & (MF_GRAYED | MF_DISABLED));
        if (HMENU popup = GetSubMenu(menu, item)) {
            if (enabled && commandEnabled(popup, command))
                return true;
        } else if (GetMenuItemID(menu, item) == command) {
            return enabled;
        }
    }
    return false;
}

HWND ownerWindow(const Dialog& dialog) {
    return dialog.parent() ? dialog.parent()->window()->hwnd() : nullptr;
}

} // namespace

namespace {

// The innermost modal dialog of this thread.
thread_local DialogWindow* t_modal = nullptr;

} // namespace

LRESULT CALLBACK DialogWindow::messageFilter(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    DialogWindow* self = t_modal;
    if (code == MSGF_DIALOGBOX && self && self->translateShortcut(*message))
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool DialogWindow::translateShortcut(MSG& message) {
    // Only keys meant for this dialog or one of its controls: a dialog over it has its own.
    return m_accelerators && m_hwnd && (message.hwnd == m_hwnd || IsChild(m_hwnd, message.hwnd)) &&
           TranslateAcceleratorW(m_hwnd, m_accelerators, &message);
}

DialogWindow::~DialogWindow() {
    if (m_accelerators)
        DestroyAcceleratorTable(m_accelerators);
    if (m_hwnd && !m_modal)
        DestroyWindow(m_hwnd);
    if (m_bigIcon)
        DestroyIcon(m_bigIcon);
    if (m_smallIcon)
        DestroyIcon(m_smallIcon);
}

Dialog* DialogWindow::ownerOf(HWND window) {
    if (!window)
        return nullptr;
    auto* dialogWindow = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    return dialogWindow ? &dialogWindow->m_owner : nullptr;
}

void DialogWindow::create(bool modal) {
    m_modal = modal;
    TemplateWriter bytes = buildTemplate(m_owner.dialogTemplate());
    auto dialogTemplate = reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data());
    if (modal) {
        // The system's loop for a modal dialog knows no accelerators; the filter hands it ours.
        HHOOK filter =
            SetWindowsHookExW(WH_MSGFILTER, messageFilter, nullptr, GetCurrentThreadId());
        DialogWindow* outer = std::exchange(t_modal, this);
        INT_PTR result =
            DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate, ownerWindow(m_owner),
                                    dialogProc, reinterpret_cast<LPARAM>(this));
        t_modal = outer;
        if (filter)
            UnhookWindowsHookEx(filter);
        if (result == -1)
            throw std::runtime_error("the dialog could not be created");
        m_hwnd = nullptr;
        return;
    }
    HWND window =
        CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate, ownerWindow(m_owner),
                                   dialogProc, reinterpret_cast<LPARAM>(this));
    if (!window)
        throw std::runtime_error("the dialog could not be created");
    if (!m_ending)
        ShowWindow(window, SW_SHOW);
}

void DialogWindow::end(int result) {
    m_ending = true;
    m_owner.m_result = result;
    if (!m_hwnd)
        return;
    if (m_modal)
        EndDialog(m_hwnd, result);
    else
        ShowWindow(m_hwnd, SW_HIDE);
}

INT_PTR CALLBACK DialogWindow::dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<DialogWindow*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_hwnd = window;
        self->initDialog();
        // FALSE: the focus is set already, or left where onInitDialog put it.
        return FALSE;
    }
    auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->handle(message, wParam, lParam) : FALSE;
}

void DialogWindow::initDialog() {
    const DialogTemplate& dialog = m_owner.dialogTemplate();
    // The controls are the dialog's children in template order; a simple combo box's field and
    // list are its own children, not the dialog's.
    HWND child = GetWindow(m_hwnd, GW_CHILD);
    for (const ControlTemplate& control : dialog.controls) {
        if (!child)
            throw std::logic_error("dialog " + std::to_string(dialog.id) + " lost a control");
        m_owner.addControl(Control(win32::native(child), control.kind, control.id));
        if (control.kind == ControlKind::SimpleComboBox) {
            for (std::string_view item : control.items)
                SendMessageW(child, CB_ADDSTRING, 0,
                             reinterpret_cast<LPARAM>(win32::toWide(item).c_str()));
            win32::rememberSelection(child, -1);
        }
        if (control.kind == ControlKind::ListView)
            addColumns(child, m_hwnd, control);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    fitTexts();
    if (dialog.menuId != 0)
        buildMenu(dialog.menuId);
    resizeToClient();

    bool focusFirst = m_owner.initDialog();
    centre();
    if (focusFirst) {
        HWND first = GetNextDlgTabItem(m_hwnd, nullptr, FALSE);
        if (first)
            SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
}

void DialogWindow::buildMenu(int menuId) {
    const MenuTemplate& menu = findMenu(menuId);
    m_menuBar = CreateMenu();
    std::vector<ACCEL> accelerators;
    for (const MenuPopupTemplate& popup : menu.popups) {
        HMENU items = CreatePopupMenu();
        for (const MenuItemTemplate& item : popup.items) {
            if (item.command == 0) {
                AppendMenuW(items, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            AppendMenuW(items, MF_STRING, static_cast<UINT_PTR>(item.command),
                        win32::toWide(item.text).c_str());
            if (const size_t tab = item.text.find('\t'); tab != std::string_view::npos)
                if (std::optional<ACCEL> accelerator =
                        acceleratorFor(item.text.substr(tab + 1), item.command))
                    accelerators.push_back(*accelerator);
        }
        AppendMenuW(m_menuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(items),
                    win32::toWide(popup.text).c_str());
    }
    SetMenu(m_hwnd, m_menuBar);
    if (!accelerators.empty())
        m_accelerators =
            CreateAcceleratorTableW(accelerators.data(), static_cast<int>(accelerators.size()));
}

// Where the system's font needs more room than the template gives, a text grows its control
// rather than lose characters, by the same rule as on the other back end: labels grow to the
// right and downward, push buttons to the right, and the dialog grows with them.
void DialogWindow::fitTexts() {
    const DialogTemplate& dialog = m_owner.dialogTemplate();
    RECT templateSize{0, 0, dialog.cx, dialog.cy};
    MapDialogRect(m_hwnd, &templateSize);
    RECT margin{0, 0, 2, 2};
    MapDialogRect(m_hwnd, &margin);
    m_client = {templateSize.right, templateSize.bottom};

    HDC dc = GetDC(m_hwnd);
    HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(m_hwnd, WM_GETFONT, 0, 0)));
    auto textWidth = [dc](std::wstring_view text) {
        SIZE size{};
        GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    for (const Control& control : m_owner.controls()) {
        HWND window = win32::hwnd(control.native());
        RECT rect;
        GetWindowRect(window, &rect);
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&rect), 2);
        int width = rect.right - rect.left;
        int height = rect.bottom - rect.top;
        std::wstring text = win32::windowText(window);
        if (control.kind() == ControlKind::Static && !text.empty()) {
            int widest = 0;
            for (size_t start = 0; start < text.size();) {
                size_t end = std::min(text.find(L' ', start), text.size());
                widest =
                    std::max(widest, textWidth(std::wstring_view(text).substr(start, end - start)));
                start = end + 1;
            }
            width = std::max(width, widest);
            // A label one line high keeps its text on that line: where the system's font is
            // wider than the one the template was laid out in, it grows to the right instead.
            if (height < 2 * metrics.tmHeight)
                width = std::max(width, textWidth(text));
            RECT needed{0, 0, width, 0};
            DrawTextW(dc, text.c_str(), -1, &needed,
                      DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
            height = std::max(height, static_cast<int>(needed.bottom));
        } else if ((control.kind() == ControlKind::PushButton ||
                    control.kind() == ControlKind::DefPushButton) &&
                   !text.empty()) {
            // The button's frame and the room the system keeps around its text.
            width = std::max(width, textWidth(text) + static_cast<int>(2 * margin.right) +
                                        2 * GetSystemMetrics(SM_CXEDGE));
        }
        SetWindowPos(window, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) {
            m_client.cx = std::max<LONG>(m_client.cx, rect.left + width + margin.right);
            m_client.cy = std::max<LONG>(m_client.cy, rect.top + height + margin.bottom);
        }
    }
    SelectObject(dc, oldFont);
    ReleaseDC(m_hwnd, dc);
}

// The template's size is the client area's; the menu bar and the frame come around it.
void DialogWindow::resizeToClient() {
    RECT rect{0, 0, m_client.cx, m_client.cy};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_STYLE)),
                       m_menuBar != nullptr,
                       static_cast<DWORD>(GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE)));
    SetWindowPos(m_hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Over the owner when there is one, otherwise in the middle of the screen's work area.
void DialogWindow::centre() {
    RECT area;
    if (HWND owner = GetWindow(m_hwnd, GW_OWNER); owner && IsWindowVisible(owner)) {
        GetWindowRect(owner, &area);
    } else {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
        area = monitor.rcWork;
    }
    RECT window;
    GetWindowRect(m_hwnd, &window);
    int width = window.right - window.left;
    int height = window.bottom - window.top;
    SetWindowPos(m_hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR DialogWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_NOTIFY: {
        // A row of a list view selected or deselected by the user. Moving the selection sends
        // one notice for the row it leaves and one for the row it reaches.
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code != LVN_ITEMCHANGED || win32::programSelects(header->hwndFrom))
            return FALSE;
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if ((change->uChanged & LVIF_STATE) &&
            ((change->uNewState ^ change->uOldState) & LVIS_SELECTED))
            m_owner.dispatch(Event::SelChange, static_cast<int>(header->idFrom));
        return FALSE;
    }
    case WM_SYSCOMMAND: {
        LPARAM outer = m_sysCommandParam;
        m_sysCommandParam = lParam;
        m_owner.systemCommand(static_cast<unsigned>(wParam));
        m_sysCommandParam = outer;
        return TRUE;
    }
    case WM_CLOSE:
        m_owner.dispatch(Event::Close, 0);
        return TRUE;
    case WM_PAINT:
        if (IsIconic(m_hwnd)) {
            paintMinimised();
            return TRUE;
        }
        return FALSE;
    case WM_QUERYDRAGICON:
        SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(m_bigIcon));
        return TRUE;
    case kWakeMessage:
        serveWork(false);
        return TRUE;
    case WM_TIMER:
        if (wParam != kWorkTimer)
            return FALSE;
        serveWork(true);
        return TRUE;
    default:
        return FALSE;
    }
}

void DialogWindow::onCommand(int id, int code, HWND control) {
    // Menus and accelerators, and the keyboard's Enter and Esc where no button has those ids.
    if (!control) {
        // An accelerator of a grey item or a grey pop-up chooses nothing, as the menu would not.
        if (code == 1 && m_menuBar && !commandEnabled(m_menuBar, static_cast<UINT>(id)))
            return;
        m_owner.dispatch(Event::Command, id);
        return;
    }
    Control item = m_owner.item(id);
    switch (item ? item.kind() : ControlKind::Static) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
        if (code == BN_CLICKED)
            m_owner.dispatch(Event::Clicked, id);
        break;
    case ControlKind::SimpleComboBox:
        if (code == CBN_SELCHANGE) {
            win32::rememberSelection(control,
                                     static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)));
            m_owner.dispatch(Event::SelChange, id);
        } else if (code == CBN_EDITCHANGE) {
            onEditChange(id, control);
        }
        break;
    default:
        break;
    }
}

// Typing selects the first item that starts with the typed text, or none when no item does.
// The list box of the combo box takes the selection directly, so that the field keeps the text
// as typed.
void DialogWindow::onEditChange(int id, HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(combo, &info) || !info.hwndList)
        return;
    std::wstring typed = win32::windowText(combo);
    int before = win32::rememberedSelection(combo);
    // An emptied field chooses nothing new.
    int row = typed.empty()
                  ? before
                  : static_cast<int>(SendMessageW(combo, CB_FINDSTRING, WPARAM(-1),
                                                  reinterpret_cast<LPARAM>(typed.c_str())));
    if (row == before) {
        // The system's own matching may have moved the list; the selection stays as it was.
        SendMessageW(info.hwndList, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        return;
    }
    SendMessageW(info.hwndList, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
    win32::rememberSelection(combo, row);
    // Text that starts no item leaves none selected, so that nothing acts on an item the field
    // does not name; no item was chosen, so no handler hears of it.
    if (row >= 0)
        m_owner.dispatch(Event::SelChange, id);
}

void DialogWindow::paintMinimised() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hwnd, &paint);
    SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_hwnd, &client);
    int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    if (m_bigIcon)
        DrawIcon(dc, x, y, m_bigIcon);
    EndPaint(m_hwnd, &paint);
}

void DialogWindow::defaultSysCommand(unsigned command) {
    // The system's own handling: Close becomes WM_CLOSE, Minimize minimises, and so on.
    DefWindowProcW(m_hwnd, WM_SYSCOMMAND, command, m_sysCommandParam);
}

void DialogWindow::serveWork(bool tick) {
    if (!m_workEnded && m_owner.serviceBackground(tick))
        m_workEnded = true;
}

namespace {

// The user's input to the window while its work runs: clicks and keys on the dialog and its
// controls, and the menu bar, are dropped rather than kept for later. Esc and Alt+F4 ask whether
// to stop, as the close box does; the caption still moves the window and the close box and the
// minimise box still work.
bool heldBack(Dialog& dialog, HWND window, const MSG& message) {
    if (message.hwnd != window && !IsChild(window, message.hwnd))
        return false;
    switch (message.message) {
    case WM_KEYDOWN:
        if (message.wParam == VK_ESCAPE)
            dialog.dispatch(Event::Close, 0);
        return true;
    case WM_SYSKEYDOWN:
        if (message.wParam == VK_F4)
            dialog.dispatch(Event::Close, 0);
        return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        return true;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
        return message.wParam == HTMENU || message.wParam == HTSYSMENU;
    default:
        return false;
    }
}

} // namespace

void runBusyLoop(Dialog& dialog, BackgroundWork& work) {
    DialogWindow& window = *dialog.window();
    const HWND hwnd = window.hwnd();
    window.beginWork();
    {
        std::lock_guard lock(work.mutex);
        work.wake = [hwnd] { PostMessageW(hwnd, kWakeMessage, 0, 0); };
    }
    SetTimer(hwnd, kWorkTimer, Dialog::kLiveRepaintIntervalMs, nullptr);
    window.serveWork(false);
    std::optional<int> quit;
    MSG message;
    while (!window.workEnded()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The program is to end once the work has; the message goes back for its loop.
            quit = static_cast<int>(message.wParam);
            continue;
        }
        if (got == -1)
            break;
        if (heldBack(dialog, hwnd, message))
            continue;
        if (!IsDialogMessageW(hwnd, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    KillTimer(hwnd, kWorkTimer);
    {
        std::lock_guard lock(work.mutex);
        work.wake = nullptr;
    }
    if (quit)
        PostQuitMessage(*quit);
}

void DialogWindow::setIcon(int iconId) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto load = [&](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                             LR_DEFAULTCOLOR));
    };
    HICON big = load(SM_CXICON, SM_CYICON);
    HICON small = load(SM_CXSMICON, SM_CYSMICON);
    if (!big || !small)
        throw std::logic_error("no icon " + std::to_string(iconId) + " in the executable");
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (m_bigIcon)
        DestroyIcon(m_bigIcon);
    if (m_smallIcon)
        DestroyIcon(m_smallIcon);
    m_bigIcon = big;
    m_smallIcon = small;
}

Dialog::Dialog(int templateId, Dialog* parent)
    : m_template(findDialog(templateId)), m_parent(parent),
      m_window(std::make_unique<DialogWindow>(*this)) {}

Dialog::~Dialog() = default;

void Dialog::create() {
    m_window->create(false);
}

int Dialog::doModal() {
    m_window->create(true);
    return m_result;
}

void Dialog::endDialog(int result) {
    m_window->end(result);
}

bool Dialog::isVisible() const {
    return m_window->hwnd() && !m_window->isEnding() && IsWindowVisible(m_window->hwnd());
}

std::string Dialog::caption() const {
    return win32::toUtf8(win32::windowText(m_window->hwnd()));
}

Menu Dialog::menuBar() const {
    return Menu(m_window->menuBar() ? win32::nativeMenu(m_window->menuBar()) : nullptr);
}

Menu Dialog::systemMenu() const {
    if (!(m_template.style & kSysMenu))
        return Menu();
    return Menu(win32::nativeMenu(GetSystemMenu(m_window->hwnd(), FALSE)));
}

void Dialog::setIcon(int iconId) {
    m_window->setIcon(iconId);
}

void Dialog::onSysCommand(unsigned command) {
    m_window->defaultSysCommand(command);
}

} // namespace wendlow::platform
