// The system's folder dialog.
#include "win32_native.h"

#include <algorithm>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/backend.h"

namespace wendlow::platform {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct Released {
    T* pointer = nullptr;
    ~Released() {
        if (pointer)
            pointer->Release();
    }
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
};

// The common item dialog in folder mode: a box to type or paste a path into, the places pane,
// and a start in the folder asked for.
class Win32FolderDialogProvider : public FolderDialogProvider {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override {
        // The dialog is an apartment-threaded COM object; a thread whose COM is already in
        // another mode cannot show it at all.
        const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        std::optional<std::filesystem::path> chosen;
        if (com != RPC_E_CHANGED_MODE)
            chosen = show(request);
        if (SUCCEEDED(com))
            CoUninitialize();
        return chosen;
    }

private:
    static std::optional<std::filesystem::path> show(const FolderRequest& request) {
        Released<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&dialog.pointer))))
            return std::nullopt;
        FILEOPENDIALOGOPTIONS options = 0;
        dialog.pointer->GetOptions(&options);
        // A folder that does not exist yet is a fair answer: an export makes it.
        options &= ~(FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
        dialog.pointer->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                   FOS_NOCHANGEDIR);
        const std::wstring title = win32::toWide(request.title);
        dialog.pointer->SetTitle(title.c_str());
        std::wstring start = request.startFolder.wstring();
        std::replace(start.begin(), start.end(), L'/', L'\\');
        if (!start.empty()) {
            Released<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr,
                                                      IID_PPV_ARGS(&folder.pointer))))
                dialog.pointer->SetFolder(folder.pointer);
        }
        const HWND owner =
            request.owner && request.owner->window() ? request.owner->window()->hwnd() : nullptr;
        if (FAILED(dialog.pointer->Show(owner)))
            return std::nullopt;
        Released<IShellItem> result;
        if (FAILED(dialog.pointer->GetResult(&result.pointer)))
            return std::nullopt;
        PWSTR path = nullptr;
        if (FAILED(result.pointer->GetDisplayName(SIGDN_FILESYSPATH, &path)))
            return std::nullopt;
        std::filesystem::path folder(path);
        CoTaskMemFree(path);
        return folder;
    }
};

} // namespace

FolderDialogProvider& nativeFolderDialogs() {
    static Win32FolderDialogProvider provider;
    return provider;
}

} // namespace wendlow::platform
