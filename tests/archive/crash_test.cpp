#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include "archive/import_journal.h"
#include "import_fixture.h"
#include "support/crash_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::DurableState;
using testing::ImportFixture;
using testing::kCrashed;
using testing::kMf;
using Outcome = RecoveryReport::Outcome;

[[maybe_unused]] const auto* const kMemoryFolders =
    ::testing::AddGlobalTestEnvironment(new testing::MemoryFolders);

// How recovery restored a hot journal, from what it told the user.
enum class RestoreKind { TableOnly, FromWorkingCopy, FromJournal, FromOldArchive };

struct CrashCase {
    const char* name;
    // Power cut: the writes not yet flushed when the crash comes are lost.
    bool lostWrites;
    int32_t entry;
    // Added to the entry's old size: the archive grows or shrinks.
    int32_t change;
    // 0: the archive is undone from the old archive kept beside the new one, or, in place, from
    // the flushed working copy; otherwise from the journal's own copy of the archive's tail (the
    // fixture's tail is far below the default limit).
    int64_t journalArchiveLimit;
    bool swapNames = true;
    // Where the import keeps the archive's bytes it overwrites, and so what recovery restores
    // them from once the archive has changed.
    RestoreKind keptIn = RestoreKind::FromOldArchive;
};

RestoreKind restoreKind(const std::string& message) {
    if (message.find("from the working copy") != std::string::npos)
        return RestoreKind::FromWorkingCopy;
    if (message.find("from the old archive kept beside the new one") != std::string::npos)
        return RestoreKind::FromOldArchive;
    if (message.find("had not yet changed the archive") != std::string::npos)
        return RestoreKind::TableOnly;
    EXPECT_NE(message.find("restored as they were before it, from the journal."), std::string::npos)
        << message;
    return RestoreKind::FromJournal;
}

// One import into the MF set, with the files as they were and as a complete import leaves them.
class CrashScenario {
public:
    explicit CrashScenario(const CrashCase& c)
        : m_case(c), m_import(ImportFixture(), c.entry, c.change, 0x5A), m_after(m_import.after()) {
        // A run that only counts tells where the import's steps fall.
        ArchiveState& counted = m_counting.load();
        m_counting.source(m_import.bytes);
        testing::OperationLog log;
        setFileFaultInjector(&log);
        SilentProgress silent;
        ImportResult result = m_counting.import(c.entry, silent, options());
        setFileFaultInjector(nullptr);
        if (result.outcome != ImportOutcome::Imported)
            throw std::logic_error(result.message);
        m_log = log;
        m_journalRemoval = log.find(FileOp::Remove, counted.journalPath(kMf));
    }

    // A fresh installation, loaded, with the import's source chosen.
    std::unique_ptr<ImportFixture> freshFixture() const {
        auto fixture = std::make_unique<ImportFixture>();
        fixture->load();
        fixture->source(m_import.bytes);
        return fixture;
    }

    // Runs the import in a child that dies just before its nth file operation; after a power
    // cut, what was not flushed is gone. Returns the child's exit status.
    int crashImport(ImportFixture& fixture, int n, const fs::path& store) const {
        DurableState durable(fixture.folder(), store);
        if (m_case.lostWrites)
            durable.captureAll();
        testing::CrashAt crash(n, m_case.lostWrites ? &durable : nullptr);
        int status = testing::runInChild(crash, [&] {
            SilentProgress silent;
            fixture.import(m_case.entry, silent, options());
        });
        if (status == kCrashed && m_case.lostWrites)
            durable.powerCut();
        // The child shared the loaded set's lock with this process; a crash ends both.
        fixture.endProgram();
        return status;
    }

    ImportOptions options() const {
        return {.transferBytes = 10000,
                .journalArchiveLimit = m_case.journalArchiveLimit,
                .swapNames = m_case.swapNames};
    }

    const CrashCase m_case;
    const testing::EntryReplacement m_import;
    const testing::Expected m_after;
    ImportFixture m_counting;
    testing::OperationLog m_log;
    int m_journalRemoval = 0;
};

class ImportCrash : public ::testing::TestWithParam<CrashCase> {};

// The import dies at each of its file operations in turn. After recovery the archive and the
// size table are as they were before the import, or, once the journal's removal has reached the
// disk, as the complete import leaves them; never anything else.
TEST_P(ImportCrash, RecoveryLeavesTheFilesBeforeOrAfterTheImport) {
    CrashScenario scenario(GetParam());
    // With lost writes, the removal counts only once the folder has been flushed after it.
    const int lastBefore = scenario.m_journalRemoval + (GetParam().lostWrites ? 1 : 0);
    testing::TempDir store;
    int restores[4] = {};
    for (int n = 1;; ++n) {
        SCOPED_TRACE("crash before file operation " + std::to_string(n));
        ASSERT_LE(n, static_cast<int>(scenario.m_log.ops().size()) + 1);
        auto fixture = scenario.freshFixture();
        int status = scenario.crashImport(*fixture, n, store.path() / "durable");
        ASSERT_TRUE(status == kCrashed || status == 0) << status;

        testing::RecordingProgress progress;
        auto reports = recoverInterruptedImports(ArchiveState(fixture->folder()), progress);
        ASSERT_LE(reports.size(), 1u);
        if (!reports.empty()) {
            ASSERT_NE(reports[0].outcome, Outcome::Failed) << reports[0].message;
            if (reports[0].outcome == Outcome::Restored) {
                EXPECT_EQ(progress.messages(), std::vector<std::string>{reports[0].message});
                ++restores[static_cast<int>(restoreKind(reports[0].message))];
            }
        }
        EXPECT_FALSE(fs::exists(fixture->state().journalPath(kMf)));
        EXPECT_FALSE(fs::exists(fixture->state().resolve(newArchiveGamePath(*findSet(kMf)))));
        const bool after = n > lastBefore;
        EXPECT_EQ(testing::readBytes(fixture->sizeTablePath()),
                  after ? scenario.m_after.sizeTable : scenario.m_import.table);
        EXPECT_EQ(testing::readBytes(fixture->archivePath()),
                  after ? scenario.m_after.archive : scenario.m_import.archive);
        if (status == 0)
            break;
    }
    const int tableOnly = restores[static_cast<int>(RestoreKind::TableOnly)];
    const int fromCopy = restores[static_cast<int>(RestoreKind::FromWorkingCopy)];
    const int fromJournal = restores[static_cast<int>(RestoreKind::FromJournal)];
    const int fromOld = restores[static_cast<int>(RestoreKind::FromOldArchive)];
    switch (GetParam().keptIn) {
    case RestoreKind::FromOldArchive:
        // From the swap record on, the old archive is what recovery gives back its name.
        EXPECT_GT(fromOld, 10);
        EXPECT_EQ(fromCopy + fromJournal, 0);
        break;
    case RestoreKind::FromWorkingCopy:
        // The sweep went through both kinds of restore, not only crashes before the first write.
        EXPECT_GT(fromCopy, 5);
        EXPECT_GT(tableOnly, 5);
        EXPECT_EQ(fromJournal + fromOld, 0);
        break;
    default:
        // A whole journal holds the archive's tail, so every restore writes it back, whether the
        // crash came before the archive changed or after; the working copy is never needed.
        EXPECT_GT(fromJournal, 10);
        EXPECT_EQ(tableOnly, 0);
        EXPECT_EQ(fromCopy + fromOld, 0);
    }
}

constexpr int64_t kTailInJournal = ImportOptions{}.journalArchiveLimit;

constexpr auto kOld = RestoreKind::FromOldArchive;
constexpr auto kCopy = RestoreKind::FromWorkingCopy;
constexpr auto kJournal = RestoreKind::FromJournal;

// Entries 1 and 2 lie early in the archive, so the new archive is written beside the old one
// where it may be; entry 13 lies some nine tenths in, so its import rewrites the tail in place,
// keeping the tail in the working copy even where a swap could be made.
const CrashCase kCrashCases[] = {
    {"KilledGrowing", false, 2, 25000, 0, true, kOld},
    {"KilledShrinking", false, 1, -900, 0, true, kOld},
    {"PowerCutGrowing", true, 2, 25000, 0, true, kOld},
    {"PowerCutShrinking", true, 1, -900, 0, true, kOld},
    {"InPlaceKilledGrowing", false, 2, 25000, 0, false, kCopy},
    {"InPlaceKilledShrinking", false, 1, -900, 0, false, kCopy},
    {"InPlacePowerCutGrowing", true, 2, 25000, 0, false, kCopy},
    {"InPlacePowerCutShrinking", true, 1, -900, 0, false, kCopy},
    {"NearEndKilledGrowing", false, 13, 25000, 0, true, kCopy},
    {"NearEndKilledShrinking", false, 13, -900, 0, true, kCopy},
    {"NearEndPowerCutGrowing", true, 13, 25000, 0, true, kCopy},
    {"NearEndPowerCutShrinking", true, 13, -900, 0, true, kCopy},
    {"NearEndPowerCutSameSize", true, 13, 0, 0, true, kCopy},
    {"TailInJournalKilledGrowing", false, 2, 25000, kTailInJournal, true, kJournal},
    {"TailInJournalKilledShrinking", false, 1, -900, kTailInJournal, true, kJournal},
    {"TailInJournalPowerCutGrowing", true, 2, 25000, kTailInJournal, true, kJournal},
    {"TailInJournalPowerCutShrinking", true, 1, -900, kTailInJournal, true, kJournal},
    {"TailInJournalPowerCutSameSize", true, 13, 0, kTailInJournal, true, kJournal},
    {"NearEndTailInJournalKilledGrowing", false, 13, 25000, kTailInJournal, true, kJournal},
    {"NearEndTailInJournalPowerCutGrowing", true, 13, 25000, kTailInJournal, true, kJournal},
    {"NearEndTailInJournalPowerCutShrinking", true, 13, -900, kTailInJournal, true, kJournal},
};

INSTANTIATE_TEST_SUITE_P(EveryOperation, ImportCrash, ::testing::ValuesIn(kCrashCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct InterruptedRecoveryCase {
    const char* name;
    bool lostWrites;
    int64_t journalArchiveLimit;
    // Where the import died, found in the counting run's operations.
    int (*crashPoint)(const CrashScenario&, const ArchiveState&);
    bool swapNames = false;
};

int midPhase2(const CrashScenario& s, const ArchiveState& state) {
    return s.m_log.find(FileOp::Write, state.resolve(findSet(kMf)->workingCopyPath)) + 4;
}
int midPhase3(const CrashScenario& s, const ArchiveState& state) {
    const fs::path archive = state.resolve(findSet(kMf)->archivePath);
    const fs::path copy = state.resolve(findSet(kMf)->workingCopyPath);
    // Only phase 3 writes the archive, and only after phase 2 has written the copy.
    return s.m_log.find(FileOp::Write, archive, s.m_log.find(FileOp::Write, copy)) + 4;
}
int midBesideWrite(const CrashScenario& s, const ArchiveState& state) {
    return s.m_log.find(FileOp::Write, state.resolve(newArchiveGamePath(*findSet(kMf)))) + 4;
}
// After the old archive took the working copy's name, before the new one takes the archive's.
int betweenRenames(const CrashScenario& s, const ArchiveState& state) {
    return s.m_log.find(FileOp::Rename, state.resolve(newArchiveGamePath(*findSet(kMf))));
}
int beforeJournalRemoval(const CrashScenario& s, const ArchiveState&) {
    return s.m_journalRemoval;
}

class InterruptedRecovery : public ::testing::TestWithParam<InterruptedRecoveryCase> {};

// Recovery itself dies at each of its file operations in turn; run again, it still ends with
// the files as they were before the import.
TEST_P(InterruptedRecovery, RunAgainEndsTheSame) {
    const InterruptedRecoveryCase& c = GetParam();
    const CrashCase crashCase{c.name, c.lostWrites, 2, 25000, c.journalArchiveLimit, c.swapNames};
    CrashScenario scenario(crashCase);
    const int crashAt = c.crashPoint(scenario, scenario.m_counting.state());
    testing::TempDir store;
    for (int m = 1;; ++m) {
        SCOPED_TRACE("recovery dies before file operation " + std::to_string(m));
        ASSERT_LT(m, 100);
        auto fixture = scenario.freshFixture();
        ASSERT_EQ(scenario.crashImport(*fixture, crashAt, store.path() / "import"), kCrashed);
        ASSERT_TRUE(fixture->state().hasJournal(kMf));

        DurableState durable(fixture->folder(), store.path() / "recovery");
        if (c.lostWrites)
            durable.captureAll();
        testing::CrashAt crash(m, c.lostWrites ? &durable : nullptr);
        int status = testing::runInChild(crash, [&] {
            SilentProgress silent;
            recoverInterruptedImports(ArchiveState(fixture->folder()), silent);
        });
        ASSERT_TRUE(status == kCrashed || status == 0) << status;
        if (status == kCrashed && c.lostWrites)
            durable.powerCut();

        SilentProgress silent;
        for (const RecoveryReport& report :
             recoverInterruptedImports(ArchiveState(fixture->folder()), silent))
            EXPECT_NE(report.outcome, Outcome::Failed) << report.message;
        EXPECT_FALSE(fs::exists(fixture->state().journalPath(kMf)));
        EXPECT_FALSE(fs::exists(fixture->state().resolve(newArchiveGamePath(*findSet(kMf)))));
        EXPECT_EQ(testing::readBytes(fixture->sizeTablePath()), scenario.m_import.table);
        EXPECT_EQ(testing::readBytes(fixture->archivePath()), scenario.m_import.archive);
        if (status == 0)
            break;
    }
}

const InterruptedRecoveryCase kInterruptedCases[] = {
    {"TableOnlyKilled", false, 0, midPhase2},
    {"TableOnlyPowerCut", true, 0, midPhase2},
    {"MidMoveKilled", false, 0, midPhase3},
    {"MidMovePowerCut", true, 0, midPhase3},
    {"AllWrittenKilled", false, 0, beforeJournalRemoval},
    {"AllWrittenPowerCut", true, 0, beforeJournalRemoval},
    {"BesideMidWriteKilled", false, 0, midBesideWrite, true},
    {"BesideMidWritePowerCut", true, 0, midBesideWrite, true},
    {"BesideBetweenRenamesKilled", false, 0, betweenRenames, true},
    {"BesideBetweenRenamesPowerCut", true, 0, betweenRenames, true},
    {"BesideAllWrittenKilled", false, 0, beforeJournalRemoval, true},
    {"BesideAllWrittenPowerCut", true, 0, beforeJournalRemoval, true},
    {"TailInJournalMidCopyKilled", false, kTailInJournal, midPhase2},
    {"TailInJournalMidCopyPowerCut", true, kTailInJournal, midPhase2},
    {"TailInJournalMidMoveKilled", false, kTailInJournal, midPhase3},
    {"TailInJournalMidMovePowerCut", true, kTailInJournal, midPhase3},
    {"TailInJournalAllWrittenKilled", false, kTailInJournal, beforeJournalRemoval},
    {"TailInJournalAllWrittenPowerCut", true, kTailInJournal, beforeJournalRemoval},
};

INSTANTIATE_TEST_SUITE_P(EveryOperation, InterruptedRecovery,
                         ::testing::ValuesIn(kInterruptedCases),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
