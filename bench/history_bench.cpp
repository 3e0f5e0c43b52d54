// The history's commands through wendlow-cli itself, each next to a baseline measured in the same
// run: undo of a change of 50 entries against the import --all (and import --matching) that made
// it, and history and status of a set with 1,000 recorded changes against list of that set.
// Every command's peak resident memory is printed with the figures.
//
//   history_bench [--runs N] [--scale S] [--changes N] [--folder DIR]
//
// --scale sizes the demo TEX set for the undo figures (64 makes it about 1 GiB); the set that
// gathers the recorded changes is a small one, since only its history's length matters there.
// Run by hand; the test suite never runs it.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "process_bench.h"

namespace {

namespace fs = std::filesystem;
using namespace wendlow;

constexpr int kTex = 1;
constexpr const char* kWho = "history_bench";
using bench::median;
using bench::Run;
using bench::runProgram;
using bench::writeChanged;

} // namespace

int main(int argc, char** argv) {
    bench::adoptOrphans();
    int runs = 3;
    double scale = 16;
    int changes = 1000;
    fs::path folder =
        fs::temp_directory_path() / ("wendlow-history-bench-" + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (option == "--scale" && i + 1 < argc)
            scale = std::stod(argv[++i]);
        else if (option == "--changes" && i + 1 < argc)
            changes = std::max(1, std::stoi(argv[++i]));
        else if (option == "--folder" && i + 1 < argc)
            folder = argv[++i];
    }
    const std::string cli = WENDLOW_CLI;
    double peak = 0;
    auto run = [&](const std::vector<std::string>& args) {
        const Run measured = runProgram(args, kWho);
        peak = std::max(peak, measured.peakMib);
        return measured.seconds;
    };

    const fs::path game = folder / "game";
    const fs::path dir = folder / "export";
    const fs::path mods = folder / "mods";
    std::cout << "Writing the demo installation (TEX, scale " << scale << ") to " << game
              << "...\n";
    bench::writeDemoSet(game, kTex, scale);
    std::cout << "TEX archive: " << fs::file_size(resolveGamePath(game, findSet(kTex)->archivePath))
              << " bytes; " << runs << " runs each; medians below\n";

    // Each import is taken back before the next, so every undo takes back a change of 50 entries
    // whose bytes the set held just before it.
    std::vector<double> importAll, undoAll, importMatching, undoMatching;
    for (int r = 0; r < runs; ++r) {
        // An export stands for the set as it is: an undo puts the bytes back, not the file.
        fs::remove_all(dir);
        run({cli, "-C", game.string(), "export", "TEX", "--all", dir.string()});
        writeChanged(dir, dir, 50, 2 * r);
        ::sync();
        importAll.push_back(run({cli, "-C", game.string(), "import", "TEX", "--all", dir.string()}));
        ::sync();
        undoAll.push_back(run({cli, "-C", game.string(), "undo", "TEX"}));
        bench::writePack(dir, mods, 50, 2 * r + 1);
        importMatching.push_back(
            run({cli, "-C", game.string(), "import", "TEX", "--matching", mods.string()}));
        ::sync();
        undoMatching.push_back(run({cli, "-C", game.string(), "undo", "TEX"}));
        std::printf("run %d: import --all 50 %.3f s, its undo %.3f s; import --matching 50 %.3f s, "
                    "its undo %.3f s\n",
                    r + 1, importAll.back(), undoAll.back(), importMatching.back(),
                    undoMatching.back());
    }

    // A set with many recorded changes: single imports into entries spread over the set.
    std::cout << "Recording " << changes << " single imports on a small TEX set...\n";
    const fs::path small = folder / "small";
    const fs::path smallExport = folder / "small-export";
    bench::writeDemoSet(small, kTex, 0.1);
    run({cli, "-C", small.string(), "export", "TEX", "--all", smallExport.string()});
    const fs::path one = folder / "one.bin";
    for (int c = 0; c < changes; ++c) {
        std::ofstream(one, std::ios::binary | std::ios::trunc)
            << "change " << c << std::string(static_cast<size_t>(c % 97), 'x');
        run({cli, "-C", small.string(), "import", "TEX", '@' + std::to_string(c * 36227L / changes),
             one.string()});
    }
    std::vector<double> list, history, status, historyJson, statusJson;
    for (int r = 0; r < runs; ++r) {
        // The three take turns in a different order each run, so none always goes first.
        const std::vector<std::string> base = {cli, "-C", small.string()};
        auto with = [&](std::vector<std::string> tail) {
            std::vector<std::string> args = base;
            args.insert(args.end(), tail.begin(), tail.end());
            return args;
        };
        std::vector<std::pair<std::vector<double>*, std::vector<std::string>>> steps = {
            {&list, with({"list", "TEX"})},
            {&history, with({"history", "TEX"})},
            {&status, with({"status", "TEX"})},
            {&historyJson, with({"history", "TEX", "--json"})},
            {&statusJson, with({"status", "TEX", "--json"})}};
        std::rotate(steps.begin(), steps.begin() + r % static_cast<int>(steps.size()), steps.end());
        for (auto& [figure, args] : steps)
            figure->push_back(run(args));
    }

    std::printf("\n%-40s %9s %9s %s\n", "", "seconds", "ratio", "baseline (limit)");
    const double all = median(importAll), matching = median(importMatching);
    std::printf("%-40s %9.3f\n", "import --all, 50 changed", all);
    std::printf("%-40s %9.3f %9.2f %s\n", "undo of that change", median(undoAll),
                median(undoAll) / all, "import --all of the 50 (1.0)");
    std::printf("%-40s %9.3f\n", "import --matching, 50 files", matching);
    std::printf("%-40s %9.3f %9.2f %s\n", "undo of that change", median(undoMatching),
                median(undoMatching) / matching, "import --matching of the 50 (1.0)");
    const double l = median(list);
    std::printf("%-40s %9.3f\n", ("list, " + std::to_string(changes) + " changes recorded").c_str(),
                l);
    std::printf("%-40s %9.3f %9.2f %s\n", "history", median(history), median(history) / l,
                "list (1.0)");
    std::printf("%-40s %9.3f %9.2f %s\n", "history --json", median(historyJson),
                median(historyJson) / l, "list (1.0)");
    std::printf("%-40s %9.3f %9.2f %s\n", "status", median(status), median(status) / l,
                "list (1.0)");
    std::printf("%-40s %9.3f %9.2f %s\n", "status --json", median(statusJson),
                median(statusJson) / l, "list (1.0)");
    std::printf("peak resident memory of any command above: %.1f MiB (limit 64)\n", peak);
    fs::remove_all(folder);
    return 0;
}
