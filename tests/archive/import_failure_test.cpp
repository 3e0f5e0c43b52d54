#include <gtest/gtest.h>

#include <cerrno>

#include "archive/import_journal.h"
#include "fault_support.h"
#include "import_fixture.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ImportFixture;
using testing::kMf;

using testing::FailNth;
using testing::InjectorScope;

struct Sweep {
    const char* name;
    bool sticky;
    int32_t entry;
    // Added to the entry's old size: the archive grows, shrinks or keeps its length.
    int32_t change;
    // The journal holds none of the archive's bytes: an early entry's new archive is written
    // beside the old one and swapped in; an entry near the end has the tail it overwrites kept
    // in the working copy.
    bool tailOutsideJournal = false;
};

// Some nine tenths into the MF archive: rewritten in place whatever the options.
constexpr int32_t kNearEnd = 13;

class ImportFailureSweep : public ::testing::TestWithParam<Sweep> {};

// For every N until the import completes, the Nth file operation fails. The archive and the
// size table must then be as they were, or, when the restore could not be written either, the
// journal must be left, the working copy must survive the close clean-up, and recovery must
// bring both files back.
TEST_P(ImportFailureSweep, EveryFailurePointLeavesTheFilesAsTheyWere) {
    const Sweep& sweep = GetParam();
    const testing::EntryReplacement replacement(ImportFixture(), sweep.entry, sweep.change, 0x55);
    const Bytes& table = replacement.table;
    const Bytes& archive = replacement.archive;
    const ImportOptions options{.transferBytes = 10000,
                                .journalArchiveLimit =
                                    sweep.tailOutsideJournal ? 0 : kMostJournalArchiveBytes};

    int rolledBack = 0, restoreFailed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        ASSERT_LT(n, 400) << "the import never completed";
        ImportFixture fixture;
        ArchiveState& state = fixture.load();
        fixture.source(replacement.bytes);
        FailNth injector(n, sweep.sticky);
        ImportResult result;
        {
            InjectorScope scope(injector);
            SilentProgress silent;
            result = fixture.import(sweep.entry, silent, options);
        }
        if (!injector.fired()) {
            ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
            const testing::Expected expected = replacement.after();
            EXPECT_EQ(testing::readBytes(fixture.archivePath()), expected.archive);
            EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), expected.sizeTable);
            break;
        }
        EXPECT_FALSE(state.importSource().isOpen());
        if (result.outcome == ImportOutcome::Imported) {
            // Only the closing of the source, after the last byte, failed.
            EXPECT_TRUE(result.message.empty());
            continue;
        }
        if (result.outcome == ImportOutcome::RollbackFailed) {
            ++restoreFailed;
            EXPECT_TRUE(sweep.sticky);
            EXPECT_NE(result.message.find("Restoring the files failed too"), std::string::npos);
            // The journal that could not be removed finishes the job once the disk is back.
            ASSERT_TRUE(state.hasJournal(kMf)) << result.message;
            EXPECT_NE(result.message.find(state.journalPath(kMf).string()), std::string::npos);
            state.closeCleanup();
            // In place, the working copy holds the archive's tail as it was; beside, the old
            // archive itself is under one of the two names.
            if (!sweep.tailOutsideJournal || sweep.entry == kNearEnd) {
                EXPECT_TRUE(fs::exists(fixture.workingCopyPath()));
            }
            SilentProgress silent;
            // The program that holds the set finishes the restore itself.
            auto reports = recoverInterruptedImports(state, silent);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].outcome, RecoveryReport::Outcome::Restored) << reports[0].message;
            EXPECT_EQ(testing::readBytes(fixture.archivePath()), archive);
            EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), table);
            EXPECT_FALSE(state.hasJournal(kMf));
            continue;
        }
        if (result.outcome == ImportOutcome::RolledBack)
            ++rolledBack;
        else
            EXPECT_EQ(result.outcome, ImportOutcome::Refused) << result.message;
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), archive) << result.message;
        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), table) << result.message;
        if (state.hasJournal(kMf)) {
            // Only a disk that refuses everything keeps a journal from before the first write,
            // and recovering it must change nothing.
            EXPECT_TRUE(sweep.sticky);
            SilentProgress silent;
            recoverInterruptedImports(state, silent);
            EXPECT_EQ(testing::readBytes(fixture.archivePath()), archive);
            EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), table);
            EXPECT_FALSE(state.hasJournal(kMf));
        }
    }
    // The sweep reached the writes, not only the checks.
    if (sweep.sticky)
        EXPECT_GT(restoreFailed, 0);
    else
        EXPECT_GT(rolledBack, 10);
}

INSTANTIATE_TEST_SUITE_P(
    FailurePoints, ImportFailureSweep,
    ::testing::Values(Sweep{"OnceGrowing", false, 2, 25000}, Sweep{"OnceShrinking", false, 1, -900},
                      Sweep{"FromThenOnGrowing", true, 2, 25000},
                      Sweep{"FromThenOnShrinking", true, 1, -900},
                      Sweep{"BesideOnceGrowing", false, 2, 25000, true},
                      Sweep{"BesideFromThenOnShrinking", true, 1, -900, true},
                      Sweep{"NearEndOnceGrowing", false, kNearEnd, 25000, true},
                      Sweep{"NearEndOnceShrinking", false, kNearEnd, -900, true},
                      Sweep{"NearEndFromThenOnGrowing", true, kNearEnd, 25000, true},
                      Sweep{"NearEndFromThenOnShrinking", true, kNearEnd, -900, true},
                      Sweep{"NearEndInJournalFromThenOnGrowing", true, kNearEnd, 25000},
                      Sweep{"NearEndInJournalOnceShrinking", false, kNearEnd, -900},
                      Sweep{"NearEndFromThenOnSameSize", true, kNearEnd, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
