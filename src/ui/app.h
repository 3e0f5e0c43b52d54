#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_access.h"

// The application: starts the toolkit, runs the main dialog modally and ends when it ends.
class CWendlowApp {
public:
    // Installs the program's templates, menu, string and icon for the platform; every program
    // that builds the program's dialogs (tests too) calls it first.
    static void installResources();

    // The whole run; the status the process ends with. --help and --version are answered
    // before the toolkit starts, so they need no display.
    int run(int argc, char** argv);

    // The run once the toolkit is up: reads the command line that is left (the program's name
    // first), finds the game folder and runs the main dialog.
    int runWithArguments(const std::vector<std::string>& arguments);

    // The folder the program works in, started in workingDirectory: dir when given (relative to
    // workingDirectory); else workingDirectory when it is a game folder; else the folder the
    // user chooses in the folder dialog, which opens in the last game folder chosen. A folder
    // that does not pass the start-up check is not taken: a message box says why and the
    // question comes again, opening there; only a game folder is remembered. Cancelled, it is
    // workingDirectory, whose start-up check then ends the program. The process's working
    // directory never changes.
    static std::filesystem::path findGameFolder(const std::optional<std::filesystem::path>& dir,
                                                const std::filesystem::path& workingDirectory);

    // Why folder is not taken; error is the start-up check's (nullopt: the files are missing).
    static std::string wrongFolderText(const std::filesystem::path& folder,
                                       const std::optional<wendlow::FileError>& error);

    static constexpr std::string_view kFolderQuestion =
        "Where is the game? Choose its folder, the one with KRV and KRVT";
    static constexpr std::string_view kChooseAgain =
        "Choose the game's folder, the one with KRV, KRVT and KRVP DATA, or Cancel to end Wendlow.";
    // The setting that keeps the folder chosen last.
    static constexpr std::string_view kGameFolderSetting = "gameFolder";

private:
    bool initInstance(std::filesystem::path gameFolder);
};
