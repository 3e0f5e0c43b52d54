#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::platform {

class Dialog;

enum class MessageIcon { Exclamation, Stop, Information };

// Shows a modal notice with one OK button and returns once it is dismissed. The real one is
// the toolkit's; tests put their own in its place to read the notice and answer it.
class MessageBoxProvider {
public:
    virtual ~MessageBoxProvider() = default;
    virtual void show(Dialog* owner, const std::string& caption, const std::string& text,
                      MessageIcon icon) = 0;
};

struct OpenFileRequest {
    // As the program writes it: pairs of description and pattern, each ended by '|', the list
    // ended by one more '|'.
    std::string filter;
    // Where the dialog opens; empty lets the desktop choose.
    std::filesystem::path startFolder;
};

// Asks the user for a file to open; nullopt when the user cancels. The answer is a full path
// in UTF-8. The real one is the toolkit's; tests answer in its place.
class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    virtual std::optional<std::string> openFile(Dialog* owner, const OpenFileRequest& request) = 0;
};

// Asks a question with a Yes and a No button; true for Yes. Closing the box is No. The real one
// is the toolkit's; tests answer in its place.
class QuestionBoxProvider {
public:
    virtual ~QuestionBoxProvider() = default;
    virtual bool ask(Dialog* owner, const std::string& caption, const std::string& text) = 0;
};

// nullptr puts the real one back. The caller keeps the provider alive while it is installed.
void setMessageBoxProvider(MessageBoxProvider* provider);
void setFileDialogProvider(FileDialogProvider* provider);
void setQuestionBoxProvider(QuestionBoxProvider* provider);

// The executable's file name without its extension: the caption of every message box.
std::string applicationName();

// The program's message box: its name as caption, the exclamation icon, OK.
void messageBox(Dialog* owner, std::string_view text);
// The notice that dispatch shows for a failed file operation: the stop icon.
void errorBox(Dialog* owner, std::string_view text);
// A notice that work is done, not a warning: the information icon.
void infoBox(Dialog* owner, std::string_view text);
// The program's question: its name as caption, the question icon, Yes and No, No the default.
// True when the user answers Yes.
bool questionBox(Dialog* owner, std::string_view text);

std::optional<std::string> openFileDialog(Dialog* owner, const OpenFileRequest& request);

// A path the user typed or chose, in UTF-8, as the name the core's file layer opens (utf8Path).
std::string filePathBytes(std::string_view text);

// What the program's command line parser has to say (the help, the version, or why the
// arguments were not understood), where the user sees it: on the console, or in a message box
// where the program has no console (a Windows program with windows). error: the parser refused
// the arguments.
void showCommandLineText(std::string_view text, bool error);

// Ends the process at once with that status: no dialog ends, no destructor runs. Output
// already written is flushed first.
[[noreturn]] void exitProcess(int status);

} // namespace wendlow::platform
