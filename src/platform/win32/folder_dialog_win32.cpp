// The system's folder dialog.
#include "win32_native.h"

#include <algorithm>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/backend.h"

namespace wendlow::platform {

namespace {

// The common item dialog in folder mode: a box to type or paste a path into, the places pane,
// and a start in the folder asked for.
class Win32FolderDialogProvider : public FolderDialogProvider {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override {
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        std::optional<std::filesystem::path> chosen;
        IFileOpenDialog* dialog = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(&dialog)))) {
            FILEOPENDIALOGOPTIONS options = 0;
            dialog->GetOptions(&options);
            // A folder that does not exist yet is a fair answer: an export makes it.
            options &= ~(FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
            dialog->SetTitle(win32::toWide(request.title).c_str());
            std::wstring start = request.startFolder.wstring();
            std::replace(start.begin(), start.end(), L'/', L'\\');
            IShellItem* folder = nullptr;
            if (!start.empty() && SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr,
                                                                        IID_PPV_ARGS(&folder)))) {
                dialog->SetFolder(folder);
                folder->Release();
            }
            HWND owner = request.owner && request.owner->window() ? request.owner->window()->hwnd()
                                                                  : nullptr;
            IShellItem* result = nullptr;
            if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&result))) {
                PWSTR path = nullptr;
                if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                    chosen = std::filesystem::path(path);
                    CoTaskMemFree(path);
                }
                result->Release();
            }
            dialog->Release();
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
