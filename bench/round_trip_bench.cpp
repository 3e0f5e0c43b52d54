// The modder's round trip on the 1 GiB demo TEX set, through wendlow-cli itself: export --all,
// then import --all with 1, 50 and 500 changed files spread over the set, today's one-by-one
// way for 500 estimated from 5 single imports, and a single import into the first entry. Each
// figure is printed next to cp of the archive and cp followed by an fsync of the copy, both
// measured in the same run, with the peak resident memory of each command. import --matching of
// a mod folder with 500 files (the same entries, with other bytes) stands next to import --all
// of 500. Then the whole-set case, an HD pack's: import --all with 500, 5000 and all 36227 files
// changed, each with its plan alone (the same import with --dry-run) and its peak memory. With
// --old-cli, an older build's wendlow-cli takes its turn on the same steps in every run, and
// each figure is printed next to its own.
//
//   round_trip_bench [--runs N] [--folder DIR] [--old-cli PATH] [--no-whole-set]
//
// Run by hand; the test suite never runs it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "demo/demo_installation.h"
#include "process_bench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wendlow;

constexpr int kTex = 1;
constexpr const char* kWho = "round_trip_bench";
constexpr const char* kUsage =
    "Usage: round_trip_bench [--runs N] [--folder DIR] [--old-cli PATH] [--no-whole-set]\n"
    "  --runs N        paired runs of each step (3)\n"
    "  --folder DIR    where the 1 GiB demo installation is written (a temporary folder)\n"
    "  --old-cli PATH  an older build's wendlow-cli, timed on the same steps in every run\n"
    "  --no-whole-set  leave out the whole-set imports of 500, 5000 and every file\n";

using bench::median;
using bench::Run;
using bench::runProgram;
using bench::writeChanged;

// One build's figures, each run's in turn.
struct Figures {
    std::vector<double> exportTimes, singleFirst, oneByOne, matching;
    std::vector<std::vector<double>> batches = std::vector<std::vector<double>>(3);
    // Each import's time over that of a cp+fsync made just before it: the disk of a shared
    // machine changes its pace from one minute to the next, and a pair taken together does not.
    std::vector<std::vector<double>> paired = std::vector<std::vector<double>>(4);
    double peak = 0;
};

void printSpread(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-44s %8.2f   (%.2f to %.2f)\n", what, median(values), values.front(),
                values.back());
}

// Reads every file directly in folder once, whole, as an import of all of them must: the cost of
// taking the files' bytes, next to which a whole-set import is measured.
double readFolder(const fs::path& folder) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(1 << 20);
    for (const auto& item : fs::directory_iterator(folder)) {
        std::ifstream file(item.path(), std::ios::binary);
        while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               file.gcount() > 0) {
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    bench::adoptOrphans();
    int runs = 3;
    bool big = true;
    fs::path folder =
        fs::temp_directory_path() / ("wendlow-round-trip-bench-" + std::to_string(::getpid()));
    std::string oldCli;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--runs" && i + 1 < argc)
            runs = std::max(1, std::stoi(argv[++i]));
        else if (option == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (option == "--old-cli" && i + 1 < argc)
            oldCli = argv[++i];
        else if (option == "--no-whole-set")
            big = false;
        else {
            const bool asked = option == "--help" || option == "-h";
            (asked ? std::cout : std::cerr) << kUsage;
            return asked ? 0 : 2;
        }
    }
    const std::string cli = WENDLOW_CLI;
    const std::string game = folder.string();
    std::cout << "Writing the demo installation (TEX, scale 64) to " << folder << "...\n";
    demo::writeDemoInstallation(folder, {.scale = 64, .sets = {kTex}});
    // The command line's start-up check only has to open the first set's name table.
    std::ofstream(resolveGamePath(folder, findSet(0)->nameTablePath), std::ios::binary)
        .write("0123456789abcdef", 16);
    const fs::path archive = resolveGamePath(folder, findSet(kTex)->archivePath);
    const fs::path copy = folder / "cp-copy.KRV";
    const fs::path dir = folder / "export";
    std::cout << "TEX archive: " << fs::file_size(archive) << " bytes; " << runs
              << " runs each; medians below\n";

    std::vector<double> cp, cpSync;
    // cp of the archive, then a flush of the copy, from nothing left to write back.
    auto durableCopy = [&] {
        fs::remove(copy);
        ::sync();
        const Clock::time_point start = Clock::now();
        runProgram({"cp", archive.string(), copy.string()}, kWho);
        // coreutils sync with a file argument flushes that file.
        runProgram({"sync", copy.string()}, kWho);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fs::remove(copy);
        ::sync();
        return seconds;
    };
    const fs::path mods = folder / "mods";
    const size_t batchSizes[] = {1, 50, 500};
    // The round trip of one build's command line, from a fresh export; an older build without
    // import --matching leaves that figure out.
    auto roundTrip = [&](const std::string& program, Figures& figures, int run) {
        auto note = [&](const Run& measured) {
            figures.peak = std::max(figures.peak, measured.peakMib);
            return measured.seconds;
        };
        fs::remove_all(dir);
        ::sync();
        figures.exportTimes.push_back(
            note(runProgram({program, "-C", game, "export", "TEX", "--all", dir.string()}, kWho)));
        for (size_t b = 0; b < 3; ++b) {
            writeChanged(dir, dir, batchSizes[b], run);
            const double pair = durableCopy();
            figures.batches[b].push_back(note(
                runProgram({program, "-C", game, "import", "TEX", "--all", dir.string()}, kWho)));
            figures.paired[b].push_back(figures.batches[b].back() / pair);
        }
        if (program == cli) {
            // The same 500 entries from a mod folder, with the sizes moved the other way.
            fs::remove_all(mods);
            fs::create_directories(mods);
            for (const std::string& file : writeChanged(dir, dir, 500, run + 1))
                fs::copy_file(dir / file, mods / file);
            ::sync();
            figures.matching.push_back(note(runProgram(
                {program, "-C", game, "import", "TEX", "--matching", mods.string()}, kWho)));
        }
        // Today's way: one import per file. Five of them, spread, give the cost of one.
        std::vector<std::string> five = writeChanged(dir, dir, 5, run + 1);
        double sum = 0;
        for (size_t i = 0; i < five.size(); ++i) {
            ::sync();
            sum += note(runProgram({program, "-C", game, "import", "TEX",
                                    '@' + std::to_string(i * 36227 / 5), (dir / five[i]).string()},
                                   kWho));
        }
        figures.oneByOne.push_back(sum / 5 * 500);
        const double pair = durableCopy();
        figures.singleFirst.push_back(note(runProgram(
            {program, "-C", game, "import", "TEX", "@0", (dir / five[0]).string()}, kWho)));
        figures.paired[3].push_back(figures.singleFirst.back() / pair);
        std::printf("run %d%s: export --all %.2f s, import --all 1/50/500 %.2f/%.2f/%.2f s, "
                    "first entry %.2f s\n",
                    run + 1, program == cli ? "" : " (old build)", figures.exportTimes.back(),
                    figures.batches[0].back(), figures.batches[1].back(), figures.batches[2].back(),
                    figures.singleFirst.back());
    };
    Figures fresh, old;
    for (int run = 0; run < runs; ++run) {
        // Every figure starts with nothing left to write back from the step before it.
        fs::remove(copy);
        ::sync();
        cp.push_back(runProgram({"cp", archive.string(), copy.string()}, kWho).seconds);
        cpSync.push_back(durableCopy());
        std::printf("run %d: cp %.2f s, cp+fsync %.2f s\n", run + 1, cp.back(), cpSync.back());
        // The two builds take turns, the old one first in every other run.
        if (!oldCli.empty() && run % 2 == 0)
            roundTrip(oldCli, old, run);
        roundTrip(cli, fresh, run);
        if (!oldCli.empty() && run % 2 == 1)
            roundTrip(oldCli, old, run);
    }
    const double c = median(cp), cs = median(cpSync);
    std::printf("\n%-44s %8s %10s %14s %s\n", "", "seconds", "/ cp", "/ cp+fsync",
                oldCli.empty() ? "limit" : "/ old build");
    auto row = [&](const char* what, double seconds, const std::vector<double>& oldFigure,
                   const char* limit) {
        std::printf("%-44s %8.2f %10.2f %14.2f ", what, seconds, seconds / c, seconds / cs);
        if (!oldCli.empty() && !oldFigure.empty())
            std::printf("%.2f (old %.2f s)\n", seconds / median(oldFigure), median(oldFigure));
        else
            std::printf("%s\n", oldCli.empty() ? limit : "");
    };
    row("cp of the archive", c, {}, "");
    row("cp, then fsync of the copy", cs, {}, "");
    row("export --all", median(fresh.exportTimes), old.exportTimes, "2x cp");
    row("import --all, 1 changed", median(fresh.batches[0]), old.batches[0], "1.0x cp+fsync");
    row("import --all, 50 changed", median(fresh.batches[1]), old.batches[1], "1.0x cp+fsync");
    row("import --all, 500 changed", median(fresh.batches[2]), old.batches[2], "1.1x cp+fsync");
    row("import --matching, 500 files", median(fresh.matching), {}, "1.1x import --all of 500");
    std::printf("%-44s %8.2f\n", "import --matching / import --all, 500 files",
                median(fresh.matching) / median(fresh.batches[2]));
    row("500 single imports (5 measured, times 100)", median(fresh.oneByOne), old.oneByOne,
        "for comparison");
    row("single import into the first entry", median(fresh.singleFirst), old.singleFirst,
        "1.0x cp+fsync");
    std::printf("\nEach import over a cp+fsync made just before it: median (min to max)\n");
    const char* pairedNames[] = {
        "import --all, 1 changed (limit 1.0)", "import --all, 50 changed (limit 1.0)",
        "import --all, 500 changed (limit 1.1)", "single import into the first entry (limit 1.0)"};
    for (size_t i = 0; i < 4; ++i) {
        printSpread(pairedNames[i], fresh.paired[i]);
        if (!oldCli.empty())
            printSpread("  the old build", old.paired[i]);
    }
    std::printf("peak resident memory of any command above: %.1f MiB (limit 64)\n",
                std::max(fresh.peak, old.peak));
    if (big) {
        // The whole-set case: each size from a fresh export, the plan alone first, then the
        // import, paired with a cp+fsync made just before it.
        const size_t wholeSizes[] = {500, 5000, 36227};
        struct Whole {
            std::vector<double> plan, whole, pair, read;
            double peak = 0;
        };
        Whole wholes[2][3];
        // What a plan of every file is held to: the dry run of a fresh export with one changed.
        std::vector<double> onePlan[2];
        auto oneChangedPlan = [&](const std::string& program, std::vector<double>& times, int run) {
            fs::remove_all(dir);
            ::sync();
            runProgram({program, "-C", game, "export", "TEX", "--all", dir.string()}, kWho);
            writeChanged(dir, dir, 1, run);
            ::sync();
            times.push_back(runProgram({program, "-C", game, "import", "TEX", "--all", dir.string(),
                                        "--dry-run"},
                                       kWho)
                                .seconds);
        };
        auto wholeSet = [&](const std::string& program, Whole& w, size_t count, int run) {
            fs::remove_all(dir);
            ::sync();
            runProgram({program, "-C", game, "export", "TEX", "--all", dir.string()}, kWho);
            writeChanged(dir, dir, count, run);
            ::sync();
            const Run plan = runProgram(
                {program, "-C", game, "import", "TEX", "--all", dir.string(), "--dry-run"}, kWho);
            const double pair = durableCopy();
            const double read = readFolder(dir);
            const Run whole =
                runProgram({program, "-C", game, "import", "TEX", "--all", dir.string()}, kWho);
            w.plan.push_back(plan.seconds);
            w.whole.push_back(whole.seconds);
            w.pair.push_back(pair);
            w.read.push_back(read);
            w.peak = std::max({w.peak, plan.peakMib, whole.peakMib});
            std::printf("run %d%s: %zu changed: plan %.2f s, import %.2f s, cp+fsync %.2f s, "
                        "reading the folder %.2f s\n",
                        run + 1, program == cli ? "" : " (old build)", count, plan.seconds,
                        whole.seconds, pair, read);
        };
        for (int run = 0; run < runs; ++run) {
            if (!oldCli.empty())
                oneChangedPlan(oldCli, onePlan[1], run);
            oneChangedPlan(cli, onePlan[0], run);
            for (size_t i = 0; i < 3; ++i) {
                if (!oldCli.empty() && run % 2 == 0)
                    wholeSet(oldCli, wholes[1][i], wholeSizes[i], run);
                wholeSet(cli, wholes[0][i], wholeSizes[i], run);
                if (!oldCli.empty() && run % 2 == 1)
                    wholeSet(oldCli, wholes[1][i], wholeSizes[i], run);
            }
        }
        std::printf("\nWhole set, import --all (medians; the import over the cp+fsync made just "
                    "before it, and over 1.2 times that plus reading the changed files once; the "
                    "plan over the plan of one changed)\n"
                    "%-8s %-6s %8s %9s %9s %11s %7s %12s %13s %9s\n",
                    "changed", "build", "plan s", "plan/one", "import s", "cp+fsync s", "read s",
                    "import/pair", "/(1.2p+read)", "peak MiB");
        for (size_t i = 0; i < 3; ++i)
            for (int b = 0; b < (oldCli.empty() ? 1 : 2); ++b) {
                const Whole& w = wholes[b][i];
                std::vector<double> ratios, goal;
                for (size_t r = 0; r < w.whole.size(); ++r) {
                    ratios.push_back(w.whole[r] / w.pair[r]);
                    goal.push_back(w.whole[r] / (1.2 * w.pair[r] + w.read[r]));
                }
                std::printf("%-8zu %-6s %8.2f %9.2f %9.2f %11.2f %7.2f %12.2f %13.2f %9.1f\n",
                            wholeSizes[i], b == 0 ? "this" : "old", median(w.plan),
                            median(w.plan) / median(onePlan[b]), median(w.whole), median(w.pair),
                            median(w.read), median(ratios), median(goal), w.peak);
            }
        if (!oldCli.empty())
            for (size_t i = 0; i < 3; ++i)
                std::printf("%zu changed: plan / old build's %.3f, import / old build's %.3f\n",
                            wholeSizes[i], median(wholes[0][i].plan) / median(wholes[1][i].plan),
                            median(wholes[0][i].whole) / median(wholes[1][i].whole));
        for (int b = 0; b < (oldCli.empty() ? 1 : 2); ++b)
            std::printf("plan of one changed (%s): %.2f s\n", b == 0 ? "this build" : "old build",
                        median(onePlan[b]));
        std::printf("limits: plan 2x the plan of one changed, import 1.2x cp+fsync plus reading "
                    "the files (/(1.2p+read) at most 1), peak 64 MiB\n");
    }
    fs::remove_all(folder);
    return 0;
}
