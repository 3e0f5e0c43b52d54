#include "console.h"

#include <algorithm>

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace wendlow::cli {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;
// Written before the handlers go in, read only by them.
char g_secondLine[160];
size_t g_secondLength = 0;
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

void onInterrupt(int) {
    if (g_stopRequested) {
        // Only what is async-signal-safe: one write of a line made beforehand.
        [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, g_secondLine, g_secondLength);
        return;
    }
    g_stopRequested = 1;
}

} // namespace

StopOnInterrupt::StopOnInterrupt(std::string_view setCode) {
    const std::string line = "\nwendlow-cli: already stopping: " + std::string(setCode) +
                             " is being put back as it was; ending now would leave that to "
                             "the next start. Wait a moment.\n";
    g_secondLength = std::min(line.size(), sizeof g_secondLine);
    std::memcpy(g_secondLine, line.data(), g_secondLength);
    g_stopRequested = 0;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The file layer's reads and writes go on where the signal met them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

StopOnInterrupt::~StopOnInterrupt() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

bool interruptRequested() {
    return g_stopRequested != 0;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareConsole() {}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace wendlow::cli
