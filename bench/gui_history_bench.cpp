// A player's session timed: a pack of 500 files applied to the 1 GiB demo TEX set through the
// dialog's Import Folder... and taken back through Edit > Undo Import, next to wendlow-cli
// import --matching and undo of the same files in the same run. The dialog runs in a child
// process of its own, as the program would; it reports each handler's time from the menu
// command to its end.
//
//   gui_history_bench [--runs N] [--scale S] [--folder DIR]
//
// Run by hand; the test suite never runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>

#include "app.h"
#include "archive/archive_sets.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "process_bench.h"
#include "res/resource_ids.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wendlow;

constexpr int kTex = 1;
constexpr size_t kFiles = 500;
constexpr const char* kWho = "gui_history_bench";
using bench::median;
using bench::Run;
using bench::runProgram;
using bench::writeChanged;

// Answers the folder dialog with the pack and every question with Yes, and keeps the notices.
class Answers : public platform::FolderDialogProvider,
                public platform::QuestionBoxProvider,
                public platform::MessageBoxProvider {
public:
    explicit Answers(fs::path folder) : m_folder(std::move(folder)) {
        platform::setFolderDialogProvider(this);
        platform::setQuestionBoxProvider(this);
        platform::setMessageBoxProvider(this);
    }
    std::optional<fs::path> chooseFolder(const platform::FolderRequest&) override {
        return m_folder;
    }
    bool ask(platform::Dialog*, const std::string&, const std::string&) override {
        asked = Clock::now();
        return true;
    }
    void show(platform::Dialog*, const std::string&, const std::string& text,
              platform::MessageIcon) override {
        notices.push_back(text);
    }
    std::vector<std::string> notices;
    Clock::time_point asked;

private:
    fs::path m_folder;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child: the dialog on the game folder, TEX loaded, File > Import Folder... on the pack,
// then Edit > Undo Import. Prints both handlers' seconds.
int dialogChild(int argc, char** argv, const fs::path& game, const fs::path& pack) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    CWendlowApp::installResources();
    CWendlowDlg dialog(game);
    dialog.create();
    auto sets = platform::ComboBox();
    static_cast<platform::Control&>(sets) = dialog.item(res::kIdcSetList);
    sets.setCurSel(kTex);
    dialog.dispatch(platform::Event::SelChange, res::kIdcSetList);
    dialog.dispatch(platform::Event::Clicked, res::kIdcLoad);
    QApplication::processEvents();
    Answers answers(pack);

    Clock::time_point start = Clock::now();
    dialog.dispatch(platform::Event::Command, res::kIdmImportFolder);
    const double applied = since(start);
    // Where the time went: up to the question (planning), and after it (the writing).
    std::fprintf(stderr, "  Import Folder...: question after %.2f s of %.2f s\n",
                 std::chrono::duration<double>(answers.asked - start).count(), applied);
    if (answers.notices.size() != 1 || answers.notices[0].rfind("Replaced 500 entries", 0) != 0) {
        std::cerr << kWho << ": the pack did not go in: "
                  << (answers.notices.empty() ? "no notice" : answers.notices[0]) << "\n";
        return 1;
    }
    start = Clock::now();
    dialog.dispatch(platform::Event::Command, res::kIdmUndoImport);
    const double undone = since(start);
    std::fprintf(stderr, "  Undo Import: question after %.2f s of %.2f s\n",
                 std::chrono::duration<double>(answers.asked - start).count(), undone);
    const std::string status = dialog.item(res::kIdcStatus).text();
    if (answers.notices.size() != 1 ||
        status.find("500 entries of TEX restored") == std::string::npos) {
        std::cerr << kWho << ": the undo did not go in: " << status << "\n";
        return 1;
    }
    std::printf("%.3f %.3f\n", applied, undone);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bench::adoptOrphans();
    if (argc == 4 && std::string(argv[1]) == "--dialog")
        return dialogChild(argc, argv, argv[2], argv[3]);
    int runs = 3;
    double scale = 64;
    fs::path folder =
        fs::temp_directory_path() / ("wendlow-gui-history-bench-" + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (option == "--scale" && i + 1 < argc)
            scale = std::stod(argv[++i]);
        else if (option == "--folder" && i + 1 < argc)
            folder = argv[++i];
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string cli = WENDLOW_CLI;
    const fs::path gameDir = folder / "game";
    const std::string game = gameDir.string();
    const fs::path exportDir = folder / "export";
    const fs::path pack = folder / "pack";
    std::cout << "Writing the demo installation (TEX, scale " << scale << ") to " << gameDir
              << "...\n";
    demo::writeDemoInstallation(gameDir, {.scale = scale, .sets = {kTex}});
    // The start-up check only has to open the first set's name table.
    std::ofstream(resolveGamePath(gameDir, findSet(0)->nameTablePath), std::ios::binary)
        .write("0123456789abcdef", 16);
    runProgram({cli, "-C", game, "export", "TEX", "--all", exportDir.string()}, kWho);
    std::cout << "TEX archive: "
              << fs::file_size(resolveGamePath(gameDir, findSet(kTex)->archivePath)) << " bytes; "
              << kFiles << " files; " << runs << " runs each; medians below\n";

    std::vector<double> cliApply, cliUndo, dialogApply, dialogUndo;
    for (int run = 0; run < runs; ++run) {
        // A pack of files named as the entries are; each side starts from the game's bytes,
        // since each ends with its undo.
        fs::remove_all(pack);
        fs::create_directories(pack);
        writeChanged(exportDir, pack, kFiles, 2 * run);
        ::sync();
        const Run applied =
            runProgram({cli, "-C", game, "import", "TEX", "--matching", pack.string()}, kWho);
        const Run undone = runProgram({cli, "-C", game, "undo", "TEX"}, kWho);
        cliApply.push_back(applied.seconds);
        cliUndo.push_back(undone.seconds);

        fs::remove_all(pack);
        fs::create_directories(pack);
        writeChanged(exportDir, pack, kFiles, 2 * run + 1);
        ::sync();
        const Run byDialog = runProgram({self, "--dialog", game, pack.string()}, kWho);
        double apply = 0, undo = 0;
        if (std::sscanf(byDialog.output.c_str(), "%lf %lf", &apply, &undo) != 2) {
            std::cerr << kWho << ": the dialog said: " << byDialog.output << "\n";
            return 1;
        }
        dialogApply.push_back(apply);
        dialogUndo.push_back(undo);
        std::printf("run %d: import --matching %.2f s, undo %.2f s; dialog Import Folder... %.2f "
                    "s, Undo Import %.2f s\n",
                    run + 1, applied.seconds, undone.seconds, apply, undo);
    }
    const double ca = median(cliApply), cu = median(cliUndo);
    const double da = median(dialogApply), du = median(dialogUndo);
    std::printf("\napply %zu files:   wendlow-cli import --matching %.2f s, dialog %.2f s = "
                "%.2fx (limit 1.1x)\n",
                kFiles, ca, da, da / ca);
    std::printf("take them back:    wendlow-cli undo %.2f s, dialog Undo Import %.2f s = %.2fx "
                "(limit 1.1x)\n",
                cu, du, du / cu);
    fs::remove_all(folder);
    return 0;
}
