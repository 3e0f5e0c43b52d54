#include "application.h"

#include <QApplication>

namespace wendlow::platform {

struct Application::Toolkit {
    Toolkit(int& argc, char** argv) : application(argc, argv) {}
    QApplication application;
};

Application::Application(int& argc, char** argv)
    : m_toolkit(std::make_unique<Toolkit>(argc, argv)) {
    // QApplication has removed its own options from argv by now.
    for (int i = 0; i < argc; ++i)
        m_arguments.emplace_back(argv[i]);
}

Application::~Application() = default;

} // namespace wendlow::platform
