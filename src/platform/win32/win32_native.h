#pragma once

// The Win32 windows behind the platform's wrappers, and the texts they take: UTF-16 for the
// system, UTF-8 for the program.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/controls.h"
#include "platform/dialog.h"

namespace wendlow::platform {

namespace win32 {

inline HWND hwnd(NativeControl* native) {
    return reinterpret_cast<HWND>(native);
}

inline NativeControl* native(HWND window) {
    return reinterpret_cast<NativeControl*>(window);
}

inline HMENU hmenu(NativeMenu* native) {
    return reinterpret_cast<HMENU>(native);
}

inline NativeMenu* nativeMenu(HMENU menu) {
    return reinterpret_cast<NativeMenu*>(menu);
}

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);
// The whole text of a window.
std::wstring windowText(HWND window);

// The selection a simple combo box had when the program last heard of it, kept on the control
// so that typing can tell a new selection from the one it already made.
void rememberSelection(HWND combo, int row);
int rememberedSelection(HWND combo);
// Whether the program itself is changing a list view's rows or selection just now: the
// notifications that sends are not the user's.
bool programSelects(HWND list);

} // namespace win32

// The Win32 window of a Dialog: its template in memory, its menu and the dialog procedure
// that turns messages into the dialog's events.
class DialogWindow {
public:
    explicit DialogWindow(Dialog& owner) : m_owner(owner) {}
    ~DialogWindow();

    Dialog& owner() const { return m_owner; }
    HWND hwnd() const { return m_hwnd; }
    // The Dialog a window of ours belongs to, or nullptr.
    static Dialog* ownerOf(HWND window);

    void create(bool modal);
    int runModal();
    void end(int result);
    bool isEnding() const { return m_ending; }
    void defaultSysCommand(unsigned command);
    HMENU menuBar() const { return m_menuBar; }
    void setIcon(int iconId);
    // While work runs in the background: serves it, and whether it has ended and all it said
    // is shown.
    void serveWork(bool tick);
    bool workEnded() const { return m_workEnded; }
    void beginWork() { m_workEnded = false; }
    // Turns a key message meant for this dialog or one of its controls into the command of the
    // menu item whose shortcut it is; whether it did. A modal dialog's message loop hands it
    // every message through messageFilter.
    bool translateShortcut(MSG& message);

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void initDialog();
    void buildMenu(int menuId);
    void fitTexts();
    void resizeToClient();
    void centre();
    void onCommand(int id, int code, HWND control);
    void onEditChange(int id, HWND combo);
    void paintMinimised();
    // The menu's shortcuts reach a modal dialog through this filter of its message loop.
    static LRESULT CALLBACK messageFilter(int code, WPARAM wParam, LPARAM lParam);

    Dialog& m_owner;
    HWND m_hwnd = nullptr;
    HMENU m_menuBar = nullptr;
    // The shortcuts that the menu's texts name after a tab; nullptr when none does.
    HACCEL m_accelerators = nullptr;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    LPARAM m_sysCommandParam = 0;
    // The client area the controls need: the template's size, or more where a text grew.
    SIZE m_client{};
    bool m_modal = false;
    bool m_ending = false;
    bool m_focusFirst = true;
    bool m_workEnded = true;
};

// Posted by a worker to wake the dialog's thread, and the timer that paces the progress shown.
inline constexpr UINT kWakeMessage = WM_APP + 0x31;
inline constexpr UINT_PTR kWorkTimer = 0x3131;

} // namespace wendlow::platform
