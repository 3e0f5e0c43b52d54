#pragma once

#include <memory>
#include <string>
#include <vector>

namespace wendlow::platform {

// The toolkit for the whole run of the desktop program. Starting it takes out of the command
// line the arguments that the toolkit itself understands; arguments() is what is left, the
// program's name first.
class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const std::vector<std::string>& arguments() const { return m_arguments; }

private:
    struct Toolkit;
    std::unique_ptr<Toolkit> m_toolkit;
    std::vector<std::string> m_arguments;
};

} // namespace wendlow::platform
