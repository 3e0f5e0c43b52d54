/*
 * Exercises a set of game files from LOAD through IMPORT to the close clean-up, when something
 * else has a hand on the same files: a second holder, a journal left beside the set, links in
 * place of files, or a file replaced under open handles. Each test builds its own game folder
 * through ImportFixture. Most compare the folder's bytes before and after, so a refusal has to
 * show that it changed nothing as well as say so. ArchiveState keeps the lock and the open files
 * between calls, which is why loading, letting go and loading again matter here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "archive/import_journal.h"
#include "archive/set_lock.h"
#include "import_fixture.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::contains;
using testing::ImportFixture;
using testing::kMf;

// The game folder's files as the user sees them; the lock file is Wendlow's own.
std::map<std::string, Bytes> gameFiles(const fs::path& folder) {
    std::map<std::string, Bytes> files = testing::snapshot(folder);
    // Keys are paths relative to the folder, such as KRV/MF_BAK.KRV, so the lock file is
    // recognised by its ending.
    std::erase_if(files, [](const auto& item) { return item.first.ends_with(kLockSuffix); });
    return files;
}

// Puts a new file with bytes in path's place, as copy and restore tools do: written beside it,
// then renamed over it.
void replaceWith(const fs::path& path, const Bytes& bytes) {
    // On POSIX systems a handle opened before the rename still reaches the old file, while the
    // path now names the new one. Overwriting the file in place would not produce that split.
    testing::writeBytes(path.string() + ".new", bytes);
    fs::rename(path.string() + ".new", path);
}

// Runs an action in the middle of an import, at the moment a chosen status is reported. The status
// is recorded first, then the action is cleared before it is called, so a status reported twice
// triggers it once. With no action set, it only records.
class StatusHook : public testing::RecordingProgress {
public:
    std::string_view status;
    std::function<void()> action;
    void setStatus(std::string_view text) override {
        RecordingProgress::setStatus(text);
        if (text == status && action)
            std::exchange(action, nullptr)();
    }
};

// Two ArchiveState objects in one process stand in for two programs. The second must be turned
// away without disturbing the first one's working copy, and must get the set once the first moves
// on.
TEST(LoadedSet, ASecondHolderIsRefusedAndChangesNothing) {
    ImportFixture fixture;
    fixture.load();
    SilentProgress silent;
    fixture.source(testing::patternBytes(300, 5));
    ASSERT_EQ(fixture.import(2, silent).outcome, ImportOutcome::Imported);
    const auto before = gameFiles(fixture.folder());
    // The import has left bytes in the working copy, so a second holder that emptied it would show
    // up in the comparison below.
    ASSERT_GT(before.at("KRV/MF_BAK.KRV").size(), 0u);

    // Another desktop program, as far as the lock can tell: locks are per open file.
    ArchiveState second(fixture.folder());
    testing::RecordingProgress progress;
    EXPECT_TRUE(loadSet(second, kMf, progress).entries.empty());
    ASSERT_EQ(progress.messages().size(), 1u);
    // Both holders live in this process, so the id in the message is the test's own.
    EXPECT_TRUE(contains(progress.messages()[0], "MF.KRV is held by the desktop program (process " +
                                                     std::to_string(currentProcessId()) + ")"))
        << progress.messages()[0];
    EXPECT_TRUE(contains(progress.messages()[0], "Nothing was changed."));
    EXPECT_FALSE(second.isSetOpen());
    // The clean-up of a state that holds nothing must leave the real holder's working copy in
    // place.
    second.closeCleanup();
    EXPECT_EQ(gameFiles(fixture.folder()), before);

    // A LOAD of another set lets MF go, and it is anyone's again.
    EXPECT_EQ(fixture.state().holdSet(0), std::nullopt);
    // An empty result means success; otherwise openSet returns the problem.
    EXPECT_EQ(second.openSet(kMf), std::nullopt);
    EXPECT_TRUE(second.holdsSet(kMf));
    EXPECT_TRUE(second.workingCopy().isOpen());
}

// A journal beside a set that a live process holds is that process's business: an import under
// way, or one it has yet to undo. Recovery leaves it alone until the holder lets go.
TEST(LoadedSet, RecoveryWaitsForTheHolderToLetGo) {
    ImportFixture fixture;
    ArchiveState& holder = fixture.load();
    // Not a whole journal: recovery would discard it at once.
    testing::writeBytes(holder.journalPath(kMf), {1, 2, 3});
    SilentProgress silent;
    // A fresh ArchiveState holds no set, so the lock that recovery runs into is the fixture's.
    auto reports = recoverInterruptedImports(ArchiveState(fixture.folder()), silent);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, RecoveryReport::Outcome::Held);
    EXPECT_TRUE(holder.hasJournal(kMf));

    // Holding set 0 releases MF, and the same journal that was left alone above is now discarded.
    EXPECT_EQ(holder.holdSet(0), std::nullopt);
    reports = recoverInterruptedImports(ArchiveState(fixture.folder()), silent);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, RecoveryReport::Outcome::Discarded);
    EXPECT_FALSE(holder.hasJournal(kMf));
}

// LOAD empties the working copy and the clean-up removes it, so a path that leads to another
// file's data must be refused. Each case makes the working copy a symbolic or hard link, then runs
// load, import and clean-up over it.
TEST(LoadedSet, AWorkingCopyIsEmptiedOnlyAsAFileOfItsOwn) {
    struct Case {
        const char* name;
        std::function<void(const ImportFixture&, const fs::path& outside)> arrange;
        const char* problem;
    };
    const Case cases[] = {
        {"symbolic link to the archive",
         [](const ImportFixture& f, const fs::path&) {
             fs::create_symlink(f.archivePath(), f.workingCopyPath());
         },
         "is a symbolic link"},
        {"symbolic link outside the game folder",
         [](const ImportFixture& f, const fs::path& outside) {
             fs::create_symlink(outside, f.workingCopyPath());
         },
         "is a symbolic link"},
        {"hard link to the archive",
         [](const ImportFixture& f, const fs::path&) {
             // Both names share one set of data, so emptying the working copy would empty the
             // archive too.
             fs::create_hard_link(f.archivePath(), f.workingCopyPath());
         },
         "has other names"},
        {"hard link to the size table",
         [](const ImportFixture& f, const fs::path&) {
             fs::create_hard_link(f.sizeTablePath(), f.workingCopyPath());
         },
         "has other names"},
        {"hard link outside the game folder",
         [](const ImportFixture& f, const fs::path& outside) {
             fs::create_hard_link(outside, f.workingCopyPath());
         },
         "has other names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture fixture;
        testing::TempDir elsewhere;
        const fs::path outside = elsewhere / "keep.bin";
        testing::writeBytes(outside, testing::patternBytes(4000, 9));
        c.arrange(fixture, outside);
        // Taken after the link is made, so the link itself counts as part of the state to be
        // preserved.
        const auto before = gameFiles(fixture.folder());

        ArchiveState& state = fixture.load();
        EXPECT_FALSE(state.workingCopy().isOpen());
        // The load does not fail outright: it leaves the working copy closed and keeps the reason,
        // which the import then repeats in its refusal.
        ASSERT_TRUE(state.workingCopyProblem().has_value());
        EXPECT_TRUE(contains(*state.workingCopyProblem(), c.problem))
            << *state.workingCopyProblem();

        testing::RecordingProgress progress;
        fixture.source(testing::patternBytes(100, 1));
        ImportResult result = fixture.import(1, progress);
        EXPECT_EQ(result.outcome, ImportOutcome::Refused);
        EXPECT_TRUE(contains(result.message, c.problem)) << result.message;
        state.closeCleanup();
        EXPECT_EQ(gameFiles(fixture.folder()), before);
        // This file lies outside the game folder, so the snapshot comparison does not cover it
        // when only a link outside is involved.
        EXPECT_EQ(testing::readBytes(outside), testing::patternBytes(4000, 9));
    }
}

// Unlike the working copy, the archive and the size table are accepted as symbolic links, and the
// import writes through them to the files they point at.
TEST(LoadedSet, TheArchiveAndItsTablesMayBeLinks) {
    ImportFixture fixture;
    testing::TempDir otherDrive;
    for (const fs::path& path : {fixture.archivePath(), fixture.sizeTablePath()}) {
        const fs::path moved = otherDrive.path() / path.filename();
        fs::rename(path, moved);
        fs::create_symlink(moved, path);
    }
    // Read through the links before the import, as the basis for working out the expected result.
    const Bytes table = testing::readBytes(fixture.sizeTablePath());
    const Bytes archive = testing::readBytes(fixture.archivePath());
    fixture.load();
    const Bytes replacement = testing::patternBytes(777, 3);
    fixture.source(replacement);
    SilentProgress silent;
    ImportResult result = fixture.import(4, silent);
    ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
    testing::Expected expected =
        testing::expectedAfter(table, archive, ImportFixture::set().sizeTableEnd, 4, replacement);
    // Read at the new place and not through the link, which shows that the target itself was
    // written.
    EXPECT_EQ(testing::readBytes(otherDrive / "MF_F.BIN"), expected.sizeTable);
    EXPECT_EQ(testing::readBytes(otherDrive / "MF.KRV"), expected.archive);
    // An import that renamed a new file over the path would have turned the link into a plain
    // file.
    EXPECT_TRUE(fs::is_symlink(fixture.archivePath()));
}

TEST(LoadedSet, AFileReplacedUnderTheLoadedSetStopsTheImport) {
    struct Case {
        const char* name;
        // A pointer to the fixture's path method, since the path is known only once the row's own
        // fixture exists.
        fs::path (ImportFixture::*file)() const;
        // The status at which the file is replaced; empty: between LOAD and IMPORT.
        std::string_view status;
        // Refused when the replacement is there before the import starts, RolledBack when it
        // happens at a status during the import.
        ImportOutcome outcome;
        const char* told;
    };
    // The later rows follow the import's stages: size table, copy, reorder, new bytes. Before the
    // first write there is nothing to restore, so the message says no file was changed; from the
    // copy onwards it reports a restore.
    const Case cases[] = {
        {"archive before the import",
         &ImportFixture::archivePath,
         {},
         ImportOutcome::Refused,
         "No file was changed."},
        {"size table before the import",
         &ImportFixture::sizeTablePath,
         {},
         ImportOutcome::Refused,
         "No file was changed."},
        {"working copy before the import",
         &ImportFixture::workingCopyPath,
         {},
         ImportOutcome::Refused,
         "No file was changed."},
        {"archive before the first write", &ImportFixture::archivePath, kSizeTableStatus,
         ImportOutcome::RolledBack, "No file was changed."},
        {"size table before the copy", &ImportFixture::sizeTablePath, kCopyStatus,
         ImportOutcome::RolledBack, "were restored as they were"},
        {"working copy before the copy", &ImportFixture::workingCopyPath, kCopyStatus,
         ImportOutcome::RolledBack, "were restored as they were"},
        {"archive before the move", &ImportFixture::archivePath, kReorderStatus,
         ImportOutcome::RolledBack, "were restored as they were"},
        {"archive before the new bytes", &ImportFixture::archivePath, kNewBytesStatus,
         ImportOutcome::RolledBack, "were restored as they were"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture fixture;
        fixture.load();
        const fs::path replaced = (fixture.*c.file)();
        fixture.source(testing::patternBytes(5000, 2));
        // The new file holds the set as it was before the import: a restore from a backup.
        const Bytes backup = testing::readBytes(replaced);
        StatusHook progress;
        progress.status = c.status;
        if (c.status.empty())
            replaceWith(replaced, backup);
        else
            progress.action = [&] { replaceWith(replaced, backup); };
        // For the rows without a status the replacement has already happened; for the others it
        // comes during the import. The snapshots agree either way, because the new file has the
        // same bytes as the old.
        auto before = gameFiles(fixture.folder());

        ImportResult result = fixture.import(6, progress);
        EXPECT_EQ(result.outcome, c.outcome) << result.message;
        EXPECT_TRUE(contains(result.message, testing::remedyMark(Remedy::ReloadSet)))
            << result.message;
        EXPECT_TRUE(contains(result.message, c.told)) << result.message;
        // Every file at its path is as the user left it; what the working copy holds is
        // Wendlow's own business.
        auto after = gameFiles(fixture.folder());
        // Dropped from both sides, because a rolled back import may leave bytes in the working
        // copy.
        before.erase("KRV/MF_BAK.KRV");
        after.erase("KRV/MF_BAK.KRV");
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(fixture.state().journalPath(kMf)));

        // A new LOAD picks up the files as they are, and imports again.
        fixture.load();
        fixture.source(testing::patternBytes(5000, 2));
        SilentProgress silent;
        // The second load opened the files now at those paths, so the same import goes through.
        ImportResult again = fixture.import(6, silent);
        EXPECT_EQ(again.outcome, ImportOutcome::Imported) << again.message;
    }
}

} // namespace
} // namespace wendlow
