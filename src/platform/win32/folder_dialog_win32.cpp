// The system's folder browser.
#include "win32_native.h"

#include <objbase.h>
#include <shlobj.h>

#include "platform/backend.h"

namespace wendlow::platform {

namespace {

// The question comes before any window of the program, so it stands in the middle of the
// screen's work area, where the system would put it at the top left.
void centreOnScreen(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    RECT rect;
    GetWindowRect(window, &rect);
    SetWindowPos(window, nullptr,
                 area.left + (area.right - area.left - (rect.right - rect.left)) / 2,
                 area.top + (area.bottom - area.top - (rect.bottom - rect.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

int CALLBACK selectStart(HWND window, UINT message, LPARAM, LPARAM data) {
    if (message != BFFM_INITIALIZED)
        return 0;
    centreOnScreen(window);
    if (data)
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

class Win32FolderDialogProvider : public FolderDialogProvider {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override {
        // The newer browser needs COM on this thread.
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        std::wstring title = win32::toWide(request.title);
        std::wstring start = request.startFolder.wstring();
        BROWSEINFOW browse{};
        if (request.owner && request.owner->window())
            browse.hwndOwner = request.owner->window()->hwnd();
        browse.lpszTitle = title.c_str();
        browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        browse.lpfn = selectStart;
        browse.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
        std::optional<std::filesystem::path> chosen;
        if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&browse)) {
            std::wstring path(MAX_PATH * 4, L'\0');
            if (SHGetPathFromIDListEx(list, path.data(), static_cast<DWORD>(path.size()),
                                      GPFIDL_DEFAULT)) {
                path.resize(wcslen(path.c_str()));
                chosen = std::filesystem::path(path);
            }
            CoTaskMemFree(list);
        }
        if (SUCCEEDED(com))
            CoUninitialize();
        return chosen;
    }
};

} // namespace

FolderDialogProvider& nativeFolderDialogs() {
    static Win32FolderDialogProvider provider;
    return provider;
}

} // namespace wendlow::platform
