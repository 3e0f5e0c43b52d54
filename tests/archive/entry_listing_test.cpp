/*
 * Checks how a name table is walked into a list of entries and what the walk reports as it goes.
 * Most tests build a small table in memory, pass it through a temporary file and look at the
 * entries together with the recorded progress calls. A record's type and name length decide where
 * the next record begins, so the expected cursors follow from the records put in. The last test
 * repeats the walk with a plain reader of its own and compares the results.
 */
#include <gtest/gtest.h>

#include "archive/entry_listing.h"
#include "archive/index_tables.h"
#include "demo/demo_installation.h"
#include "support/name_table_builder.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

using testing::Bytes;
using testing::NameTable;
using testing::RecordingProgress;

struct Scanned {
    ScanResult result;
    RecordingProgress progress;
};

// The end is given apart from the bytes, so a test can stop the scan early or let it run past the
// file. The file and its folder are gone on return; the checks use only what was collected. A
// failed open is recorded without ending the test, and the scan then throws.
Scanned scan(const Bytes& table, int32_t end) {
    testing::TempDir dir;
    testing::writeBytes(dir / "names.bin", table);
    File file;
    EXPECT_TRUE(file.open(dir / "names.bin", OpenMode::ReadOnly));
    Scanned scanned;
    scanned.result = scanNameTable(file, end, scanned.progress);
    return scanned;
}

// For plain ASCII only: where char is signed, a byte from 0x80 up would widen to 0xFFxx.
std::u16string u(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(EntryListing, WalksRecordsByTheirStepsAndReportsEachCursor) {
    // Type 0 at 14, type 1 "ABC" index 7 at 22, type 0 at 34 (sharing byte 34 with the name).
    Bytes table = NameTable().skip().entry("ABC", 7).skip().bytes();
    Scanned scanned = scan(table, 39);
    ASSERT_EQ(scanned.result.entries.size(), 1u);
    EXPECT_EQ(displayText(scanned.result.entries[0]), u("ABC7"));
    EXPECT_EQ(scanned.result.entries[0].index, 7);
    // A skip record steps 8 bytes and a named one 9 plus its name: 14 + 8 = 22, 22 + 9 + 3 = 34,
    // 34 + 8 = 42. The third record is still read because 34 lies before the end, 39; the closing
    // 0 resets the progress.
    EXPECT_EQ(scanned.progress.positions(), (std::vector<int32_t>{22, 34, 42, 0}));
    using Call = RecordingProgress::Call;
    EXPECT_EQ(scanned.progress.calls().front(), (Call{Call::Range, {}, 14, 39}));
    EXPECT_EQ(scanned.progress.statuses(),
              (std::vector<std::string>{std::string(kScanStatus), std::string(kReadyStatus)}));
    EXPECT_TRUE(scanned.progress.messages().empty());

    // The name's last byte is the next record's first: a zero there cuts the text short.
    table[34] = 0;
    // The index digits come after the zero in the text, so the 7 is lost along with the C.
    EXPECT_EQ(displayText(scan(table, 39).result.entries[0]), u("AB"));
}

TEST(EntryListing, DisplayTexts) {
    struct Case {
        std::string name;
        int32_t index;
        std::u16string text;
    };
    std::string longName(255, 'N');
    // The cases cover a name without characters, both ends of the index range, the longest name a
    // length byte can give, a byte above 0x7F, which shows sign-extended as U+FFE9, and a zero
    // inside the name, which hides the rest of it and the index.
    for (const Case& c :
         {Case{"", 12, u"12"}, Case{"A", -1, u"A-1"}, Case{"\xE9x", 5, u"\xFFE9x5"},
          Case{"big", -2147483647 - 1, u"big-2147483648"},
          Case{"max", 2147483647, u"max2147483647"}, Case{longName, 3, u(longName + "3")},
          Case{std::string("a\0b", 3), 9, u"a"}}) {
        Bytes table = NameTable().entry(c.name, c.index).bytes();
        // An end of 15 lets only the record at 14 be read, since even a nameless one steps to 23.
        Scanned scanned = scan(table, 15);
        ASSERT_EQ(scanned.result.entries.size(), 1u) << c.name;
        EXPECT_EQ(displayText(scanned.result.entries[0]), c.text) << c.name;
        // The stored name keeps its full length, including what follows a zero; only the display
        // text is cut.
        EXPECT_EQ(scanned.result.entries[0].name, c.name);
        EXPECT_EQ(scanned.progress.positions().front(),
                  kFirstRecordCursor + static_cast<int32_t>(c.name.size()) + 9);
    }
}

TEST(EntryListing, NamedSkipRecordsStepLikeEntriesButListNothing) {
    Bytes table = NameTable().entry("DIR", 1, kNamedSkipRecord).entry("B", 2).bytes();
    Scanned scanned = scan(table, 27);
    ASSERT_EQ(scanned.result.entries.size(), 1u);
    EXPECT_EQ(displayText(scanned.result.entries[0]), u("B2"));
    EXPECT_EQ(scanned.progress.positions(), (std::vector<int32_t>{26, 36, 0}));
}

TEST(EntryListing, AnUnknownRecordTypeStopsTheScanWithAMessage) {
    NameTable builder;
    builder.entry("A", 1).entry("B", 2);
    // Taken before raw() adds the bad byte. The position reported is that of the type byte, not of
    // the record's cursor.
    int64_t damaged = builder.cursor() + kRecordTypeOffset;
    Bytes table = builder.raw(7).bytes();
    Scanned scanned = scan(table, 1000);
    ASSERT_EQ(scanned.result.entries.size(), 2u);
    EXPECT_EQ(scanned.result.damagedAt, damaged);
    ASSERT_EQ(scanned.progress.messages().size(), 1u);
    EXPECT_NE(scanned.progress.messages()[0].find("byte " + std::to_string(damaged)),
              std::string::npos);
    EXPECT_EQ(scanned.progress.lastStatus(), kReadyStatus);
    EXPECT_EQ(scanned.progress.positions().back(), 0);
}

TEST(EntryListing, ATableShorterThanItsEndScansItsMissingTailAsSkipRecords) {
    Bytes table = NameTable().entry("A", 1).bytes();
    Scanned scanned = scan(table, 815591);
    EXPECT_EQ(scanned.result.entries.size(), 1u);
    EXPECT_FALSE(scanned.result.damagedAt);
    std::vector<int32_t> positions = scanned.progress.positions();
    ASSERT_GE(positions.size(), 2u);
    // The closing 0 comes last, so the final cursor is the one before it. The entry ends at 14 + 9
    // + 1 = 24, and steps of 8 from there first reach the end at 815592.
    int32_t last = positions[positions.size() - 2];
    EXPECT_GE(last, 815591);
    EXPECT_LT(last, 815591 + kSkipRecordStep);
    EXPECT_EQ((last - 24) % kSkipRecordStep, 0);
}

TEST(EntryListing, ANameTableThatDidNotOpenEndsTheScanAfterItsStatus) {
    File closed;
    RecordingProgress progress;
    EXPECT_THROW(scanNameTable(closed, 100, progress), FileError);
    // The status is set before the first read, so the exception leaves it standing and the ready
    // status never follows.
    EXPECT_EQ(progress.lastStatus(), kScanStatus);
}

TEST(EntryListing, ListsMoreEntriesThanTheGamesToolHadRoomFor) {
    NameTable builder;
    // Nameless records take 9 bytes each, so the text of each entry is its index alone.
    for (int32_t i = 0; i < 41400; ++i)
        builder.entry("", i);
    testing::TempDir dir;
    testing::writeBytes(dir / "KRVT" / "TEX_D.BIN", builder.bytes());
    ArchiveState state(dir.path());
    state.beginLoad();
    state.openSetForReading(1);
    RecordingProgress progress;
    ScanResult result =
        scanNameTable(state.nameTable(), static_cast<int32_t>(builder.cursor()), progress);
    EXPECT_EQ(result.entries.size(), 41400u);
    EXPECT_EQ(displayText(result.entries.back()), u("41399"));
}

// The block reader must give exactly what reading record by record gives.
TEST(EntryListing, DemoTablesListAsARecordByRecordReadingDoes) {
    testing::TempDir dir;
    demo::writeDemoInstallation(dir.path(), {.sets = {1, 5}});
    for (int position : {1, 5}) {
        const ArchiveSet& set = *findSet(position);
        ArchiveState state(dir.path());
        SilentProgress progress;
        ScanResult result = loadSet(state, position, progress);

        File table;
        ASSERT_TRUE(table.open(state.resolve(set.nameTablePath), OpenMode::ReadOnly));
        const Bytes bytes = testing::readBytes(state.resolve(set.nameTablePath));
        // A byte past the table's end reads as 0, as the listing takes it.
        const auto byteAt = [&](int64_t at) -> int {
            return at < static_cast<int64_t>(bytes.size()) ? bytes[static_cast<size_t>(at)] : 0;
        };
        std::vector<int32_t> expected;
        // Named skip records fall through to the same step as entries, but their index is not
        // kept.
        for (int64_t c = kFirstRecordCursor; c < set.nameTableEnd;) {
            int type = byteAt(c + kRecordTypeOffset);
            ASSERT_LE(type, 2);
            if (type == kSkipRecord) {
                c += kSkipRecordStep;
                continue;
            }
            if (type == kEntryRecord)
                expected.push_back(readLe32(table, c + kEntryIndexOffset));
            c += byteAt(c + kNameLengthOffset) + kNamedRecordStep;
        }
        EXPECT_EQ(state.entries(), expected);
        // Each entry takes 12 bytes of the size table, so the table's end gives the count the
        // names must match.
        EXPECT_EQ(result.entries.size(), static_cast<size_t>((set.sizeTableEnd - 16) / 12));
        // The demo lists entries out of index order, every one exactly once.
        std::vector<int32_t> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_NE(sorted, expected);
        // Sorted indexes equal to their own positions rule out both gaps and duplicates.
        for (size_t i = 0; i < sorted.size(); ++i)
            ASSERT_EQ(sorted[i], static_cast<int32_t>(i));
    }
}

} // namespace
} // namespace wendlow
