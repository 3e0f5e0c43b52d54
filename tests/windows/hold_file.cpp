// Another program for the Windows tests, holding a file until its standard input ends:
//   hold_file FILE               opens FILE for reading and writing, sharing nothing, so that
//                                nobody may open, remove or rename it meanwhile;
//   hold_file --as-game FILE     opens FILE as a running game holds its archive: others may read
//                                and write it, but nobody may remove or rename it;
//   hold_file --set-lock FILE    holds the set whose lock file is FILE, as an import under way.
// Says "held" on stdout once it holds it.
#include <windows.h>

#include <filesystem>
#include <string>

#include "archive/set_lock.h"

namespace {

void waitForTheEndOfInput() {
    char byte = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
}

void sayHeld() {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held", 4, &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--set-lock") {
        wendlow::SetLock lock{std::filesystem::path(argv[2])};
        if (!lock.tryHold(wendlow::SetHolder::CommandLineImport))
            return 1;
        lock.beginImport();
        sayHeld();
        waitForTheEndOfInput();
        return 0;
    }
    const bool asGame = argc == 3 && std::wstring(argv[1]) == L"--as-game";
    if (argc != 2 && !asGame)
        return 2;
    HANDLE file = CreateFileW(argv[argc - 1], GENERIC_READ | GENERIC_WRITE,
                              asGame ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    sayHeld();
    waitForTheEndOfInput();
    CloseHandle(file);
    return 0;
}
