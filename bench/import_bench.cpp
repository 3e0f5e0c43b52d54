// Imports a 1 MiB file into the first and the last entry of a 1 GiB TEX archive and compares
// each with cp of that archive, measured in the same run; prints the ratios and the peak
// resident memory of a fresh process that does nothing but LOAD and the import. Then prices the
// flushes that make an import survive a power cut: the same imports without them, and the cost
// of the set's history: the same imports recorded, with the bytes they displace kept. Last, the
// plan alone of a batch of 500, 5000 and all 36227 entries (a whole-set pack) in this process,
// next to the plan of one replacement and with its growth from 5000 to the whole set. Last, the
// cost of an import by where its entry lies: for an entry at a fraction f of the archive, the
// import's time over that of a cp+fsync of the archive taken just before it (the median of the
// pairs), next to the physical limit, the bytes an import in place must write, 2·(1−f) of the
// archive, and the peak of the disk space the import took, sampled through statvfs.
//
//   import_bench [--runs N] [--folder DIR] [--scale S] [--fractions-only]
//
// --fractions-only leaves out the prices of the flushes and the history and the plans alone.
//
// Run by hand; the test suite never runs it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "archive/entry_listing.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "history/set_history.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace wendlow;

constexpr int kTex = 1;
constexpr size_t kSourceBytes = 1 << 20;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string shellQuoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string())
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// The bytes this process has written so far, as the kernel counts its writes and copies into
// files (whole bytes, not the pages they dirtied).
int64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

// The child: LOAD, then one import, timed; prints "seconds peak-KiB outcome bytes-written".
int runChild(const fs::path& folder, int32_t entryIndex, const fs::path& source, bool flush,
             bool recorded) {
    ArchiveState state(folder);
    SilentProgress silent;
    ScanResult listing = loadSet(state, kTex, silent);
    auto it = std::find_if(listing.entries.begin(), listing.entries.end(),
                           [&](const ListedEntry& e) { return e.index == entryIndex; });
    if (it == listing.entries.end())
        return 3;
    Clock::time_point start = Clock::now();
    ImportOptions options;
    options.flush = flush;
    const int position = static_cast<int>(it - listing.entries.begin());
    ImportResult result;
    if (recorded) {
        history::SetHistory opened = history::historyForImport(state);
        history::ChangeRecorder recorder(state, opened, listing, history::ChangeKind::Import,
                                         source.string());
        const BatchItem item{position, source};
        result = importFile(state, position, source, silent, options, recorder.hook({&item, 1}));
        recorder.finish(result);
    } else {
        result = importFile(state, position, source, silent, options);
    }
    double seconds = secondsSince(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.6f %ld %d %lld\n", seconds, usage.ru_maxrss, static_cast<int>(result.outcome),
                static_cast<long long>(bytesWritten()));
    if (result.outcome != ImportOutcome::Imported)
        std::fprintf(stderr, "%s\n", result.message.c_str());
    return result.outcome == ImportOutcome::Imported ? 0 : 1;
}

struct ChildRun {
    double seconds = 0;
    long peakKib = 0;
    long long written = 0;
};

ChildRun runInChild(const std::string& self, const fs::path& folder, int32_t entryIndex,
                    const fs::path& source, bool flush, bool recorded) {
    std::string command = shellQuoted(self) + " --child " + shellQuoted(folder) + " " +
                          std::to_string(entryIndex) + " " + shellQuoted(source) +
                          (flush ? "" : " --no-flush") + (recorded ? " --history" : "");
    FILE* pipe = popen(command.c_str(), "r");
    ChildRun run;
    int outcome = -1;
    if (!pipe ||
        std::fscanf(pipe, "%lf %ld %d %lld", &run.seconds, &run.peakKib, &outcome, &run.written) !=
            4 ||
        pclose(pipe) != 0 || outcome != 0) {
        std::cerr << "import_bench: the import into entry " << entryIndex << " failed\n";
        std::exit(1);
    }
    return run;
}

// An entry gets the source and a source 4 KiB longer in turn, so that every import changes its
// size and moves the bytes after it: an import of the same size only rewrites the entry.
ChildRun importInChild(const std::string& self, const fs::path& folder, int32_t entryIndex,
                       fs::path source, bool flush = true, bool recorded = false) {
    static std::map<int32_t, int> imports;
    if (imports[entryIndex]++ % 2 == 1)
        source += ".longer";
    return runInChild(self, folder, entryIndex, source, flush, recorded);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int64_t freeBytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return 0;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// Samples the free space of folder's disk while a job runs; the most the job took.
class SpaceSampler {
public:
    explicit SpaceSampler(fs::path folder)
        : m_folder(std::move(folder)), m_before(freeBytes(m_folder)), m_least(m_before),
          m_thread([this] {
              while (!m_done) {
                  m_least = std::min<int64_t>(m_least, freeBytes(m_folder));
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    int64_t stop() {
        m_done = true;
        m_thread.join();
        return std::max<int64_t>(0, m_before - m_least);
    }

private:
    fs::path m_folder;
    int64_t m_before;
    std::atomic<int64_t> m_least;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// cp of the archive and an fsync of the copy, as a durable copy costs; the copy is removed.
double durableCopy(const fs::path& archive, const fs::path& copy) {
    fs::remove(copy);
    ::sync();
    Clock::time_point start = Clock::now();
    if (std::system(("cp " + shellQuoted(archive) + " " + shellQuoted(copy) + " && sync " +
                     shellQuoted(copy))
                        .c_str()) != 0) {
        std::cerr << "import_bench: cp failed\n";
        std::exit(1);
    }
    const double seconds = secondsSince(start);
    fs::remove(copy);
    ::sync();
    return seconds;
}

// The entry whose offset lies nearest to fraction f of the archive.
int32_t entryAt(const fs::path& folder, const ArchiveSet& set, double f) {
    std::ifstream table(resolveGamePath(folder, set.sizeTablePath), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(table)), {});
    const int32_t entries = (set.sizeTableEnd - 16) / 12;
    auto word = [&](int64_t at) {
        return static_cast<int64_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                    static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    const int64_t length = word(set.sizeTableEnd - 4);
    int32_t best = 0;
    for (int32_t k = 0; k < entries; ++k)
        if (std::abs(word(12 + 12 * k) - f * length) < std::abs(word(12 + 12 * best) - f * length))
            best = k;
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--child")
        return runChild(argv[2], std::stoi(argv[3]), argv[4],
                        argc == 5 || std::string(argv[5]) != "--no-flush",
                        argc == 6 && std::string(argv[5]) == "--history");

    int runs = 3;
    double scale = 64;
    fs::path folder =
        fs::temp_directory_path() / ("wendlow-import-bench-" + std::to_string(::getpid()));
    bool fractionsOnly = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--fractions-only")
            fractionsOnly = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--fractions-only")
            --i;
        else if (option == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--folder")
            folder = argv[i + 1];
        else if (option == "--scale")
            scale = std::stod(argv[i + 1]);
    }
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::cout << "Writing the demo installation (TEX, scale " << scale << ") to " << folder
              << "...\n";
    demo::writeDemoInstallation(folder, {.scale = scale, .sets = {kTex}});
    const ArchiveSet& tex = *findSet(kTex);
    const fs::path archive = resolveGamePath(folder, tex.archivePath);
    const fs::path copy = folder / "cp-copy.KRV";
    const fs::path source = folder / "source.bin";
    {
        std::vector<char> bytes(kSourceBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        std::ofstream(source, std::ios::binary)
            .write(bytes.data(), static_cast<long>(bytes.size()));
        bytes.resize(kSourceBytes + 4096, 'L');
        std::ofstream(fs::path(source) += ".longer", std::ios::binary)
            .write(bytes.data(), static_cast<long>(bytes.size()));
    }
    const int32_t lastEntry = (tex.sizeTableEnd - 16) / 12 - 1;
    std::cout << "TEX archive: " << fs::file_size(archive) << " bytes, " << lastEntry + 1
              << " entries; source: " << kSourceBytes << " bytes; " << runs << " runs each\n";

    std::vector<double> cpTimes, firstTimes, lastTimes, firstUnflushed, lastUnflushed;
    std::vector<double> firstRecorded, lastRecorded;
    long peakKib = 0;
    for (int run = 0; run < runs; ++run) {
        fs::remove(copy);
        Clock::time_point start = Clock::now();
        if (std::system(("cp " + shellQuoted(archive) + " " + shellQuoted(copy)).c_str()) != 0) {
            std::cerr << "import_bench: cp failed\n";
            return 1;
        }
        cpTimes.push_back(secondsSince(start));
        fs::remove(copy);

        ChildRun first = importInChild(self, folder, 0, source);
        ChildRun last = importInChild(self, folder, lastEntry, source);
        firstTimes.push_back(first.seconds);
        lastTimes.push_back(last.seconds);
        peakKib = std::max({peakKib, first.peakKib, last.peakKib});
        // Without flushes, the page cache takes the writes and the disk gets them later: empty
        // it first, so that one run's write-back does not land in the next one's time.
        ::sync();
        if (fractionsOnly) {
            std::printf("run %d: cp %.3f s, import into the first entry %.3f s, into the last "
                        "%.3f s\n",
                        run + 1, cpTimes.back(), first.seconds, last.seconds);
            continue;
        }
        firstUnflushed.push_back(importInChild(self, folder, 0, source, false).seconds);
        ::sync();
        lastUnflushed.push_back(importInChild(self, folder, lastEntry, source, false).seconds);
        ::sync();
        firstRecorded.push_back(importInChild(self, folder, 0, source, true, true).seconds);
        lastRecorded.push_back(importInChild(self, folder, lastEntry, source, true, true).seconds);
        std::printf("run %d: cp %.3f s, import into the first entry %.3f s (%.3f s without "
                    "flushes), into the last %.3f s (%.3f s without flushes)\n",
                    run + 1, cpTimes.back(), first.seconds, firstUnflushed.back(), last.seconds,
                    lastUnflushed.back());
    }

    const double cp = median(cpTimes);
    const double firstRatio = median(firstTimes) / cp;
    const double lastRatio = median(lastTimes) / cp;
    std::printf("median cp of the archive:           %.3f s\n", cp);
    std::printf("import into the first entry / cp:   %.2f (limit 2.2)\n", firstRatio);
    std::printf("import into the last entry / cp:    %.2f (limit 1.2)\n", lastRatio);
    std::printf("peak resident memory of an import:  %.1f MiB (limit 64)\n", peakKib / 1024.0);
    if (!fractionsOnly) {
        std::printf("first entry, with flushes / without: %.2f\n",
                    median(firstTimes) / median(firstUnflushed));
        std::printf("last entry, with flushes / without:  %.2f\n",
                    median(lastTimes) / median(lastUnflushed));
        const double firstHistory = median(firstRecorded) / median(firstTimes);
        const double lastHistory = median(lastRecorded) / median(lastTimes);
        std::printf("first entry, with history / without: %.2f (limit 1.1)\n", firstHistory);
        std::printf("last entry, with history / without:  %.2f (limit 1.1)\n", lastHistory);

        // The plan alone: every number a whole-set pack writes, worked out and checked, with no
        // byte written. Each source is 16 bytes, so every entry's size and every later offset
        // changes.
        const size_t planSizes[] = {1, 500, 5000, static_cast<size_t>(lastEntry) + 1};
        double planSeconds[std::size(planSizes)] = {};
        {
            ArchiveState state(folder);
            SilentProgress silent;
            ScanResult listing = loadSet(state, kTex, silent);
            const fs::path sources = folder / "pack";
            fs::create_directories(sources);
            std::vector<BatchItem> all;
            for (size_t position = 0; position < listing.entries.size(); ++position) {
                const fs::path file = sources / (std::to_string(position) + ".bin");
                std::ofstream(file, std::ios::binary).write("0123456789abcdef", 16);
                all.push_back({static_cast<int>(position), file});
            }
            for (size_t i = 0; i < std::size(planSizes); ++i) {
                const size_t count = std::min(planSizes[i], all.size());
                std::vector<BatchItem> items;
                for (size_t j = 0; j < count; ++j)
                    items.push_back(all[j * all.size() / count]);
                std::vector<double> times;
                for (int run = 0; run < runs; ++run) {
                    Clock::time_point start = Clock::now();
                    BatchResult result = importBatch(state, items, silent, {.planOnly = true});
                    times.push_back(secondsSince(start));
                    if (result.result.outcome != ImportOutcome::Imported) {
                        std::cerr << "import_bench: the plan of " << count
                                  << " was refused: " << result.result.message << "\n";
                        return 1;
                    }
                }
                planSeconds[i] = median(times);
                std::printf("plan alone, %zu replaced: %.3f s (%.1f x the plan of one)\n", count,
                            planSeconds[i], planSeconds[i] / planSeconds[0]);
            }
            std::printf(
                "plan growth from 5000 to %zu replaced: %.1f x (linear %.1f, quadratic %.1f)\n",
                planSizes[3], planSeconds[3] / planSeconds[2], planSizes[3] / 5000.0,
                (planSizes[3] / 5000.0) * (planSizes[3] / 5000.0));
        }
    }

    // The import by where its entry lies, each run paired with a cp+fsync taken just before it.
    struct FractionRow {
        double f;
        double limit;
    };
    // The goals; 0.5 and 0.75 have none, and show where the two ways meet.
    const FractionRow fractions[] = {{0.0, 1.1}, {0.5, 0}, {0.75, 0}, {0.9, 0.3}, {0.99, 0.05}};
    const int64_t archiveLength = static_cast<int64_t>(fs::file_size(archive));
    const fs::path workingCopy = resolveGamePath(folder, tex.workingCopyPath);
    bool fractionsHold = true;
    std::printf("\n%6s %8s %12s %12s %14s %10s %16s\n", "f", "entry", "import s", "/ cp+fsync",
                "physical", "goal", "peak space / L");
    for (const FractionRow& row : fractions) {
        const int32_t entry = entryAt(folder, tex, row.f);
        std::vector<double> ratios, seconds;
        int64_t peakSpace = 0;
        for (int run = 0; run < runs; ++run) {
            const double cpSync = durableCopy(archive, copy);
            // As LOAD leaves it: what an earlier import kept there must not count as freed.
            if (fs::exists(workingCopy))
                fs::resize_file(workingCopy, 0);
            ::sync();
            SpaceSampler sampler(folder);
            const double took = importInChild(self, folder, entry, source).seconds;
            peakSpace = std::max(peakSpace, sampler.stop());
            ::sync();
            seconds.push_back(took);
            ratios.push_back(took / cpSync);
        }
        // In place the tail is written twice; beside, the whole archive once.
        const double physical = std::min(1.0, 2 * (1 - row.f));
        const double ratio = median(ratios);
        const double space = static_cast<double>(peakSpace) / static_cast<double>(archiveLength);
        const std::string goal = row.limit > 0 ? std::to_string(row.limit).substr(0, 4) : "-";
        std::printf("%6.2f %8d %12.3f %12.3f %14.3f %10s %16.3f\n", row.f, entry, median(seconds),
                    ratio, physical, goal.c_str(), space);
        fractionsHold = fractionsHold && (row.limit <= 0 || ratio <= row.limit) &&
                        (row.f < 0.9 || space <= 0.25);
    }
    std::printf("last entry: %.1f ms (goal < 50 ms)\n", median(lastTimes) * 1000);

    // A texture saved again at the same size: the import writes the entry's new bytes and keeps
    // its old ones once (in the journal, or with a history in its pack, which the journal then
    // names), and nothing else of the archive or the size table.
    {
        const int32_t entry = entryAt(folder, tex, 0.5);
        std::ifstream table(resolveGamePath(folder, tex.sizeTablePath), std::ios::binary);
        table.seekg(16 + 12 * entry);
        uint8_t word[4] = {};
        table.read(reinterpret_cast<char*>(word), 4);
        const size_t size = word[0] | word[1] << 8 | word[2] << 16 | size_t{word[3]} << 24;
        const fs::path same = folder / "same-size.bin";
        std::printf("\nsame-size import into entry %d (%zu bytes), median of %d:\n", entry, size,
                    runs);
        for (const bool recorded : {false, true}) {
            std::vector<double> seconds, written;
            for (int run = 0; run < runs; ++run) {
                std::vector<char> bytes(size, static_cast<char>('a' + run + (recorded ? 13 : 0)));
                std::ofstream(same, std::ios::binary | std::ios::trunc)
                    .write(bytes.data(), static_cast<long>(bytes.size()));
                ::sync();
                const ChildRun child = runInChild(self, folder, entry, same, true, recorded);
                seconds.push_back(child.seconds);
                written.push_back(static_cast<double>(child.written));
            }
            std::printf("  %-16s %8.1f ms, %10.0f bytes written: %.2f x the entry\n",
                        recorded ? "with history:" : "without history:", median(seconds) * 1000,
                        median(written), median(written) / static_cast<double>(size));
        }
    }

    fs::remove_all(folder);
    return firstRatio <= 2.2 && lastRatio <= 1.2 && peakKib < 64 * 1024 && fractionsHold ? 0 : 1;
}
