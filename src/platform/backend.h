#pragma once

// What the shared part of the platform asks of the back end chosen by CMake. The program
// itself never includes this.
#include "folder_dialog.h"
#include "message_box.h"

namespace wendlow::platform {

MessageBoxProvider& nativeMessageBoxes();
FileDialogProvider& nativeFileDialogs();
FolderDialogProvider& nativeFolderDialogs();
QuestionBoxProvider& nativeQuestionBoxes();

} // namespace wendlow::platform
