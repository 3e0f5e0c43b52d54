#include "folder_dialog.h"

#include "backend.h"

namespace wendlow::platform {

namespace {

FolderDialogProvider* g_folderDialogs = nullptr;

} // namespace

void setFolderDialogProvider(FolderDialogProvider* provider) {
    g_folderDialogs = provider;
}

std::optional<std::filesystem::path> chooseFolderDialog(const FolderRequest& request) {
    FolderDialogProvider& dialogs = g_folderDialogs ? *g_folderDialogs : nativeFolderDialogs();
    std::optional<std::filesystem::path> chosen = dialogs.chooseFolder(request);
    if (chosen)
        chosen = std::filesystem::absolute(*chosen).lexically_normal();
    return chosen;
}

} // namespace wendlow::platform
