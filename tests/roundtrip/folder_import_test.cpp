#include <gtest/gtest.h>

#include <functional>
#include <map>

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

using EntriesEdit = std::function<void(std::vector<ListedEntry>&)>;

// A demo MF set, loaded, and exported into a folder of its own.
class FolderImportLayer : public ::testing::Test {
public:
    FolderImportLayer() : FolderImportLayer(EntriesEdit()) {}
    // The same with the set's name table first written again with its entries as edit leaves
    // them.
    explicit FolderImportLayer(const EntriesEdit& edit) {
        demo::writeDemoInstallation(m_game.path(), {.scale = 1.0, .sets = {kMf}});
        if (edit)
            testing::editNameTable(m_game.path(), kMf, edit);
        SilentProgress silent;
        m_listing = loadSet(m_state, kMf, silent);
        m_exported = roundtrip::exportSet(m_state, m_listing, dir(), false, silent);
    }

    fs::path dir() const { return m_work / "mf"; }
    roundtrip::Manifest manifest() const { return roundtrip::readFolderManifest(dir(), testing::RecordingProgress()); }
    fs::path fileOf(size_t row) const { return dir() / manifest().rows[row].file; }
    // The manifest's row for a list position.
    roundtrip::ManifestRow rowAt(int position) const {
        for (const roundtrip::ManifestRow& row : manifest().rows)
            if (row.position == position)
                return row;
        ADD_FAILURE() << "no row for list position " << position;
        return {};
    }
    // The folder's files under the round trip's pending names.
    std::vector<std::string> pendingNames() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dir()))
            if (item.path().filename().string().starts_with("wendlow-manifest.json.new"))
                names.push_back(item.path().filename().string());
        return names;
    }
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
    roundtrip::ExportSummary m_exported;
};

// Calls an action before the first file operation of a kind on one path; the action's result is
// what the operation then fails with (0: it goes ahead).
class OnceBefore : public FileFaultInjector {
public:
    OnceBefore(FileOp op, fs::path path, std::function<int()> action)
        : m_op(op), m_path(std::move(path)), m_action(std::move(action)) {}
    int before(FileOp op, const fs::path& path) override {
        if (m_done || op != m_op || path != m_path)
            return 0;
        m_done = true;
        return m_action();
    }

private:
    FileOp m_op;
    fs::path m_path;
    std::function<int()> m_action;
    bool m_done = false;
};

// Runs the import of plan with the first rename to renamed failing, as a crash between the
// entries going in and that file taking its name leaves the folder.
roundtrip::FolderImportResult importWithRenameFailing(ArchiveState& state,
                                                      roundtrip::FolderImportPlan& plan,
                                                      const fs::path& renamed) {
    OnceBefore failRename(FileOp::Rename, renamed,
                          [] { return fileErrorCode(FileErrorKind::IoFailure); });
    setFileFaultInjector(&failRename);
    SilentProgress silent;
    roundtrip::FolderImportResult result = roundtrip::runFolderImport(state, plan, silent, false);
    setFileFaultInjector(nullptr);
    return result;
}

// A link at path to target, where the system lets this user make one.
bool linked(const fs::path& target, const fs::path& path) {
    std::error_code failed;
    fs::create_symlink(target, path, failed);
    return !failed;
}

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
        // Left out where this user cannot make links.
        bool link = false;
    };
    const bool links = linked(m_work / "probe", m_work / "probe.lnk");
    const Case cases[] = {
        {"MissingFile", [](auto& t, auto&) { fs::remove(t.fileOf(2)); }, "are missing from", false},
        {"FolderInAFilesPlace",
         [](auto& t, auto&) {
             const fs::path file = t.fileOf(2);
             fs::remove(file);
             fs::create_directory(file);
         },
         "is not a regular file", false},
        {"LinkInAFilesPlace",
         [](auto& t, auto&) {
             const fs::path file = t.fileOf(2);
             fs::remove(file);
             ASSERT_TRUE(linked(t.setFile(findSet(kMf)->archivePath), file));
         },
         "is not a regular file", false, true},
        {"AnotherSet", [](auto&, auto& manifest) { manifest.set = "MV"; }, "is from the set MV",
         true},
        {"SizeTableChanged",
         [](auto&, auto& manifest) { manifest.sizeTable.hash = std::string(16, '0'); },
         "has changed since the export", true},
        {"EntryNotListedThere", [](auto&, auto& manifest) { manifest.rows[3].index += 1; },
         "which the set does not list there", false},
    };
    const auto before = setFiles();
    const Bytes manifestBytes = testing::readBytes(dir() / roundtrip::kManifestName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link && !links)
            continue;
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

// The entries went in but the new manifest could not take its name: the import says so and
// succeeds, and the next plan puts the pending manifest in place, with the file counted as
// imported.
TEST_F(FolderImportLayer, AManifestLeftPendingIsAdoptedByTheNextPlan) {
    testing::writeBytes(fileOf(6), Bytes(3000, 'p'));
    roundtrip::FolderImportPlan found = plan({});
    ASSERT_EQ(found.changedRows, std::vector<size_t>{6});
    const roundtrip::FolderImportResult result =
        importWithRenameFailing(m_state, found, roundtrip::pendingManifestPath(dir()));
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

// Edits of every kind go in at once: one larger than the block the export copies in (so that
// its next export copies it in pieces), a smaller one, an empty one and one of the same size.
// The manifest the import leaves is then the one a fresh export writes, offsets, sizes and the
// size table's hash alike, so that nothing is left to import; and a file whose size and time
// are the manifest's but whose bytes are not is seen only by the content hashes.
TEST_F(FolderImportLayer, EditsOfEverySizeGoInAndTheManifestIsAFreshExportsOwn) {
    const roundtrip::Manifest exported = manifest();
    std::map<size_t, Bytes> edits;
    edits[1] = Bytes(static_cast<size_t>(exported.rows[1].size) + (3 << 20), 'L');
    edits[4] = Bytes(static_cast<size_t>(exported.rows[4].size) / 3, 's');
    edits[7] = {};
    edits[12] = Bytes(static_cast<size_t>(exported.rows[12].size), 'e');
    for (const auto& [row, bytes] : edits)
        testing::writeBytes(fileOf(row), bytes);
    roundtrip::FolderImportPlan found = plan({});
    EXPECT_EQ(found.changedRows, (std::vector<size_t>{1, 4, 7, 12}));
    SilentProgress silent;
    ASSERT_TRUE(roundtrip::runFolderImport(m_state, found, silent, false).imported);

    const fs::path again = m_work / "again";
    roundtrip::exportSet(m_state, m_listing, again, false, silent);
    const roundtrip::Manifest fresh = roundtrip::readFolderManifest(again, silent);
    const roundtrip::Manifest rewritten = manifest();
    ASSERT_EQ(fresh.rows.size(), exported.rows.size());
    for (size_t i = 0; i < fresh.rows.size(); ++i) {
        SCOPED_TRACE(fresh.rows[i].file);
        EXPECT_EQ(fresh.rows[i].file, exported.rows[i].file);
        const Bytes bytes = testing::readBytes(again / fresh.rows[i].file);
        EXPECT_EQ(bytes, edits.count(i) ? edits[i] : testing::readBytes(fileOf(i)));
        EXPECT_EQ(rewritten.rows[i].offset, fresh.rows[i].offset);
        EXPECT_EQ(rewritten.rows[i].size, fresh.rows[i].size);
        EXPECT_EQ(rewritten.rows[i].stamp.hash, fresh.rows[i].stamp.hash);
    }
    EXPECT_EQ(rewritten.sizeTable.hash, fresh.sizeTable.hash);
    // The hashes the export took of the bytes it wrote are those of the files it left.
    EXPECT_TRUE(roundtrip::planFolderImport(m_state, m_listing, again, fresh, {.checksum = true},
                                            testing::RecordingProgress())
                    .changedRows.empty());
    EXPECT_TRUE(plan({}).changedRows.empty());

    const fs::path touched = fileOf(3);
    Bytes bytes = testing::readBytes(touched);
    bytes[0] ^= 0xFF;
    testing::writeBytes(touched, bytes);
    // The manifest gives the file's size and time as they now are, and the old bytes' hash.
    roundtrip::Manifest stamped = manifest();
    const File::Entry now = File::entryAt(touched);
    stamped.rows[3].stamp.length = now.stamp.length;
    stamped.rows[3].stamp.modified = now.stamp.modified;
    const std::string text = roundtrip::writeManifestJson(stamped);
    testing::writeBytes(dir() / roundtrip::kManifestName, Bytes(text.begin(), text.end()));
    EXPECT_TRUE(plan({}).changedRows.empty());
    EXPECT_EQ(plan({.checksum = true}).changedRows, std::vector<size_t>{3});
}

// Where the manifest's pending copy must go there is a link, a folder, or a folder that cannot
// be written: the entries once went in and then the import failed. Now it refuses before any
// change, and a link's target keeps its bytes.
TEST_F(FolderImportLayer, AManifestThatCannotBeWrittenRefusesTheImport) {
    const fs::path pending = roundtrip::pendingManifestPath(dir());
    const fs::path victim = m_work / "victim.txt";
    testing::writeBytes(victim, Bytes(5, 'v'));
    testing::writeBytes(fileOf(1), Bytes(700, 'x'));
    const auto readOnly = [&](bool on) {
        fs::permissions(dir(), fs::perms::owner_write,
                        on ? fs::perm_options::remove : fs::perm_options::add);
    };
    struct Case {
        const char* name;
        std::function<bool()> spoil;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"Link", [&] { return linked(victim, pending); }, [&] { fs::remove(pending); }},
        {"Folder", [&] { return fs::create_directory(pending); }, [&] { fs::remove(pending); }},
        {"ReadOnlyFolder",
         [&] {
             readOnly(true);
             // Root, and Windows, write into a read-only folder all the same: no case there.
             File probe;
             if (!probe.createNew(dir() / "probe"))
                 return true;
             probe.close();
             fs::remove(dir() / "probe");
             readOnly(false);
             return false;
         },
         [&] { readOnly(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        roundtrip::FolderImportPlan found = plan({});
        ASSERT_EQ(found.changedRows, std::vector<size_t>{1});
        const auto before = setFiles();
        if (!c.spoil())
            continue;
        testing::RecordingProgress progress;
        const bool imported = roundtrip::runFolderImport(m_state, found, progress, false).imported;
        c.mend();
        EXPECT_FALSE(imported);
        const std::vector<std::string> messages = progress.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("No file was changed"), std::string::npos) << messages[0];
        EXPECT_EQ(setFiles(), before);
        EXPECT_EQ(testing::readBytes(victim), Bytes(5, 'v'));
    }
    roundtrip::FolderImportPlan found = plan({});
    SilentProgress silent;
    EXPECT_TRUE(roundtrip::runFolderImport(m_state, found, silent, false).imported);
    EXPECT_EQ(entryBytes(manifest().rows[1]), Bytes(700, 'x'));
}

// A file saved again after the import read its bytes: the manifest took the new stamp and hash,
// and the edit was never imported. Now the import warns, and the next plan sees the file as
// changed, with content hashes or without.
TEST_F(FolderImportLayer, AFileSavedDuringTheImportIsChangedForTheNextPlan) {
    const fs::path edited = fileOf(4);
    testing::writeBytes(edited, Bytes(2000, '1'));
    roundtrip::FolderImportPlan found = plan({});
    // The batch has read every source once it flushes the size table at its end.
    OnceBefore saveAgain(FileOp::Sync, setFile(findSet(kMf)->sizeTablePath), [&] {
        testing::writeBytes(edited, Bytes(2000, '2'));
        return 0;
    });
    setFileFaultInjector(&saveAgain);
    SilentProgress silent;
    const roundtrip::FolderImportResult result =
        roundtrip::runFolderImport(m_state, found, silent, false);
    setFileFaultInjector(nullptr);
    EXPECT_TRUE(result.imported);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("was changed after its bytes were read"), std::string::npos)
        << result.warnings[0];
    EXPECT_EQ(entryBytes(manifest().rows[4]), Bytes(2000, '1'));
    for (const bool checksum : {false, true})
        EXPECT_EQ(plan({.checksum = checksum}).changedRows, std::vector<size_t>{4}) << checksum;
    found = plan({});
    ASSERT_TRUE(roundtrip::runFolderImport(m_state, found, silent, false).imported);
    EXPECT_EQ(entryBytes(manifest().rows[4]), Bytes(2000, '2'));
}

// A pending manifest and pending files that no import of ours wrote, as a folder from elsewhere
// may carry them: they once overwrote an edited file with their own bytes, or hid an edit behind
// stamps copied from the folder, and a pending file without a manifest outlived every import.
// Now the plan removes what does not check out and says so, and the edit goes in.
TEST_F(FolderImportLayer, PendingFilesThatNoImportWroteAreRemovedAndTheEditGoesIn) {
    struct Case {
        const char* name;
        // Plants the pending files beside the export, whose file at list position 2 was edited.
        std::function<void(FolderImportLayer&, const fs::path& edited)> plant;
        const char* says;
    };
    const Case cases[] = {
        {"APendingFileBesideACopyOfTheManifest",
         [](FolderImportLayer& t, const fs::path&) {
             fs::copy_file(t.dir() / roundtrip::kManifestName,
                           roundtrip::pendingManifestPath(t.dir()));
             testing::writeBytes(roundtrip::pendingFilePath(t.dir(), 2), Bytes(900, 'z'));
         },
         "does not describe what the set and the files in the folder hold"},
        {"APendingFileAlone",
         [](FolderImportLayer& t, const fs::path&) {
             testing::writeBytes(roundtrip::pendingFilePath(t.dir(), 5), Bytes(900, 'z'));
         },
         "was interrupted before it wrote its new manifest"},
        {"StampsOfTheEditedFile",
         [](FolderImportLayer& t, const fs::path& edited) {
             roundtrip::Manifest stamped = t.manifest();
             const File::Entry now = File::entryAt(edited);
             for (roundtrip::ManifestRow& row : stamped.rows)
                 if (row.position == 2)
                     row.stamp = {now.stamp.length, now.stamp.modified, row.stamp.hash};
             const std::string text = roundtrip::writeManifestJson(stamped);
             testing::writeBytes(roundtrip::pendingManifestPath(t.dir()),
                                 Bytes(text.begin(), text.end()));
         },
         "does not describe what the set and the files in the folder hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        SilentProgress silent;
        roundtrip::exportSet(m_state, m_listing, dir(), false, silent);
        // Other bytes each time: the set keeps the edit of the case before.
        const Bytes edit(1200 + static_cast<size_t>(&c - cases), 'u');
        const fs::path edited = dir() / rowAt(2).file;
        testing::writeBytes(edited, edit);
        c.plant(*this, edited);
        roundtrip::FolderImportPlan found = plan({});
        ASSERT_EQ(found.notes.size(), 1u);
        EXPECT_NE(found.notes[0].find(c.says), std::string::npos) << found.notes[0];
        ASSERT_EQ(found.items.size(), 1u);
        EXPECT_EQ(found.items[0].position, 2);
        EXPECT_TRUE(roundtrip::runFolderImport(m_state, found, silent, false).imported);
        EXPECT_EQ(testing::readBytes(edited), edit);
        EXPECT_EQ(pendingNames(), std::vector<std::string>{});
        EXPECT_EQ(entryBytes(rowAt(2)), edit);
    }
}

// Entries named like the manifest or its pending copy: the manifest once overwrote such an
// entry's file, or its writer removed it. Now those files get escaped names, keep their
// entries' bytes, and count as neither extra nor changed.
class EntriesNamedLikeTheManifest : public FolderImportLayer {
public:
    EntriesNamedLikeTheManifest()
        : FolderImportLayer([](std::vector<ListedEntry>& entries) {
              entries[0].name = "wendlow-manifest.json";
              entries[1].name = "Wendlow-Manifest.json.new";
          }) {}
};

TEST_F(EntriesNamedLikeTheManifest, GetEscapedFilesThatKeepTheirBytes) {
    const roundtrip::Manifest exported = manifest();
    EXPECT_EQ(exported.rows[0].file, "%77endlow-manifest.json");
    EXPECT_EQ(exported.rows[1].file, "%57endlow-Manifest.json.new");
    const auto before = setFiles();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(plan({}).changedRows.empty());
        for (size_t row : {0u, 1u})
            EXPECT_EQ(testing::readBytes(fileOf(row)), entryBytes(exported.rows[row]));
    }
    EXPECT_EQ(setFiles(), before);
}

// An entry whose record cannot be read once stopped the whole export. Now the others are
// exported, the one left out is named, and the import leaves that entry alone.
class AnEntryThatCannotBeRead : public FolderImportLayer {
public:
    AnEntryThatCannotBeRead()
        : FolderImportLayer([](std::vector<ListedEntry>& entries) { entries[3].index = -1; }) {}
};

TEST_F(AnEntryThatCannotBeRead, IsLeftOutOfTheExportAndTheImport) {
    ASSERT_EQ(m_exported.skipped.size(), 1u);
    EXPECT_EQ(m_exported.skipped[0].position, 3);
    EXPECT_EQ(m_exported.skipped[0].index, -1);
    EXPECT_FALSE(m_exported.skipped[0].reason.empty());
    const roundtrip::Manifest exported = manifest();
    EXPECT_EQ(exported.rows.size(), m_listing.entries.size() - 1);
    for (const roundtrip::ManifestRow& row : exported.rows)
        EXPECT_NE(row.position, 3);
    EXPECT_EQ(m_exported.entries, exported.rows.size());

    testing::writeBytes(dir() / rowAt(4).file, Bytes(300, 'c'));
    roundtrip::FolderImportPlan found = plan({});
    ASSERT_EQ(found.items.size(), 1u);
    EXPECT_EQ(found.items[0].position, 4);
    SilentProgress silent;
    EXPECT_TRUE(roundtrip::runFolderImport(m_state, found, silent, false).imported);
    EXPECT_EQ(entryBytes(rowAt(4)), Bytes(300, 'c'));
}

// Two list positions share an entry. After an import through one, the other's file held bytes
// the entry no longer had while the manifest called it unchanged: now it gets the new bytes.
// Both changed to different bytes would lose one change: refused.
class SharedEntry : public FolderImportLayer {
public:
    SharedEntry()
        : FolderImportLayer(
              [](std::vector<ListedEntry>& entries) { entries[9].index = entries[2].index; }) {}
};

TEST_F(SharedEntry, TheOtherFileGetsTheNewBytesAndTwoChangesAreRefused) {
    const fs::path first = dir() / rowAt(2).file, second = dir() / rowAt(9).file;
    EXPECT_EQ(testing::readBytes(first), testing::readBytes(second));
    testing::writeBytes(first, Bytes(5000, 'n'));
    roundtrip::FolderImportPlan found = plan({});
    SilentProgress silent;
    ASSERT_TRUE(roundtrip::runFolderImport(m_state, found, silent, false).imported);
    EXPECT_EQ(testing::readBytes(second), Bytes(5000, 'n'));
    EXPECT_TRUE(plan({.checksum = true}).changedRows.empty());
    EXPECT_EQ(pendingNames(), std::vector<std::string>{});

    const auto before = setFiles();
    testing::writeBytes(first, Bytes(10, 'a'));
    testing::writeBytes(second, Bytes(20, 'b'));
    found = plan({});
    try {
        roundtrip::runFolderImport(m_state, found, silent, false);
        ADD_FAILURE() << "two changes to one entry were not refused";
    } catch (const roundtrip::RoundTripError& refusal) {
        EXPECT_NE(std::string(refusal.what()).find("both changed, to different bytes"),
                  std::string::npos)
            << refusal.what();
    }
    EXPECT_EQ(setFiles(), before);
    EXPECT_EQ(pendingNames(), std::vector<std::string>{});
}

// An import that changed a file whose entry another list position shares gives that position's
// file the new bytes too, under a pending name until the manifest takes its place. Cut short
// after the entries went in, before that file got its name: the next plan puts it in place and
// looks at the folder as it now is, so nothing counts as changed.
TEST_F(SharedEntry, AFileLeftPendingForItIsAdoptedByTheNextPlan) {
    const fs::path changed = dir() / rowAt(2).file, sharer = dir() / rowAt(9).file;
    testing::writeBytes(changed, Bytes(2500, 's'));
    roundtrip::FolderImportPlan found = plan({});
    const roundtrip::FolderImportResult result =
        importWithRenameFailing(m_state, found, roundtrip::pendingFilePath(dir(), 9));
    ASSERT_TRUE(result.imported);
    ASSERT_TRUE(fs::exists(roundtrip::pendingFilePath(dir(), 9)));

    for (const bool checksum : {false, true}) {
        SCOPED_TRACE(checksum ? "with checksums" : "by stamps");
        const roundtrip::FolderImportPlan next = plan({.checksum = checksum});
        EXPECT_EQ(next.notes.size(), checksum ? 0u : 1u);
        EXPECT_EQ(next.changedRows, std::vector<size_t>{});
    }
    EXPECT_EQ(pendingNames(), std::vector<std::string>{});
    EXPECT_EQ(testing::readBytes(sharer), Bytes(2500, 's'));
    EXPECT_EQ(entryBytes(rowAt(9)), Bytes(2500, 's'));
}

} // namespace
} // namespace wendlow
