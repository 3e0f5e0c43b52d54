#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace wendlow::bench {

// A demo installation in a temporary folder, written once per benchmark program.
class DemoFolder {
public:
    explicit DemoFolder(double scale = 1.0, std::vector<int> sets = {});
    ~DemoFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs the registered benchmarks, printing Google Benchmark's table, and keeps each one's mean
// real time per iteration in milliseconds, for the ratios a benchmark prints at its end.
std::map<std::string, double> runBenchmarks(int argc, char** argv);

} // namespace wendlow::bench
