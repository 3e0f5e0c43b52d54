#pragma once

// What wendlow-cli needs of the system's console, one source file per system.
#include <string>
#include <string_view>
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

// While alive, Ctrl+C and SIGTERM (on Windows Ctrl+C, Ctrl+Break and closing the console) do not
// end the program: the first asks the import to stop at its next chunk, which rolls it back
// through the engine's own roll-back; any later one is ignored with a line on stderr saying why,
// since ending the process then would leave the set for recovery.
class StopOnInterrupt {
public:
    explicit StopOnInterrupt(std::string_view setCode);
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
};

// Whether an interrupt asked the running import to stop.
bool interruptRequested();

// The exit status of a command stopped by an interrupt, as a shell reports one ended by SIGINT.
inline constexpr int kStoppedExitStatus = 130;

} // namespace wendlow::cli
