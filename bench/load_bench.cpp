// Loading the demo's TEX set (36227 entries) up to the finished entry list, next to reading
// its name table file once in the same run.
#include <cstdio>
#include <vector>

#include "archive/entry_listing.h"
#include "bench_support.h"

namespace {

constexpr int kTEX = 1;

// The static folder is constructed on the first call and kept until the process ends, so both
// benchmarks measure the same demo set. Each calls this before its timed loop, which keeps that
// construction out of the figures.
wendlow::bench::DemoFolder& demoFolder() {
    static wendlow::bench::DemoFolder folder(1.0, {kTEX});
    return folder;
}

void readNameTableOnce(benchmark::State& state) {
    wendlow::ArchiveState archive(demoFolder().path());
    std::filesystem::path path = archive.resolve(wendlow::findSet(kTEX)->nameTablePath);
    std::vector<char> buffer(std::filesystem::file_size(path));
    // Opening the file is part of each timed pass, while the buffer is allocated once beforehand
    // and reused.
    for (auto _ : state) {
        wendlow::File file;
        file.open(path, wendlow::OpenMode::ReadWrite);
        benchmark::DoNotOptimize(file.readAt(0, buffer.data(), buffer.size()));
    }
}
BENCHMARK(readNameTableOnce)->Unit(benchmark::kMillisecond);

void loadTex(benchmark::State& state) {
    wendlow::ArchiveState archive(demoFolder().path());
    wendlow::SilentProgress progress;
    size_t entries = 0;
    for (auto _ : state) {
        // The result lives for one pass, so freeing the previous list is timed too; the archive
        // state is carried over between passes.
        wendlow::ScanResult result = wendlow::loadSet(archive, kTEX, progress);
        entries = result.entries.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(loadTex)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    auto times = wendlow::bench::runBenchmarks(argc, argv);
    // The keys are the benchmark functions' names. Testing both first matters because operator[]
    // would insert a zero for a missing one and the ratio would be meaningless.
    if (times.count("loadTex") && times.count("readNameTableOnce")) {
        std::printf("\nLoading TEX: %.3f ms; reading its name table once: %.3f ms; ratio %.1f\n",
                    times["loadTex"], times["readNameTableOnce"],
                    times["loadTex"] / times["readNameTableOnce"]);
    }
    return 0;
}
