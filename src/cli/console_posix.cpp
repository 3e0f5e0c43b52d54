#include "console.h"

#include <unistd.h>

namespace wendlow::cli {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareConsole() {}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace wendlow::cli
