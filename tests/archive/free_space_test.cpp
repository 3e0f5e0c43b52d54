#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include <sys/mount.h>

#include "archive/import_journal.h"
#include "import_fixture.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ImportFixture;
using testing::kMf;

// A tmpfs of its own, so that the disk really fills; mounting needs the right to, and a test
// run without it skips.
class SmallFileSystem {
public:
    explicit SmallFileSystem(int64_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return m_mounted; }
    const fs::path& path() const { return m_dir.path(); }

private:
    testing::TempDir m_dir;
    bool m_mounted = false;
};

struct SpaceCase {
    const char* name;
    int32_t entry;
    // Added to the entry's old size; kFillDisk: as much as the disk has free and a little more.
    int32_t change;
    bool fits;
};
constexpr int32_t kFillDisk = -1;
// An archive of some megabytes, against which the file system's own overhead is small.
constexpr double kScale = 16;

int64_t demoArchiveLength() {
    ImportFixture probe(kScale);
    return static_cast<int64_t>(fs::file_size(probe.archivePath()));
}

// Room for the installation and about a third of its archive more.
int64_t crampedDiskSize() {
    ImportFixture probe(kScale);
    int64_t installed = 0;
    for (const auto& item : fs::recursive_directory_iterator(probe.folder()))
        if (item.is_regular_file())
            installed += static_cast<int64_t>(item.file_size());
    return installed + static_cast<int64_t>(fs::file_size(probe.archivePath())) / 3 +
           (int64_t{64} << 10);
}

// The MF set loaded on a disk with room for the installation and a third of its archive more,
// and the room left on that disk.
template <class Case>
class OnCrampedDisk : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!m_disk.mounted())
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        m_fixture.emplace(m_disk.path() / "game", kScale);
        m_fixture->load();
        const std::optional<int64_t> free = File::freeSpace(m_fixture->archivePath());
        ASSERT_TRUE(free);
        m_free = *free;
    }
    // A case's change in size, with kFillDisk made the disk's free space and a little more.
    int32_t sizeChange(int32_t change) const {
        return change == kFillDisk ? static_cast<int32_t>(m_free) + 4096 : change;
    }

    SmallFileSystem m_disk{crampedDiskSize()};
    std::optional<ImportFixture> m_fixture;
    int64_t m_free = 0;
};

class ImportOnFullDisk : public OnCrampedDisk<SpaceCase> {};

// On a disk with less room than the archive, an import near the end needs only what it moves,
// and goes in; one whose growth does not fit is refused before a byte changes, and says how much
// it needs and how much there is.
TEST_P(ImportOnFullDisk, NeedsRoomOnlyForWhatItKeeps) {
    const SpaceCase& c = GetParam();
    const int64_t archiveLength = demoArchiveLength();
    ImportFixture& fixture = *m_fixture;
    // A copy of the whole archive would not fit: the import must not make one.
    ASSERT_LT(m_free, archiveLength);
    testing::EntryReplacement replacement(fixture, c.entry, sizeChange(c.change), 0x42);
    fixture.source(replacement.bytes);
    const auto before = testing::snapshot(fixture.folder());

    const ImportOptions options{.journalArchiveLimit = 0, .swapNames = true};
    // The plan alone tells a front end, before it asks its question, what the import will say.
    testing::RecordingProgress planning;
    const BatchResult planned = planImportFile(fixture.state(), fixture.positionOf(c.entry),
                                               fixture.importPath(), planning, options);
    EXPECT_EQ(planned.result.outcome, c.fits ? ImportOutcome::Imported : ImportOutcome::Refused)
        << planned.result.message;
    EXPECT_EQ(testing::snapshot(fixture.folder()), before);

    testing::RecordingProgress progress;
    const ImportResult result = fixture.import(c.entry, progress, options);
    if (c.fits) {
        // It needs the tail it moves and its growth: well under the archive.
        EXPECT_EQ(planned.freeSpace, m_free);
        EXPECT_LT(planned.neededSpace, archiveLength / 3);
        EXPECT_GE(planned.neededSpace, planned.oldLength - planned.archiveFrom);
        ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
        const testing::Expected expected = replacement.after();
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), expected.archive);
        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), expected.sizeTable);
        return;
    }
    ASSERT_EQ(result.outcome, ImportOutcome::Refused) << result.message;
    EXPECT_NE(result.message.find(std::to_string(m_free) + " bytes free"), std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find("needs "), std::string::npos) << result.message;
    EXPECT_EQ(testing::snapshot(fixture.folder()), before);
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, ImportOnFullDisk,
                         ::testing::Values(SpaceCase{"NearEndGrowing", 13, 5000, true},
                                           SpaceCase{"NearEndShrinking", 13, -900, true},
                                           SpaceCase{"GrowthPastTheFreeSpace", 13, kFillDisk,
                                                     false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct MidWriteCase {
    const char* name;
    int32_t entry;
    // Added to the entry's old size; kFillDisk: as much as the disk has free and a little more.
    int32_t change;
    bool swapNames;
    int64_t journalArchiveLimit;
};

class DiskFillsDuringImport : public OnCrampedDisk<MidWriteCase> {};

// The plan is told the disk has room (as when another program fills it meanwhile), so the disk
// really runs full part-way through: while the tail is kept in the working copy, while the
// archive grows in place, while the new archive is written beside. The import rolls back, and
// the set is as it was, with its space given back.
TEST_P(DiskFillsDuringImport, RollsBackToTheFilesAsTheyWere) {
    const MidWriteCase& c = GetParam();
    ImportFixture& fixture = *m_fixture;
    testing::EntryReplacement replacement(fixture, c.entry, sizeChange(c.change), 0x42);
    fixture.source(replacement.bytes);

    const ImportOptions options{.assumedFreeSpace = int64_t{1} << 40,
                                .journalArchiveLimit = c.journalArchiveLimit,
                                .swapNames = c.swapNames};
    testing::RecordingProgress progress;
    const ImportResult result = fixture.import(c.entry, progress, options);
    ASSERT_EQ(result.outcome, ImportOutcome::RolledBack) << result.message;
    EXPECT_NE(result.message.find(FileError(FileOp::Write, fixture.archivePath(), ENOSPC)
                                      .systemMessage()),
              std::string::npos)
        << result.message;
    EXPECT_EQ(testing::readBytes(fixture.archivePath()), replacement.archive);
    EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), replacement.table);
    EXPECT_FALSE(fixture.state().hasJournal(kMf));
    EXPECT_FALSE(fs::exists(fixture.state().resolve(newArchiveGamePath(ImportFixture::set()))));
    // What the import kept while it wrote is given back with the next LOAD's empty working copy.
    fixture.load();
    EXPECT_GE(File::freeSpace(fixture.archivePath()).value_or(0), m_free - (int64_t{64} << 10));
}

INSTANTIATE_TEST_SUITE_P(
    Tmpfs, DiskFillsDuringImport,
    ::testing::Values(MidWriteCase{"KeepingAnEarlyTailInPlace", 2, 5000, false, 0},
                      MidWriteCase{"GrowingNearTheEnd", 13, kFillDisk, true, 0},
                      MidWriteCase{"GrowingNearTheEndTailInJournal", 13, kFillDisk, true,
                                   kMostJournalArchiveBytes},
                      MidWriteCase{"WritingBeside", 1, 5000, true, 0}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace wendlow
