#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "archive/set_lock.h"
#include "cli/cli_common.h"
#include "cli/round_trip.h"
#include "cli_runner.h"
#include "in_process.h"
#include "roundtrip/manifest.h"
#include "roundtrip/pending_manifest.h"
#include "roundtrip/safe_names.h"
#include "roundtrip/size_table.h"
#include "support/crash_support.h"
#include "support/demo_game.h"
#include "support/name_table_builder.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::runCli;

using testing::kMf;

[[maybe_unused]] const auto* const kMemoryFolders =
    ::testing::AddGlobalTestEnvironment(new testing::MemoryFolders);

// A demo installation with the MF set, and a folder for the round trip beside it.
class RoundTrip : public ::testing::Test, public testing::DemoGame {
public:
    testing::CliResult cli(std::vector<std::string> args) { return runCli(args, gameFolder()); }
    fs::path dir() const { return m_work.path() / "mf"; }
    nlohmann::json manifest() const {
        return nlohmann::json::parse(testing::readBytes(dir() / "wendlow-manifest.json"));
    }
    // One field of a manifest row, by its column's name.
    static nlohmann::json field(const nlohmann::json& manifest, size_t row, std::string_view name) {
        const auto& columns = manifest["columns"];
        const auto at = std::find(columns.begin(), columns.end(), name) - columns.begin();
        return manifest["entries"][row][static_cast<size_t>(at)];
    }
    std::string fileOf(size_t row) const { return field(manifest(), row, "file"); }
    // The set's two files that an import changes.
    std::pair<Bytes, Bytes> setFiles() const {
        return {testing::readBytes(game(findSet(kMf)->sizeTablePath)),
                testing::readBytes(game(findSet(kMf)->archivePath))};
    }
    void exportAll() {
        auto result = cli({"export", "MF", "--all", dir().string()});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // Writes the set's name table again with its entries as edit leaves them.
    void editEntries(const std::function<void(std::vector<ListedEntry>&)>& edit) const {
        testing::editNameTable(gameFolder(), kMf, edit);
    }
    // The manifest's file for a list position.
    std::string fileAtPosition(int position) const {
        const nlohmann::json json = manifest();
        for (const auto& row : json["entries"])
            if (row[1] == position)
                return row[0];
        return {};
    }

    testing::TempDir m_work;
};

// What import --all prints: the dry run names the changed files and the space the import needs,
// the import says how many entries it replaces and leaves no working copy, and a folder with
// nothing changed says so. --checksum reaches the comparison: a file saved again with its size
// and time kept is imported only with it.
TEST_F(RoundTrip, ImportAllSaysWhatItReplacesAndWhatIsLeft) {
    exportAll();
    const std::string edited[] = {fileOf(1), fileOf(7)};
    testing::writeBytes(dir() / edited[0], Bytes(5000, 'L'));
    testing::writeBytes(dir() / edited[1], {});

    auto dry = cli({"import", "mf", "--all", dir().string(), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("Would replace 2 entries"), std::string::npos) << dry.out;
    // What the import would keep on the disk while it writes, before it is run.
    EXPECT_NE(dry.out.find("bytes of free disk space ("), std::string::npos) << dry.out;
    for (const std::string& file : edited)
        EXPECT_NE(dry.out.find(file), std::string::npos) << dry.out;

    auto imported = cli({"import", "mf", "--all", dir().string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("Replacing 2 entries"), std::string::npos) << imported.out;
    EXPECT_FALSE(fs::exists(game(findSet(kMf)->workingCopyPath)));
    auto second = cli({"import", "mf", "--all", dir().string()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("changed since the export"), std::string::npos) << second.out;

    const fs::path touched = dir() / fileOf(3);
    const auto time = fs::last_write_time(touched);
    Bytes bytes = testing::readBytes(touched);
    bytes[0] ^= 0xFF;
    testing::writeBytes(touched, bytes);
    fs::last_write_time(touched, time);
    EXPECT_NE(cli({"import", "mf", "--all", dir().string()}).out.find("changed since the export"),
              std::string::npos);
    auto checked = cli({"import", "mf", "--all", dir().string(), "--checksum"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("Replacing 1 entry"), std::string::npos) << checked.out;
}

struct Refusal {
    const char* name;
    // Spoils the exported folder or the set after the export.
    std::function<void(RoundTrip&)> spoil;
    std::vector<std::string> extraArgs;
    const char* says;
    // With this flag the same import goes through.
    const char* override;
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class RoundTripRefusals : public RoundTrip, public ::testing::WithParamInterface<Refusal> {};

// Each refusal exits 1 and says why; the option that overrides it lets the import go through.
TEST_P(RoundTripRefusals, SayWhyUnlessOverridden) {
    const Refusal& c = GetParam();
    exportAll();
    testing::writeBytes(dir() / fileOf(0), Bytes(7, 'n'));
    c.spoil(*this);
    std::vector<std::string> args{"import", "MF", "--all", dir().string()};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto refused = cli(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    if (c.override) {
        args.push_back(c.override);
        auto forced = cli(args);
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_NE(forced.out.find("Replacing 1 entry"), std::string::npos) << forced.out;
    }
}

void editManifest(const fs::path& dir, const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json json = nlohmann::json::parse(testing::readBytes(dir / "wendlow-manifest.json"));
    edit(json);
    const std::string text = json.dump();
    testing::writeBytes(dir / "wendlow-manifest.json", Bytes(text.begin(), text.end()));
}

const Refusal kRefusals[] = {
    {"MissingFile",
     [](RoundTrip& t) { fs::remove(t.dir() / t.fileOf(5)); },
     {},
     "are missing from",
     nullptr},
    {"ExtraFile",
     [](RoundTrip& t) { testing::writeBytes(t.dir() / "notes.txt", Bytes(3, 'x')); },
     {},
     "notes.txt",
     "--ignore-extra"},
    {"ManifestOfAnotherSet",
     [](RoundTrip& t) { editManifest(t.dir(), [](auto& json) { json["set"] = "TEX"; }); },
     {},
     "is from the set TEX, not MF",
     "--force"},
    {"SizeTableChangedSinceTheExport",
     [](RoundTrip& t) {
         // A header byte: no entry moves, but the table is not the one exported from.
         const fs::path table = t.game(findSet(kMf)->sizeTablePath);
         Bytes bytes = testing::readBytes(table);
         bytes[3] ^= 1;
         testing::writeBytes(table, bytes);
     },
     {},
     "has changed since the export",
     "--force"},
    {"FileReplacedByALink",
     [](RoundTrip& t) {
         const fs::path file = t.dir() / t.fileOf(2);
         fs::remove(file);
         fs::create_symlink(t.game(findSet(kMf)->archivePath), file);
     },
     {},
     "is not a regular file",
     nullptr},
    {"ManifestNamesAPathOutside",
     [](RoundTrip& t) {
         editManifest(t.dir(), [](auto& json) { json["entries"][2][0] = "../escape.bin"; });
         testing::writeBytes(t.dir() / ".." / "escape.bin", Bytes(9, 'q'));
     },
     {"--ignore-extra"},
     "not a plain file name",
     nullptr},
    // Once a manifest of newlines ended in bad_alloc; a set of 15 entries has a small one.
    {"ManifestLargerThanTheSetAllows",
     [](RoundTrip& t) {
         testing::writeBytes(
             t.dir() / "wendlow-manifest.json",
             Bytes(static_cast<size_t>(roundtrip::mostManifestBytes(15)) + 1, '\n'));
     },
     {},
     "more than the manifest of a set of 15 entries can be",
     nullptr},
    {"NulInAFileName",
     [](RoundTrip& t) {
         editManifest(t.dir(),
                      [](auto& json) { json["entries"][2][0] = std::string("REAL\0junk", 9); });
     },
     {"--ignore-extra"},
     "\"REAL\\x00junk\", which is not a plain file name",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Checks, RoundTripRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

// What export --all refuses and says: a folder with files in it (--force writes there), anything
// but a regular file where it would write, and the installation's own folders even with --force.
TEST_F(RoundTrip, ExportRefusalsSayWhy) {
    fs::create_directories(dir());
    testing::writeBytes(dir() / "keep.txt", Bytes(4, 'k'));
    auto refused = cli({"export", "MF", "--all", dir().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is not empty"), std::string::npos) << refused.err;
    auto forced = cli({"export", "MF", "--all", dir().string(), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;

    const fs::path first = dir() / fileOf(0);
    fs::remove(first);
    fs::create_symlink(m_work.path() / "victim.txt", first);
    auto linked = cli({"export", "MF", "--all", dir().string(), "--force"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.err.find("is not a regular file"), std::string::npos) << linked.err;

    auto own = cli({"export", "MF", "--all", game("KRVT").string(), "--force"});
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("inside the game's folder"), std::string::npos) << own.err;
}

// A disk that fills during the export: the command fails and says so, no manifest is written,
// and an import from the half-written folder is refused.
TEST_F(RoundTrip, FullDiskDuringExportLeavesNoManifest) {
    // One entry larger than the file size limit: writing it fails half-way, as on a full disk.
    const fs::path big = m_work.path() / "big.bin";
    testing::writeBytes(big, Bytes(80000, 'B'));
    ASSERT_EQ(cli({"import", "MF", "@5", big.string()}).status, 0);
    testing::CliSetup limited;
    limited.fileSizeLimit = 100 * 512;
    const testing::CliResult exported =
        testing::runCli({"export", "MF", "--all", dir().string()}, gameFolder(), limited);
    EXPECT_EQ(exported.signal, 0);
    EXPECT_EQ(exported.status, 1);
    const std::string& text = exported.err;
    EXPECT_NE(text.find("holds part of the set and no manifest"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir() / "wendlow-manifest.json"));
    auto import = cli({"import", "MF", "--all", dir().string()});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find("There is no manifest"), std::string::npos) << import.err;
    EXPECT_NE(import.err.find("; import --all reads a folder that export --all wrote."),
              std::string::npos)
        << import.err;
}

// An entry whose record cannot be read is left out of the export, which names it and exits 1.
TEST_F(RoundTrip, AnEntryLeftOutOfTheExportIsNamed) {
    editEntries([](std::vector<ListedEntry>& entries) { entries[3].index = -1; });
    auto result = cli({"export", "MF", "--all", dir().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("entry index -1 at list position @3"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("1 entries could not be exported"), std::string::npos) << result.err;
}

// Two files that share an entry and changed to different bytes: a refusal the import meets after
// the plan, said and exited on as every other.
TEST_F(RoundTrip, TwoChangesToASharedEntryAreRefused) {
    editEntries([](std::vector<ListedEntry>& entries) { entries[9].index = entries[2].index; });
    exportAll();
    testing::writeBytes(dir() / fileAtPosition(2), Bytes(10, 'a'));
    testing::writeBytes(dir() / fileAtPosition(9), Bytes(20, 'b'));
    auto refused = cli({"import", "MF", "--all", dir().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("both changed, to different bytes"), std::string::npos)
        << refused.err;
}

// A manifest that cannot be written refuses the import, before any change, and says so.
TEST_F(RoundTrip, AManifestThatCannotBeWrittenRefusesTheImport) {
    exportAll();
    testing::writeBytes(dir() / fileOf(1), Bytes(700, 'x'));
    fs::create_directory(roundtrip::pendingManifestPath(dir()));
    auto refused = cli({"import", "MF", "--all", dir().string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("No file was changed"), std::string::npos) << refused.err;
}

// The manifest cannot take its name once the entries are in: exit 0 with a warning that says
// what to do, and the next import puts the manifest in place.
TEST_F(RoundTrip, AManifestLeftPendingAfterTheImportIsPutInPlaceNextTime) {
    exportAll();
    testing::writeBytes(dir() / fileOf(6), Bytes(3000, 'p'));
    const fs::path pending = roundtrip::pendingManifestPath(dir());
    testing::BeforeOperation failRename(
        FileOp::Rename, [&](const fs::path& path) { return path == pending; },
        [] { return fileErrorCode(FileErrorKind::IoFailure); });
    setFileFaultInjector(&failRename);
    const auto [status, out, err] =
        testing::inProcess([&] { return cli::importAll({gameFolder()}, "MF", dir(), {}); });
    setFileFaultInjector(nullptr);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("could not be put in place"), std::string::npos) << err;
    EXPECT_NE(err.find("the next import --all"), std::string::npos) << err;
    auto next = cli({"import", "MF", "--all", dir().string()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("interrupted after its entries went in"), std::string::npos)
        << next.err;
    EXPECT_NE(next.out.find("changed since the export"), std::string::npos) << next.out;
}

// A file saved again after the import read its bytes: the import is done, and warns.
TEST_F(RoundTrip, AFileSavedDuringTheImportIsWarnedOf) {
    exportAll();
    const fs::path edited = dir() / fileOf(4);
    testing::writeBytes(edited, Bytes(2000, '1'));
    // The batch has read every source once it flushes the size table at its end.
    const fs::path sizeTable = game(findSet(kMf)->sizeTablePath);
    testing::BeforeOperation saveAgain(
        FileOp::Sync, [&](const fs::path& path) { return path == sizeTable; },
        [&] {
            testing::writeBytes(edited, Bytes(2000, '2'));
            return 0;
        });
    setFileFaultInjector(&saveAgain);
    const auto [status, out, err] =
        testing::inProcess([&] { return cli::importAll({gameFolder()}, "MF", dir(), {}); });
    setFileFaultInjector(nullptr);
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("was changed after its bytes were read"), std::string::npos) << err;
}

// What lies beside the manifest under the round trip's pending names, besides the manifest.
std::vector<std::string> pendingNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        if (item.path().filename().string().starts_with("wendlow-manifest.json.new"))
            names.push_back(item.path().filename().string());
    return names;
}

struct ImportCrashCase {
    const char* name;
    // Power cut: the writes not yet flushed when the crash comes are lost.
    bool lostWrites;
    // Files of the same size only leave the size table as it was: then only the entries' bytes
    // tell whether the import went in.
    bool sameSizes;
    // Two list positions share the entry that changes: the import writes the other's new file
    // before its manifest, and a crash can come between the two.
    bool shared = false;
};

class ImportCrash : public RoundTrip, public ::testing::WithParamInterface<ImportCrashCase> {};

// import --all dies at each of its file operations in turn, the manifest's steps included; the
// next import --all recovers the set and settles the manifest. Then the folder and the set
// agree: the import never refuses for a size table that changed, the manifest describes every
// entry's bytes, and a file whose stamp the manifest gives holds the bytes it names, so a
// change that did not go in is still seen as one.
TEST_P(ImportCrash, TheFolderAndTheSetAgreeAfterACrashAtAnyMoment) {
    const ImportCrashCase& c = GetParam();
    if (c.shared)
        editEntries([](std::vector<ListedEntry>& entries) { entries[9].index = entries[3].index; });
    exportAll();
    // With a shared entry, the file at list position 3 changes and the one at 9 follows it.
    const std::string first = c.shared ? fileAtPosition(3) : fileOf(3);
    const std::string second = c.shared ? fileAtPosition(8) : fileOf(8);
    testing::writeBytes(dir() / first, Bytes(testing::readBytes(dir() / first).size(), 'e'));
    if (!c.sameSizes)
        testing::writeBytes(dir() / second, Bytes(6000, 'g'));
    testing::TempDir root, store;
    const fs::path saved = store.path() / "saved";
    fs::create_directories(saved);
    fs::copy(gameFolder(), saved / "game", fs::copy_options::recursive);
    fs::copy(dir(), saved / "mf", fs::copy_options::recursive);
    const fs::path game = root.path() / "game", folder = root.path() / "mf";
    const fs::path tablePath = resolveGamePath(game, findSet(kMf)->sizeTablePath);
    const fs::path archivePath = resolveGamePath(game, findSet(kMf)->archivePath);
    int crashes = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("crash before file operation " + std::to_string(n));
        fs::remove_all(game);
        fs::remove_all(folder);
        fs::copy(saved / "game", game, fs::copy_options::recursive);
        fs::copy(saved / "mf", folder, fs::copy_options::recursive);
        // The copied folder's files all have new times: the hashes tell the one change from the
        // unchanged file that shares its entry.
        const int status = testing::runCrashingAt(n, c.lostWrites, root.path(), store.path(), [&] {
            cli::importAll({game}, "MF", folder, {.checksum = c.shared});
        });
        ASSERT_TRUE(status == testing::kCrashed || status == 0) << status;
        crashes += status == testing::kCrashed;
        auto next = testing::runCli({"import", "MF", "--all", folder.string(), "--dry-run"}, game);
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(pendingNames(folder), std::vector<std::string>{});

        const Bytes text = testing::readBytes(folder / roundtrip::kManifestName);
        const roundtrip::Manifest manifest = roundtrip::readManifestJson(
            std::string(text.begin(), text.end()), folder / roundtrip::kManifestName,
            cli::StderrProgress());
        const Bytes table = testing::readBytes(tablePath),
                    archive = testing::readBytes(archivePath);
        EXPECT_EQ(manifest.sizeTable.hash, roundtrip::hashBytes(table.data(), table.size()));
        const roundtrip::SizeTableImage image(table);
        for (const roundtrip::ManifestRow& row : manifest.rows) {
            SCOPED_TRACE(row.file);
            const roundtrip::SizeRecord record = *image.record(row.index);
            ASSERT_LE(size_t(record.offset) + size_t(record.size), archive.size());
            EXPECT_EQ(roundtrip::hashBytes(archive.data() + record.offset, size_t(record.size)),
                      row.stamp.hash);
            const File::Entry entry = File::entryAt(folder / row.file);
            if (entry.stamp == File::Stamp{row.stamp.length, row.stamp.modified}) {
                const Bytes bytes = testing::readBytes(folder / row.file);
                EXPECT_EQ(roundtrip::hashBytes(bytes.data(), bytes.size()), row.stamp.hash);
            }
        }
        if (status == 0)
            break;
    }
    EXPECT_GT(crashes, 20);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, ImportCrash,
                         ::testing::Values(ImportCrashCase{"Killed", false, false},
                                           ImportCrashCase{"PowerCut", true, false},
                                           ImportCrashCase{"SameSizesKilled", false, true},
                                           ImportCrashCase{"SameSizesPowerCut", true, true},
                                           ImportCrashCase{"SharedEntryKilled", false, false,
                                                           true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Several ENTRY FILE pairs are one batch: the result is the single imports in list order.
TEST_F(RoundTrip, SeveralPairsImportInOnePassAndTheSameEntryTwiceIsRefused) {
    const fs::path a = m_work.path() / "a.bin", b = m_work.path() / "b.bin";
    testing::writeBytes(a, Bytes(40000, 'a'));
    testing::writeBytes(b, Bytes(10, 'b'));
    const auto before = setFiles();
    auto twice = cli(
        {"import", "MF", "@3", a.string(), "#" + std::to_string(0), b.string(), "@3", b.string()});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("is named twice"), std::string::npos) << twice.err;
    EXPECT_EQ(setFiles(), before);

    auto pairs = cli({"import", "MF", "@6", b.string(), "@2", a.string()});
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    exportAll();
    EXPECT_EQ(testing::readBytes(dir() / fileOf(2)), Bytes(40000, 'a'));
    EXPECT_EQ(testing::readBytes(dir() / fileOf(6)), Bytes(10, 'b'));
}

} // namespace
} // namespace wendlow
