/*
 * Asks the user for a folder through Qt's directory chooser and returns it as a filesystem path.
 */
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include "dialog_window.h"
#include "platform/backend.h"

namespace wendlow::platform {

namespace {

class QtFolderDialogProvider : public FolderDialogProvider {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override {
        QWidget* owner = request.owner ? request.owner->window() : nullptr;
        // A hidden owner is passed as no parent at all, the same as a request without an owner.
        QString chosen = QFileDialog::getExistingDirectory(
            owner && owner->isVisible() ? owner : nullptr, QString::fromStdString(request.title),
            QFile::decodeName(request.startFolder.c_str()), QFileDialog::ShowDirsOnly);
        // Qt returns an empty string when the user cancels, so the caller gets no path.
        if (chosen.isEmpty())
            return std::nullopt;
        return std::filesystem::path(QFile::encodeName(chosen).toStdString());
    }
};

} // namespace

FolderDialogProvider& nativeFolderDialogs() {
    static QtFolderDialogProvider provider;
    return provider;
}

} // namespace wendlow::platform
