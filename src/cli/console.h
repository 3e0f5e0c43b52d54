#pragma once

// What wendlow-cli needs of the system's console, one source file per system.
namespace wendlow::cli {

// Sets the standard streams up before the first output: on every system the output is the same
// bytes, with '\n' line ends.
void prepareConsole();

// Whether stderr is a terminal that understands the progress line's control sequences.
bool stderrIsTerminal();

} // namespace wendlow::cli
