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
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "gui_bench.h"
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

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child: the dialog on the game folder, TEX loaded, File > Import Folder... on the pack,
// then Edit > Undo Import. Prints both handlers' seconds.
int dialogChild(int& argc, char** argv, const fs::path& game, const fs::path& pack) {
    bench::LoadedDialog loaded(argc, argv, game, kTex);
    CWendlowDlg& dialog = loaded.dialog();
    bench::Answers answers(pack);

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
    bench::writeDemoSet(gameDir, kTex, scale);
    runProgram({cli, "-C", game, "export", "TEX", "--all", exportDir.string()}, kWho);
    std::cout << "TEX archive: "
              << fs::file_size(resolveGamePath(gameDir, findSet(kTex)->archivePath)) << " bytes; "
              << kFiles << " files; " << runs << " runs each; medians below\n";

    std::vector<double> cliApply, cliUndo, dialogApply, dialogUndo, applyRatios, undoRatios;
    for (int run = 0; run < runs; ++run) {
        // A pack of files named as the entries are; each side starts from the game's bytes,
        // since each ends with its undo.
        auto byCli = [&] {
            bench::writePack(exportDir, pack, kFiles, 2 * run);
            cliApply.push_back(
                runProgram({cli, "-C", game, "import", "TEX", "--matching", pack.string()}, kWho)
                    .seconds);
            cliUndo.push_back(runProgram({cli, "-C", game, "undo", "TEX"}, kWho).seconds);
        };
        auto byDialog = [&] {
            bench::writePack(exportDir, pack, kFiles, 2 * run + 1);
            const Run child = runProgram({self, "--dialog", game, pack.string()}, kWho);
            double apply = 0, undo = 0;
            if (std::sscanf(child.output.c_str(), "%lf %lf", &apply, &undo) != 2) {
                std::cerr << kWho << ": the dialog said: " << child.output << "\n";
                std::exit(1);
            }
            dialogApply.push_back(apply);
            dialogUndo.push_back(undo);
        };
        // Each side goes first in every other run, so that neither always meets the disk as
        // the other left it.
        if (run % 2 == 0) {
            byCli();
            byDialog();
        } else {
            byDialog();
            byCli();
        }
        applyRatios.push_back(dialogApply.back() / cliApply.back());
        undoRatios.push_back(dialogUndo.back() / cliUndo.back());
        std::printf("run %d: import --matching %.2f s, undo %.2f s; dialog Import Folder... %.2f "
                    "s, Undo Import %.2f s (%s first)\n",
                    run + 1, cliApply.back(), cliUndo.back(), dialogApply.back(), dialogUndo.back(),
                    run % 2 == 0 ? "wendlow-cli" : "dialog");
    }
    std::printf("\n%-18s %12s %12s %14s %16s\n", "medians", "wendlow-cli", "dialog",
                "of the ratios", "ratio of medians");
    std::printf("%-18s %11.2fs %11.2fs %13.2fx %15.2fx   (limit 1.1x)\n", "apply 500 files",
                median(cliApply), median(dialogApply), median(applyRatios),
                median(dialogApply) / median(cliApply));
    std::printf("%-18s %11.2fs %11.2fs %13.2fx %15.2fx   (limit 1.1x)\n", "take them back",
                median(cliUndo), median(dialogUndo), median(undoRatios),
                median(dialogUndo) / median(cliUndo));
    fs::remove_all(folder);
    return 0;
}
