#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wendlow::platform {

class Dialog;

struct FolderRequest {
    // The dialog's title: what the folder is for.
    std::string title;
    // Where the dialog opens; empty lets the desktop choose.
    std::filesystem::path startFolder;
    // The window the dialog belongs to; none before the program's first window is up.
    Dialog* owner = nullptr;
};

// Asks the user for a folder with the desktop's folder dialog; nullopt when the user cancels.
// Tests answer in its place.
class FolderDialogProvider {
public:
    virtual ~FolderDialogProvider() = default;
    virtual std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) = 0;
};

// nullptr puts the real one back. The caller keeps the provider alive while it is installed.
void setFolderDialogProvider(FolderDialogProvider* provider);

// The chosen folder as an absolute path.
std::optional<std::filesystem::path> chooseFolderDialog(const FolderRequest& request);

} // namespace wendlow::platform
