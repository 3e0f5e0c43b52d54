#pragma once

// What the benchmarks that run wendlow-cli as a modder would share: a demo installation of one
// set, a program run and timed as a whole process, the median of a figure, and exported files
// changed in a way that moves the archive's later bytes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace wendlow::bench {

struct Run {
    double seconds = 0;
    double peakMib = 0;
    std::string output;
};

// Makes this process the parent of what a command it runs leaves running on its own.
void adoptOrphans();

// Runs a program and returns its time, its peak resident memory and its standard output; exits
// the benchmark, naming who, when it fails. What the program left running on its own (the
// freeing of a removed working copy) is waited for afterwards, outside its time, so that the
// next figure does not pay for it.
Run runProgram(const std::vector<std::string>& args, const char* who);

double median(std::vector<double> values);

// Writes new contents for count exported files spread evenly over the set (the manifest in
// exportDir names them), into `to`: alternately 4 KiB larger and half their size, so that the
// archive's later bytes move both ways, each file's bytes its own. Returns their names.
std::vector<std::string> writeChanged(const std::filesystem::path& exportDir,
                                      const std::filesystem::path& to, size_t count, int round);

// A player's pack: the folder `pack` emptied, then filled by writeChanged, and everything on
// the disk, so that the next figure does not pay for writing it.
void writePack(const std::filesystem::path& exportDir, const std::filesystem::path& pack,
               size_t count, int round);

// Writes a demo installation of that set alone to folder, after removing what is there; unless
// it is the first set, the first set's name table is made just long enough for the start-up
// check to pass.
void writeDemoSet(const std::filesystem::path& folder, int set, double scale);

} // namespace wendlow::bench
