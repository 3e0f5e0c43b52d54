#include <gtest/gtest.h>

#include <sys/mount.h>

#include "import_fixture.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ImportFixture;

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

class ImportOnFullDisk : public ::testing::TestWithParam<SpaceCase> {};

// On a disk with less room than the archive, an import near the end needs only what it moves,
// and goes in; one whose growth does not fit is refused before a byte changes, and says how much
// it needs and how much there is.
TEST_P(ImportOnFullDisk, NeedsRoomOnlyForWhatItKeeps) {
    const SpaceCase& c = GetParam();
    // Room for the installation and about a third of the archive more.
    ImportFixture probe(kScale);
    const int64_t archiveLength = static_cast<int64_t>(fs::file_size(probe.archivePath()));
    int64_t installed = 0;
    for (const auto& item : fs::recursive_directory_iterator(probe.folder()))
        if (item.is_regular_file())
            installed += static_cast<int64_t>(item.file_size());
    SmallFileSystem disk(installed + archiveLength / 3 + (int64_t{64} << 10));
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";

    ImportFixture fixture(disk.path() / "game", kScale);
    fixture.load();
    const std::optional<int64_t> free = File::freeSpace(fixture.archivePath());
    ASSERT_TRUE(free);
    // A copy of the whole archive would not fit: the import must not make one.
    ASSERT_LT(*free, archiveLength);
    const int32_t change = c.change == kFillDisk ? static_cast<int32_t>(*free) + 4096 : c.change;
    testing::EntryReplacement replacement(fixture, c.entry, change, 0x42);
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
        EXPECT_EQ(planned.freeSpace, free);
        EXPECT_LT(planned.neededSpace, archiveLength / 3);
        EXPECT_GE(planned.neededSpace, planned.oldLength - planned.archiveFrom);
        ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
        const testing::Expected expected = replacement.after();
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), expected.archive);
        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), expected.sizeTable);
        return;
    }
    ASSERT_EQ(result.outcome, ImportOutcome::Refused) << result.message;
    EXPECT_NE(result.message.find(std::to_string(*free) + " bytes free"), std::string::npos)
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

} // namespace
} // namespace wendlow
