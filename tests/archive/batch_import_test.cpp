/*
 * Checks the batch import by running it on real files in a test folder and comparing both set
 * files, byte for byte, with a result worked out beforehand. That result comes from an in-memory
 * model or from DemoBatch; refused and rolled back batches must leave the bytes they started from.
 * SmallSet lays made-up tables over a fixture for the random, large and read-ahead cases, while
 * the demo set serves the phases, the planned batches and the ways of writing. Sources are written
 * first, then spoiled or changed at a chosen moment: before the call, between plan and write, or
 * from inside the write through a progress object or a fault injector. The last sweep fails the
 * file operations one after another until a run gets through untouched.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>

#include <sys/stat.h>

#include "archive/import.h"
#include "archive/import_journal.h"
#include "batch_fixture.h"
#include "fault_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ByteTable;
using testing::DemoBatch;
using testing::filesOf;
using testing::ImportFixture;
using testing::kMf;
using testing::makeByteTable;
using testing::Replacement;
using testing::SetBytes;
// A small set written over the MF fixture's files: any table, list order and byte table.
class SmallSet {
public:
    // One SmallSet serves many trials: install() overwrites its files each time, so nothing of an
    // earlier trial may be relied on after it.
    SmallSet() : m_fixture(0.01) {}

    // The files must be in place before load() runs, and the entry list is put in after it: list
    // positions then lead to the indices the test chose, which may repeat or lie past the table.
    void install(const SetBytes& set, const ByteTable& byteTable,
                 const std::vector<int32_t>& entries) {
        testing::writeBytes(m_fixture.sizeTablePath(), set.sizeTable);
        testing::writeBytes(m_fixture.archivePath(), set.archive);
        testing::writeBytes(m_fixture.byteTablePath(), Bytes(byteTable.begin(), byteTable.end()));
        // A working copy left by the trial before would otherwise still be there when a test
        // checks what this trial's import kept in it. Removing a file that does not exist is no
        // error, so the first install passes here too.
        fs::remove(m_fixture.workingCopyPath());
        m_fixture.load().entries() = entries;
    }

    // Names each source by its place in the argument, not by its list position: a replacement of
    // position 590 that stands 190th, counted from 0, becomes s190.bin. The items keep the order
    // given, so a shuffled list stays shuffled. Calling it again uses the same names from s0.bin
    // on.
    std::vector<BatchItem> sources(const std::vector<Replacement>& replacements) {
        std::vector<BatchItem> items;
        for (const Replacement& r : replacements)
            items.push_back(
                {r.position,
                 m_fixture.source(r.bytes, 's' + std::to_string(items.size()) + ".bin")});
        return items;
    }

    // Reads from the disk on every call, so a comparison sees what an import wrote and not what
    // the loaded state believes. The size table comes first, as in the model's SetBytes.
    SetBytes files() const {
        return {testing::readBytes(m_fixture.sizeTablePath()),
                testing::readBytes(m_fixture.archivePath())};
    }
    ImportFixture& fixture() { return m_fixture; }

private:
    ImportFixture m_fixture;
};

// The batch leaves the files exactly as the single import applied to each replacement in
// ascending list position does, on random small tables under byte tables that do not map
// every byte to itself, with list orders that differ from index order and an index listed
// twice. Where any of those single imports refuses, the batch refuses and changes nothing.
// The in-memory model is itself checked against the real single import on every case.
TEST(BatchImport, EndsAsTheSingleImportsInAscendingListPositionWould) {
    // Worked values: "pairs swapped" turns 2 into 3 and 3 into 2 but leaves 0 and 1; "lowest bit
    // dropped" turns both 4 and 5 into 4, so it cannot be reversed; "high bytes shifted" turns 1
    // into 4, and 253 into 0, the same as 0 itself.
    const std::pair<const char*, ByteTable> byteTables[] = {
        {"identity", makeByteTable([](int v) { return v; })},
        {"pairs swapped", makeByteTable([](int v) { return v < 2 ? v : v ^ 1; })},
        {"lowest bit dropped", makeByteTable([](int v) { return v & ~1; })},
        {"high bytes shifted", makeByteTable([](int v) { return v == 0 ? 0 : (v + 3) & 0xFF; })},
    };
    // The fixed seed repeats the same cases on every run with one standard library. Distributions
    // and shuffles may differ between libraries, so the counts checked at the end leave room.
    std::mt19937 random(11);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // The two sets start each trial from the same bytes: serial takes the single imports one by
    // one, batch takes them all in one call.
    SmallSet serial, batch;
    int imported = 0, refused = 0;
    for (int trial = 0; trial < 240; ++trial) {
        // 240 trials over four byte tables give each table 60 trials.
        const auto& [mapName, byteTable] = byteTables[trial % std::size(byteTables)];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", byte table " + mapName);
        const int count = uniform(2, 6);
        // Each record has three words: offset at 12 + 12k, size at 16 + 12k and a third at 20 +
        // 12k. One closing offset word follows the last record. With two entries the offsets are
        // at 12 and 24, the closing word is at 36 and the table ends at 40.
        const int32_t tableEnd = 16 + 12 * count;
        SetBytes before{Bytes(static_cast<size_t>(tableEnd), 0), {}};
        // Fills the 12 bytes before the first record with 'H' to 'S', all different, so that the
        // whole-table comparison shows any change to them.
        for (size_t i = 0; i < 12; ++i)
            before.sizeTable[i] = static_cast<uint8_t>('H' + i);
        int32_t offset = 0;
        for (int k = 0; k < count; ++k) {
            // A size of 0 is allowed, so neighbouring entries can share one offset.
            const int32_t size = uniform(0, 150);
            testing::putLe32(before.sizeTable, static_cast<size_t>(12 + 12 * k), offset);
            testing::putLe32(before.sizeTable, static_cast<size_t>(16 + 12 * k), size);
            // A different value in each record, so that a third word that was altered or moved to
            // another record shows in the comparison.
            testing::putLe32(before.sizeTable, static_cast<size_t>(20 + 12 * k), 0x7A7B7C00 + k);
            offset += size;
        }
        // The closing word stands where the next record's offset would be and holds the archive's
        // length. Sizes 10, 0 and 25 give the offsets 0, 10 and 10 and a closing word of 35.
        testing::putLe32(before.sizeTable, static_cast<size_t>(tableEnd - 4), offset);
        before.archive = testing::patternBytes(static_cast<size_t>(offset), 0x11);

        std::vector<int32_t> entries(static_cast<size_t>(count));
        std::iota(entries.begin(), entries.end(), 0);
        std::shuffle(entries.begin(), entries.end(), random);
        // About one list in three names an index twice. When both positions are replaced, the
        // later one meets the size and offsets that the earlier one left.
        if (uniform(0, 2) == 0)
            entries.push_back(entries[static_cast<size_t>(uniform(0, count - 1))]);
        std::vector<Replacement> replacements;
        for (int position = 0; position < static_cast<int>(entries.size()); ++position) {
            if (uniform(0, 2) == 0)
                continue;
            // This is the size in the starting table. For an index listed twice, an earlier
            // replacement may already have changed it by the time this one is applied.
            const int32_t oldSize = static_cast<int32_t>(
                testing::wordAt(before.sizeTable, 16 + 12 * entries[position]));
            // At least a quarter of the replacements keep the starting size; the others range from
            // empty to 200 bytes, so entries both shrink and grow.
            const int size = uniform(0, 3) == 0 ? oldSize : uniform(0, 200);
            replacements.push_back(
                {position, testing::patternBytes(static_cast<size_t>(size),
                                                 static_cast<uint8_t>(0x40 + position))});
        }
        // A batch without items is refused, while the model and the serial loop would accept an
        // empty list by doing nothing. One forced replacement keeps the three comparable.
        if (replacements.empty())
            replacements.push_back({0, Bytes(3, 'Z')});
        // Any order on the command line; the batch sorts.
        std::shuffle(replacements.begin(), replacements.end(), random);

        std::vector<Replacement> ascending = replacements;
        // Each position occurs at most once in the list, so the sorted order is the only one
        // possible and equal keys need no thought.
        std::sort(ascending.begin(), ascending.end(),
                  [](const auto& a, const auto& b) { return a.position < b.position; });
        SetBytes model = before;
        bool accepted = true;
        // After the first refusal the && stops further calls. The model may then hold the effect
        // of the earlier replacements, which is why it is compared only when all were accepted.
        for (const Replacement& r : ascending)
            accepted = accepted && testing::importInMemory(model, byteTable, tableEnd,
                                                           entries[r.position], r.bytes);

        // Starts the serial set over before its imports; each importFile call then works on what
        // the one before it left on the disk.
        serial.install(before, byteTable, entries);
        bool serialAccepted = true;
        for (const Replacement& r : ascending) {
            const fs::path source = serial.fixture().source(r.bytes);
            SilentProgress silent;
            // The table's length changes from trial to trial, so its end is passed with every
            // call.
            ImportResult result = importFile(serial.fixture().state(), r.position, source, silent,
                                             {.sizeTableEnd = tableEnd, .flush = false});
            if (result.outcome != ImportOutcome::Imported) {
                // The earlier imports of this trial stay in the files after a refusal. Only the
                // fact of the refusal is used then, not the serial set's bytes.
                serialAccepted = false;
                break;
            }
        }
        // Ties the model to the real single import before the batch is measured against it. If the
        // two disagree, nothing below could be judged, so the test ends here.
        ASSERT_EQ(serialAccepted, accepted);
        if (accepted) {
            ASSERT_EQ(serial.files(), model);
        }

        batch.install(before, byteTable, entries);
        SilentProgress silent;
        // The items go in shuffled, so a batch that applied them in the order given would miss the
        // model where an index is replaced twice with different bytes.
        BatchResult result =
            importBatch(batch.fixture().state(), batch.sources(replacements), silent,
                        {.import = {.sizeTableEnd = tableEnd, .flush = false}});
        if (accepted) {
            ++imported;
            ASSERT_EQ(result.result.outcome, ImportOutcome::Imported) << result.result.message;
            EXPECT_EQ(batch.files(), model);
            // The working copy holds the archive as it was, as after a single import.
            EXPECT_TRUE(testing::holdsOldTail(testing::readBytes(batch.fixture().workingCopyPath()),
                                              before.archive, model.archive));
        } else {
            ++refused;
            ASSERT_EQ(result.result.outcome, ImportOutcome::Refused);
            // Unlike the serial loop, the batch must not keep the replacements that came before
            // the one refused.
            EXPECT_EQ(batch.files(), before);
        }
        // Checked after both outcomes: neither a finished nor a refused batch may leave a journal
        // for recovery to act on.
        EXPECT_FALSE(batch.fixture().state().hasJournal(kMf));
    }
    // Both kinds of case came up often enough to mean something.
    EXPECT_GT(imported, 60);
    EXPECT_GT(refused, 20);
}

// A set of many entries with gaps between some of them (so that a moved tail lands over bytes
// a later step reads again) and every list position replaced, in a shuffled list with an index
// listed twice: the batch still ends as the single imports in list order would.
TEST(BatchImport, WholeSetWithGapsEndsAsTheSingleImportsWould) {
    const ByteTable byteTable = makeByteTable([](int v) { return v; });
    std::mt19937 random(29);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    SmallSet batch;
    for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int count = 1500;
        const int32_t tableEnd = 16 + 12 * count;
        SetBytes before{Bytes(static_cast<size_t>(tableEnd), 0), {}};
        int32_t offset = 0;
        for (int k = 0; k < count; ++k) {
            const int32_t size = uniform(0, 40);
            testing::putLe32(before.sizeTable, static_cast<size_t>(12 + 12 * k), offset);
            testing::putLe32(before.sizeTable, static_cast<size_t>(16 + 12 * k), size);
            // About one entry in four is followed by 1 to 9 bytes that belong to no entry. An
            // entry of 12 bytes at offset 100 with a gap of 4 puts the next one at 116. A gap
            // after the last entry is counted in the closing word too.
            offset += size + (uniform(0, 3) == 0 ? uniform(1, 9) : 0);
        }
        testing::putLe32(before.sizeTable, static_cast<size_t>(tableEnd - 4), offset);
        before.archive = testing::patternBytes(static_cast<size_t>(offset), 0x21);
        std::vector<int32_t> entries(static_cast<size_t>(count));
        std::iota(entries.begin(), entries.end(), 0);
        std::shuffle(entries.begin(), entries.end(), random);
        // The list gets a position 1500 that names the same entry as position 7. Both are
        // replaced, and the bytes for position 1500 must be the ones that remain.
        entries.push_back(entries[7]);

        std::vector<Replacement> replacements;
        // The positions are visited in ascending order, so the model can use this list as it is;
        // the shuffle has to wait until the model has run. The cast wraps the pattern's start at
        // 256.
        for (int position = 0; position < static_cast<int>(entries.size()); ++position)
            replacements.push_back(
                {position, testing::patternBytes(static_cast<size_t>(uniform(0, 60)),
                                                 static_cast<uint8_t>(position))});
        SetBytes model = before;
        bool accepted = true;
        for (const Replacement& r : replacements)
            accepted = accepted && testing::importInMemory(model, byteTable, tableEnd,
                                                           entries[r.position], r.bytes);
        std::shuffle(replacements.begin(), replacements.end(), random);

        batch.install(before, byteTable, entries);
        SilentProgress silent;
        BatchResult result =
            importBatch(batch.fixture().state(), batch.sources(replacements), silent,
                        {.import = {.sizeTableEnd = tableEnd, .flush = false}});
        // Bytes map to themselves here and the archive has at most 1500 * 49 = 73500 bytes, so no
        // refusal is expected. Should the model refuse, its bytes are no measure for the batch and
        // the trial must not go on.
        ASSERT_TRUE(accepted);
        ASSERT_EQ(result.result.outcome, ImportOutcome::Imported) << result.result.message;
        EXPECT_EQ(batch.files(), model);
    }
}

// In a whole set's batch the sources are opened in blocks on more than one thread, yet the
// refusal is still the first failing item's in list order, whichever block or thread met it
// and whatever the item's failure is; a FIFO among the sources is refused, not waited on.
TEST(BatchImport, TheFirstFailingItemInListOrderIsTheOneRefused) {
    // The first three leave the list alone and spoil the source file: gone, a FIFO, or a directory
    // under its name. PastTheTable leaves the source usable and points the list position at an
    // index that has no record.
    enum class Spoil { Missing, Fifo, Folder, PastTheTable };
    // The spoiled positions stand in no particular order within a case, as only their list order
    // may decide which one is named.
    const struct {
        const char* name;
        std::vector<std::pair<int, Spoil>> spoiled;
        // The list position the refusal names, and what it says of it.
        int named;
        const char* says;
    } cases[] = {
        {"a FIFO early, a missing file late", {{530, Spoil::Missing}, {37, Spoil::Fifo}}, 37,
         "cannot be opened for reading."},
        {"a missing file early, a FIFO late", {{450, Spoil::Fifo}, {200, Spoil::Missing}}, 200,
         "cannot be opened for reading."},
        {"failures in several blocks, the first where a block begins",
         {{599, Spoil::Folder}, {300, Spoil::Missing}, {129, Spoil::Fifo}, {128, Spoil::Folder}},
         128, "cannot be opened for reading."},
        {"an entry refused before an open that fails",
         {{10, Spoil::PastTheTable}, {300, Spoil::Missing}}, 10,
         "lies past the size table's last record."},
        {"an open that fails before an entry refused",
         {{5, Spoil::Fifo}, {300, Spoil::PastTheTable}}, 5, "cannot be opened for reading."},
    };
    const ByteTable byteTable = makeByteTable([](int v) { return v; });
    const int count = 600;
    const int32_t tableEnd = 16 + 12 * count;
    SetBytes before{Bytes(static_cast<size_t>(tableEnd), 0), {}};
    // All 600 entries have 20 bytes without gaps: entry 3 starts at 60 and the archive is 12000
    // bytes long.
    for (int k = 0; k < count; ++k) {
        testing::putLe32(before.sizeTable, static_cast<size_t>(12 + 12 * k), 20 * k);
        testing::putLe32(before.sizeTable, static_cast<size_t>(16 + 12 * k), 20);
    }
    testing::putLe32(before.sizeTable, static_cast<size_t>(tableEnd - 4), 20 * count);
    before.archive = testing::patternBytes(20 * count, 0x5A);
    std::mt19937 random(7);
    SmallSet batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> entries(static_cast<size_t>(count));
        std::iota(entries.begin(), entries.end(), 0);
        std::shuffle(entries.begin(), entries.end(), random);
        std::vector<Replacement> replacements;
        // Sizes run from 0 to 30 against the old 20, so the batch has entries that shrink, grow
        // and keep their size. Every list position gets an item, which the searches by position
        // below depend on.
        for (int position = 0; position < count; ++position)
            replacements.push_back({position, Bytes(static_cast<size_t>(position % 31), 'r')});
        // The command's order is not the list's.
        std::shuffle(replacements.begin(), replacements.end(), random);
        // Done before install(), which hands the list to the loaded state. The table ends at 16 +
        // 12 * 600 = 7216, while the offset word of index 603 would start at 12 + 12 * 603 = 7248.
        for (const auto& [position, spoil] : c.spoiled)
            if (spoil == Spoil::PastTheTable)
                entries[static_cast<size_t>(position)] = count + 3;
        batch.install(before, byteTable, entries);
        // Writes all sources as ordinary files first; the loop below then spoils the chosen ones
        // under the paths the items already hold.
        std::vector<BatchItem> items = batch.sources(replacements);
        fs::path named;
        for (const auto& [position, spoil] : c.spoiled) {
            // The items are shuffled, so the wanted one is looked up by its list position and not
            // by its place. The lookup always succeeds, as every position has an item.
            const fs::path source = std::find_if(items.begin(), items.end(), [&](const auto& item) {
                                        return item.position == position;
                                    })->source;
            if (position == c.named)
                named = source;
            // Also clears the name for the other two kinds: mkfifo fails on a name that exists,
            // and a directory cannot take the place of a file.
            if (spoil == Spoil::Missing || spoil == Spoil::Fifo || spoil == Spoil::Folder)
                fs::remove(source);
            if (spoil == Spoil::Fifo) {
                // Opening a FIFO for reading normally blocks until someone opens it for writing.
                // Nobody does here, so a batch that waited would hang the test instead of failing
                // it.
                ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
            }
            if (spoil == Spoil::Folder)
                fs::create_directory(source);
        }
        SilentProgress silent;
        // The same items go through the plan alone and then through a full import; both must
        // refuse with the same source named.
        for (bool planOnly : {true, false}) {
            const BatchResult result =
                importBatch(batch.fixture().state(), items, silent,
                            {.import = {.sizeTableEnd = tableEnd, .flush = false},
                             .planOnly = planOnly});
            EXPECT_EQ(result.result.outcome, ImportOutcome::Refused);
            // The path is expected in the message for an entry past the table as well, although
            // that item's source is a good file.
            EXPECT_NE(result.result.message.find(quotedPath(named)), std::string::npos)
                << result.result.message;
            EXPECT_NE(result.result.message.find(c.says), std::string::npos)
                << result.result.message;
            EXPECT_EQ(batch.files(), before);
        }
        // The set is shared by the cases, and the next one writes its sources under the same
        // names. A FIFO or a directory left there would stand in the way of an ordinary file.
        // Removing a missing source again is no error.
        for (const auto& [position, spoil] : c.spoiled)
            if (spoil != Spoil::PastTheTable)
                fs::remove(std::find_if(items.begin(), items.end(), [&](const auto& item) {
                               return item.position == position;
                           })->source);
    }
}

// An offset word far down a large table that the first replacement would push out of range is
// the one the refusal names, whether the words are added up at once or rewritten one by one.
TEST(BatchImport, OffsetWordOutOfRangeIsNamedInALargeTable) {
    // Each case gives the offset word of index 1900 and the growth of entry 0, which shifts all
    // later offsets: 2147483637 + 100 = 2147483737 is above the range, and 5 - 100 = -95 is below
    // it.
    const struct {
        const char* name;
        int32_t word;
        int change;
        const char* says;
    } cases[] = {
        {"above the range", std::numeric_limits<int32_t>::max() - 10, 100,
         "the offset of entry index 1900 would become 2147483737, outside 0 to 2147483647."},
        {"below zero", 5, -100,
         "the offset of entry index 1900 would become -95, outside 0 to 2147483647."},
    };
    // The same numbers are expected in the message under both tables.
    const std::pair<const char*, ByteTable> byteTables[] = {
        {"identity", makeByteTable([](int v) { return v; })},
        {"pairs swapped", makeByteTable([](int v) { return v < 2 ? v : v ^ 1; })},
    };
    SmallSet batch;
    for (const auto& c : cases)
        for (const auto& [mapName, byteTable] : byteTables) {
            SCOPED_TRACE(std::string(c.name) + ", " + mapName);
            const int count = 2000;
            const int32_t tableEnd = 16 + 12 * count;
            SetBytes before{Bytes(static_cast<size_t>(tableEnd), 0), {}};
            for (int k = 0; k < count; ++k) {
                // Only record 1900 holds an odd offset. Its neighbours have 379800 and 380200,
                // which stay in range after a shift of 100 either way, so no other word can be the
                // one named.
                testing::putLe32(before.sizeTable, static_cast<size_t>(12 + 12 * k),
                                 k == 1900 ? c.word : 200 * k);
                testing::putLe32(before.sizeTable, static_cast<size_t>(16 + 12 * k), 200);
            }
            testing::putLe32(before.sizeTable, static_cast<size_t>(tableEnd - 4), 200 * count);
            before.archive = testing::patternBytes(200 * count, 0x33);
            std::vector<int32_t> entries(static_cast<size_t>(count));
            std::iota(entries.begin(), entries.end(), 0);
            batch.install(before, byteTable, entries);
            SilentProgress silent;
            // The list is in index order, so position 0 is entry 0, whose new size is 300 or 100
            // bytes. The item for position 1950 gives the batch a second replacement behind the
            // bad word; it must not reach the files either.
            BatchResult result =
                importBatch(batch.fixture().state(),
                            batch.sources({{0, Bytes(static_cast<size_t>(200 + c.change), 'n')},
                                           {1950, Bytes(10, 'm')}}),
                            silent, {.import = {.sizeTableEnd = tableEnd, .flush = false}});
            EXPECT_EQ(result.result.outcome, ImportOutcome::Refused);
            EXPECT_NE(result.result.message.find(c.says), std::string::npos)
                << result.result.message;
            EXPECT_EQ(batch.files(), before);
        }
}

// One batch that must be refused before anything is written. The test makes the sources from
// positions, lets spoil alter them or the set, and looks for says in the message.
struct BatchRefusal {
    const char* name;
    // One item per element, each with its own file of 100 bytes. A repeated position therefore has
    // two different sources, and an empty list makes a batch of no items.
    std::vector<int> positions;
    // Makes one of the sources unusable, given the fixture and the items.
    std::function<void(ImportFixture&, std::vector<BatchItem>&)> spoil;
    // A part of the expected message, long enough to tell this refusal from the others.
    const char* says;
};

class BatchRefusals : public ::testing::TestWithParam<BatchRefusal> {};

// Requires three things of a refusal: its reason in the result, that same text shown to the user
// exactly once, and a folder in which nothing was added, removed or changed.
TEST_P(BatchRefusals, ChangeNothingAndSayWhy) {
    const BatchRefusal& c = GetParam();
    ImportFixture fixture;
    fixture.load();
    std::vector<BatchItem> items;
    // Files are numbered by the item's place: for the positions 0 and 2 the sources are s0.bin and
    // s1.bin, so a case that spoils items[1] expects s1.bin in the message.
    for (int position : c.positions)
        items.push_back({position, fixture.source(Bytes(100, 'x'),
                                                  's' + std::to_string(items.size()) + ".bin")});
    // Cases whose fault lies in the positions themselves have no spoil; calling an empty
    // std::function would throw.
    if (c.spoil)
        c.spoil(fixture, items);
    // Taken after the spoiling, so that the case's own changes are not counted against the batch.
    const auto before = testing::snapshot(fixture.folder());
    testing::RecordingProgress progress;
    BatchResult result = importBatch(fixture.state(), items, progress);
    EXPECT_EQ(result.result.outcome, ImportOutcome::Refused);
    EXPECT_NE(result.result.message.find(c.says), std::string::npos) << result.result.message;
    EXPECT_EQ(progress.messages(), std::vector<std::string>{result.result.message});
    EXPECT_EQ(testing::snapshot(fixture.folder()), before);
}

const BatchRefusal kBatchRefusals[] = {
    {"SamePositionTwice", {1, 4, 1}, nullptr, "list position 1 is named twice"},
    {"PositionOutsideTheList", {0, 99}, nullptr, "list position 99 is not in the entry list"},
    {"MissingSource",
     {0, 2},
     [](ImportFixture&, std::vector<BatchItem>& items) { fs::remove(items[1].source); },
     "s1.bin\" cannot be opened"},
    {"SourceIsTheArchive",
     {0, 2},
     [](ImportFixture& f, std::vector<BatchItem>& items) { items[1].source = f.archivePath(); },
     "is the loaded set's own archive"},
    {"SourceLinksToTheSizeTable",
     {3, 5},
     [](ImportFixture& f, std::vector<BatchItem>& items) {
         // The source keeps its own path and only leads to the size table, so comparing path names
         // would not notice that the two are one file.
         fs::remove(items[0].source);
         fs::create_symlink(f.sizeTablePath(), items[0].source);
     },
     "is the loaded set's own size table"},
    {"NoFileNamed", {}, nullptr, "no file was named"},
    {"RangePastTheSourcesEnd",
     {0, 2},
     [](ImportFixture&, std::vector<BatchItem>& items) {
         // Start and length: 60 + 41 = 101 is one byte past the end of the 100-byte source.
         items[1].range = {{60, 41}};
     },
     "s1.bin\" is 100 bytes long; the bytes 60 to 101 are not all in it."},
    {"RangeBeforeTheSourcesStart",
     {0, 2},
     [](ImportFixture&, std::vector<BatchItem>& items) {
         // The end, -1 + 10 = 9, lies well inside the source, so only a check of the start can
         // refuse this range.
         items[0].range = {{-1, 10}};
     },
     "s0.bin\" is 100 bytes long; the bytes -1 to 9 are not all in it."},
    {"ArchiveReplacedAfterLoad",
     {0, 2},
     [](ImportFixture& f, std::vector<BatchItem>&) {
         // The copy has the same bytes and ends up under the same name, so neither content nor
         // path tells it apart. The loaded state still has the earlier file open, and writing to
         // that one would miss the file the name now leads to.
         const fs::path moved = f.archivePath().string() + ".old";
         fs::copy_file(f.archivePath(), moved);
         fs::rename(moved, f.archivePath());
     },
     "is no longer the file that was opened"},
};

INSTANTIATE_TEST_SUITE_P(Checks, BatchRefusals, ::testing::ValuesIn(kBatchRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

// Uses the default options. The whole list of statuses is compared, so a phase that is missing,
// repeated or out of order fails the test, as does any message box on success.
TEST(BatchImport, DemoBatchReportsThePhasesAndEndsReady) {
    DemoBatch demo;
    ImportFixture fixture;
    fixture.load();
    testing::RecordingProgress progress;
    BatchResult result = importBatch(fixture.state(), demo.sources(fixture), progress);
    ASSERT_EQ(result.result.outcome, ImportOutcome::Imported) << result.result.message;
    EXPECT_EQ(filesOf(fixture), demo.after);
    EXPECT_EQ(
        progress.statuses(),
        (std::vector<std::string>{std::string(kSizeTableStatus), std::string(kCopyStatus),
                                  std::string(kReorderStatus), std::string(kImportDoneStatus)}));
    EXPECT_TRUE(progress.messages().empty());
}

// A plan that could be written answers Imported although nothing was; newLength tells how long the
// archive would become. The snapshot covers the whole folder, so a leftover journal or working
// copy would fail the test as well as a changed set file.
TEST(BatchImport, PlanOnlyChangesNothing) {
    DemoBatch demo;
    ImportFixture fixture;
    fixture.load();
    const auto before = testing::snapshot(fixture.folder());
    SilentProgress silent;
    BatchResult result =
        importBatch(fixture.state(), demo.sources(fixture), silent, {.planOnly = true});
    EXPECT_EQ(result.result.outcome, ImportOutcome::Imported);
    EXPECT_EQ(result.newLength, static_cast<int64_t>(demo.after.archive.size()));
    EXPECT_EQ(testing::snapshot(fixture.folder()), before);
}

TEST(BatchImport, SourceChangedAfterThePlanRollsBack) {
    DemoBatch demo;
    ImportFixture fixture;
    fixture.load();
    std::vector<BatchItem> items = demo.sources(fixture);
    // Grows the last source to be written just before the pass reaches it: the plan made room
    // for its old size only.
    class GrowSource : public FileFaultInjector {
    public:
        // Watches a single source path; operations on other files pass without being counted.
        explicit GrowSource(fs::path path) : m_path(std::move(path)) {}
        // The first open of the source belongs to the plan and the second to the write, so the
        // rewrite happens just before the second. The count passes 2 only once, so the file is
        // rewritten only once. Returning 0 injects no failure: the changed file is the only thing
        // that goes wrong.
        int before(FileOp op, const fs::path& path) override {
            if (op == FileOp::Open && path == m_path && ++m_opens == 2)
                testing::writeBytes(m_path, Bytes(5, 'g'));
            return 0;
        }

    private:
        fs::path m_path;
        // Counts only opens of the watched path, since the test on the path comes before the
        // increment.
        int m_opens = 0;
    } grow(items[3].source);
    // Declared after the injector, so it is destroyed first and the hook never outlives the object
    // it points to.
    testing::InjectorScope scope(grow);
    SilentProgress silent;
    BatchResult result = importBatch(fixture.state(), items, silent);
    EXPECT_EQ(result.result.outcome, ImportOutcome::RolledBack) << result.result.message;
    EXPECT_NE(result.result.message.find("was changed, moved or removed"), std::string::npos);
    // The failure came after writing had begun, so equal bytes here show that the rollback undid
    // the earlier replacements.
    EXPECT_EQ(filesOf(fixture), demo.before);
}

// A batch of many small sources reads them a little ahead of the write, on other threads. A
// source that goes, grows or is replaced once the write has begun, far beyond what may have
// been read ahead, is met where the write reaches it: the batch rolls back, names that source,
// and the files are as they were. The change is made from the progress of the write itself,
// written beside (every entry replaced) and in place (the last third).
TEST(BatchImport, ASourceReadAheadThatChangesRollsTheBatchBack) {
    // Each change is made once, from inside the running import, to one source that the write has
    // not yet come to.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const std::vector<Case> cases = {
        {"removed", [](const fs::path& path) { fs::remove(path); }},
        {"grown",
         [](const fs::path& path) {
             // The plan counted 65537 bytes for this source, so the file is now longer than the
             // room made for it.
             testing::writeBytes(path, testing::patternBytes(70000, 0x5c));
         }},
        {"replaced",
         [](const fs::path& path) {
             // The new file has exactly the planned 65537 bytes, so its length gives nothing away.
             // The rename puts a different file under the name in one step.
             const fs::path other = path.parent_path() / "other.bin";
             testing::writeBytes(other, testing::patternBytes(65537, 0x77));
             fs::rename(other, path);
         }},
    };
    const ByteTable byteTable = makeByteTable([](int v) { return v; });
    // 600 entries of 65536 bytes make an archive of 39321600 bytes, well within the 32-bit offsets
    // of the table.
    constexpr int kCount = 600;
    constexpr int32_t kSize = 65536;
    constexpr int32_t tableEnd = 16 + 12 * kCount;
    SetBytes before{Bytes(static_cast<size_t>(tableEnd), 0),
                    testing::patternBytes(static_cast<size_t>(kCount) * kSize, 0x21)};
    for (int k = 0; k < kCount; ++k) {
        testing::putLe32(before.sizeTable, static_cast<size_t>(12 + 12 * k), k * kSize);
        testing::putLe32(before.sizeTable, static_cast<size_t>(16 + 12 * k), kSize);
    }
    testing::putLe32(before.sizeTable, static_cast<size_t>(tableEnd - 4), kCount * kSize);
    std::vector<int32_t> entries(kCount);
    std::iota(entries.begin(), entries.end(), 0);
    for (const int first : {0, 400})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(first));
            SmallSet batch;
            batch.install(before, byteTable, entries);
            std::vector<Replacement> replacements;
            // One byte longer each, so that every later byte moves and all are written.
            for (int position = first; position < kCount; ++position)
                replacements.push_back(
                    {position, testing::patternBytes(kSize + 1, static_cast<uint8_t>(position))});
            const std::vector<BatchItem> items = batch.sources(replacements);
            // The tenth item from the end is list position 590 in both rounds: 600 - 10 when all
            // are replaced, and 400 + 200 - 10 when only the last third is.
            const fs::path late = items[items.size() - 10].source;
            // Turns the import's own progress calls into the trigger: the status for the writing
            // phase arms it, and the next position report runs the change.
            class ChangeOnceWriting : public SilentProgress {
            public:
                ChangeOnceWriting(std::function<void()> change) : m_change(std::move(change)) {}
                // Once set, the flag stays set through later statuses. Position reports from the
                // earlier phases find it unset and do nothing.
                void setStatus(std::string_view text) override {
                    m_writing = m_writing || text == kReorderStatus;
                }
                void setPosition(int32_t) override {
                    // The function is swapped out for an empty one before it is called, so later
                    // reports find nothing to run and the change happens only once.
                    if (m_writing && m_change)
                        std::exchange(m_change, {})();
                }

            private:
                std::function<void()> m_change;
                bool m_writing = false;
            } progress([&] { c.change(late); });
            BatchResult result =
                importBatch(batch.fixture().state(), items, progress,
                            {.import = {.sizeTableEnd = tableEnd, .flush = false}});
            EXPECT_EQ(result.result.outcome, ImportOutcome::RolledBack) << result.result.message;
            EXPECT_NE(result.result.message.find("was changed, moved or removed"), std::string::npos)
                << result.result.message;
            // The name follows the item's place in the batch, so it is s590.bin in the first round
            // and s190.bin in the second.
            EXPECT_NE(result.result.message.find(late.filename().string()), std::string::npos)
                << result.result.message;
            EXPECT_EQ(batch.files(), before);
        }
}

// A batch planned before a question is written later as it was planned: only if the sources,
// the size table and the archive are still what the plan was made from; otherwise it is
// refused and nothing changes. Sources found by a folder's listing are planned as the listing
// found them, and held to that.
TEST(BatchImport, APlannedBatchIsWrittenOnlyOntoWhatItWasPlannedFrom) {
    // Shared by all cases, as it only holds bytes; each case writes its own sources and loads its
    // own fixture.
    DemoBatch demo;
    struct Case {
        const char* name;
        // Changes something between the plan and the write.
        std::function<void(ImportFixture&, const std::vector<BatchItem>&)> change;
        // Part of the expected message, or nullptr where the planned batch must go through.
        const char* refusal;
    };
    const Case cases[] = {
        {"NothingChanged", [](ImportFixture&, const std::vector<BatchItem>&) {}, nullptr},
        {"SourceRewritten",
         [](ImportFixture&, const std::vector<BatchItem>& items) {
             // Leaves three bytes in the second source, which belongs to list position 2.
             testing::writeBytes(items[1].source, Bytes(3, 'n'));
         },
         "was changed while the import was prepared"},
        {"SizeTableChanged",
         [](ImportFixture& fixture, const std::vector<BatchItem>&) {
             Bytes table = testing::readBytes(fixture.sizeTablePath());
             // Flips one bit in the last byte of the table. The file keeps its length, so the
             // length alone would not show the change.
             table[static_cast<size_t>(fixture.state().sizeTableEnd() - 1)] ^= 0x40;
             testing::writeBytes(fixture.sizeTablePath(), table);
         },
         "has changed since the import was planned"},
        {"ArchiveGrew",
         [](ImportFixture& fixture, const std::vector<BatchItem>&) {
             Bytes archive = testing::readBytes(fixture.archivePath());
             // Every old byte stays where it was; the archive is only one byte longer than at
             // planning time.
             archive.push_back(0);
             testing::writeBytes(fixture.archivePath(), archive);
         },
         "has changed since the import was planned"},
    };
    for (const bool listed : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (listed ? ", listed" : ""));
            ImportFixture fixture;
            fixture.load();
            std::vector<BatchItem> items = demo.sources(fixture);
            if (listed)
                for (BatchItem& item : items) {
                    // Records the source's identity and stamp before the plan is made, as a folder
                    // listing would have. Where the entry carries no identity of its own, it is
                    // asked for separately.
                    const File::Entry entry = File::entryAt(item.source);
                    item.planned =
                        entry.identity ? entry.identity : File::identityOfLink(item.source);
                    item.listed = entry.stamp;
                }
            SilentProgress silent;
            // Planning must be free of side effects on the set: the files are compared with their
            // starting bytes right after it, before the case changes anything.
            const PlannedBatch planned = planBatch(fixture.state(), items, silent);
            ASSERT_TRUE(planned.writable()) << planned.result().result.message;
            EXPECT_EQ(planned.result().newLength, static_cast<int64_t>(demo.after.archive.size()));
            EXPECT_EQ(filesOf(fixture), demo.before);
            c.change(fixture, items);
            // Taken after the case's change, so that the last comparison asks whether the refused
            // write touched the files and not whether the case did.
            const auto changed = filesOf(fixture);

            testing::RecordingProgress progress;
            const BatchResult result = writePlannedBatch(fixture.state(), planned, progress);
            // The control case: with nothing changed the same plan must be written in full, which
            // shows that the refusals come from the changes.
            if (!c.refusal) {
                ASSERT_EQ(result.result.outcome, ImportOutcome::Imported) << result.result.message;
                EXPECT_EQ(filesOf(fixture), demo.after);
                continue;
            }
            EXPECT_EQ(result.result.outcome, ImportOutcome::Refused);
            EXPECT_NE(result.result.message.find(c.refusal), std::string::npos)
                << result.result.message;
            EXPECT_EQ(progress.messages(), std::vector<std::string>{result.result.message});
            EXPECT_EQ(filesOf(fixture), changed);
        }
}

// The three ways the batch writes: the archive's old tail kept in the journal, the new archive
// written beside the old one and swapped in, and the archive rewritten in place from the
// flushed working copy.
// A whole set's planned batch opens its sources again on a few threads before it writes; with
// two of them changed since the plan, the refusal names the first in list order, and nothing is
// written.
TEST(BatchImport, APlannedWholeSetNamesItsFirstChangedSource) {
    const ByteTable byteTable = makeByteTable([](int v) { return v; });
    constexpr int kCount = 600;
    constexpr int32_t tableEnd = 16 + 12 * kCount;
    SetBytes before{Bytes(static_cast<size_t>(tableEnd), 0),
                    testing::patternBytes(static_cast<size_t>(kCount) * 10, 0x21)};
    // Every entry has 10 bytes and every replacement 11, so each one grows by a byte and the whole
    // set has to be written.
    for (int k = 0; k < kCount; ++k) {
        testing::putLe32(before.sizeTable, static_cast<size_t>(12 + 12 * k), k * 10);
        testing::putLe32(before.sizeTable, static_cast<size_t>(16 + 12 * k), 10);
    }
    testing::putLe32(before.sizeTable, static_cast<size_t>(tableEnd - 4), kCount * 10);
    std::vector<int32_t> entries(kCount);
    std::iota(entries.begin(), entries.end(), 0);
    SmallSet batch;
    batch.install(before, byteTable, entries);
    std::vector<Replacement> replacements;
    for (int position = 0; position < kCount; ++position)
        replacements.push_back(
            {position, testing::patternBytes(11, static_cast<uint8_t>(position))});
    // Neither the list nor the items are shuffled, so items[130] is the source for list position
    // 130.
    const std::vector<BatchItem> items = batch.sources(replacements);
    SilentProgress silent;
    const BatchOptions options{.import = {.sizeTableEnd = tableEnd, .flush = false}};
    const PlannedBatch planned = planBatch(batch.fixture().state(), items, silent, options);
    ASSERT_TRUE(planned.writable()) << planned.result().result.message;
    // The later source is changed first, so being named first cannot come from having been changed
    // first. Both go from 11 to 12 bytes.
    for (const int changed : {517, 130})
        testing::writeBytes(items[static_cast<size_t>(changed)].source, Bytes(12, 'n'));
    // Gets the options the plan was made with, above all the same table end.
    const BatchResult result = writePlannedBatch(batch.fixture().state(), planned, silent, options);
    EXPECT_EQ(result.result.outcome, ImportOutcome::Refused);
    // The path and the reason are searched as one string, so a message that gave the reason for
    // position 517 would not pass.
    EXPECT_NE(result.result.message.find(quotedPath(items[130].source) +
                                         " was changed while the import was prepared"),
              std::string::npos)
        << result.result.message;
    EXPECT_EQ(batch.files(), before);
}

// The two import options that steer how a batch writes. A limit of 0 keeps the archive's old tail
// out of the journal; swapNames then decides between a new archive beside the old one and a
// rewrite in place.
struct Engine {
    const char* name;
    int64_t journalArchiveLimit;
    bool swapNames;
};
constexpr Engine kEngines[] = {
    {"TailInJournal", ImportOptions{}.journalArchiveLimit, true},
    {"Beside", 0, true},
    {"InPlace", 0, false},
};

// Beside the archive, the new archive takes the old one's name and its access rights; the
// loaded set's files follow the names, so a second batch works on what the first left. An
// archive with a second name is rewritten in place instead, and that name sees the change.
TEST(BatchImport, BesideKeepsTheArchivesRightsAndTheLoadedFilesFollowTheSwap) {
    DemoBatch demo;
    // With the limit at 0 and swapping left at its default, the batch writes beside the archive
    // wherever that can be done.
    const BatchOptions beside{.import = {.journalArchiveLimit = 0}};
    const ByteTable identity = makeByteTable([](int v) { return v; });
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "archive with a second name" : "archive of its own");
        ImportFixture fixture;
        ArchiveState& state = fixture.load();
        // These rights are 0640. Under the common umask of 022 a new file gets 0644, so a new
        // archive that merely kept its default rights would be noticed.
        fs::permissions(fixture.archivePath(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read);
        const fs::path link = fixture.folder() / "linked.krv";
        // A rename moves only one name to the new file; the hard link would go on leading to the
        // old bytes. That is why this round expects a rewrite in place.
        if (linked)
            fs::create_hard_link(fixture.archivePath(), link);
        const auto archiveBefore = File::identityOf(fixture.archivePath());
        SilentProgress silent;
        BatchResult first = importBatch(state, demo.sources(fixture), silent, beside);
        ASSERT_EQ(first.result.outcome, ImportOutcome::Imported) << first.result.message;
        EXPECT_EQ(filesOf(fixture), demo.after);
        EXPECT_TRUE(testing::holdsOldTail(testing::readBytes(fixture.workingCopyPath()),
                                          demo.before.archive, demo.after.archive));
        EXPECT_EQ(fs::status(fixture.archivePath()).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // The identity stays the same only for the linked archive, which was rewritten in place.
        // For the other one a new file must have taken over the name.
        EXPECT_EQ(File::identityOf(fixture.archivePath()) == archiveBefore, linked);
        if (linked) {
            EXPECT_EQ(testing::readBytes(link), demo.after.archive);
        }
        // The state's open files must be the ones their names now lead to. A handle still on the
        // replaced archive would make the next import write to a file that no name reaches.
        EXPECT_EQ(state.archive().identity(), File::identityOf(fixture.archivePath()));
        EXPECT_EQ(state.workingCopy().identity(), File::identityOf(fixture.workingCopyPath()));

        // Replaces position 9 again, which the first batch had already enlarged, so the expected
        // bytes are worked out from demo.after and not from the original set.
        const Bytes again = testing::patternBytes(777, 0x61);
        SetBytes expected = demo.after;
        ASSERT_TRUE(testing::importInMemory(expected, identity, state.sizeTableEnd(),
                                            state.entries()[9], again));
        BatchResult second = importBatch(
            state, std::vector<BatchItem>{{9, fixture.source(again, "again.bin")}}, silent, beside);
        ASSERT_EQ(second.result.outcome, ImportOutcome::Imported) << second.result.message;
        EXPECT_EQ(filesOf(fixture), expected);
        // The working copy must have moved on as well: it now holds the old tail as the first
        // batch left it, not that of the original archive.
        EXPECT_TRUE(testing::holdsOldTail(testing::readBytes(fixture.workingCopyPath()),
                                          demo.after.archive, expected.archive));
        EXPECT_FALSE(fs::exists(fixture.state().resolve(newArchiveGamePath(fixture.set()))));
    }
}

// Every replacement's bytes taken from one file that holds them all, out of order and with other
// bytes between them, leave the set as the same batch from a file each does, whichever way it
// writes.
TEST(BatchImport, SourcesTakenFromRangesOfOneFile) {
    DemoBatch demo;
    // The 333 bytes at the front belong to no replacement, so no range starts at 0 and reading
    // from the start of the file would give wrong bytes.
    Bytes packed = testing::patternBytes(333, 0x77);
    std::vector<BatchItem::Range> ranges;
    // Packs the replacements last to first. The last one starts at 333, and the one before it at
    // 333 plus that length plus the 17 filler bytes.
    for (auto r = demo.replacements.rbegin(); r != demo.replacements.rend(); ++r) {
        // The start is the pack's length before the bytes are appended. Inserting at the front
        // undoes the reversed walk, so ranges[i] belongs to replacements[i]. The empty replacement
        // gets a range of length 0.
        ranges.insert(ranges.begin(),
                      {static_cast<int64_t>(packed.size()), static_cast<int64_t>(r->bytes.size())});
        packed.insert(packed.end(), r->bytes.begin(), r->bytes.end());
        packed.insert(packed.end(), 17, 0xEE);
    }
    for (const Engine& engine : kEngines) {
        SCOPED_TRACE(engine.name);
        ImportFixture fixture;
        ArchiveState& state = fixture.load();
        const fs::path pack = fixture.source(packed, "pack.bin");
        std::vector<BatchItem> items;
        // All items name the same file and differ only in position and range, so one source path
        // shared by several items has to be accepted.
        for (size_t i = 0; i < ranges.size(); ++i)
            items.push_back({demo.replacements[i].position, pack, std::nullopt, ranges[i]});
        SilentProgress silent;
        BatchResult result =
            importBatch(state, items, silent,
                        {.import = {.transferBytes = 10000,
                                    .journalArchiveLimit = engine.journalArchiveLimit,
                                    .swapNames = engine.swapNames}});
        ASSERT_EQ(result.result.outcome, ImportOutcome::Imported) << result.result.message;
        EXPECT_EQ(filesOf(fixture), demo.after);
    }
}

// For every N until the batch completes, the Nth file operation fails (with sticky, every one
// after it too). The files are then as they were, or as the whole batch leaves them; when the
// restore failed, recovery brings them back.
class BatchFailureSweep : public ::testing::TestWithParam<std::tuple<bool, Engine>> {};

// Each round starts from a new fixture, so an earlier failure cannot affect a later one. What must
// hold depends on the outcome: Imported needs the new bytes; every other outcome needs the old
// ones, if necessary after recovery.
TEST_P(BatchFailureSweep, EveryFailurePointLeavesTheFilesBeforeOrAfter) {
    const auto& [sticky, engine] = GetParam();
    DemoBatch demo;
    int rolledBack = 0, restoreFailed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        // The loop has no other bound, so the limit turns a batch that never gets through into a
        // failed test instead of an endless one.
        ASSERT_LT(n, 400) << "the batch never completed";
        ImportFixture fixture;
        ArchiveState& state = fixture.load();
        std::vector<BatchItem> items = demo.sources(fixture);
        testing::FailNth injector(n, sticky);
        BatchResult result;
        {
            // The injector is active only for the import. Recovery and the reads for the
            // comparisons below run without it; a sticky one would otherwise fail them too.
            testing::InjectorScope scope(injector);
            SilentProgress silent;
            result = importBatch(state, items, silent,
                                 {.import = {.transferBytes = 10000,
                                             .journalArchiveLimit = engine.journalArchiveLimit,
                                             .swapNames = engine.swapNames}});
        }
        const ImportOutcome outcome = result.result.outcome;
        // Holds for every outcome: no failure may leave a source open in the state.
        EXPECT_FALSE(state.importSource().isOpen());
        // The batch used fewer than n operations, so nothing failed and every failure point has
        // been tried. This run must succeed, and it ends the sweep.
        if (!injector.fired()) {
            ASSERT_EQ(outcome, ImportOutcome::Imported) << result.result.message;
            EXPECT_EQ(filesOf(fixture), demo.after);
            break;
        }
        if (outcome == ImportOutcome::Imported) {
            // Only the closing of a source, after its last byte, failed.
            EXPECT_EQ(filesOf(fixture), demo.after);
            continue;
        }
        if (outcome == ImportOutcome::RollbackFailed) {
            ++restoreFailed;
            // The journal is what recovery works from; without it a failed restore could not be
            // made good.
            ASSERT_TRUE(state.hasJournal(kMf)) << result.result.message;
            state.closeCleanup();
            SilentProgress silent;
            // The program that holds the set finishes the restore itself.
            auto reports = recoverInterruptedImports(state, silent);
            // Checked with ASSERT because the next line reads the first report.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].outcome, RecoveryReport::Outcome::Restored) << reports[0].message;
        } else if (outcome == ImportOutcome::RolledBack) {
            ++rolledBack;
        } else {
            // The only outcome left is a refusal, for a failure that came before the files were
            // changed; the comparison below still requires the old bytes.
            EXPECT_EQ(outcome, ImportOutcome::Refused) << result.result.message;
        }
        // After a failed restore the recovery above has already removed the journal. One found
        // here was left behind with another outcome, which is accepted only when the failures went
        // on, as its removal could then fail too.
        if (state.hasJournal(kMf)) {
            EXPECT_TRUE(sticky);
            SilentProgress silent;
            recoverInterruptedImports(state, silent);
        }
        EXPECT_EQ(filesOf(fixture), demo.before) << result.result.message;
        EXPECT_FALSE(state.hasJournal(kMf));
        EXPECT_FALSE(fs::exists(state.resolve(newArchiveGamePath(fixture.set()))));
    }
    // Shows that the sweep reached the interesting points. Lasting failures must have broken a
    // restore at least once, and single failures must have led to more than ten rollbacks, not
    // only to refusals in the checks.
    if (sticky)
        EXPECT_GT(restoreFailed, 0);
    else
        EXPECT_GT(rolledBack, 10);
}

// Two failure modes with three ways of writing make six sweeps, with names such as OnceInPlace and
// FromThenOnBeside.
INSTANTIATE_TEST_SUITE_P(FailurePoints, BatchFailureSweep,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::ValuesIn(kEngines)),
                         [](const auto& test) {
                             return std::string(std::get<0>(test.param) ? "FromThenOn" : "Once") +
                                    std::get<1>(test.param).name;
                         });

} // namespace
} // namespace wendlow
