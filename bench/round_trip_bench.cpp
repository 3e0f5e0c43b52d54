// The modder's round trip on the 1 GiB demo TEX set, through wendlow-cli itself: export --all,
// then import --all with 1, 50 and 500 changed files spread over the set, today's one-by-one
// way for 500 estimated from 5 single imports, and a single import into the first entry. Each
// figure is printed next to cp of the archive and cp followed by an fsync of the copy, both
// measured in the same run, with the peak resident memory of each command. import --matching of
// a mod folder with 500 files (the same entries, with other bytes) stands next to import --all
// of 500. One import --all of 5000 changed files shows that memory stays flat. With --old-cli,
// an older build's wendlow-cli takes its turn on the same steps in every run, and each figure is
// printed next to its own.
//
//   round_trip_bench [--runs N] [--folder DIR] [--old-cli PATH] [--no-5000]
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

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "demo/demo_installation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wendlow;

constexpr int kTex = 1;

struct Run {
    double seconds = 0;
    double peakMib = 0;
};

// Runs a program with its output away and returns its time and peak resident memory; exits the
// benchmark when it fails.
Run runProgram(const std::vector<std::string>& args) {
    const Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        std::cerr << "round_trip_bench: failed: " << line << "\n";
        std::exit(1);
    }
    // What a command left to finish on its own (the freeing of a removed working copy) is
    // waited for here, outside its time, so that the next figure does not pay for it.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss / 1024.0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rewrites count exported files spread evenly over the set: alternately 4 KiB larger and half
// their size, so that the archive's later bytes move both ways.
std::vector<std::string> changeFiles(const fs::path& dir, size_t count, int round) {
    const nlohmann::json manifest =
        nlohmann::json::parse(std::ifstream(dir / "wendlow-manifest.json"));
    const auto& rows = manifest["entries"];
    std::vector<std::string> files;
    for (size_t i = 0; i < count; ++i) {
        const auto& row = rows[i * rows.size() / count];
        // The manifest's columns: file, position, index, name, offset, size, ...
        const std::string file = row[0];
        const size_t size = row[5].get<size_t>();
        const size_t newSize = (i + round) % 2 ? size / 2 : size + 4096;
        std::vector<char> bytes(newSize, static_cast<char>('a' + round % 26));
        std::ofstream(dir / file, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<long>(bytes.size()));
        files.push_back(file);
    }
    return files;
}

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

} // namespace

int main(int argc, char** argv) {
    // A process a command leaves running on its own becomes this one's child.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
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
        else if (option == "--no-5000")
            big = false;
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
        runProgram({"cp", archive.string(), copy.string()});
        // coreutils sync with a file argument flushes that file.
        runProgram({"sync", copy.string()});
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
            note(runProgram({program, "-C", game, "export", "TEX", "--all", dir.string()})));
        for (size_t b = 0; b < 3; ++b) {
            changeFiles(dir, batchSizes[b], run);
            const double pair = durableCopy();
            figures.batches[b].push_back(
                note(runProgram({program, "-C", game, "import", "TEX", "--all", dir.string()})));
            figures.paired[b].push_back(figures.batches[b].back() / pair);
        }
        if (program == cli) {
            // The same 500 entries from a mod folder, with the sizes moved the other way.
            fs::remove_all(mods);
            fs::create_directories(mods);
            for (const std::string& file : changeFiles(dir, 500, run + 1))
                fs::copy_file(dir / file, mods / file);
            ::sync();
            figures.matching.push_back(note(runProgram(
                {program, "-C", game, "import", "TEX", "--matching", mods.string()})));
        }
        // Today's way: one import per file. Five of them, spread, give the cost of one.
        std::vector<std::string> five = changeFiles(dir, 5, run + 1);
        double sum = 0;
        for (size_t i = 0; i < five.size(); ++i) {
            ::sync();
            sum += note(runProgram({program, "-C", game, "import", "TEX",
                                    "@" + std::to_string(i * 36227 / 5),
                                    (dir / five[i]).string()}));
        }
        figures.oneByOne.push_back(sum / 5 * 500);
        const double pair = durableCopy();
        figures.singleFirst.push_back(note(
            runProgram({program, "-C", game, "import", "TEX", "@0", (dir / five[0]).string()})));
        figures.paired[3].push_back(figures.singleFirst.back() / pair);
        std::printf("run %d%s: export --all %.2f s, import --all 1/50/500 %.2f/%.2f/%.2f s, "
                    "first entry %.2f s\n",
                    run + 1, program == cli ? "" : " (old build)", figures.exportTimes.back(),
                    figures.batches[0].back(), figures.batches[1].back(),
                    figures.batches[2].back(), figures.singleFirst.back());
    };
    Figures fresh, old;
    for (int run = 0; run < runs; ++run) {
        // Every figure starts with nothing left to write back from the step before it.
        fs::remove(copy);
        ::sync();
        cp.push_back(runProgram({"cp", archive.string(), copy.string()}).seconds);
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
    const char* pairedNames[] = {"import --all, 1 changed (limit 1.0)",
                                 "import --all, 50 changed (limit 1.0)",
                                 "import --all, 500 changed (limit 1.1)",
                                 "single import into the first entry (limit 1.0)"};
    for (size_t i = 0; i < 4; ++i) {
        printSpread(pairedNames[i], fresh.paired[i]);
        if (!oldCli.empty())
            printSpread("  the old build", old.paired[i]);
    }
    std::printf("peak resident memory of any command above: %.1f MiB (limit 64)\n",
                std::max(fresh.peak, old.peak));
    if (big) {
        // The single imports above left the folder behind the set: start from a fresh export.
        fs::remove_all(dir);
        runProgram({cli, "-C", game, "export", "TEX", "--all", dir.string()});
        changeFiles(dir, 5000, runs);
        ::sync();
        const Run many = runProgram({cli, "-C", game, "import", "TEX", "--all", dir.string()});
        std::printf("import --all, 5000 changed: %.2f s (%.2f x cp+fsync), peak %.1f MiB "
                    "(limit 64)\n",
                    many.seconds, many.seconds / cs, many.peakMib);
    }
    fs::remove_all(folder);
    return 0;
}
