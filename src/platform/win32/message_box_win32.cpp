// The system headers need windows.h, which this one brings, before them.
#include "win32_native.h"

#include <commctrl.h>
#include <commdlg.h>

#include <filesystem>
#include <vector>

#include "platform/backend.h"

namespace wendlow::platform {

namespace {

HWND windowOf(Dialog* owner) {
    return owner && owner->window() ? owner->window()->hwnd() : nullptr;
}

class Win32MessageBoxProvider : public MessageBoxProvider {
public:
    void show(Dialog* owner, const std::string& caption, const std::string& text,
              MessageIcon icon) override {
        // An owner that is not on the screen yet (the start-up check runs before the dialog is
        // shown) would hide the box's place; the box then stands on its own.
        HWND window = windowOf(owner);
        if (window && !IsWindowVisible(window))
            window = nullptr;
        MessageBoxW(window, win32::toWide(text).c_str(), win32::toWide(caption).c_str(),
                    MB_OK | (icon == MessageIcon::Stop          ? MB_ICONSTOP
                             : icon == MessageIcon::Information ? MB_ICONINFORMATION
                                                                : MB_ICONEXCLAMATION));
    }
};

class Win32QuestionBoxProvider : public QuestionBoxProvider {
public:
    bool ask(Dialog* owner, const std::string& caption, const std::string& text) override {
        HWND window = windowOf(owner);
        if (window && !IsWindowVisible(window))
            window = nullptr;
        // What the question would change is the user's files: Enter alone never agrees to it.
        return MessageBoxW(window, win32::toWide(text).c_str(), win32::toWide(caption).c_str(),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    }
};

class Win32FileDialogProvider : public FileDialogProvider {
public:
    std::optional<std::string> openFile(Dialog* owner, const OpenFileRequest& request) override {
        // The system's filter list separates with zeros where the program writes '|'.
        std::wstring filter = win32::toWide(request.filter);
        for (wchar_t& c : filter) {
            if (c == L'|')
                c = L'\0';
        }
        std::vector<wchar_t> name(32768, L'\0');
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = windowOf(owner);
        dialog.lpstrFilter = filter.c_str();
        dialog.lpstrFile = name.data();
        dialog.nMaxFile = static_cast<DWORD>(name.size());
        const std::wstring startFolder = request.startFolder.wstring();
        if (!startFolder.empty())
            dialog.lpstrInitialDir = startFolder.c_str();
        // The newer style, no checks on the name, and the working directory left where it is:
        // every game path is relative to it.
        dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR;
        if (!GetOpenFileNameW(&dialog))
            return std::nullopt;
        return win32::toUtf8(name.data());
    }
};

} // namespace

MessageBoxProvider& nativeMessageBoxes() {
    static Win32MessageBoxProvider provider;
    return provider;
}

FileDialogProvider& nativeFileDialogs() {
    static Win32FileDialogProvider provider;
    return provider;
}

QuestionBoxProvider& nativeQuestionBoxes() {
    static Win32QuestionBoxProvider provider;
    return provider;
}

std::string applicationName() {
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return win32::toUtf8(std::filesystem::path(path).stem().wstring());
}

std::string filePathBytes(std::string_view text) {
    // The controls' UTF-16 is UTF-8 here already, and the file layer opens UTF-8 names: a round
    // through the code page would lose every character outside it.
    return std::string(text);
}

void showCommandLineText(std::string_view text, bool error) {
    // A program with windows has no console to print on.
    std::string shown(text);
    while (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    MessageBoxW(nullptr, win32::toWide(shown).c_str(), win32::toWide(applicationName()).c_str(),
                MB_OK | (error ? MB_ICONSTOP : MB_ICONINFORMATION));
}

} // namespace wendlow::platform
