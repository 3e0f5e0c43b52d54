// The system's controls for the whole run, and the command line as the system keeps it.
#include "win32_native.h"

#include <commctrl.h>
#include <shellapi.h>

#include "platform/application.h"

namespace wendlow::platform {

struct Application::Toolkit {};

Application::Application(int&, char**) : m_toolkit(std::make_unique<Toolkit>()) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    // The runtime's argv is in the code page; the system's own command line is UTF-16 and holds
    // every name as typed.
    int count = 0;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            m_arguments.push_back(win32::toUtf8(arguments[i]));
        LocalFree(arguments);
    }
}

Application::~Application() = default;

} // namespace wendlow::platform
