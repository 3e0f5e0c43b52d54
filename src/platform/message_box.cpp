#include "message_box.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace wendlow::platform {

namespace {

class QtMessageBoxProvider : public MessageBoxProvider {
public:
    void show(QWidget* owner, const QString& caption, const QString& text,
              MessageIcon icon) override {
        // A box is centred on its owner; an owner that is not on the screen yet has no place,
        // so the box then centres itself on the screen.
        QWidget* parent = owner && owner->window()->isVisible() ? owner : nullptr;
        QMessageBox box(icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Warning,
                        caption, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

class QtFileDialogProvider : public FileDialogProvider {
public:
    std::optional<QString> openFile(QWidget* owner, const OpenFileRequest& request) override {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // The program asks for no checks: a name typed for a file that does not exist is
        // handed back, and the import is the one that turns it down.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(qtNameFilters(request.filter));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    }
};

QtMessageBoxProvider g_qtMessageBoxes;
QtFileDialogProvider g_qtFileDialogs;
MessageBoxProvider* g_messageBoxes = &g_qtMessageBoxes;
FileDialogProvider* g_fileDialogs = &g_qtFileDialogs;

} // namespace

void setMessageBoxProvider(MessageBoxProvider* provider) {
    g_messageBoxes = provider ? provider : &g_qtMessageBoxes;
}

void setFileDialogProvider(FileDialogProvider* provider) {
    g_fileDialogs = provider ? provider : &g_qtFileDialogs;
}

QString applicationName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void messageBox(QWidget* owner, const QString& text) {
    g_messageBoxes->show(owner, applicationName(), text, MessageIcon::Exclamation);
}

void errorBox(QWidget* owner, const QString& text) {
    g_messageBoxes->show(owner, applicationName(), text, MessageIcon::Stop);
}

std::optional<QString> openFileDialog(QWidget* owner, const OpenFileRequest& request) {
    return g_fileDialogs->openFile(owner, request);
}

QStringList qtNameFilters(const QString& filter) {
    QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        // "*.*" means every file to the program's users, dotted or not.
        patterns.replace(QLatin1String("*.*"), QLatin1String("*"));
        QString description = parts[i];
        description.replace(QLatin1String("*.*"), QLatin1String("*"));
        if (!description.contains(QLatin1Char('(')))
            description += QLatin1String(" (") + patterns.split(';').join(' ') + ')';
        filters << description;
    }
    return filters;
}

void exitProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace wendlow::platform
