#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/export_set.h"
#include "roundtrip/manifest.h"
#include "roundtrip/mod_folder.h"
#include "roundtrip/round_trip_error.h"
#include "roundtrip/safe_names.h"
#include "support/demo_game.h"
#include "support/name_table_builder.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kIf = 2;
constexpr int kMf = 3;

// The names export --all gives a set's entries, in list order.
std::vector<std::string> exportNames(const fs::path& game, int set) {
    ArchiveState state(game);
    SilentProgress silent;
    std::vector<roundtrip::NamedEntry> named;
    for (const ListedEntry& entry : loadSet(state, set, silent).entries)
        named.push_back({entry.name, entry.index});
    return roundtrip::safeFileNames(named);
}

// What a front end gets from the layer: the plan it shows before asking, and an import that
// reports on the status line and the bar only when it is not a dry run.
TEST(ModFolderPlan, GivesMatchesInListOrderAndReportsOnlyWhatItDoes) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
    const fs::path mods = work / "mods";
    fs::create_directories(mods / "sub");
    testing::writeBytes(mods / "MF000007.MID", Bytes(70, '7'));
    testing::writeBytes(mods / "mf000003.mid", Bytes(30, '3'));
    testing::writeBytes(mods / "zz.txt", Bytes(1, 'z'));
    testing::writeBytes(mods / "readme.txt", Bytes(1, 'r'));
    testing::writeBytes(mods / "sub" / "MF000006.MUS", Bytes(1, 's'));

    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);
    ASSERT_EQ(listing.entries.size(), 15u);
    EXPECT_EQ(roundtrip::roundTripManifest(mods, "MF", testing::RecordingProgress()), std::nullopt);

    const roundtrip::ModFolderPlan plan =
        roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
    ASSERT_EQ(plan.matches.size(), 2u);
    EXPECT_EQ(plan.bytes, 100);
    EXPECT_EQ(plan.inSubfolders, std::vector<std::string>{"sub/MF000006.MUS"});
    EXPECT_TRUE(plan.otherKinds.empty());
    EXPECT_EQ(plan.matches[0].position, 0);
    EXPECT_EQ(plan.matches[0].index, 3);
    EXPECT_EQ(plan.matches[0].name, "MF000003.MID");
    EXPECT_EQ(plan.matches[0].file, "mf000003.mid");
    EXPECT_EQ(plan.matches[0].path, mods / "mf000003.mid");
    EXPECT_EQ(plan.matches[1].position, 11);
    EXPECT_EQ(plan.matches[1].file, "MF000007.MID");
    EXPECT_EQ(plan.unmatched, (std::vector<std::string>{"readme.txt", "zz.txt"}));

    const fs::path sizeTable = resolveGamePath(game.path(), findSet(kMf)->sizeTablePath);
    const Bytes before = testing::readBytes(sizeTable);
    testing::RecordingProgress dry;
    EXPECT_TRUE(roundtrip::runModFolderImport(state, plan, dry, true));
    EXPECT_TRUE(dry.calls().empty());
    EXPECT_EQ(testing::readBytes(sizeTable), before);

    testing::RecordingProgress progress;
    EXPECT_TRUE(roundtrip::runModFolderImport(state, plan, progress, false));
    EXPECT_EQ(progress.lastStatus(), kImportDoneStatus);
    EXPECT_FALSE(progress.positions().empty());
    EXPECT_TRUE(progress.messages().empty());
    EXPECT_NE(testing::readBytes(sizeTable), before);

    // Nothing to import is no import.
    EXPECT_FALSE(roundtrip::runModFolderImport(state, {mods, {}, {"readme.txt"}}, progress, false));
}

// What the question lists besides the matches: everything below subfolders, however deep, and
// links that name no entry. A link named as an entry is still refused, and named.
TEST(ModFolderPlan, ListsSubfoldersAndLinksThatMatchNothing) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
    const fs::path mods = work / "mods";
    fs::create_directories(mods / "a" / "b");
    fs::create_directories(mods / "empty");
    testing::writeBytes(mods / "MF000007.MID", Bytes(7, '7'));
    testing::writeBytes(mods / "a" / "one.txt", Bytes(1, '1'));
    testing::writeBytes(mods / "a" / "b" / "MF000003.MID", Bytes(1, '3'));
    testing::writeBytes(work / "outside.bin", Bytes(1, 'o'));
    // Windows gives links only to some users; where none can be made, the links' part is left
    // out.
    std::error_code noLinks;
    fs::create_symlink(work / "outside.bin", mods / "notes.lnk", noLinks);
    if (!noLinks)
        fs::create_directory_symlink(work.path(), mods / "linked", noLinks);
    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);

    const roundtrip::ModFolderPlan plan =
        roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
    ASSERT_EQ(plan.matches.size(), 1u);
    EXPECT_EQ(plan.bytes, 7);
    EXPECT_EQ(plan.inSubfolders, (std::vector<std::string>{"a/b/MF000003.MID", "a/one.txt"}));
    if (!noLinks) {
        EXPECT_EQ(plan.otherKinds, (std::vector<std::string>{"linked", "notes.lnk"}));
    }
    EXPECT_TRUE(plan.unmatched.empty());
    // What a link points to is never entered or counted.
    for (const std::string& file : plan.inSubfolders)
        EXPECT_EQ(file.find("outside"), std::string::npos) << file;

    if (noLinks)
        return;
    fs::create_symlink(work / "outside.bin", mods / "mf000005.mus");
    try {
        roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
        ADD_FAILURE() << "a link named as an entry was taken";
    } catch (const roundtrip::RoundTripError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("  mf000005.mus"), std::string::npos) << text;
        EXPECT_EQ(text.find("notes.lnk"), std::string::npos) << text;
        EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
    }
}

// A pack for another set: with no file named for the loaded set's entries and most named for
// another's, the plan says which set to load. Half or fewer, or a file that matches the loaded
// set, say nothing.
TEST(ModFolderPlan, NamesTheSetThatMostFilesAreNamedFor) {
    testing::TempDir game, work;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kIf, kMf}});
    const std::vector<std::string> ifNames = exportNames(game.path(), kIf);
    const std::vector<std::string> mfNames = exportNames(game.path(), kMf);
    ASSERT_GE(ifNames.size(), 3u);
    ArchiveState state(game.path());
    SilentProgress silent;
    const ScanResult listing = loadSet(state, kMf, silent);

    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {"MostForIf", {ifNames[0], ifNames[2], "readme.txt"}, "IF"},
        {"HalfForIf", {ifNames[0], "readme.txt"}, std::nullopt},
        {"OneForTheLoadedSet", {ifNames[0], ifNames[1], mfNames[0]}, std::nullopt},
        {"NoneForAnySet", {"readme.txt"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mods = work / c.name;
        fs::create_directories(mods);
        for (const std::string& file : c.files)
            testing::writeBytes(mods / file, Bytes(2, 'x'));
        const roundtrip::ModFolderPlan plan =
            roundtrip::planModFolderImport(listing, mods, testing::RecordingProgress());
        EXPECT_EQ(roundtrip::setTheFilesAreNamedFor(state, plan), c.named);
    }
}

// A demo MF set, loaded, and a mod folder beside it.
class ModFolderImport : public ::testing::Test {
public:
    using EntriesEdit = std::function<void(std::vector<ListedEntry>&)>;
    ModFolderImport() : ModFolderImport(EntriesEdit()) {}
    // The same with the set's name table first written again with its entries as edit leaves
    // them.
    explicit ModFolderImport(const EntriesEdit& edit) {
        if (edit)
            testing::editNameTable(m_game.gameFolder(), kMf, edit);
        SilentProgress silent;
        m_listing = loadSet(m_state, kMf, silent);
        fs::create_directories(mods());
    }
    fs::path mods() const { return m_work / "mods"; }
    void put(std::string_view file, const Bytes& bytes) const {
        testing::writeBytes(mods() / file, bytes);
    }
    roundtrip::ModFolderPlan plan() const {
        return roundtrip::planModFolderImport(m_listing, mods(), testing::RecordingProgress());
    }
    // The set's size table and archive in an installation.
    static std::pair<Bytes, Bytes> setFiles(const testing::DemoGame& game) {
        return {testing::readBytes(game.game(findSet(kMf)->sizeTablePath)),
                testing::readBytes(game.game(findSet(kMf)->archivePath))};
    }

    testing::DemoGame m_game;
    testing::TempDir m_work;
    ArchiveState m_state{m_game.gameFolder()};
    ScanResult m_listing;
};

using testing::kModFiles;
using testing::modBytes;

// The mod folder ends the set exactly as single imports of its files in list order do; a file
// inside a folder named as an entry is never taken for one, and the folder is left as it was.
TEST_F(ModFolderImport, EndsAsSingleImportsInListOrder) {
    for (const auto& [position, file] : kModFiles)
        put(file, modBytes(position));
    put("readme.txt", Bytes(9, 'r'));
    fs::create_directories(mods() / "MF000009.MUS");
    put("MF000009.MUS/MF000004.MID", Bytes(3, 'x'));
    const auto folder = testing::snapshotFolder(mods());

    const roundtrip::ModFolderPlan found = plan();
    ASSERT_EQ(found.matches.size(), kModFiles.size());
    EXPECT_TRUE(std::is_sorted(found.matches.begin(), found.matches.end(),
                               [](const auto& a, const auto& b) { return a.position < b.position; }));
    EXPECT_EQ(found.inSubfolders, std::vector<std::string>{"MF000009.MUS/MF000004.MID"});
    EXPECT_EQ(found.unmatched, std::vector<std::string>{"readme.txt"});
    SilentProgress silent;
    ASSERT_TRUE(roundtrip::runModFolderImport(m_state, found, silent, false));
    EXPECT_EQ(testing::snapshotFolder(mods()), folder);

    const testing::DemoGame single;
    ArchiveState state(single.gameFolder());
    loadSet(state, kMf, silent);
    auto ordered = kModFiles;
    std::sort(ordered.begin(), ordered.end());
    for (const auto& [position, file] : ordered) {
        const ImportResult one = importFile(state, position, mods() / file, silent);
        ASSERT_EQ(one.outcome, ImportOutcome::Imported) << file << one.message;
    }
    EXPECT_EQ(setFiles(m_game), setFiles(single));
}

// A name that two entries share, also when letter case alone tells them apart, is refused with
// the names export --all gives them; under those names the files match.
class SharedName : public ModFolderImport {
public:
    SharedName()
        : ModFolderImport([](std::vector<ListedEntry>& entries) {
              for (ListedEntry& entry : entries) {
                  if (entry.name == "MF000006.MUS")
                      entry.name = "SHARED00.MUS";
                  else if (entry.name == "MF000010.MUS")
                      entry.name = "shared00.mus";
              }
          }) {}
};

TEST_F(SharedName, IsRefusedWithTheNamesToUse) {
    put("Shared00.Mus", Bytes(5, 's'));
    put("MF000003.MID", Bytes(7, 'm'));
    try {
        plan();
        ADD_FAILURE() << "a shared name was taken";
    } catch (const roundtrip::RoundTripError& refusal) {
        const std::string text = refusal.what();
        EXPECT_NE(text.find("Shared00.Mus is shared by 2 entries"), std::string::npos) << text;
        EXPECT_NE(text.find("SHARED00~6.MUS or shared00~10.mus"), std::string::npos) << text;
        EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
    }
    fs::remove(mods() / "Shared00.Mus");
    put("shared00~10.MUS", Bytes(5, 's'));
    const roundtrip::ModFolderPlan found = plan();
    ASSERT_EQ(found.matches.size(), 2u);
    EXPECT_EQ(found.matches[1].position, 4);
    EXPECT_EQ(found.matches[1].index, 10);
    EXPECT_EQ(found.matches[1].name, "shared00.mus");
}

// A manifest of the loaded set makes the folder a round trip; one of another set is only a file
// that the mod folder passes over, its pending copy too; one that cannot be read is refused, with
// what to do.
TEST_F(ModFolderImport, AManifestOfTheSetMakesARoundTrip) {
    const fs::path exported = m_work / "exported";
    SilentProgress silent;
    roundtrip::exportSet(m_state, m_listing, exported, false, silent);
    put("MF000005.MUS", Bytes(11, 'g'));
    const fs::path manifest = mods() / roundtrip::kManifestName;
    fs::copy_file(exported / roundtrip::kManifestName, manifest);
    const testing::RecordingProgress words;
    EXPECT_TRUE(roundtrip::roundTripManifest(mods(), "MF", words));

    const std::pair<std::string, std::string> damages[] = {
        {"{{{", "wendlow-manifest.json\" is not a readable manifest: parse error at line 1"},
        {R"({"format": "wendlow-export", "version": 2})",
         "wendlow-manifest.json\" is not a manifest that " +
             testing::remedyMark(Remedy::SetExport) + " of this version wrote."},
    };
    for (const auto& [damage, says] : damages) {
        SCOPED_TRACE(damage);
        testing::writeBytes(manifest, Bytes(damage.begin(), damage.end()));
        try {
            roundtrip::roundTripManifest(mods(), "MF", words);
            ADD_FAILURE() << "a damaged manifest was taken for none";
        } catch (const roundtrip::RoundTripError& refusal) {
            const std::string text = refusal.what();
            EXPECT_NE(text.find(says), std::string::npos) << text;
            EXPECT_NE(text.find("remove the manifest"), std::string::npos) << text;
            EXPECT_NE(text.find("Nothing was changed."), std::string::npos) << text;
        }
    }

    roundtrip::Manifest other = roundtrip::readFolderManifest(exported, silent);
    other.set = "TEX";
    const std::string text = roundtrip::writeManifestJson(other);
    testing::writeBytes(manifest, Bytes(text.begin(), text.end()));
    testing::writeBytes(mods() / "wendlow-manifest.json.new", Bytes(text.begin(), text.end()));
    EXPECT_EQ(roundtrip::roundTripManifest(mods(), "MF", words), std::nullopt);
    const roundtrip::ModFolderPlan found = plan();
    ASSERT_EQ(found.matches.size(), 1u);
    EXPECT_TRUE(found.unmatched.empty());
}

// A pack file changed after the folder was looked at: a link to a file outside both folders
// swapped in, or another file renamed over it, went in through the link or the name; one
// rewritten while its bytes were copied went in half old, half new. Each was imported. Now the
// import takes only the file it planned, as it was, and otherwise changes nothing and names it.
TEST_F(ModFolderImport, AFileChangedAfterThePlanIsNotImported) {
    struct Case {
        const char* name;
        FileOp op;
        // Changes file; false where this user cannot make the change (a link on Windows).
        std::function<bool(const fs::path& file, const fs::path& work)> change;
        const char* says;
    };
    const Case cases[] = {
        {"LinkSwappedIn", FileOp::Open,
         [](const fs::path& file, const fs::path& work) {
             testing::writeBytes(work / "outside.bin", Bytes(50, 'o'));
             fs::remove(file);
             std::error_code noLinks;
             fs::create_symlink(work / "outside.bin", file, noLinks);
             return !noLinks;
         },
         "cannot be opened for reading"},
        {"FileRenamedOverIt", FileOp::Open,
         [](const fs::path& file, const fs::path& work) {
             testing::writeBytes(work / "other.bin", Bytes(50, 'o'));
             fs::rename(work / "other.bin", file);
             return true;
         },
         "was changed while the import was prepared"},
        {"RewrittenWhileCopied", FileOp::Read,
         [](const fs::path& file, const fs::path&) {
             std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(100000);
             out << std::string(100000, 'h');
             return true;
         },
         "was changed while its bytes were read"},
    };
    const fs::path file = mods() / "MF000005.MUS";
    const fs::path journal = m_state.resolve(journalGamePath(*findSet(kMf)));
    // The change comes before the first operation of the case's kind on the file; a read is
    // the copy's once the import's journal is there.
    class ChangeBefore : public FileFaultInjector {
    public:
        ChangeBefore(const Case& c, const fs::path& file, const fs::path& journal,
                     const fs::path& work)
            : m_case(c), m_file(file), m_journal(journal), m_work(work) {}
        int before(FileOp op, const fs::path& path) override {
            if (m_made || op != m_case.op || path != m_file ||
                (op == FileOp::Read && !fs::exists(m_journal)))
                return 0;
            m_made = true;
            m_changed = m_case.change(m_file, m_work);
            return 0;
        }
        bool made() const { return m_made; }
        bool changed() const { return m_changed; }

    private:
        const Case& m_case;
        fs::path m_file, m_journal, m_work;
        bool m_made = false, m_changed = false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mods());
        fs::create_directories(mods());
        put("MF000005.MUS", Bytes(200000, 'g'));
        put("MF000003.MID", Bytes(70, 'm'));
        const roundtrip::ModFolderPlan found = plan();
        const auto before = setFiles(m_game);
        ChangeBefore change(c, file, journal, m_work.path());
        setFileFaultInjector(&change);
        testing::RecordingProgress progress;
        const bool imported = roundtrip::runModFolderImport(m_state, found, progress, false);
        setFileFaultInjector(nullptr);
        ASSERT_TRUE(change.made());
        if (!change.changed())
            continue;
        EXPECT_FALSE(imported);
        const std::vector<std::string> messages = progress.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("MF000005.MUS"), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(c.says), std::string::npos) << messages[0];
        EXPECT_EQ(setFiles(m_game), before);
    }
}

// A folder that cannot be read, and two files that name one entry where the folder can hold
// both, are refused and say why.
TEST_F(ModFolderImport, RefusesWhatCannotBeMatched) {
    put("MF000005.MUS", Bytes(11, 'g'));
    put("mf000005.mus", Bytes(2, 'l'));
    if (std::distance(fs::directory_iterator(mods()), fs::directory_iterator()) == 2) {
        try {
            plan();
            ADD_FAILURE() << "two files for one entry were taken";
        } catch (const roundtrip::RoundTripError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find("MF000005.MUS: MF000005.MUS mf000005.mus"),
                      std::string::npos)
                << refusal.what();
        }
    }
    fs::remove_all(mods());
    try {
        plan();
        ADD_FAILURE() << "a missing folder was taken";
    } catch (const roundtrip::RoundTripError& refusal) {
        EXPECT_NE(std::string(refusal.what()).find("is not a folder that can be read"),
                  std::string::npos)
            << refusal.what();
    }
}

} // namespace
} // namespace wendlow
