// The providers that stand between the program and the toolkit's message box, question box
// and file dialog.
#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "message_box.h"

namespace wendlow::platform {

namespace {

// Null means that no replacement is installed. The functions below then ask for the native
// provider at the moment of the call, so it is not needed before a box is shown.
MessageBoxProvider* g_messageBoxes = nullptr;
FileDialogProvider* g_fileDialogs = nullptr;
QuestionBoxProvider* g_questionBoxes = nullptr;

} // namespace

// Takes effect from the next messageBox, errorBox or infoBox call, because each of them looks at
// the pointer afresh.
void setMessageBoxProvider(MessageBoxProvider* provider) {
    g_messageBoxes = provider;
}

void setFileDialogProvider(FileDialogProvider* provider) {
    g_fileDialogs = provider;
}

void setQuestionBoxProvider(QuestionBoxProvider* provider) {
    g_questionBoxes = provider;
}

void messageBox(Dialog* owner, std::string_view text) {
    MessageBoxProvider& boxes = g_messageBoxes ? *g_messageBoxes : nativeMessageBoxes();
    // The interface takes a std::string, so the view is copied into one that lives until show
    // returns.
    boxes.show(owner, applicationName(), std::string(text), MessageIcon::Exclamation);
}

void errorBox(Dialog* owner, std::string_view text) {
    MessageBoxProvider& boxes = g_messageBoxes ? *g_messageBoxes : nativeMessageBoxes();
    boxes.show(owner, applicationName(), std::string(text), MessageIcon::Stop);
}

void infoBox(Dialog* owner, std::string_view text) {
    MessageBoxProvider& boxes = g_messageBoxes ? *g_messageBoxes : nativeMessageBoxes();
    boxes.show(owner, applicationName(), std::string(text), MessageIcon::Information);
}

bool questionBox(Dialog* owner, std::string_view text) {
    QuestionBoxProvider& boxes = g_questionBoxes ? *g_questionBoxes : nativeQuestionBoxes();
    return boxes.ask(owner, applicationName(), std::string(text));
}

std::optional<std::string> openFileDialog(Dialog* owner, const OpenFileRequest& request) {
    FileDialogProvider& dialogs = g_fileDialogs ? *g_fileDialogs : nativeFileDialogs();
    return dialogs.openFile(owner, request);
}

void exitProcess(int status) {
    // _Exit is not bound to write out stdio buffers, so the order matters: fflush(nullptr) first
    // flushes every open C output stream. A C++ file stream keeps its own buffer and is not
    // covered.
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace wendlow::platform
