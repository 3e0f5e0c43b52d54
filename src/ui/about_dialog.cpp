#include "about_dialog.h"

#include "res/resource_ids.h"

CAboutDlg::CAboutDlg(QWidget* parent) : Dialog(wendlow::res::kIddAboutBox, parent) {}
