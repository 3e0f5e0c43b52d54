#include "console.h"

#include <unistd.h>

namespace wendlow::cli {

void prepareConsole() {}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace wendlow::cli
