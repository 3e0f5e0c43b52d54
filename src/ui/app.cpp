#include "app.h"

#include <sstream>

#include <CLI/CLI.hpp>

#include "archive/archive_state.h"
#include "main_dialog.h"
#include "platform/application.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "platform/settings.h"
#include "res/resources.h"
#include "version.h"

namespace {

struct CommandLine {
    std::optional<std::filesystem::path> dir;
};

// Parses arguments (the program's name first): a status to end with, or nullopt to go on. Early,
// before the toolkit has taken its own options out, it lets unknown arguments through and acts
// only on --help and --version.
std::optional<int> parseCommandLine(const std::vector<std::string>& arguments,
                                    CommandLine& commandLine, bool early) {
    CLI::App app{"Wendlow: replaces files inside the game's data archives.", "wendlow"};
    // A folder such as /home/player/game is a path on both systems, never an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(wendlow::kVersionLine));
    std::string dir;
    CLI::Option* dirOption = app.add_option(
        "DIR", dir,
        "The game's folder, the one with KRV, KRVT and KRVP DATA: Wendlow runs as if "
        "started there. Without DIR it uses the folder it is started in, and asks "
        "for the game's folder when that is not it.");
    dirOption->option_text(" ");
    app.allow_extras(early);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Success& e) {
        // --help and --version.
        std::ostringstream out, err;
        int status = app.exit(e, out, err);
        wendlow::platform::showCommandLineText(out.str() + err.str(), status != 0);
        return status;
    } catch (const CLI::ParseError& e) {
        if (early)
            return std::nullopt;
        wendlow::platform::showCommandLineText(
            "wendlow: " + std::string(e.what()) + "\n\n" + app.help(), true);
        return 2;
    }
    if (dirOption->count() > 0)
        commandLine.dir = wendlow::utf8Path(dir);
    return std::nullopt;
}

} // namespace

void CWendlowApp::installResources() {
    wendlow::platform::setResources(&wendlow::res::wendlowResources());
}

int CWendlowApp::run(int argc, char** argv) {
    CommandLine early;
    if (std::optional<int> status =
            parseCommandLine(std::vector<std::string>(argv, argv + argc), early, true))
        return *status;
    wendlow::platform::Application application(argc, argv);
    return runWithArguments(application.arguments());
}

int CWendlowApp::runWithArguments(const std::vector<std::string>& arguments) {
    CommandLine commandLine;
    if (std::optional<int> status = parseCommandLine(arguments, commandLine, false))
        return *status;
    installResources();
    initInstance(findGameFolder(commandLine.dir, std::filesystem::current_path()));
    return 0;
}

std::filesystem::path CWendlowApp::findGameFolder(const std::optional<std::filesystem::path>& dir,
                                                  const std::filesystem::path& workingDirectory) {
    namespace platform = wendlow::platform;
    if (dir)
        return (workingDirectory / *dir).lexically_normal();
    if (wendlow::ArchiveState(workingDirectory).startupCheck())
        return workingDirectory;
    // Started from a desktop menu, the working directory is the home folder: ask instead.
    platform::FolderRequest request{std::string(kFolderQuestion), {}};
    if (std::optional<std::string> last = platform::readSetting(kGameFolderSetting))
        request.startFolder = wendlow::utf8Path(*last);
    for (;;) {
        std::optional<std::filesystem::path> chosen = platform::chooseFolderDialog(request);
        if (!chosen)
            return workingDirectory;
        wendlow::ArchiveState state(*chosen);
        if (state.startupCheck()) {
            // Only a folder the program can work in is worth opening the question in next time.
            const std::u8string remembered = chosen->u8string();
            platform::writeSetting(kGameFolderSetting,
                                   std::string(remembered.begin(), remembered.end()));
            return *chosen;
        }
        platform::messageBox(nullptr, wrongFolderText(*chosen, state.startupError()));
        request.startFolder = *chosen;
    }
}

std::string CWendlowApp::wrongFolderText(const std::filesystem::path& folder,
                                         const std::optional<wendlow::FileError>& error) {
    const std::u8string name = folder.u8string();
    const std::string quoted = "\"" + std::string(name.begin(), name.end()) + "\"";
    if (!error)
        return quoted + " is not the game's folder: the game's KRV and KRVT files are not in it. " +
               std::string(kChooseAgain);
    return quoted + " holds the game's files, but Wendlow cannot open them for reading and " +
           "writing. " + error->what() + " " + std::string(kChooseAgain);
}

bool CWendlowApp::initInstance(std::filesystem::path gameFolder) {
    // Every game path resolves below gameFolder; the working directory itself never changes.
    CWendlowDlg dialog(std::move(gameFolder));
    dialog.doModal();
    // The dialog was the whole program; there is no message loop of our own to enter.
    return false;
}
