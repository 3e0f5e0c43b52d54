/*
 * Plays the user's part with Win32 messages. On the dialog's thread, sent messages are handled
 * before the call returns, and Tab and Ctrl keys pass through the dialog manager or the window's
 * shortcuts; several of these functions then empty the queue with processEvents so that posted
 * follow-ups are done too. The functions from pingAnswered on serve a second thread: they wait for
 * the window's thread to respond, or post and return at once.
 */
#include "platform/win32/win32_native.h"

#include <chrono>
#include <thread>

#include "platform/application.h"
#include "user_input.h"

namespace wendlow::testing {

void startToolkit() {
    // Static because the application, made on the first call alone, is never destroyed and may
    // refer to its arguments for as long as it lives.
    static int argc = 1;
    static char name[] = "wendlow-test";
    static char* argv[] = {name, nullptr};
    // Kept to the very end of the process: the toolkit's own static objects outlive the tests.
    static auto* application = new platform::Application(argc, argv);
    (void)application;
}

namespace {

// The field of a simple combo box is a child edit window, which takes the keys. If it can't be
// found, they go to the control's own window.
HWND keyTarget(const platform::Control& control) {
    HWND window = platform::win32::hwnd(control.native());
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the size is filled in first.
    info.cbSize = sizeof info;
    if (control.kind() == platform::ControlKind::SimpleComboBox && GetComboBoxInfo(window, &info) &&
        info.hwndItem)
        return info.hwndItem;
    return window;
}

HWND listOf(const platform::ComboBox& combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(platform::win32::hwnd(combo.native()), &info);
    return info.hwndList;
}

} // namespace

void typeText(const platform::Control& control, std::string_view text) {
    HWND target = keyTarget(control);
    for (wchar_t c : platform::win32::toWide(text))
        SendMessageW(target, WM_CHAR, c, 1);
}

void pressKey(const platform::Control& control, Key key) {
    HWND target = keyTarget(control);
    if (key == Key::Backspace) {
        SendMessageW(target, WM_KEYDOWN, VK_BACK, 1);
        // A sent key press doesn't pass through TranslateMessage, which would make the character
        // from it, so the '\b' that an edit deletes on is sent by hand.
        SendMessageW(target, WM_CHAR, L'\b', 1);
        // The lParam of a release: repeat count 1, with bits 30 and 31 set for a key that was down
        // and is now going up.
        SendMessageW(target, WM_KEYUP, VK_BACK, 0xC0000001);
        return;
    }
    WPARAM code = key == Key::Up ? VK_UP : VK_DOWN;
    SendMessageW(target, WM_KEYDOWN, code, 1);
    SendMessageW(target, WM_KEYUP, code, 0xC0000001);
}

void clickRow(const platform::ComboBox& combo, int row) {
    HWND list = listOf(combo);
    // Brings the row into view before its rectangle is asked for, since scrolling moves it.
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(row), 0);
    RECT item;
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    // The middle of the row in the list's client coordinates, as mouse messages expect: left 0,
    // right 100, top 16, bottom 32 give (50, 24).
    LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
}

void pressTab(platform::Dialog& dialog, bool backwards) {
    // The dialog manager reads Shift from the thread's key state, as it does for a person.
    BYTE keys[256];
    GetKeyboardState(keys);
    const BYTE shift = keys[VK_SHIFT];
    // The high bit, 0x80, marks a key as down. The old value is put back before the queue is
    // emptied, so later messages don't see a Shift that was meant for this Tab.
    keys[VK_SHIFT] = backwards ? 0x80 : 0;
    SetKeyboardState(keys);
    MSG message{GetFocus(), WM_KEYDOWN, VK_TAB, 1};
    IsDialogMessageW(dialog.window()->hwnd(), &message);
    keys[VK_SHIFT] = shift;
    SetKeyboardState(keys);
    processEvents();
}

void pressCtrl(platform::Dialog& dialog, char key) {
    // TranslateAccelerator reads Ctrl from the thread's key state, as it does for a person; the
    // message goes the way the modal dialog's loop sends it, through the window's shortcuts.
    BYTE keys[256];
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    HWND window = dialog.window()->hwnd();
    HWND focus = GetFocus();
    // The key goes to the focused control only if it lies inside this dialog; with no focus, or
    // focus elsewhere, the window gets it. Virtual key codes of letters are upper-case ASCII, so
    // key must be 'Z' (0x5A), as 0x7A, 'z', is VK_F11.
    MSG message{focus && IsChild(window, focus) ? focus : window, WM_KEYDOWN,
                static_cast<WPARAM>(key), 1};
    // A key that was taken as a shortcut is not dispatched as well, or it would act twice.
    if (!dialog.window()->translateShortcut(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);
    processEvents();
}

void chooseMenuCommand(platform::Dialog& dialog, unsigned command) {
    HWND window = dialog.window()->hwnd();
    // The system sends no command for a grey item.
    UINT state = GetMenuState(GetMenu(window), command, MF_BYCOMMAND);
    // GetMenuState gives -1 for a command that the menu doesn't hold.
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)))
        return;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

void closeBox(platform::Dialog& dialog) {
    // The same command that the system sends for a click on the close box.
    SendMessageW(dialog.window()->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    processEvents();
}

void processEvents() {
    MSG message;
    // Takes messages for any window of this thread until none is left. A paint message leaves the
    // queue only when its window has painted.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool pingAnswered(platform::Dialog& dialog, int timeoutMs) {
    DWORD_PTR result = 0;
    // WM_NULL does nothing, so a reply shows just that the window's thread is handling messages.
    // Zero means a timeout or a failure, and a thread the system holds to be hung ends the wait
    // early.
    return SendMessageTimeoutW(dialog.window()->hwnd(), WM_NULL, 0, 0,
                               SMTO_BLOCK | SMTO_ABORTIFHUNG, static_cast<UINT>(timeoutMs),
                               &result) != 0;
}

bool repainted(platform::Dialog& dialog, int timeoutMs) {
    const HWND window = dialog.window()->hwnd();
    InvalidateRect(window, nullptr, TRUE);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The region to paint empties once the window's thread has painted it.
    while (GetUpdateRect(window, nullptr, FALSE)) {
        // Called on the window's own thread, this loop would keep the paint from happening and run
        // to the timeout.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void postClick(const platform::Control& control) {
    const HWND window = platform::win32::hwnd(control.native());
    // Press and release share one client point near the top left corner, so the control must be
    // larger than 4 pixels each way.
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}

void postCloseBox(platform::Dialog& dialog) {
    PostMessageW(dialog.window()->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void postCloseKey(platform::Dialog& dialog, CloseKey key) {
    // Alt+F4 goes as a system key, which default window handling turns into a close request; its
    // lParam comes to 0x20000001.
    const HWND window = dialog.window()->hwnd();
    if (key == CloseKey::Escape) {
        PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 1);
        return;
    }
    // Bit 29 of a system key's lParam: Alt was held.
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 1 | (LPARAM{1} << 29));
}

} // namespace wendlow::testing
