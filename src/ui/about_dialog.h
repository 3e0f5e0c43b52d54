#pragma once

#include "platform/dialog.h"

// The About box: the program's name, version and who made it. OK and Esc close it.
class CAboutDlg : public wendlow::platform::Dialog {
public:
    explicit CAboutDlg(wendlow::platform::Dialog* parent = nullptr);
};
