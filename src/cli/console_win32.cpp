#include "console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace wendlow::cli {

namespace {

std::atomic<bool> g_stopRequested = false;
std::string g_secondLine;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (g_stopRequested.exchange(true)) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_secondLine.data(),
                  static_cast<DWORD>(g_secondLine.size()), &written, nullptr);
    }
    return TRUE;
}

} // namespace

StopOnInterrupt::StopOnInterrupt(std::string_view setCode) {
    g_secondLine = "\nwendlow-cli: already stopping: " + std::string(setCode) +
                   " is being put back as it was; ending now would leave that to the next "
                   "start. Wait a moment.\n";
    g_stopRequested = false;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopOnInterrupt::~StopOnInterrupt() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool interruptRequested() {
    return g_stopRequested;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        std::wstring_view argument = wide[i];
        int size =
            WideCharToMultiByte(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()),
                                nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(std::max(size, 0)), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()),
                            utf8.data(), size, nullptr, nullptr);
        arguments.push_back(std::move(utf8));
    }
    LocalFree(wide);
    return arguments;
}

void prepareConsole() {
    // Text mode would turn every '\n' into "\r\n"; scripts that read the output on both systems
    // get the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime gives a console, or NUL, no buffer: each character of a listing of tens of
    // thousands of lines would be a write of its own. std::cout keeps a buffer of its own
    // instead, and std::cerr, tied to it, empties it before each of its own lines, so the two
    // streams still reach a console in the order they were written.
    std::ios::sync_with_stdio(false);
}

bool stderrIsTerminal() {
    // A console that cannot follow the progress line's escape sequences gets the plain lines.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode))
        return false;
    return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace wendlow::cli
