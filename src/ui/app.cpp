#include "app.h"

#include "main_dialog.h"
#include "platform/message_box.h"
#include "res/resources.h"

void CWendlowApp::installResources() {
    wendlow::platform::setResources(&wendlow::res::wendlowResources());
}

int CWendlowApp::run(int argc, char** argv) {
    wendlow::platform::Application application(argc, argv);
    installResources();
    initInstance();
    return 0;
}

bool CWendlowApp::initInstance() {
    // The game folder is the working directory, which nothing in the program ever changes.
    CWendlowDlg dialog;
    dialog.doModal();
    // The dialog was the whole program; there is no message loop of our own to enter.
    return false;
}
