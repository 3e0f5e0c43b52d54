/*
 * Asks for a folder through a replaceable provider, Qt's directory dialog by default. Requests
 * pass through the current provider pointer, and the answer is normalized afterwards, so a
 * substitute provider's paths get the same treatment.
 */
#include "folder_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace wendlow::platform {

namespace {

class QtFolderDialogProvider : public FolderDialogProvider {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override {
        QString chosen = QFileDialog::getExistingDirectory(
            nullptr, QString::fromStdString(request.title),
            QFile::decodeName(request.startFolder.c_str()), QFileDialog::ShowDirsOnly);
        // Qt answers a cancelled dialog with an empty string.
        if (chosen.isEmpty())
            return std::nullopt;
        return std::filesystem::path(QFile::encodeName(chosen).toStdString());
    }
};

QtFolderDialogProvider g_qtFolderDialogs;
FolderDialogProvider* g_folderDialogs = &g_qtFolderDialogs;

} // namespace

void setFolderDialogProvider(FolderDialogProvider* provider) {
    g_folderDialogs = provider ? provider : &g_qtFolderDialogs;
}

std::optional<std::filesystem::path> chooseFolderDialog(const FolderRequest& request) {
    std::optional<std::filesystem::path> chosen = g_folderDialogs->chooseFolder(request);
    // Purely textual, so symbolic links stay unresolved: /data/a/../b becomes /data/b.
    if (chosen)
        chosen = std::filesystem::absolute(*chosen).lexically_normal();
    return chosen;
}

} // namespace wendlow::platform
