#pragma once

// What wendlow-cli needs of the system's console, one source file per system.
#include <string>
#include <vector>

namespace wendlow::cli {

// The program's arguments, its name first, as UTF-8 text: on Windows from the system's UTF-16
// command line, since argv holds them in the code page and loses every name outside it.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Sets the standard streams up before the first output: on every system the output is the same
// bytes, with '\n' line ends.
void prepareConsole();

// Whether stderr is a terminal that understands the progress line's control sequences.
bool stderrIsTerminal();

} // namespace wendlow::cli
