// The dialog's Import Folder... with 500 files spread over the 1 GiB demo TEX set, next to
// wendlow-cli import --all of the same 500 changed files in the same run. The dialog runs in a
// child process of its own, as the program would, so that its peak resident memory is its own;
// it reports the handler's time from the menu command to the summary, and how often the
// progress bar painted while the handler ran.
//
//   gui_folder_import_bench [--runs N] [--folder DIR]
//
// Run by hand; the test suite never runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "gui_bench.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "process_bench.h"
#include "res/resource_ids.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wendlow;

constexpr int kTex = 1;
constexpr size_t kFiles = 500;
constexpr const char* kWho = "gui_folder_import_bench";
using bench::median;
using bench::Run;
using bench::runProgram;
using bench::writeChanged;

// Keeps the time of every paint of the progress bar and the position it showed.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            times.push_back(Clock::now());
            positions.insert(static_cast<platform::qt::ProgressBar*>(watched)->pos());
        }
        return false;
    }
    std::vector<Clock::time_point> times;
    std::set<int> positions;
};

// Keeps when each status text was first painted: the phases of the import, for stderr.
class StatusWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QString text = static_cast<QLabel*>(watched)->text();
            if (phases.empty() || phases.back().second != text)
                phases.emplace_back(Clock::now(), text);
        }
        return false;
    }
    std::vector<std::pair<Clock::time_point, QString>> phases;
};

// The child: the dialog on the game folder, TEX loaded, then File > Import Folder... on the mod
// folder. Prints the handler's seconds, the paints of the bar, the longest time without one in
// milliseconds, and how many positions it showed.
int dialogChild(int& argc, char** argv, const fs::path& game, const fs::path& mod) {
    bench::LoadedDialog loaded(argc, argv, game, kTex);
    CWendlowDlg& dialog = loaded.dialog();
    bench::Answers answers(mod);
    PaintWatch watch;
    QWidget* bar = platform::qt::widget(dialog.item(res::kIdcProgress).native());
    bar->installEventFilter(&watch);
    StatusWatch status;
    QWidget* statusLine = platform::qt::widget(dialog.item(res::kIdcStatus).native());
    statusLine->installEventFilter(&status);

    const Clock::time_point start = Clock::now();
    dialog.dispatch(platform::Event::Command, res::kIdmImportFolder);
    const Clock::time_point end = Clock::now();
    if (answers.notices.size() != 1 || answers.notices[0].rfind("Replaced 500 entries", 0) != 0) {
        std::cerr << "gui_folder_import_bench: the import did not go in: "
                  << (answers.notices.empty() ? "no notice" : answers.notices[0]) << "\n";
        return 1;
    }
    for (const auto& [when, text] : status.phases)
        std::fprintf(stderr, "  %7.3f s  %s\n", std::chrono::duration<double>(when - start).count(),
                     text.toUtf8().constData());
    double longest = 0;
    Clock::time_point last = start;
    for (Clock::time_point paint : watch.times) {
        longest =
            std::max(longest, std::chrono::duration<double, std::milli>(paint - last).count());
        last = paint;
    }
    longest = std::max(longest, std::chrono::duration<double, std::milli>(end - last).count());
    std::printf("%.3f %zu %.1f %zu\n", std::chrono::duration<double>(end - start).count(),
                watch.times.size(), longest, watch.positions.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bench::adoptOrphans();
    if (argc == 4 && std::string(argv[1]) == "--dialog")
        return dialogChild(argc, argv, argv[2], argv[3]);
    int runs = 3;
    fs::path folder = fs::temp_directory_path() /
                      ("wendlow-gui-folder-import-bench-" + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (option == "--folder" && i + 1 < argc)
            folder = argv[++i];
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string cli = WENDLOW_CLI;
    const fs::path gameDir = folder / "game";
    const std::string game = gameDir.string();
    const fs::path exportDir = folder / "export";
    const fs::path mod = folder / "mod";
    std::cout << "Writing the demo installation (TEX, scale 64) to " << gameDir << "...\n";
    bench::writeDemoSet(gameDir, kTex, 64);
    runProgram({cli, "-C", game, "export", "TEX", "--all", exportDir.string()}, kWho);
    fs::create_directories(mod);
    std::cout << "TEX archive: "
              << fs::file_size(resolveGamePath(gameDir, findSet(kTex)->archivePath)) << " bytes; "
              << kFiles << " files; " << runs << " runs each; medians below\n";

    std::vector<double> cliTimes, dialogTimes, cliPeaks, dialogPeaks, gaps;
    size_t fewestPaints = SIZE_MAX, fewestPositions = SIZE_MAX;
    for (int run = 0; run < runs; ++run) {
        // The same files changed for both, each import starting with nothing left to write back.
        writeChanged(exportDir, exportDir, kFiles, 2 * run);
        ::sync();
        // The dialog's imports changed the size table since the export: --force takes the
        // folder all the same, and the files changed above are the ones it imports.
        const Run byCli = runProgram(
            {cli, "-C", game, "import", "TEX", "--all", exportDir.string(), "--force"}, kWho);
        cliTimes.push_back(byCli.seconds);
        cliPeaks.push_back(byCli.peakMib);

        writeChanged(exportDir, mod, kFiles, 2 * run + 1);
        ::sync();
        const Run byDialog = runProgram({self, "--dialog", game, mod.string()}, kWho);
        double seconds = 0, longest = 0;
        size_t paints = 0, positions = 0;
        if (std::sscanf(byDialog.output.c_str(), "%lf %zu %lf %zu", &seconds, &paints, &longest,
                        &positions) != 4) {
            std::cerr << "gui_folder_import_bench: the dialog said: " << byDialog.output << "\n";
            return 1;
        }
        dialogTimes.push_back(seconds);
        dialogPeaks.push_back(byDialog.peakMib);
        gaps.push_back(longest);
        fewestPaints = std::min(fewestPaints, paints);
        fewestPositions = std::min(fewestPositions, positions);
        std::printf("run %d: import --all %.2f s (peak %.1f MiB); dialog %.2f s (peak %.1f MiB), "
                    "bar painted %zu times at %zu positions, longest gap %.0f ms\n",
                    run + 1, byCli.seconds, byCli.peakMib, seconds, byDialog.peakMib, paints,
                    positions, longest);
    }
    const double c = median(cliTimes), d = median(dialogTimes);
    std::printf("\nwendlow-cli import --all, %zu files:      %.2f s\n", kFiles, c);
    std::printf("dialog Import Folder..., %zu files:       %.2f s = %.2fx import --all (limit "
                "1.1x)\n",
                kFiles, d, d / c);
    std::printf("dialog's peak resident memory (whole process, LOAD of TEX included): %.1f MiB "
                "(limit 64)\n",
                *std::max_element(dialogPeaks.begin(), dialogPeaks.end()));
    std::printf("the progress bar: at least %zu paints at %zu positions per import, longest time "
                "without a paint %.0f ms\n",
                fewestPaints, fewestPositions, *std::max_element(gaps.begin(), gaps.end()));
    fs::remove_all(folder);
    return 0;
}
