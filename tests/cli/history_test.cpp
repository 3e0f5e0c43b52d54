#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "cli_runner.h"
#include "history/change_log.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::contains;
using testing::kMf;
using testing::runCli;

// The MF entries two mod folders and a single file replace: mod A the first three, mod B the
// third and fourth, the file S the sixth. Positions 0 to 3 and 5 are named as export --all
// names them.
const std::map<int, std::string> kNames = {
    {0, "MF000003.MID"}, {1, "MF000006.MUS"}, {2, "MF000001.MID"}, {3, "MF000000.MUS"}};
const std::map<char, std::vector<int>> kMods = {{'A', {0, 1, 2}}, {'B', {2, 3}}, {'S', {5}}};

Bytes modBytes(char mod, int position) {
    return testing::patternBytes(static_cast<size_t>(300 + 211 * position + 57 * (mod - 'A')),
                                 static_cast<uint8_t>(mod * 7 + position));
}

// A demo MF set, the mods beside it, and the set's entries read as bytes through its listing.
class History : public ::testing::Test, protected testing::DemoGame {
public:
    History() {
        for (const auto& [mod, positions] : kMods)
            for (int position : positions) {
                fs::create_directories(modPath(mod).parent_path());
                if (mod == 'S')
                    testing::writeBytes(modPath(mod), modBytes(mod, position));
                else
                    testing::writeBytes(modPath(mod) / kNames.at(position),
                                        modBytes(mod, position));
            }
        m_original = entries();
    }
    testing::CliResult cli(const std::vector<std::string>& args) {
        return runCli(args, gameFolder());
    }
    fs::path modPath(char mod) const {
        return m_work.path() / (mod == 'S' ? "single/s.bin" : std::string("mod") + mod);
    }
    fs::path historyFolder() const {
        return game(findSet(kMf)->archivePath).parent_path() / "wendlow-history-MF";
    }
    // Each listed entry's bytes, by list position.
    std::vector<Bytes> entries() const { return testing::listedEntryBytes(gameFolder()); }
    // The packs the history holds, by name, with their lengths.
    std::map<std::string, uintmax_t> packs() const {
        std::map<std::string, uintmax_t> found;
        if (fs::exists(historyFolder() / "packs"))
            for (const auto& item : fs::directory_iterator(historyFolder() / "packs"))
                found[item.path().filename().string()] = item.file_size();
        return found;
    }
    // The recorded changes as history --json lists them, oldest first.
    nlohmann::json changes() {
        const testing::CliResult history = cli({"history", "MF", "--json"});
        EXPECT_EQ(history.status, 0) << history.err;
        nlohmann::json list = nlohmann::json::parse(history.out).at("changes");
        std::reverse(list.begin(), list.end());
        return list;
    }
    uintmax_t originalBytes(std::initializer_list<int> positions) const {
        uintmax_t total = 0;
        for (int position : positions)
            total += m_original[static_cast<size_t>(position)].size();
        return total;
    }
    // The set holds the original bytes but where expected names the mod that a position holds.
    void expectEntries(const std::map<int, char>& expected) {
        const std::vector<Bytes> now = entries();
        ASSERT_EQ(now.size(), m_original.size());
        for (size_t p = 0; p < now.size(); ++p) {
            const auto it = expected.find(static_cast<int>(p));
            EXPECT_EQ(now[p], it == expected.end() ? m_original[p]
                                                   : modBytes(it->second, static_cast<int>(p)))
                << "entry @" << p << " should hold "
                << (it == expected.end() ? std::string("the game's bytes")
                                         : std::string("mod ") + it->second);
        }
    }

    testing::TempDir m_work;
    std::vector<Bytes> m_original;
};

struct Step {
    // "$A", "$B" and "$S" stand for the mods' paths.
    std::vector<std::string> args;
    int status;
    // The entries that hold a mod's bytes afterwards; every other holds the game's.
    std::map<int, char> holds;
    std::string says = "";
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

const Step kImportA{{"import", "MF", "--matching", "$A"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}}};
const Step kImportB{
    {"import", "MF", "--matching", "$B"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'B'}, {3, 'B'}}};

const std::vector<Scenario> kScenarios = {
    {"UndoWalksBackThroughTheImports",
     {kImportA,
      kImportB,
      {{"undo", "MF"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}}, "Took back change 2"},
      {{"undo", "MF"}, 0, {}, "Took back change 1"},
      {{"undo", "MF"}, 1, {}, "nothing to undo"}}},
    // The later change now takes the shared entry back to what the removed one displaced.
    {"UndoOfAnOlderChangeKeepsTheLaterBytes",
     {kImportA,
      kImportB,
      {{"undo", "MF", "1"}, 0, {{2, 'B'}, {3, 'B'}}},
      {{"undo", "MF", "2"}, 0, {}},
      {{"undo", "MF", "1"}, 1, {}, "not in effect"}}},
    {"UndoOfAnUndoIsARedo",
     {kImportA,
      {{"import", "MF", "@5", "$S"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}, {5, 'S'}}},
      {{"undo", "MF", "1"}, 0, {{5, 'S'}}},
      {{"undo", "MF", "3"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}, {5, 'S'}}},
      {{"undo", "MF", "4"}, 0, {{5, 'S'}}},
      {{"undo", "MF"}, 0, {}, "Took back change 2"}}},
    {"RestoreOneEntryAndAll",
     {kImportA,
      kImportB,
      {{"import", "MF", "@5", "$S"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'B'}, {3, 'B'}, {5, 'S'}}},
      {{"restore", "MF", "@2"}, 0, {{0, 'A'}, {1, 'A'}, {3, 'B'}, {5, 'S'}}},
      {{"restore", "MF", "--all"}, 0, {}, "Restored 4 entries"},
      {{"undo", "MF", "5"}, 0, {{0, 'A'}, {1, 'A'}, {3, 'B'}, {5, 'S'}}},
      {{"restore", "MF", "MF000003.MID"}, 0, {{1, 'A'}, {3, 'B'}, {5, 'S'}}},
      {{"restore", "MF", "@4"}, 1, {{1, 'A'}, {3, 'B'}, {5, 'S'}}, "nothing to restore"}}},
    {"ForgetDropsTheHistoryAndLeavesTheSet",
     {kImportA,
      {{"forget", "MF"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}}, "bytes freed"},
      {{"history", "MF"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}}, "No change to MF.KRV is recorded"},
      {{"restore", "MF", "--all"}, 1, {{0, 'A'}, {1, 'A'}, {2, 'A'}}, "nothing to restore"},
      // What the set holds now counts as the game's own for the new history.
      {{"import", "MF", "--matching", "$B"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'B'}, {3, 'B'}}},
      {{"restore", "MF", "--all"}, 0, {{0, 'A'}, {1, 'A'}, {2, 'A'}}}}},
};

// Each scenario's steps run as a player runs them; after each, every entry of the set holds the
// bytes the table says, and status finds the set in agreement with its history.
TEST_F(History, ScenariosEndWithTheBytesOfTheModel) {
    const fs::path saved = m_work.path() / "saved";
    fs::copy(gameFolder(), saved, fs::copy_options::recursive);
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        fs::remove_all(gameFolder());
        fs::copy(saved, gameFolder(), fs::copy_options::recursive);
        for (size_t s = 0; s < scenario.steps.size(); ++s) {
            const Step& step = scenario.steps[s];
            SCOPED_TRACE("step " + std::to_string(s + 1));
            std::vector<std::string> args;
            for (const std::string& arg : step.args)
                args.push_back(arg.size() == 2 && arg[0] == '$' ? modPath(arg[1]).string() : arg);
            const testing::CliResult result = cli(args);
            EXPECT_EQ(result.status, step.status) << result.out << result.err;
            EXPECT_TRUE(contains(result.out + result.err, step.says)) << result.out << result.err;
            expectEntries(step.holds);
            const testing::CliResult status = cli({"status", "MF"});
            EXPECT_EQ(status.status, 0) << status.out << status.err;
        }
    }
}

// status names the entries and the change that set them; history lists the changes newest first
// with whether each is in effect, and the space it takes; a dry run names the entries an earlier
// change in effect replaced, with its source.
TEST_F(History, StatusHistoryAndDryRunNameTheChanges) {
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('A').string()}).status, 0);
    const testing::CliResult dry =
        cli({"import", "MF", "--matching", modPath('B').string(), "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "1 of these entries was last replaced by an earlier change"))
        << dry.out;
    EXPECT_TRUE(contains(dry.out, "@2\tMF000001.MID\tchange 1 from " + modPath('A').string()))
        << dry.out;
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('B').string()}).status, 0);
    ASSERT_EQ(cli({"undo", "MF", "1"}).status, 0);

    const testing::CliResult status = cli({"status", "MF"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(contains(status.out, "2 entries differ")) << status.out;
    EXPECT_TRUE(contains(status.out, "@2\t")) << status.out;
    EXPECT_TRUE(contains(status.out, "change 2 from " + modPath('B').string())) << status.out;

    const testing::CliResult history = cli({"history", "MF"});
    EXPECT_EQ(history.status, 0) << history.err;
    const size_t third = history.out.find("3  "), first = history.out.find("\n1  ");
    ASSERT_NE(third, std::string::npos) << history.out;
    EXPECT_LT(third, first) << history.out;
    EXPECT_TRUE(contains(history.out, "undo of change 1")) << history.out;
    EXPECT_TRUE(contains(history.out, "taken back by change 3")) << history.out;
    EXPECT_TRUE(contains(history.out, "The history takes ")) << history.out;

    const testing::CliResult json = cli({"history", "MF", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "\"takenBackBy\": 3")) << json.out;
}

// Bytes changed outside Wendlow are never overwritten: status names the entry and exits 1, and
// undo and restore refuse, naming it, and change nothing. A set whose archive length changed
// outside is no longer the history's; every history command says so, and the next import starts
// a new history.
TEST_F(History, OutsideChangesAreRefusedNamingTheEntry) {
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('A').string()}).status, 0);
    // Another tool rewrites the first bytes of entry @1 in place.
    const fs::path archive = game(findSet(kMf)->archivePath);
    Bytes bytes = testing::readBytes(archive);
    const std::vector<Bytes> now = entries();
    const auto at = std::search(bytes.begin(), bytes.end(), now[1].begin(), now[1].end());
    ASSERT_NE(at, bytes.end());
    *at ^= 0xFF;
    testing::writeBytes(archive, bytes);
    const auto before = gameFiles();

    const testing::CliResult status = cli({"status", "MF"});
    EXPECT_EQ(status.status, 1);
    EXPECT_TRUE(contains(status.err, "@1 #")) << status.err;
    EXPECT_TRUE(contains(status.err, "MF000006.MUS")) << status.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"undo", "MF"}, {"restore", "MF", "--all"}}) {
        const testing::CliResult refused = cli(args);
        EXPECT_EQ(refused.status, 1) << args[0];
        EXPECT_TRUE(contains(refused.err, "MF000006.MUS")) << refused.err;
        EXPECT_TRUE(contains(refused.err, "Nothing was changed.")) << refused.err;
    }
    // Entries the outside change left alone can still be restored.
    EXPECT_EQ(cli({"restore", "MF", "@0"}).status, 0);

    // A game update lengthens the archive.
    bytes = testing::readBytes(archive);
    bytes.push_back(0);
    testing::writeBytes(archive, bytes);
    const std::string sentence = "no longer matches the history's last recorded state";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", "MF"}, {"undo", "MF"}, {"history", "MF"}})
        EXPECT_TRUE(contains(cli(args).err, sentence)) << args[0];
    const testing::CliResult import = cli({"import", "MF", "--matching", modPath('B').string()});
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_TRUE(contains(import.err, "This import starts a new history")) << import.err;
    EXPECT_EQ(cli({"status", "MF"}).status, 0);
    EXPECT_TRUE(contains(cli({"history", "MF"}).out, "1  "));
    EXPECT_EQ(cli({"forget", "MF"}).status, 0);
    bool aside = false;
    for (const auto& item : fs::directory_iterator(historyFolder().parent_path()))
        aside = aside || contains(item.path().filename().string(), "wendlow-history");
    EXPECT_FALSE(aside) << "forget removes the history set aside too";
}

// Displaced bytes are kept right whatever the history's folders hold and whatever a batch
// repeats: the temporaries a cut-short command left (this build's and the single one older
// builds used) and the pack of a change that never got its record are removed by the next import
// and never taken for content, and two entries of one batch that held the same bytes are kept
// once and both come back on undo.
TEST_F(History, KeptContentsSurviveLeftoversAndRepeats) {
    const fs::path twins = m_work.path() / "twins";
    const fs::path other = m_work.path() / "other";
    fs::create_directories(twins);
    fs::create_directories(other);
    for (int position : {0, 1}) {
        testing::writeBytes(twins / kNames.at(position), modBytes('T', 9));
        testing::writeBytes(other / kNames.at(position), modBytes('O', position));
    }
    ASSERT_EQ(cli({"import", "MF", "--matching", twins.string()}).status, 0);
    for (const char* folder : {"bytes", "packs"})
        for (const char* leftover :
             {"wendlow-new", "wendlow-new.1", "wendlow-new.2", "wendlow-new.9"})
            testing::writeBytes(historyFolder() / folder / leftover,
                                testing::patternBytes(70000, 3));
    testing::writeBytes(historyFolder() / "packs" / "3", testing::patternBytes(5000, 4));
    const testing::CliResult second = cli({"import", "MF", "--matching", other.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(fs::is_empty(historyFolder() / "bytes"));
    const std::map<std::string, uintmax_t> kept = {{"1", originalBytes({0, 1})},
                                                   {"2", modBytes('T', 9).size()}};
    EXPECT_EQ(packs(), kept);
    const std::vector<Bytes> afterSecond = entries();
    EXPECT_EQ(afterSecond[0], modBytes('O', 0));
    EXPECT_EQ(afterSecond[1], modBytes('O', 1));
    const testing::CliResult undo = cli({"undo", "MF"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    const std::vector<Bytes> afterUndo = entries();
    EXPECT_EQ(afterUndo[0], modBytes('T', 9));
    EXPECT_EQ(afterUndo[1], modBytes('T', 9));
    ASSERT_EQ(cli({"undo", "MF"}).status, 0);
    expectEntries({});
    const testing::CliResult status = cli({"status", "MF"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
}

// A damaged history is refused with a message that names the file, by every command that reads
// it, and the set does not change; forget still drops it.
TEST_F(History, DamagedHistoriesAreRefusedNamingTheFile) {
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('A').string()}).status, 0);
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('B').string()}).status, 0);
    const fs::path log = historyFolder() / "changes";
    const Bytes good = testing::readBytes(log);
    const fs::path saved = m_work.path() / "saved";
    fs::copy(historyFolder(), saved, fs::copy_options::recursive);
    struct Damage {
        const char* name;
        std::function<void()> apply;
        // The file the refusal names.
        fs::path file;
    };
    const std::vector<Damage> damages = {
        {"a bit flipped in the first record",
         [&] {
             Bytes bytes = good;
             bytes[40] ^= 4;
             testing::writeBytes(log, bytes);
         },
         log},
        {"a record that claims a gigabyte",
         [&] {
             Bytes bytes = good;
             bytes[18 + 3] = 0x40;
             testing::writeBytes(log, bytes);
         },
         log},
        {"not a history at all", [&] { testing::writeBytes(log, Bytes(100, 'x')); }, log},
        {"a kept content missing",
         [&] {
             for (const auto& item : fs::directory_iterator(historyFolder() / "packs"))
                 fs::remove(item.path());
         },
         historyFolder() / "packs"},
        // Undo 1 puts back the game's bytes of entries @0 and @1, whose index comes last.
        {"a pack cut short",
         [&] {
             fs::resize_file(historyFolder() / "packs" / "1", originalBytes({0, 1, 2}) - 1);
         },
         historyFolder() / "packs" / "1"},
        {"a byte of a pack changed",
         [&] {
             Bytes bytes = testing::readBytes(historyFolder() / "packs" / "1");
             bytes.back() ^= 1;
             testing::writeBytes(historyFolder() / "packs" / "1", bytes);
         },
         historyFolder() / "packs" / "1"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(historyFolder());
        fs::copy(saved, historyFolder(), fs::copy_options::recursive);
        damage.apply();
        const auto before = gameFiles();
        const testing::CliResult undo = cli({"undo", "MF", "1"});
        EXPECT_EQ(undo.status, 1);
        EXPECT_TRUE(contains(undo.err, damage.file.string())) << undo.err;
        EXPECT_TRUE(contains(undo.err, "Nothing was changed.")) << undo.err;
        EXPECT_EQ(gameFiles(), before);
    }
    const auto before = gameFiles();
    EXPECT_EQ(cli({"forget", "MF"}).status, 0);
    EXPECT_FALSE(fs::exists(historyFolder()));
    expectEntries({{0, 'A'}, {1, 'A'}, {2, 'B'}, {3, 'B'}});
}

// A change keeps the contents it displaces in one pack, each at the place its record names, and
// never a content the history holds already: an undo, a redo and the undos of those, and a
// restore, add only the mod's bytes once. The set then ends as the game's files byte for byte.
TEST_F(History, ContentsAreKeptOnceInOnePackPerChange) {
    const auto game = gameFiles();
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('A').string()}).status, 0);
    EXPECT_FALSE(fs::exists(historyFolder() / "bytes"));
    const std::map<std::string, uintmax_t> first = {{"1", originalBytes({0, 1, 2})}};
    EXPECT_EQ(packs(), first);
    const Bytes pack = testing::readBytes(historyFolder() / "packs" / "1");
    const nlohmann::json listed = changes();
    for (const nlohmann::json& entry : listed.at(0).at("entries")) {
        const int position = entry.at("position");
        SCOPED_TRACE(position);
        EXPECT_EQ(fs::path(entry.at("kept").at("file").get<std::string>()),
                  historyFolder() / "packs" / "1");
        const auto offset = entry.at("kept").at("offset").get<size_t>();
        const Bytes& original = m_original[static_cast<size_t>(position)];
        ASSERT_LE(offset + original.size(), pack.size());
        EXPECT_EQ(Bytes(pack.begin() + static_cast<ptrdiff_t>(offset),
                        pack.begin() + static_cast<ptrdiff_t>(offset + original.size())),
                  original);
    }

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"undo", "MF"}, {"undo", "MF", "2"}, {"undo", "MF", "3"}, {"undo", "MF", "4"}}) {
        const testing::CliResult result = cli(args);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    expectEntries({{0, 'A'}, {1, 'A'}, {2, 'A'}});
    const testing::CliResult restore = cli({"restore", "MF", "--all"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    const uintmax_t modA =
        modBytes('A', 0).size() + modBytes('A', 1).size() + modBytes('A', 2).size();
    const std::map<std::string, uintmax_t> all = {{"1", originalBytes({0, 1, 2})}, {"2", modA}};
    EXPECT_EQ(packs(), all);
    EXPECT_EQ(gameFiles(), game);
    EXPECT_EQ(cli({"status", "MF"}).status, 0);
    // An import of what the history holds already keeps nothing new either, and its undo finds
    // the game's bytes where the first change kept them.
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('A').string()}).status, 0);
    ASSERT_EQ(cli({"undo", "MF"}).status, 0);
    EXPECT_EQ(packs(), all);
    EXPECT_EQ(gameFiles(), game);
}

// A change that displaces the whole archive keeps it as its pack by the archive's own name: the
// old archive itself where the new one is written beside it (no copy), a copy where the archive
// has another name and is rewritten in place. Either way the pack is the archive as it was byte
// for byte, the working copy is what the user asked, and undo brings the set back.
TEST(WholeSetHistory, AChangeOfTheWholeArchiveKeepsItAsItWasAsItsPack) {
    struct Row {
        const char* name;
        bool keepWorkingCopy;
        bool linkedArchive;
    };
    const Row rows[] = {{"written beside", false, false},
                        {"written beside, working copy kept", true, false},
                        {"rewritten in place", false, true}};
    testing::TempDir work;
    const fs::path folder = work.path() / "game";
    // An archive larger than the journal holds itself, so that it is written beside.
    testing::writeDemoGame(folder, {.scale = 160, .sets = {kMf}});
    auto cli = [&](const std::vector<std::string>& args) { return runCli(args, folder); };
    const fs::path archive = resolveGamePath(folder, findSet(kMf)->archivePath);
    const fs::path workingCopy = resolveGamePath(folder, findSet(kMf)->workingCopyPath);
    const fs::path packs = archive.parent_path() / "wendlow-history-MF" / "packs";
    const auto original = testing::gameFiles(folder);
    const Bytes archiveBefore = testing::readBytes(archive);
    ASSERT_GT(archiveBefore.size(), size_t{8} << 20);
    const fs::path every = work.path() / "every";
    ASSERT_EQ(cli({"export", "MF", "--all", every.string()}).status, 0);
    fs::remove(every / "wendlow-manifest.json");
    for (const auto& item : fs::directory_iterator(every)) {
        Bytes bytes = testing::readBytes(item.path());
        bytes.push_back(7);
        testing::writeBytes(item.path(), bytes);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path otherName = work.path() / "other-name";
        if (row.linkedArchive) {
            std::error_code noLinks;
            fs::create_hard_link(archive, otherName, noLinks);
            if (noLinks)
                continue;
        }
        const std::optional<FileIdentity> identity = File::identityOf(archive);
        std::vector<std::string> args = {"import", "MF", "--matching", every.string()};
        if (row.keepWorkingCopy)
            args.push_back("--keep-working-copy");
        const testing::CliResult imported = cli(args);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const fs::path pack = packs / "1";
        EXPECT_EQ(std::distance(fs::directory_iterator(packs), fs::directory_iterator()), 1);
        EXPECT_EQ(testing::readBytes(pack), archiveBefore);
        EXPECT_EQ(File::identityOf(pack) == identity, !row.linkedArchive);
        EXPECT_EQ(fs::exists(workingCopy) && testing::readBytes(workingCopy) == archiveBefore,
                  row.keepWorkingCopy);
        const testing::CliResult undone = cli({"undo", "MF"});
        ASSERT_EQ(undone.status, 0) << undone.err;
        EXPECT_EQ(testing::gameFiles(folder), original);
        ASSERT_EQ(cli({"forget", "MF"}).status, 0);
        fs::remove(otherName);
    }
}

// A pack of many files is read on several threads before the first write, by the history or,
// in a round trip, once for the manifest and the history together; each entry's record still
// holds its own file's bytes: status finds the set as the history says, and undo brings the
// game's bytes back.
TEST(WholeSetHistory, EveryFileOfALargePackIsRecordedForItsOwnEntry) {
    constexpr int kIf = 2;
    for (const char* how : {"--matching", "--all"}) {
        SCOPED_TRACE(how);
        const bool roundTrip = std::string_view(how) == "--all";
        testing::TempDir work;
        const fs::path folder = work.path() / "game";
        testing::writeDemoGame(folder, {.scale = 1, .sets = {kIf}});
        auto cli = [&](const std::vector<std::string>& args) { return runCli(args, folder); };
        const auto original = testing::gameFiles(folder);
        const fs::path every = work.path() / "every";
        ASSERT_EQ(cli({"export", "IF", "--all", every.string()}).status, 0);
        if (!roundTrip)
            fs::remove(every / "wendlow-manifest.json");
        size_t files = 0;
        for (const auto& item : fs::directory_iterator(every)) {
            const std::string own = item.path().filename().string();
            if (own == "wendlow-manifest.json")
                continue;
            Bytes bytes = testing::readBytes(item.path());
            bytes.insert(bytes.end(), own.begin(), own.end());
            testing::writeBytes(item.path(), bytes);
            ++files;
        }
        ASSERT_GT(files, 100u);
        const testing::CliResult imported = cli({"import", "IF", how, every.string()});
        ASSERT_EQ(imported.status, 0) << imported.err;
        const testing::CliResult status = cli({"status", "IF"});
        EXPECT_EQ(status.status, 0) << status.out << status.err;
        const testing::CliResult history = cli({"history", "IF", "--json"});
        ASSERT_EQ(history.status, 0) << history.err;
        EXPECT_EQ(nlohmann::json::parse(history.out).at("changes").at(0).at("entries").size(),
                  files);
        const testing::CliResult undone = cli({"undo", "IF"});
        ASSERT_EQ(undone.status, 0) << undone.err;
        EXPECT_EQ(testing::gameFiles(folder), original);
    }
}

// A history that an older build wrote, each content in bytes/ under its hash and no place in
// the records, is still taken back, and a later change finds the contents it holds there.
TEST_F(History, AnOlderHistoryIsStillTakenBack) {
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('A').string()}).status, 0);
    ASSERT_EQ(cli({"import", "MF", "--matching", modPath('B').string()}).status, 0);
    // The same history as an older build kept it.
    const fs::path log = historyFolder() / "changes";
    const Bytes text = testing::readBytes(log);
    history::ChangeLog read = history::parseLog(text, log);
    ASSERT_TRUE(read.lastState.has_value());
    std::vector<uint8_t> older(history::kLogHeader.begin(), history::kLogHeader.end());
    for (history::Change& change : read.changes) {
        for (history::EntryChange& entry : change.entries) {
            const Bytes pack =
                testing::readBytes(historyFolder() / "packs" / std::to_string(entry.kept.pack));
            const auto from = pack.begin() + static_cast<ptrdiff_t>(entry.kept.offset);
            testing::writeBytes(historyFolder() / "bytes" / entry.before.hash.text(),
                                Bytes(from, from + entry.before.size));
            entry.kept = {};
        }
        for (const auto& record :
             {history::encodeChange(change), history::encodeDone(change.number, *read.lastState)})
            older.insert(older.end(), record.begin(), record.end());
    }
    fs::remove_all(historyFolder() / "packs");
    testing::writeBytes(log, older);
    ASSERT_EQ(cli({"status", "MF"}).status, 0);

    // The undo keeps A's bytes of @0 and @1, which are new; the redo the game's bytes of both,
    // which bytes/ holds; the restore A's bytes again and B's, which are new.
    const testing::CliResult undo = cli({"undo", "MF", "1"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    expectEntries({{2, 'B'}, {3, 'B'}});
    const testing::CliResult redo = cli({"undo", "MF", "3"});
    ASSERT_EQ(redo.status, 0) << redo.err;
    expectEntries({{0, 'A'}, {1, 'A'}, {2, 'B'}, {3, 'B'}});
    ASSERT_EQ(cli({"restore", "MF", "--all"}).status, 0);
    expectEntries({});
    const std::map<std::string, uintmax_t> kept = {
        {"3", modBytes('A', 0).size() + modBytes('A', 1).size()},
        {"5", modBytes('B', 2).size() + modBytes('B', 3).size()}};
    EXPECT_EQ(packs(), kept);
    EXPECT_EQ(cli({"status", "MF"}).status, 0);
}

} // namespace
} // namespace wendlow
