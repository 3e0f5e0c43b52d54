// Two Wendlow processes on one set: real wendlow-cli processes racing on a demo installation.
// The tests synchronise on what can be seen from outside (the journal appearing, the working
// copy growing, a reader saying it waits) and hold an import still there with SIGSTOP, never
// on sleeps; where a moment cannot be held, they accept every outcome the rules allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/set_lock.h"
#include "cli_runner.h"
#include "support/demo_game.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CliProcess;
using testing::CliResult;
using testing::contains;
using testing::kMf;
using testing::runCli;

constexpr int kTex = 1;

// One line of `list`: position, index, offset, size, name.
struct Row {
    int64_t index = 0;
    int64_t offset = 0;
    int64_t size = 0;
    std::string rest;
};

std::vector<Row> parseList(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string position;
        Row row;
        std::getline(fields, position, '\t');
        fields >> row.index;
        fields.ignore();
        fields >> row.offset;
        fields.ignore();
        fields >> row.size;
        fields.ignore();
        std::getline(fields, row.rest);
        rows.push_back(row);
    }
    return rows;
}

std::string printList(const std::vector<Row>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i)
        text += std::to_string(i) + '\t' + std::to_string(rows[i].index) + '\t' +
                std::to_string(rows[i].offset) + '\t' + std::to_string(rows[i].size) + '\t' +
                rows[i].rest + '\n';
    return text;
}

// What `list` prints after importing newSize bytes into entry index k: the entry's size, and
// every later record's offset moved by the difference.
std::string listAfterImport(const std::string& before, int64_t k, int64_t newSize) {
    std::vector<Row> rows = parseList(before);
    int64_t delta = 0;
    for (const Row& row : rows)
        if (row.index == k)
            delta = newSize - row.size;
    for (Row& row : rows) {
        if (row.index == k)
            row.size = newSize;
        else if (row.index > k)
            row.offset += delta;
    }
    return printList(rows);
}

// Polls until ready() or until done() says waiting is pointless; true when ready.
bool waitUntil(const std::function<bool()>& ready, const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
        if (ready())
            return true;
        if (done())
            return ready();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Stops process at the first moment seen() holds while it is stopped; false when it ended first.
bool pauseWhen(CliProcess& process, const std::function<bool()>& seen) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
        process.pause();
        if (seen())
            return true;
        process.resume();
        if (process.ended())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Waits until process says on stderr that it waits for an import.
bool seenWaiting(CliProcess& process) {
    return waitUntil([&] { return contains(process.errSoFar(), "waiting for an import"); },
                     [&] { return process.ended(); });
}

class TwoProcesses : public ::testing::Test {
protected:
    // TEX at a quarter of its size: an import into its first entry moves about 64 MiB twice,
    // long enough to be caught at work.
    void makeDemo(double scale, std::vector<int> sets) {
        testing::writeDemoGame(m_game.path(), {.scale = scale, .sets = std::move(sets)});
    }

    fs::path game(std::string_view gamePath) const {
        return resolveGamePath(m_game.path(), gamePath);
    }
    fs::path journal(int set) const { return game(journalGamePath(*findSet(set))); }
    fs::path workingCopy(int set) const { return game(findSet(set)->workingCopyPath); }
    fs::path source(const std::string& name, size_t size, uint8_t seed) {
        fs::path path = m_sources / name;
        testing::writeBytes(path, testing::patternBytes(size, seed));
        return path;
    }
    CliResult cli(const std::vector<std::string>& args) { return runCli(args, m_game.path()); }
    std::unique_ptr<CliProcess> start(const std::vector<std::string>& args) {
        return std::make_unique<CliProcess>(args, m_game.path());
    }
    std::string list(const std::string& set) {
        CliResult result = cli({"list", set});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
    Bytes exported(const std::string& set, const std::string& entry) {
        fs::path out = m_sources / "exported.bin";
        CliResult result = cli({"export", set, entry, out.string()});
        EXPECT_EQ(result.status, 0) << result.err;
        return testing::readBytes(out);
    }
    bool journalExists(int set) const { return fs::exists(journal(set)); }

    // Kills an import into TEX at the first moment seen() holds; the next command that lists
    // the set then finds it as `before`, says the import did not finish and leaves no journal.
    void killWhenSeenAndListUndone(CliProcess& import, const std::string& before,
                                   const std::function<bool()>& seen) {
        ASSERT_TRUE(pauseWhen(import, seen)) << "the import ended before it could be killed";
        CliResult killed = import.kill();
        ASSERT_EQ(killed.signal, SIGKILL);

        CliResult listed = cli({"list", "--no-wait", "TEX"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, before);
        EXPECT_TRUE(contains(listed.err, "An import into TEX.KRV did not finish")) << listed.err;
        EXPECT_FALSE(journalExists(kTex));
    }

    testing::TempDir m_game;
    testing::TempDir m_sources;
};

TEST_F(TwoProcesses, ReadersNeverSeeAnImportHalfWay) {
    makeDemo(4, {kTex});
    const std::string before = list("TEX");
    const fs::path replacement = source("new.bin", 300000, 7);
    const std::string after = listAfterImport(before, 0, 300000);

    auto import = start({"import", "TEX", "#0", replacement.string()});
    auto early = start({"list", "TEX"});
    // Held still while its journal is there: between its first write and its last.
    ASSERT_TRUE(pauseWhen(*import, [&] { return journalExists(kTex); }))
        << "the import ended before it could be seen at work";
    auto waiting = start({"list", "TEX"});
    ASSERT_TRUE(seenWaiting(*waiting));
    CliResult refused = cli({"list", "--no-wait", "TEX"});
    auto exporting = start({"export", "TEX", "#0", (m_sources / "out.bin").string()});
    ASSERT_TRUE(seenWaiting(*exporting));
    // Again while it fills the working copy.
    import->resume();
    std::unique_ptr<CliProcess> copying;
    if (pauseWhen(*import, [&] {
            std::error_code error;
            return fs::file_size(workingCopy(kTex), error) > 0 && journalExists(kTex);
        })) {
        copying = start({"info", "TEX", "#0"});
        EXPECT_TRUE(seenWaiting(*copying));
    }
    import->resume();

    CliResult imported = import->wait();
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string holder = "a command line import (process " + std::to_string(import->pid());

    CliResult first = early->wait();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(first.out == before || first.out == after);

    CliResult second = waiting->wait();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, after);
    EXPECT_TRUE(contains(second.err, "waiting for an import into TEX.KRV by " + holder))
        << second.err;

    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "an import into TEX.KRV by " + holder)) << refused.err;
    EXPECT_TRUE(contains(refused.err, "Nothing was read.")) << refused.err;
    EXPECT_TRUE(refused.out.empty());

    EXPECT_EQ(exporting->wait().status, 0);
    EXPECT_EQ(testing::readBytes(m_sources / "out.bin"), testing::readBytes(replacement));
    if (copying) {
        CliResult info = copying->wait();
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(contains(info.out, "300000")) << info.out;
    }

    EXPECT_EQ(list("TEX"), after);
    EXPECT_FALSE(journalExists(kTex));
    EXPECT_FALSE(fs::exists(workingCopy(kTex)));
}

TEST_F(TwoProcesses, ASecondImportIsRefusedAndNamesTheFirst) {
    makeDemo(4, {kTex});
    const std::string before = list("TEX");
    const Bytes fifth = exported("TEX", "#5");
    auto first = start({"import", "TEX", "#0", source("a.bin", 200000, 1).string()});
    ASSERT_TRUE(pauseWhen(*first, [&] { return journalExists(kTex); }));
    CliResult second = cli({"import", "TEX", "#5", source("b.bin", 100, 2).string()});
    first->resume();
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(contains(second.err, "TEX.KRV is held by a command line import (process " +
                                         std::to_string(first->pid()) + ")"))
        << second.err;
    EXPECT_TRUE(contains(second.err, "Nothing was changed.")) << second.err;

    ASSERT_EQ(first->wait().status, 0);
    EXPECT_EQ(list("TEX"), listAfterImport(before, 0, 200000));
    EXPECT_EQ(exported("TEX", "#5"), fifth);
}

// Imports into two entries of the small MF set, started together many times: whatever order
// the system runs them in, each that exits 0 is in, and each that exits 1 changed nothing.
TEST_F(TwoProcesses, ImportsStartedTogetherNeverTearTheSet) {
    makeDemo(1, {kMf});
    std::string model = list("MF");
    const Bytes untouched = exported("MF", "#0");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const size_t sizeA = 1000 + 37 * static_cast<size_t>(round);
        const size_t sizeB = 5000 - 41 * static_cast<size_t>(round);
        const fs::path a = source("a.bin", sizeA, static_cast<uint8_t>(round));
        const fs::path b = source("b.bin", sizeB, static_cast<uint8_t>(round + 100));
        auto importA = start({"import", "MF", "#3", a.string()});
        auto importB = start({"import", "MF", "#9", b.string()});
        CliResult resultA = importA->wait();
        CliResult resultB = importB->wait();
        for (const CliResult* result : {&resultA, &resultB}) {
            ASSERT_TRUE(result->status == 0 || result->status == 1) << result->err;
            if (result->status == 1) {
                EXPECT_TRUE(contains(result->err, "is held by a command line import"))
                    << result->err;
            }
        }
        if (resultA.status == 0)
            model = listAfterImport(model, 3, static_cast<int64_t>(sizeA));
        if (resultB.status == 0)
            model = listAfterImport(model, 9, static_cast<int64_t>(sizeB));
        ASSERT_EQ(list("MF"), model);
        if (resultA.status == 0) {
            EXPECT_EQ(exported("MF", "#3"), testing::readBytes(a));
        }
        if (resultB.status == 0) {
            EXPECT_EQ(exported("MF", "#9"), testing::readBytes(b));
        }
    }
    EXPECT_EQ(exported("MF", "#0"), untouched);
}

TEST_F(TwoProcesses, AKilledImportIsUndoneByTheNextCommandAtOnce) {
    makeDemo(4, {kTex});
    const std::string before = list("TEX");
    const Bytes first = exported("TEX", "#0");
    const auto archiveLength = fs::file_size(game(findSet(kTex)->archivePath));
    auto import = start({"import", "TEX", "#0", source("new.bin", 300000, 3).string()});
    // Killed once the working copy is whole: the archive is then being rewritten.
    ASSERT_NO_FATAL_FAILURE(killWhenSeenAndListUndone(*import, before, [&] {
        std::error_code error;
        return journalExists(kTex) && fs::file_size(workingCopy(kTex), error) == archiveLength;
    }));
    EXPECT_EQ(exported("TEX", "#0"), first);
    // Nothing of the killed process holds the set any more.
    CliResult again = cli({"import", "TEX", "#7", source("b.bin", 10, 4).string()});
    EXPECT_EQ(again.status, 0) << again.err;
}

// A whole-set pack's batch reads its thousands of small sources ahead of the write on threads
// of its own; killed while it writes the new archive beside, it is undone by the next command
// as any other import is, and the set's history agrees with the set.
TEST_F(TwoProcesses, AKilledWholeSetBatchIsUndoneByTheNextCommand) {
    makeDemo(1, {kTex});
    const std::string before = list("TEX");
    const auto files = testing::gameFiles(m_game.path());
    const fs::path pack = m_sources.path() / "pack";
    ASSERT_EQ(cli({"export", "TEX", "--all", pack.string()}).status, 0);
    fs::remove(pack / "wendlow-manifest.json");
    // Appended to, not written anew: rewriting tens of thousands of files each waits for the
    // disk.
    for (const auto& item : fs::directory_iterator(pack))
        std::ofstream(item.path(), std::ios::binary | std::ios::app).put('\x5a');
    const fs::path beside = game(newArchiveGamePath(*findSet(kTex)));
    auto import = start({"import", "TEX", "--matching", pack.string()});
    // Killed half-way through the new archive: the sources are being read ahead then.
    const auto archiveLength = fs::file_size(game(findSet(kTex)->archivePath));
    ASSERT_NO_FATAL_FAILURE(killWhenSeenAndListUndone(*import, before, [&] {
        std::error_code error;
        return fs::file_size(beside, error) > archiveLength / 2 && !error;
    }));
    CliResult status = cli({"status", "TEX"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    for (const auto& [name, bytes] : testing::gameFiles(m_game.path()))
        if (files.count(name)) {
            EXPECT_EQ(bytes, files.at(name)) << name;
        }
}

// The file that export --all wrote for the entry at list position `position` of dir.
fs::path exportedFile(const fs::path& dir, size_t position) {
    const nlohmann::json manifest =
        nlohmann::json::parse(testing::readBytes(dir / "wendlow-manifest.json"));
    const auto& columns = manifest["columns"];
    const auto at = std::find(columns.begin(), columns.end(), "file") - columns.begin();
    return dir / manifest["entries"][position][static_cast<size_t>(at)].get<std::string>();
}

// Both batch commands hold the set as the single import does: held still between their first
// write and their last, the other batch command is refused and changes nothing, export --all
// waits for them and then sees the whole batch, and with --no-wait it refuses and writes
// nothing.
TEST_F(TwoProcesses, BatchImportsHoldTheSetAndExportAllWaitsForThem) {
    makeDemo(4, {kTex});
    const std::string before = list("TEX");
    const Bytes fifth = exported("TEX", "@5");
    const fs::path dir = m_sources / "tex";
    ASSERT_EQ(cli({"export", "TEX", "--all", dir.string()}).status, 0);
    const Bytes manifest = testing::readBytes(dir / "wendlow-manifest.json");
    // The first two entries in list order, whatever their indices.
    const Bytes a = testing::patternBytes(300000, 1);
    const Bytes b = testing::patternBytes(1000, 2);
    testing::writeBytes(exportedFile(dir, 0), a);
    testing::writeBytes(exportedFile(dir, 1), b);
    const std::string after =
        listAfterImport(listAfterImport(before, parseList(before)[0].index, 300000),
                        parseList(before)[1].index, 1000);

    const std::vector<std::string> pairs = {
        "import", "TEX", "@0", exportedFile(dir, 0).string(), "@1", exportedFile(dir, 1).string()};
    const std::vector<std::string> all = {"import", "TEX", "--all", dir.string()};
    const struct {
        const char* name;
        std::vector<std::string> holder;
        std::vector<std::string> second;
    } cases[] = {
        {"several pairs", pairs, all},
        {"--all", all, pairs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(list("TEX"), before);
        auto holder = start(c.holder);
        ASSERT_TRUE(pauseWhen(*holder, [&] { return journalExists(kTex); }))
            << "the batch ended before it could be seen at work";
        const std::string by =
            "a command line import (process " + std::to_string(holder->pid()) + ")";
        CliResult second = cli(c.second);
        CliResult refused =
            cli({"export", "TEX", "--all", (m_sources / "refused").string(), "--no-wait"});
        auto waiting = start({"export", "TEX", "--all", (m_sources / "waited").string()});
        ASSERT_TRUE(seenWaiting(*waiting));
        holder->resume();
        CliResult done = holder->wait();
        ASSERT_EQ(done.status, 0) << done.err;

        EXPECT_EQ(second.status, 1);
        EXPECT_TRUE(contains(second.err, "TEX.KRV is held by " + by)) << second.err;
        EXPECT_TRUE(contains(second.err, "Nothing was changed.")) << second.err;
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(contains(refused.err, "an import into TEX.KRV by " + by)) << refused.err;
        EXPECT_TRUE(contains(refused.err, "Nothing was read.")) << refused.err;
        EXPECT_FALSE(fs::exists(m_sources / "refused"));

        CliResult waited = waiting->wait();
        EXPECT_EQ(waited.status, 0) << waited.err;
        EXPECT_TRUE(contains(waited.err, "waiting for an import into TEX.KRV by " + by))
            << waited.err;
        EXPECT_EQ(testing::readBytes(exportedFile(m_sources / "waited", 0)), a);
        EXPECT_EQ(testing::readBytes(exportedFile(m_sources / "waited", 1)), b);
        EXPECT_EQ(testing::readBytes(exportedFile(m_sources / "waited", 5)), fifth);

        EXPECT_EQ(list("TEX"), after);
        EXPECT_FALSE(journalExists(kTex));
        EXPECT_FALSE(fs::exists(workingCopy(kTex)));
        // Only the batch that ran wrote the manifest again, after its import.
        EXPECT_EQ(testing::readBytes(dir / "wendlow-manifest.json") == manifest, c.holder != all);

        // The set as it was, for the next case: the old bytes of entries 0 and 1 come back.
        fs::remove_all(m_sources / "waited");
        makeDemo(4, {kTex});
    }
}

} // namespace
} // namespace wendlow

namespace wendlow {
namespace {

// Ctrl+C or SIGTERM during import --all: the import rolls back at once through its own
// roll-back, says so and exits 130, leaving the set as it was and no journal behind. A second
// signal while it stops is answered with a line saying why, and cuts nothing short.
TEST_F(TwoProcesses, AnInterruptStopsAnImportAndPutsTheSetBack) {
    makeDemo(4, {kTex});
    const fs::path folder = m_sources / "tex";
    ASSERT_EQ(cli({"export", "TEX", "--all", folder.string()}).status, 0);
    const auto manifest =
        nlohmann::json::parse(testing::readBytes(folder / "wendlow-manifest.json"));
    const auto& columns = manifest["columns"];
    const auto fileColumn =
        static_cast<size_t>(std::find(columns.begin(), columns.end(), "file") - columns.begin());
    // The first entry grows: the whole archive after it moves.
    const std::string first = manifest["entries"][0][fileColumn];
    testing::writeBytes(folder / first, testing::patternBytes(300000, 3));
    const Bytes archive = testing::readBytes(game(findSet(kTex)->archivePath));
    const Bytes sizeTable = testing::readBytes(game(findSet(kTex)->sizeTablePath));

    struct Case {
        const char* name;
        // Sent together while the import is paused at work.
        std::vector<int> signals;
    };
    const Case cases[] = {
        {"SIGINT", {SIGINT}},
        // SIGTERM stops it as SIGINT does, and the SIGINT after it is the second signal.
        {"SIGTERM then SIGINT", {SIGTERM, SIGINT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto import = start({"import", "TEX", "--all", folder.string()});
        ASSERT_TRUE(pauseWhen(*import, [&] { return journalExists(kTex); }))
            << "the import ended before it could be seen at work";
        for (int signal : c.signals)
            ::kill(import->pid(), signal);
        import->resume();
        CliResult stopped = import->wait();

        EXPECT_EQ(stopped.signal, 0);
        EXPECT_EQ(stopped.status, 130) << stopped.err;
        EXPECT_TRUE(contains(stopped.err, "Stopped: TEX is as it was before the import"))
            << stopped.err;
        EXPECT_EQ(contains(stopped.err, "already stopping: TEX is being put back as it was"),
                  c.signals.size() > 1)
            << stopped.err;
        EXPECT_FALSE(journalExists(kTex));
        EXPECT_EQ(testing::readBytes(game(findSet(kTex)->archivePath)), archive);
        EXPECT_EQ(testing::readBytes(game(findSet(kTex)->sizeTablePath)), sizeTable);
    }
}

} // namespace
} // namespace wendlow
