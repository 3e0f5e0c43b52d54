#include <gtest/gtest.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/export_set.h"
#include "roundtrip/manifest.h"
#include "roundtrip/round_trip_error.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using Call = testing::RecordingProgress::Call;

constexpr int kMf = 3;

// A demo MF set, loaded, and a folder to export it into.
class ExportSet : public ::testing::Test {
protected:
    ExportSet() {
        demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
        listing = loadSet(state, kMf, silent);
    }

    testing::TempDir game, work;
    ArchiveState state{game.path()};
    SilentProgress silent;
    ScanResult listing;
};

// Every phase of the export, the flush and the manifest after the entries included, has its
// status and a bar that starts empty and ends full: none of them looks stuck.
TEST_F(ExportSet, EveryPhaseHasItsStatusAndABarThatFills) {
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

// Each row of the manifest names a file that holds its entry's bytes as the archive holds them,
// with their hash and length.
TEST_F(ExportSet, EachFileHoldsItsEntrysBytesAsTheManifestSays) {
    const roundtrip::ExportSummary summary =
        roundtrip::exportSet(state, listing, work / "out", false, silent);

    const roundtrip::Manifest manifest = roundtrip::readFolderManifest(work / "out", silent);
    ASSERT_EQ(manifest.rows.size(), listing.entries.size());
    EXPECT_EQ(summary.entries, manifest.rows.size());
    EXPECT_EQ(manifest.set, "MF");
    const testing::Bytes archive =
        testing::readBytes(resolveGamePath(game.path(), findSet(kMf)->archivePath));
    int64_t total = 0;
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        const roundtrip::ManifestRow& row = manifest.rows[i];
        SCOPED_TRACE(row.file);
        EXPECT_EQ(row.position, static_cast<int>(i));
        EXPECT_EQ(row.index, listing.entries[i].index);
        const testing::Bytes file = testing::readBytes(work / "out" / row.file);
        ASSERT_LE(static_cast<size_t>(row.offset) + static_cast<size_t>(row.size), archive.size());
        EXPECT_EQ(file, testing::Bytes(archive.begin() + row.offset,
                                       archive.begin() + row.offset + row.size));
        EXPECT_EQ(row.stamp.length, row.size);
        EXPECT_EQ(row.stamp.hash, roundtrip::hashBytes(file.data(), file.size()));
        total += row.size;
    }
    EXPECT_EQ(summary.bytes, total);
}

// A folder that is not empty, a file where the folder should be and a folder of the game's own are
// refused before anything is written. The game's own folders are refused with force too: a file
// there could take the place of a working copy, a journal or a lock file, or be one of the set's
// own.
TEST_F(ExportSet, RefusesAFolderItMustNotWriteInto) {
    fs::create_directories(work / "full");
    testing::writeBytes(work / "full" / "mine.txt", testing::Bytes(4, 'm'));
    testing::writeBytes(work / "file", testing::Bytes(4, 'f'));
    const struct {
        fs::path dir;
        bool force;
        const char* says;
    } cases[] = {
        {work / "full", false, "is not empty"},
        {work / "file", false, "is a file, not a folder"},
        {work / "file", true, "is a file, not a folder"},
        {resolveGamePath(game.path(), "KRV"), false, "is inside the game's folder"},
        {resolveGamePath(game.path(), "KRV"), true, "is inside the game's folder"},
        {resolveGamePath(game.path(), "KRVT"), true, "is inside the game's folder"},
        {resolveGamePath(game.path(), "KRVP DATA"), true, "is inside the game's folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.string() + (c.force ? " with force" : ""));
        const auto before = testing::snapshotFolder(work.path());
        const auto gameBefore = testing::snapshotFolder(game.path());
        try {
            roundtrip::exportSet(state, listing, c.dir, c.force, silent);
            ADD_FAILURE() << "not refused";
        } catch (const roundtrip::RoundTripError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.says), std::string::npos)
                << refusal.what();
        }
        EXPECT_EQ(testing::snapshotFolder(work.path()), before);
        EXPECT_EQ(testing::snapshotFolder(game.path()), gameBefore);
    }
}

// With force, the folder's regular files under the export's names are replaced and its other
// files are left; a link where an entry's file goes is refused and never written through.
TEST_F(ExportSet, ForceReplacesRegularFilesOnlyAndNeverWritesThroughALink) {
    const fs::path dir = work / "out";
    roundtrip::exportSet(state, listing, dir, false, silent);
    const roundtrip::ManifestRow first = roundtrip::readFolderManifest(dir, silent).rows[0];
    fs::remove_all(dir);

    fs::create_directories(dir);
    testing::writeBytes(dir / first.file, testing::Bytes(3, 'o'));
    testing::writeBytes(dir / "keep.txt", testing::Bytes(4, 'k'));
    roundtrip::exportSet(state, listing, dir, true, silent);
    EXPECT_EQ(testing::readBytes(dir / first.file).size(), static_cast<size_t>(first.size));
    EXPECT_EQ(testing::readBytes(dir / "keep.txt"), testing::Bytes(4, 'k'));

    // Windows gives links only to some users; where none can be made, this part is left out.
    const fs::path victim = work / "victim.txt";
    testing::writeBytes(victim, testing::Bytes(5, 'v'));
    fs::remove(dir / first.file);
    std::error_code noLinks;
    fs::create_symlink(victim, dir / first.file, noLinks);
    if (noLinks)
        return;
    fs::remove(dir / roundtrip::kManifestName);
    try {
        roundtrip::exportSet(state, listing, dir, true, silent);
        ADD_FAILURE() << "a link where a file goes was not refused";
    } catch (const roundtrip::RoundTripError& refusal) {
        EXPECT_NE(std::string(refusal.what()).find("is not a regular file"), std::string::npos)
            << refusal.what();
    }
    EXPECT_EQ(testing::readBytes(victim), testing::Bytes(5, 'v'));
    EXPECT_TRUE(fs::is_symlink(dir / first.file));
    EXPECT_FALSE(fs::exists(dir / roundtrip::kManifestName));
}

} // namespace
} // namespace wendlow
