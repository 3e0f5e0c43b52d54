/*
 * Passes the template id and parent on, adding no behaviour.
 */
#include "about_dialog.h"

#include "res/resource_ids.h"

CAboutDlg::CAboutDlg(wendlow::platform::Dialog* parent)
    : Dialog(wendlow::res::kIddAboutBox, parent) {}
