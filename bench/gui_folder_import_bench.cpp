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
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <nlohmann/json.hpp>

#include "app.h"
#include "archive/archive_sets.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "res/resource_ids.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wendlow;

constexpr int kTex = 1;
constexpr size_t kFiles = 500;

struct Run {
    double seconds = 0;
    double peakMib = 0;
    std::string output;
};

// Runs a program and returns its time, its peak resident memory and its standard output; exits
// the benchmark when it fails.
Run runProgram(const std::vector<std::string>& args) {
    const Clock::time_point start = Clock::now();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        ::dup2(pipeEnds[1], 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        std::cerr << "gui_folder_import_bench: failed: " << line << "\n";
        std::exit(1);
    }
    // What a command left to finish on its own (the freeing of a removed working copy) is
    // waited for here, outside its time, so that the next figure does not pay for it.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss / 1024.0,
            output};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes new contents for 500 exported files spread evenly over the set, into `to`:
// alternately 4 KiB larger and half their size, so that the archive's later bytes move both
// ways. Returns their names.
std::vector<std::string> writeChanged(const fs::path& exportDir, const fs::path& to, int round) {
    const nlohmann::json manifest =
        nlohmann::json::parse(std::ifstream(exportDir / "wendlow-manifest.json"));
    const auto& rows = manifest["entries"];
    std::vector<std::string> files;
    for (size_t i = 0; i < kFiles; ++i) {
        const auto& row = rows[i * rows.size() / kFiles];
        // The manifest's columns: file, position, index, name, offset, size, ...
        const std::string file = row[0];
        const size_t size = row[5].get<size_t>();
        const size_t newSize = (i + round) % 2 ? size / 2 : size + 4096;
        std::vector<char> bytes(newSize, static_cast<char>('a' + round % 26));
        std::ofstream(to / file, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<long>(bytes.size()));
        files.push_back(file);
    }
    return files;
}

// Answers the folder dialog with the mod folder and the question with Yes, and keeps the
// summary.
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
    bool ask(platform::Dialog*, const std::string&, const std::string&) override { return true; }
    void show(platform::Dialog*, const std::string&, const std::string& text,
              platform::MessageIcon) override {
        notices.push_back(text);
    }
    std::vector<std::string> notices;

private:
    fs::path m_folder;
};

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
int dialogChild(int argc, char** argv, const fs::path& game, const fs::path& mod) {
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
    Answers answers(mod);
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
    // A process a command leaves running on its own becomes this one's child.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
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
    demo::writeDemoInstallation(gameDir, {.scale = 64, .sets = {kTex}});
    // The start-up check only has to open the first set's name table.
    std::ofstream(resolveGamePath(gameDir, findSet(0)->nameTablePath), std::ios::binary)
        .write("0123456789abcdef", 16);
    runProgram({cli, "-C", game, "export", "TEX", "--all", exportDir.string()});
    fs::create_directories(mod);
    std::cout << "TEX archive: "
              << fs::file_size(resolveGamePath(gameDir, findSet(kTex)->archivePath)) << " bytes; "
              << kFiles << " files; " << runs << " runs each; medians below\n";

    std::vector<double> cliTimes, dialogTimes, cliPeaks, dialogPeaks, gaps;
    size_t fewestPaints = SIZE_MAX, fewestPositions = SIZE_MAX;
    for (int run = 0; run < runs; ++run) {
        // The same files changed for both, each import starting with nothing left to write back.
        writeChanged(exportDir, exportDir, 2 * run);
        ::sync();
        // The dialog's imports changed the size table since the export: --force takes the
        // folder all the same, and the files changed above are the ones it imports.
        const Run byCli =
            runProgram({cli, "-C", game, "import", "TEX", "--all", exportDir.string(), "--force"});
        cliTimes.push_back(byCli.seconds);
        cliPeaks.push_back(byCli.peakMib);

        writeChanged(exportDir, mod, 2 * run + 1);
        ::sync();
        const Run byDialog = runProgram({self, "--dialog", game, mod.string()});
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
