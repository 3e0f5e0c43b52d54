#include <gtest/gtest.h>

#include "archive/archive_sets.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/export_set.h"
#include "roundtrip/manifest.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using Call = testing::RecordingProgress::Call;

constexpr int kMf = 3;

// Every phase of the export, the flush and the manifest after the entries included, has its
// status and a bar that starts empty and ends full: none of them looks stuck.
TEST(ExportSet, EveryPhaseHasItsStatusAndABarThatFills) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);

    testing::RecordingProgress progress;
    const roundtrip::ExportSummary summary =
        roundtrip::exportSet(state, listing, work / "out", false, progress);
    EXPECT_EQ(summary.entries, listing.entries.size());
    EXPECT_TRUE(fs::exists(work / "out" / roundtrip::kManifestName));
    EXPECT_EQ(progress.statuses(), (std::vector<std::string>{
                                       "Exporting entries (please wait)",
                                       std::string(roundtrip::kExportFlushStatus),
                                       std::string(roundtrip::kExportManifestStatus),
                                   }));
    // Each phase: its range, then positions from its start that end at the range's top.
    const std::vector<Call>& calls = progress.calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind != Call::Status || calls[i].text == "Exporting entries (please wait)")
            continue;
        SCOPED_TRACE(calls[i].text);
        size_t end = i + 1;
        while (end < calls.size() && calls[end].kind != Call::Status)
            ++end;
        ASSERT_LT(i + 1, end);
        ASSERT_EQ(calls[i + 1].kind, Call::Range);
        const int32_t top = calls[i + 1].second;
        EXPECT_GT(top, 0);
        std::vector<int32_t> positions;
        for (size_t j = i + 2; j < end; ++j)
            if (calls[j].kind == Call::Position)
                positions.push_back(calls[j].first);
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.front(), 0);
        EXPECT_EQ(positions.back(), top);
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    }
}

} // namespace
} // namespace wendlow
