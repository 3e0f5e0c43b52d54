/*
 * Starts programs as child processes, gathers their output and resource use, and prepares the game
 * files and changed exports they work on. A program that fails ends the whole benchmark, so
 * callers see only the figures of successful runs. adoptOrphans has to come before runProgram if
 * that is to wait for processes a program leaves behind.
 */
#include "process_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "demo/demo_installation.h"

namespace wendlow::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void adoptOrphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Run runProgram(const std::vector<std::string>& args, const char* who) {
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
    // The pipe is drained before the wait: a child with more output than the pipe holds would
    // otherwise block, and both sides would hang.
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    // Death by a signal counts as failure too, as does the 127 of a program that could not be
    // started.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        std::cerr << who << ": failed: " << line << "\n";
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Reaps until no child is left, so it would also collect a child started elsewhere in this
    // process.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    return {seconds, usage.ru_maxrss / 1024.0, output};
}

// Sorts its own copy. Of four values it returns the third, and the list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::string> writeChanged(const fs::path& exportDir, const fs::path& to, size_t count,
                                      int round) {
    const nlohmann::json manifest =
        nlohmann::json::parse(std::ifstream(exportDir / "wendlow-manifest.json"));
    const auto& rows = manifest["entries"];
    std::vector<std::string> files;
    for (size_t i = 0; i < count; ++i) {
        // With 10 rows and a count of 4 this picks rows 0, 2, 5 and 7; a count above the number of
        // rows would repeat some.
        const auto& row = rows[i * rows.size() / count];
        // The manifest's columns: file, position, index, name, offset, size, ...
        const std::string file = row[0];
        const size_t size = row[5].get<size_t>();
        // The size comes from the manifest, so repeated rounds do not compound: 1000 bytes become
        // 5096 in round 0 for the first file, and 500 in round 1.
        const size_t newSize = (i + round) % 2 ? size / 2 : size + 4096;
        std::vector<char> bytes(newSize, static_cast<char>('a' + round % 26));
        // Each file's own bytes, as a pack's textures are: the history then finds none of them
        // held already.
        const std::string own = std::to_string(round) + '/' + std::to_string(i);
        std::copy_n(own.begin(), std::min(own.size(), bytes.size()), bytes.begin());
        std::ofstream(to / file, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<long>(bytes.size()));
        files.push_back(file);
    }
    return files;
}

void writePack(const fs::path& exportDir, const fs::path& pack, size_t count, int round) {
    // Files of an earlier, larger pack must not stay among the new ones.
    fs::remove_all(pack);
    fs::create_directories(pack);
    writeChanged(exportDir, pack, count, round);
    ::sync();
}

void writeDemoSet(const fs::path& folder, int set, double scale) {
    fs::remove_all(folder);
    demo::writeDemoInstallation(folder, {.scale = scale, .sets = {set}});
    if (set != 0)
        std::ofstream(resolveGamePath(folder, findSet(0)->nameTablePath), std::ios::binary)
            .write("0123456789abcdef", 16);
}

} // namespace wendlow::bench
