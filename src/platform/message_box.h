#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace wendlow::platform {

enum class MessageIcon { Exclamation, Stop };

// Shows a modal notice with one OK button and returns once it is dismissed. The real one is a
// QMessageBox; tests put their own in its place to read the notice and answer it.
class MessageBoxProvider {
public:
    virtual ~MessageBoxProvider() = default;
    virtual void show(QWidget* owner, const QString& caption, const QString& text,
                      MessageIcon icon) = 0;
};

struct OpenFileRequest {
    // As the program writes it: pairs of description and pattern, each ended by '|', the list
    // ended by one more '|'.
    QString filter;
};

// Asks the user for a file to open; nullopt when the user cancels. The real one is a
// QFileDialog; tests answer in its place.
class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    virtual std::optional<QString> openFile(QWidget* owner, const OpenFileRequest& request) = 0;
};

// nullptr puts the real one back. The caller keeps the provider alive while it is installed.
void setMessageBoxProvider(MessageBoxProvider* provider);
void setFileDialogProvider(FileDialogProvider* provider);

// The executable's file name without its extension: the caption of every message box.
QString applicationName();

// The program's message box: its name as caption, the exclamation icon, OK.
void messageBox(QWidget* owner, const QString& text);
// The notice that dispatch shows for a failed file operation: the stop icon.
void errorBox(QWidget* owner, const QString& text);

std::optional<QString> openFileDialog(QWidget* owner, const OpenFileRequest& request);

// Turns "Text (*.*)|*.*||" into the name filters a Qt file dialog takes ("Text (*)").
QStringList qtNameFilters(const QString& filter);

// Ends the process at once with that status: no dialog ends, no destructor runs. Output
// already written is flushed first.
[[noreturn]] void exitProcess(int status);

} // namespace wendlow::platform
