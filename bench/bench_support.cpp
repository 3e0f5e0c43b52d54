/*
 * Gives benchmarks a throwaway demo installation and collects their timings by name while the
 * usual console table still prints.
 */
#include "bench_support.h"

#include <cstdlib>
#include <stdexcept>

#include "demo/demo_installation.h"

namespace wendlow::bench {

DemoFolder::DemoFolder(double scale, std::vector<int> sets) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wendlow-bench-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a temporary folder.");
    m_path = pattern;
    demo::writeDemoInstallation(m_path, {.scale = scale, .sets = std::move(sets)});
}

DemoFolder::~DemoFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

namespace {

class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows are skipped, and a repeated name keeps its last run. The adjusted
            // time is in the run's own unit: 250 us / 1e6 = 0.00025 s, times 1e3 gives 0.25 ms.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime() /
                                              benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

std::map<std::string, double> runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.times;
}

} // namespace wendlow::bench
