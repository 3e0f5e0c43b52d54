#pragma once

// What the shared part of the platform asks of the back end chosen by CMake. The program
// itself never includes this.
#include "message_box.h"

namespace wendlow::platform {

MessageBoxProvider& nativeMessageBoxes();
FileDialogProvider& nativeFileDialogs();

} // namespace wendlow::platform
