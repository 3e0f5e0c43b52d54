#include <gtest/gtest.h>

#include <functional>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/export_set.h"
#include "roundtrip/folder_import.h"
#include "roundtrip/manifest.h"
#include "roundtrip/pending_manifest.h"
#include "roundtrip/round_trip_error.h"
#include "roundtrip/size_table.h"
#include "support/name_table_builder.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kMf = 3;

// A demo MF set, loaded, and exported into a folder of its own.
class FolderImportLayer : public ::testing::Test {
public:
    FolderImportLayer() {
        demo::writeDemoInstallation(m_game.path(), {.scale = 1.0, .sets = {kMf}});
        SilentProgress silent;
        m_listing = loadSet(m_state, kMf, silent);
        roundtrip::exportSet(m_state, m_listing, dir(), false, silent);
    }

    fs::path dir() const { return m_work / "mf"; }
    roundtrip::Manifest manifest() const { return roundtrip::readFolderManifest(dir(), testing::RecordingProgress()); }
    fs::path fileOf(size_t row) const { return dir() / manifest().rows[row].file; }
    fs::path setFile(std::string_view gamePath) const {
        return resolveGamePath(m_game.path(), gamePath);
    }
    // The set's size table and archive as they are on the disk.
    std::pair<Bytes, Bytes> setFiles() const {
        return {testing::readBytes(setFile(findSet(kMf)->sizeTablePath)),
                testing::readBytes(setFile(findSet(kMf)->archivePath))};
    }
    // The bytes of the entry a manifest row names, as the set now holds them.
    Bytes entryBytes(const roundtrip::ManifestRow& row) const {
        const auto [table, archive] = setFiles();
        const roundtrip::SizeRecord record = *roundtrip::SizeTableImage(table).record(row.index);
        return Bytes(archive.begin() + record.offset,
                     archive.begin() + record.offset + record.size);
    }
    roundtrip::FolderImportPlan plan(const roundtrip::FolderImportOptions& options,
                                     std::optional<roundtrip::Manifest> read = {}) {
        return roundtrip::planFolderImport(m_state, m_listing, dir(), read ? *read : manifest(),
                                           options, testing::RecordingProgress());
    }

    testing::TempDir m_game, m_work;
    ArchiveState m_state{m_game.path()};
    ScanResult m_listing;
};

// The plan names the changed file and the files the manifest does not, leaving out the round
// trip's own; a dry run changes nothing; the import puts the file in and leaves the folder and
// its manifest in step, so that the next plan finds nothing to do.
TEST_F(FolderImportLayer, ChangedFilesGoInAndTheNextPlanFindsNothing) {
    const Bytes edited(5000, 'n');
    testing::writeBytes(fileOf(4), edited);
    testing::writeBytes(dir() / "notes.txt", Bytes(3, 't'));
    testing::writeBytes(dir() / "wendlow-manifest.json.bak", Bytes(3, 'b'));

    try {
        plan({});
        ADD_FAILURE() << "a file the manifest does not name was not refused";
    } catch (const roundtrip::RoundTripError& refusal) {
        const std::string text = refusal.what();
        EXPECT_NE(text.find("\"notes.txt\""), std::string::npos) << text;
        EXPECT_EQ(text.find(".bak"), std::string::npos) << text;
    }
    roundtrip::FolderImportPlan found = plan({.ignoreExtra = true});
    EXPECT_EQ(found.changedRows, std::vector<size_t>{4});
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].position, found.manifest.rows[4].position);
    EXPECT_EQ(found.unmatched, std::vector<std::string>{"notes.txt"});

    const auto before = setFiles();
    testing::RecordingProgress dry;
    EXPECT_TRUE(roundtrip::runFolderImport(m_state, found, dry, true).imported);
    EXPECT_EQ(setFiles(), before);
    EXPECT_TRUE(dry.statuses().empty());

    testing::RecordingProgress progress;
    const roundtrip::FolderImportResult result =
        roundtrip::runFolderImport(m_state, found, progress, false);
    EXPECT_TRUE(result.imported);
    EXPECT_TRUE(result.manifestError.empty()) << result.manifestError;
    EXPECT_TRUE(result.warnings.empty());
    const roundtrip::Manifest after = manifest();
    EXPECT_EQ(entryBytes(after.rows[4]), edited);
    EXPECT_EQ(after.rows[4].stamp.length, 5000);
    EXPECT_EQ(after.rows[4].stamp.hash, roundtrip::hashBytes(edited.data(), edited.size()));
    EXPECT_FALSE(fs::exists(roundtrip::pendingManifestPath(dir())));
    EXPECT_TRUE(plan({.ignoreExtra = true}).changedRows.empty());
}

// Each refusal names its reason and changes neither the set nor the folder; the two that --force
// overrides plan with it.
TEST_F(FolderImportLayer, RefusalsChangeNothingAndForceOverridesOnlyItsOwn) {
    struct Case {
        const char* name;
        std::function<void(FolderImportLayer&, roundtrip::Manifest&)> spoil;
        const char* says;
        bool forceable;
    };
    const Case cases[] = {
        {"MissingFile", [](auto& t, auto&) { fs::remove(t.fileOf(2)); }, "are missing from", false},
        {"FolderInAFilesPlace",
         [](auto& t, auto&) {
             const fs::path file = t.fileOf(2);
             fs::remove(file);
             fs::create_directory(file);
         },
         "is not a regular file", false},
        {"AnotherSet", [](auto&, auto& manifest) { manifest.set = "MV"; }, "is from the set MV",
         true},
        {"SizeTableChanged", [](auto&, auto& manifest) { manifest.sizeTable.hash = "0"; },
         "has changed since the export", true},
        {"EntryNotListedThere", [](auto&, auto& manifest) { manifest.rows[3].index += 1; },
         "which the set does not list there", false},
    };
    const auto before = setFiles();
    const Bytes manifestBytes = testing::readBytes(dir() / roundtrip::kManifestName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        SilentProgress silent;
        roundtrip::exportSet(m_state, m_listing, dir(), false, silent);
        roundtrip::Manifest read = manifest();
        c.spoil(*this, read);
        const auto folder = testing::snapshotFolder(dir());
        try {
            plan({}, read);
            ADD_FAILURE() << "not refused";
        } catch (const roundtrip::RoundTripError& refusal) {
            const std::string text = refusal.what();
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
        }
        EXPECT_EQ(setFiles(), before);
        EXPECT_EQ(testing::snapshotFolder(dir()), folder);
        if (c.forceable) {
            EXPECT_TRUE(plan({.force = true}, read).changedRows.empty());
        }
    }
}

// Fails the first rename of one path.
class FailRename : public FileFaultInjector {
public:
    explicit FailRename(fs::path path) : m_path(std::move(path)) {}
    int before(FileOp op, const fs::path& path) override {
        if (m_failed || op != FileOp::Rename || path != m_path)
            return 0;
        m_failed = true;
        return fileErrorCode(FileErrorKind::IoFailure);
    }

private:
    fs::path m_path;
    bool m_failed = false;
};

// The entries went in but the new manifest could not take its name: the import says so and
// succeeds, and the next plan puts the pending manifest in place, with the file counted as
// imported.
TEST_F(FolderImportLayer, AManifestLeftPendingIsAdoptedByTheNextPlan) {
    testing::writeBytes(fileOf(6), Bytes(3000, 'p'));
    roundtrip::FolderImportPlan found = plan({});
    ASSERT_EQ(found.changedRows, std::vector<size_t>{6});
    FailRename failRename(roundtrip::pendingManifestPath(dir()));
    setFileFaultInjector(&failRename);
    SilentProgress silent;
    const roundtrip::FolderImportResult result =
        roundtrip::runFolderImport(m_state, found, silent, false);
    setFileFaultInjector(nullptr);
    EXPECT_TRUE(result.imported);
    EXPECT_NE(result.manifestError.find("could not be put in place"), std::string::npos)
        << result.manifestError;
    ASSERT_TRUE(fs::exists(roundtrip::pendingManifestPath(dir())));

    const roundtrip::FolderImportPlan next = plan({});
    ASSERT_EQ(next.notes.size(), 1u);
    EXPECT_NE(next.notes[0].find("interrupted after its entries went in"), std::string::npos)
        << next.notes[0];
    EXPECT_TRUE(next.changedRows.empty());
    EXPECT_FALSE(fs::exists(roundtrip::pendingManifestPath(dir())));
    EXPECT_EQ(manifest().rows[6].stamp.length, 3000);
}

// An import that changed a file whose entry another list position shares gives that position's
// file the new bytes too, under a pending name until the manifest takes its place. Cut short
// after the entries went in, before that file got its name: the next plan puts it in place and
// looks at the folder as it now is, so nothing counts as changed.
TEST_F(FolderImportLayer, AFileLeftPendingForASharedEntryIsAdoptedByTheNextPlan) {
    std::vector<ListedEntry> entries;
    {
        File table;
        ASSERT_TRUE(table.open(setFile(findSet(kMf)->nameTablePath), OpenMode::ReadOnly));
        SilentProgress silent;
        entries = scanNameTable(table, findSet(kMf)->nameTableEnd, silent).entries;
    }
    ASSERT_GT(entries.size(), 9u);
    entries[9].index = entries[3].index;
    testing::NameTable table;
    for (const ListedEntry& entry : entries)
        table.entry(entry.name, entry.index);
    while (table.cursor() < findSet(kMf)->nameTableEnd)
        table.skip();
    testing::writeBytes(setFile(findSet(kMf)->nameTablePath), table.bytes());
    SilentProgress silent;
    m_listing = loadSet(m_state, kMf, silent);
    fs::remove_all(dir());
    roundtrip::exportSet(m_state, m_listing, dir(), false, silent);

    auto rowAt = [&](int position) {
        const roundtrip::Manifest read = manifest();
        for (size_t i = 0; i < read.rows.size(); ++i)
            if (read.rows[i].position == position)
                return i;
        ADD_FAILURE() << "no row for list position " << position;
        return size_t{0};
    };
    const size_t changed = rowAt(3), sharer = rowAt(9);
    testing::writeBytes(fileOf(changed), Bytes(2500, 's'));
    roundtrip::FolderImportPlan found = plan({.checksum = true});
    ASSERT_EQ(found.changedRows, std::vector<size_t>{changed});
    FailRename failRename(roundtrip::pendingFilePath(dir(), 9));
    setFileFaultInjector(&failRename);
    const roundtrip::FolderImportResult result =
        roundtrip::runFolderImport(m_state, found, silent, false);
    setFileFaultInjector(nullptr);
    ASSERT_TRUE(result.imported);
    ASSERT_TRUE(fs::exists(roundtrip::pendingFilePath(dir(), 9)));

    for (const bool checksum : {false, true}) {
        SCOPED_TRACE(checksum ? "with checksums" : "by stamps");
        const roundtrip::FolderImportPlan next = plan({.checksum = checksum});
        EXPECT_EQ(next.notes.size(), checksum ? 0u : 1u);
        EXPECT_EQ(next.changedRows, std::vector<size_t>{});
    }
    EXPECT_FALSE(fs::exists(roundtrip::pendingFilePath(dir(), 9)));
    EXPECT_EQ(testing::readBytes(fileOf(sharer)), Bytes(2500, 's'));
    EXPECT_EQ(entryBytes(manifest().rows[sharer]), Bytes(2500, 's'));
}

} // namespace
} // namespace wendlow
