#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "archive/import_journal.h"
#include "batch_fixture.h"
#include "support/crash_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::DemoBatch;
using testing::DurableState;
using testing::filesOf;
using testing::ImportFixture;
using testing::kCrashed;
using testing::kMf;

[[maybe_unused]] const auto* const kMemoryFolders =
    ::testing::AddGlobalTestEnvironment(new testing::MemoryFolders);

struct BatchCrashCase {
    const char* name;
    // Power cut: the writes not yet flushed when the crash comes are lost.
    bool lostWrites;
    // 0: the archive is undone from the old archive kept beside the new one, or, in place,
    // from the flushed working copy; otherwise from the journal.
    int64_t journalArchiveLimit;
    bool swapNames = true;
    // Only entries near the archive's end change: the tail is rewritten in place even where a
    // swap could be made, and kept in the working copy or the journal.
    bool nearEnd = false;
};

class BatchCrash : public ::testing::TestWithParam<BatchCrashCase> {};

// The batch dies at each of its file operations in turn. After recovery the archive and the
// size table are as they were before the whole batch, or, once the journal's removal has
// reached the disk, as the whole batch leaves them; never anything in between.
TEST_P(BatchCrash, RecoveryLeavesTheFilesBeforeOrAfterTheWholeBatch) {
    const BatchCrashCase& c = GetParam();
    const DemoBatch demo(c.nearEnd);
    const BatchOptions options{.import = {.transferBytes = 10000,
                                          .journalArchiveLimit = c.journalArchiveLimit,
                                          .swapNames = c.swapNames}};

    // A run that only counts tells where the journal's removal falls.
    int journalRemoval = 0, operations = 0;
    {
        ImportFixture counting;
        ArchiveState& state = counting.load();
        std::vector<BatchItem> items = demo.sources(counting);
        testing::OperationLog log;
        setFileFaultInjector(&log);
        SilentProgress silent;
        BatchResult result = importBatch(state, items, silent, options);
        setFileFaultInjector(nullptr);
        ASSERT_EQ(result.result.outcome, ImportOutcome::Imported) << result.result.message;
        journalRemoval = log.find(FileOp::Remove, state.journalPath(kMf));
        operations = static_cast<int>(log.ops().size());
    }
    // With lost writes, the removal counts only once the folder has been flushed after it.
    const int lastBefore = journalRemoval + (c.lostWrites ? 1 : 0);
    testing::TempDir store;
    int restored = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("crash before file operation " + std::to_string(n));
        ASSERT_LE(n, operations + 1);
        ImportFixture fixture;
        ArchiveState& state = fixture.load();
        std::vector<BatchItem> items = demo.sources(fixture);
        DurableState durable(fixture.folder(), store.path() / "durable");
        if (c.lostWrites)
            durable.captureAll();
        testing::CrashAt crash(n, c.lostWrites ? &durable : nullptr);
        const int status = testing::runInChild(crash, [&] {
            SilentProgress silent;
            importBatch(state, items, silent, options);
        });
        ASSERT_TRUE(status == kCrashed || status == 0) << status;
        if (status == kCrashed && c.lostWrites)
            durable.powerCut();
        // The child shared the loaded set's lock with this process; a crash ends both.
        fixture.endProgram();

        SilentProgress silent;
        for (const RecoveryReport& report :
             recoverInterruptedImports(ArchiveState(fixture.folder()), silent)) {
            ASSERT_NE(report.outcome, RecoveryReport::Outcome::Failed) << report.message;
            restored += report.outcome == RecoveryReport::Outcome::Restored;
        }
        EXPECT_FALSE(fs::exists(fixture.state().journalPath(kMf)));
        EXPECT_FALSE(fs::exists(fixture.state().resolve(newArchiveGamePath(*findSet(kMf)))));
        EXPECT_EQ(filesOf(fixture), n > lastBefore ? demo.after : demo.before);
        if (status == 0)
            break;
    }
    // The sweep went past the first write, not only through the checks.
    EXPECT_GT(restored, 10);
}

constexpr int64_t kTailInJournal = ImportOptions{}.journalArchiveLimit;

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, BatchCrash,
    ::testing::Values(BatchCrashCase{"Killed", false, 0}, BatchCrashCase{"PowerCut", true, 0},
                      BatchCrashCase{"InPlaceKilled", false, 0, false},
                      BatchCrashCase{"InPlacePowerCut", true, 0, false},
                      BatchCrashCase{"TailInJournalKilled", false, kTailInJournal},
                      BatchCrashCase{"TailInJournalPowerCut", true, kTailInJournal},
                      BatchCrashCase{"NearEndKilled", false, 0, true, true},
                      BatchCrashCase{"NearEndPowerCut", true, 0, true, true},
                      BatchCrashCase{"NearEndTailInJournalPowerCut", true, kTailInJournal, true,
                                     true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
