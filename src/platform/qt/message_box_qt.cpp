#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <iostream>

#include "dialog_window.h"
#include "platform/backend.h"
#include "qt_native.h"

namespace wendlow::platform {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* windowOf(Dialog* owner) {
    return owner ? owner->window() : nullptr;
}

class QtMessageBoxProvider : public MessageBoxProvider {
public:
    void show(Dialog* owner, const std::string& caption, const std::string& text,
              MessageIcon icon) override {
        // A box is centred on its owner; an owner that is not on the screen yet has no place,
        // so the box then centres itself on the screen.
        QWidget* window = windowOf(owner);
        QWidget* parent = window && window->isVisible() ? window : nullptr;
        QMessageBox box(icon == MessageIcon::Stop          ? QMessageBox::Critical
                        : icon == MessageIcon::Information ? QMessageBox::Information
                                                           : QMessageBox::Warning,
                        fromUtf8(caption), fromUtf8(text), QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

class QtQuestionBoxProvider : public QuestionBoxProvider {
public:
    bool ask(Dialog* owner, const std::string& caption, const std::string& text) override {
        QWidget* window = windowOf(owner);
        QWidget* parent = window && window->isVisible() ? window : nullptr;
        QMessageBox box(QMessageBox::Question, fromUtf8(caption), fromUtf8(text),
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        // What the question would change is the user's files: Enter alone never agrees to it.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
};

class QtFileDialogProvider : public FileDialogProvider {
public:
    std::optional<std::string> openFile(Dialog* owner, const OpenFileRequest& request) override {
        QFileDialog dialog(windowOf(owner));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // The program asks for no checks: a name typed for a file that does not exist is
        // handed back, and the import is the one that turns it down.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(qt::nameFilters(fromUtf8(request.filter)));
        if (!request.startFolder.empty())
            dialog.setDirectory(QFile::decodeName(request.startFolder.c_str()));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return QFileInfo(dialog.selectedFiles().constFirst())
            .absoluteFilePath()
            .toUtf8()
            .toStdString();
    }
};

} // namespace

MessageBoxProvider& nativeMessageBoxes() {
    static QtMessageBoxProvider provider;
    return provider;
}

FileDialogProvider& nativeFileDialogs() {
    static QtFileDialogProvider provider;
    return provider;
}

QuestionBoxProvider& nativeQuestionBoxes() {
    static QtQuestionBoxProvider provider;
    return provider;
}

std::string applicationName() {
    return QFileInfo(QCoreApplication::applicationFilePath())
        .completeBaseName()
        .toUtf8()
        .toStdString();
}

std::string filePathBytes(std::string_view text) {
    return QFile::encodeName(fromUtf8(text)).toStdString();
}

void showCommandLineText(std::string_view text, bool error) {
    (error ? std::cerr : std::cout) << text << std::flush;
}

namespace qt {

QStringList nameFilters(const QString& filter) {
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

QIcon loadIcon(int id) {
    const IconResource& row = findIcon(id);
    QSvgRenderer renderer(fromUtf8(row.path));
    if (!renderer.isValid())
        throw std::logic_error("icon " + std::to_string(id) + " is not a valid drawing");
    // One crisp picture for each size the desktop asks for: title bar, task bar, minimised.
    QIcon icon;
    for (int side : {16, 20, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace qt

} // namespace wendlow::platform
