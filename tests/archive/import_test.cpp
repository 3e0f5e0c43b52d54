/*
 * Imports files into entries of demo installations written to disk, then compares what is left
 * there, the progress calls and the messages with expected values. The fixture writes an
 * installation, loads the MF set and supplies a source file, and the import gets a list position
 * rather than an entry index. Order matters in the setups: changes to files that loading must see
 * come before the load, while changes to the entry list or the import path come after it, since a
 * load replaces the state. Successful imports are checked against results worked out from the old
 * bytes. Refused ones are checked against a snapshot of the whole game folder.
 */
#include <gtest/gtest.h>

#include <functional>

#include "import_fixture.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ImportFixture;
using testing::kMf;
using testing::RecordingProgress;
using Call = RecordingProgress::Call;

// These three helpers build calls in the recorder's own form, so that a whole run can be compared
// as one list, order included. Members a call doesn't use stay at their defaults or zero.
Call status(std::string_view text) {
    return {Call::Status, std::string(text)};
}
Call range(int32_t upper) {
    return {Call::Range, {}, 0, upper};
}
Call position(int32_t value) {
    return {Call::Position, {}, value};
}

// The ways an import may write: rewriting the archive in place, or writing the new archive
// beside the old one and swapping names. Both must end with the same files.
struct Engine {
    const char* name;
    // Passed on as swapNames, so the test picks the way of writing itself instead of leaving it to
    // the import.
    bool beside;
};

// The three-entry table of the game's own worked example: offsets 0, 5, 12, sizes 5, 7, 3, a
// trailing offset word of 15 and a table end of 52, over a 15-byte archive.
class WorkedCase : public ::testing::TestWithParam<Engine> {
protected:
    // Twelve bytes before the first record, three records of 12 bytes and the trailing 4-byte
    // offset word: 12 + 36 + 4 = 52.
    static constexpr int32_t kTableEnd = 52;

    // Replaces the demo's size table and archive with the small ones before loading. The entry
    // list is then set by hand so that list position and entry index agree, which importIntoEntry1
    // relies on.
    void SetUp() override {
        m_sizeTable.assign(kTableEnd, 0);
        // Fills the bytes before the first record with the letters H to S, so that a stray write
        // there shows up when the tables are compared.
        for (size_t i = 0; i < 12; ++i)
            m_sizeTable[i] = static_cast<uint8_t>('H' + i);
        const int32_t offsets[] = {0, 5, 12}, sizes[] = {5, 7, 3};
        for (size_t k = 0; k < 3; ++k) {
            // Record k has its offset at 12 + 12k, its size at 16 + 12k and its flags at 20 + 12k.
            // For entry 1 these are bytes 24, 28 and 32.
            testing::putLe32(m_sizeTable, 12 + 12 * k, offsets[k]);
            testing::putLe32(m_sizeTable, 16 + 12 * k, sizes[k]);
            // Flags the import must never touch.
            testing::putLe32(m_sizeTable, 20 + 12 * k, static_cast<int32_t>(0x7A7B7C00 + k));
        }
        // This word sits where a fourth record's offset would be, 12 + 12 * 3 = 48, and serves as
        // entry 2's next offset. It equals the archive's length.
        testing::putLe32(m_sizeTable, 48, 15);
        m_archive = {'a', 'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'c', 'c', 'c'};
        testing::writeBytes(m_fixture.sizeTablePath(), m_sizeTable);
        testing::writeBytes(m_fixture.archivePath(), m_archive);
        ArchiveState& state = m_fixture.load();
        state.entries() = {0, 1, 2};
    }

    // Writes a byte table with map(v) at place v and loads again, because SetUp has already loaded
    // the set with the former table. The new load makes a new state, so the entry list must be set
    // once more.
    void useByteTable(const std::function<uint8_t(int)>& map) {
        Bytes table(256);
        for (int v = 0; v < 256; ++v)
            table[static_cast<size_t>(v)] = map(v);
        testing::writeBytes(m_fixture.byteTablePath(), table);
        m_fixture.load().entries() = {0, 1, 2};
    }

    // Puts ten bytes in place of entry 1's seven, so later offsets and the archive's length grow
    // by 3. The table end is given because this table is shorter than the MF set's usual one. A
    // journal limit of 0 keeps archive bytes out of the journal, so the working copy holds the old
    // bytes the first test checks.
    ImportResult importIntoEntry1(RecordingProgress& progress) {
        m_fixture.source(Bytes(10, 'N'));
        return importFile(m_fixture.state(), 1, m_fixture.importPath(), progress,
                          {.sizeTableEnd = kTableEnd,
                           .journalArchiveLimit = 0,
                           .swapNames = GetParam().beside});
    }

    // The small scale keeps the demo files short; SetUp overwrites the size table and archive in
    // any case.
    ImportFixture m_fixture{0.01};
    // The table and archive as they were before the import, from which the tests build their
    // expectations.
    Bytes m_sizeTable;
    Bytes m_archive;
};

TEST_P(WorkedCase, RewritesTableMovesLaterBytesAndReportsEveryPhase) {
    RecordingProgress progress;
    ImportResult result = importIntoEntry1(progress);
    ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;

    Bytes table = m_sizeTable;
    // Entry 1's size at 28 goes from 7 to 10, entry 2's offset at 36 from 12 to 15, and the
    // trailing word at 48 from 15 to 18. Entry 1's own offset at 24 stays 5, as nothing before it
    // moved.
    testing::putLe32(table, 28, 10);
    testing::putLe32(table, 36, 15);
    testing::putLe32(table, 48, 18);
    EXPECT_EQ(testing::readBytes(m_fixture.sizeTablePath()), table);
    EXPECT_EQ(testing::readBytes(m_fixture.archivePath()),
              (Bytes{'a', 'a', 'a', 'a', 'a', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'c',
                     'c', 'c'}));
    // Beside, the old archive becomes the working copy whole. In place, the working copy keeps
    // the ten bytes from the entry on, where they were, and nothing before them.
    Bytes kept = m_archive;
    // The working copy still has the old archive's full length of 15, so the five bytes that were
    // not copied read as zeros.
    if (!GetParam().beside)
        std::fill(kept.begin(), kept.begin() + 5, 0);
    EXPECT_EQ(testing::readBytes(m_fixture.workingCopyPath()), kept);

    // In place, the ten bytes from the entry on are kept and the three after it moved; beside,
    // only the five bytes before the entry are copied, and the rest of the new archive is
    // written once.
    const std::vector<Call> expected = {
        range(52),
        status(kSizeTableStatus),
        position(40),
        position(52),
        position(0),
        status(kCopyStatus),
        range(GetParam().beside ? 5 : 10),
        position(GetParam().beside ? 5 : 10),
        position(0),
        status(kReorderStatus),
        range(GetParam().beside ? 18 : 3),
        position(GetParam().beside ? 18 : 3),
        position(0),
        status(kNewBytesStatus),
        range(10),
        position(10),
        position(0),
        status(kImportDoneStatus),
    };
    // The table phase advances from entry 1's size word at 28 in steps of 12, which gives
    // positions 40 and 52. Comparing the full list also catches a missing reset to 0 or a phase
    // out of order.
    EXPECT_EQ(progress.calls(), expected);
    // The new archive's temporary name must be gone, whether it was swapped into place or never
    // used.
    EXPECT_FALSE(fs::exists(m_fixture.state().resolve(newArchiveGamePath(m_fixture.set()))));
    EXPECT_FALSE(m_fixture.state().importSource().isOpen());
}

TEST_P(WorkedCase, EveryWordPassesThroughTheByteTableAndTheStoredNextOffsetIsUsed) {
    // 15 lands in the table as 16, so the later bytes go where the table now says they are.
    useByteTable([](int v) { return static_cast<uint8_t>(v == 15 ? 16 : v); });
    RecordingProgress progress;
    ASSERT_EQ(importIntoEntry1(progress).outcome, ImportOutcome::Imported);

    Bytes table = m_sizeTable;
    testing::putLe32(table, 28, 10);
    testing::putLe32(table, 36, 16);
    testing::putLe32(table, 48, 18);
    EXPECT_EQ(testing::readBytes(m_fixture.sizeTablePath()), table);
    // Byte 15 was never written; the length is still the old one plus the difference.
    EXPECT_EQ(testing::readBytes(m_fixture.archivePath()),
              (Bytes{'a', 'a', 'a', 'a', 'a', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 0,
                     'c', 'c'}));
}

TEST_P(WorkedCase, ByteTableThatStoresANegativeNextOffsetIsRefused) {
    // The next offset 15 is the bytes 0F 00 00 00, which this table turns into F0 FF FF FF. Read
    // back as a signed word that is -16, no place to move bytes to.
    useByteTable([](int v) { return static_cast<uint8_t>(255 - v); });
    auto before = testing::snapshot(m_fixture.folder());
    RecordingProgress progress;
    ImportResult result = importIntoEntry1(progress);
    EXPECT_EQ(result.outcome, ImportOutcome::Refused);
    EXPECT_NE(result.message.find("stored as"), std::string::npos) << result.message;
    // The snapshots compare file names as well as bytes, so a leftover journal or new archive in
    // the game folder would fail here too.
    EXPECT_EQ(testing::snapshot(m_fixture.folder()), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, WorkedCase,
                         ::testing::Values(Engine{"InPlace", false}, Engine{"Beside", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Sources of every kind of size, into entries at the start, middle and end of the MF set.
struct SizeCase {
    const char* name;
    int32_t entry;
    // Added to the entry's old size.
    int32_t change;
    // Overrides change: the source has no bytes at all, whatever the entry's old size.
    bool empty = false;
};

class ImportSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImportSizes, LeavesTheTableAndArchiveOfTheReplacedEntry) {
    const SizeCase& c = GetParam();
    ImportFixture fixture;
    fixture.load();
    // Must come before the import, since the constructor reads the old table and archive from
    // disk.
    testing::EntryReplacement replacement(fixture, c.entry, c.change, 0x31);
    // Clearing the bytes afterwards is enough, because after() works out the expected files from
    // the bytes as they are when it is called.
    if (c.empty)
        replacement.bytes.clear();
    fixture.source(replacement.bytes);

    RecordingProgress progress;
    ImportResult result = fixture.import(c.entry, progress);
    ASSERT_EQ(result.outcome, ImportOutcome::Imported) << result.message;
    const testing::Expected expected = replacement.after();
    EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), expected.sizeTable);
    EXPECT_EQ(testing::readBytes(fixture.archivePath()), expected.archive);
    // Accepts an empty working copy as well as one with the old tail, since these default options
    // leave it to the import where the overwritten bytes are kept.
    EXPECT_TRUE(testing::holdsOldTail(testing::readBytes(fixture.workingCopyPath()),
                                      replacement.archive, expected.archive));
    EXPECT_EQ(progress.lastStatus(), kImportDoneStatus);
    EXPECT_TRUE(progress.messages().empty());
}

// Entry 14 is the set's last, so its next offset is the trailing word and no later entry's bytes
// have to move.
INSTANTIATE_TEST_SUITE_P(
    Sources, ImportSizes,
    ::testing::Values(SizeCase{"EqualSize", 4, 0}, SizeCase{"Larger", 4, 12345},
                      SizeCase{"Smaller", 4, -100}, SizeCase{"Empty", 4, 0, true},
                      SizeCase{"FirstEntryLarger", 0, 30000}, SizeCase{"LastEntryLarger", 14, 777},
                      SizeCase{"LastEntryEmpty", 14, 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Import, LastEntryMakesOnePassOverTheTable) {
    ImportFixture fixture;
    ArchiveState& state = fixture.load();
    fixture.source(testing::patternBytes(100, 1));
    RecordingProgress progress;
    ASSERT_EQ(fixture.import(14, progress).outcome, ImportOutcome::Imported);
    auto positions = progress.positions();
    ASSERT_GE(positions.size(), 2u);
    // Entry 14's size word is at 12 * 14 + 16 = 184, and one step of 12 from there reaches the
    // table end at 196. The next position is therefore already the reset to 0.
    EXPECT_EQ(positions[0], state.sizeTableEnd());
    EXPECT_EQ(positions[1], 0);
}

TEST(Import, ReportsTenThousandByteStepsWhateverTheTransferSize) {
    std::vector<std::vector<Call>> runs;
    // Runs the same import in fresh installations, once with transfers of 10000 bytes and once
    // with the default size, so that the two lists of calls can be compared whole.
    for (int64_t transfer : {int64_t{10000}, ImportOptions{}.transferBytes}) {
        ImportFixture fixture;
        fixture.load();
        fixture.source(testing::patternBytes(25000, 9));
        RecordingProgress progress;
        ASSERT_EQ(fixture.import(3, progress, {.transferBytes = transfer}).outcome,
                  ImportOutcome::Imported);
        runs.push_back(progress.calls());
    }
    // Cuts the first run down to its last phase. 25000 bytes give steps at 10000 and 20000 and a
    // shorter last one at 25000.
    auto phase4 = std::find(runs[0].begin(), runs[0].end(), status(kNewBytesStatus));
    ASSERT_NE(phase4, runs[0].end());
    EXPECT_EQ(
        std::vector<Call>(phase4, runs[0].end()),
        (std::vector<Call>{status(kNewBytesStatus), range(25000), position(10000), position(20000),
                           position(25000), position(0), status(kImportDoneStatus)}));
    EXPECT_EQ(runs[1], runs[0]);
}

// Beside, the loaded set's open files follow the swap of names: the second import writes into
// the archive the first one left, and the archive keeps its access rights.
TEST(Import, TwoImportsInARowWorkOnWhatTheFirstLeft) {
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside" : "in place");
        const ImportOptions options{
            .journalArchiveLimit = beside ? 0 : ImportOptions{}.journalArchiveLimit};
        ImportFixture fixture;
        ArchiveState& state = fixture.load();
        fs::permissions(fixture.archivePath(),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        // As far as the system keeps them (Windows keeps only whether a file may be written).
        const fs::perms rights = fs::status(fixture.archivePath()).permissions();
        const Bytes table = testing::readBytes(fixture.sizeTablePath());
        const Bytes archive = testing::readBytes(fixture.archivePath());
        const Bytes first = testing::patternBytes(20000, 3), second = testing::patternBytes(17, 4);
        RecordingProgress progress;

        fixture.source(first, "first.bin");
        ASSERT_EQ(fixture.import(2, progress, options).outcome, ImportOutcome::Imported);
        // The second expectation is built on this one and not on the original files. Entry 9 lies
        // after entry 2, so its offset has already shifted when the second import starts.
        auto afterFirst = testing::expectedAfter(table, archive, state.sizeTableEnd(), 2, first);
        fixture.source(second, "second.bin");
        ASSERT_EQ(fixture.import(9, progress, options).outcome, ImportOutcome::Imported);
        auto afterSecond = testing::expectedAfter(afterFirst.sizeTable, afterFirst.archive,
                                                  state.sizeTableEnd(), 9, second);

        EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), afterSecond.sizeTable);
        EXPECT_EQ(testing::readBytes(fixture.archivePath()), afterSecond.archive);
        EXPECT_TRUE(testing::holdsOldTail(testing::readBytes(fixture.workingCopyPath()),
                                          afterFirst.archive, afterSecond.archive));
        EXPECT_EQ(fs::status(fixture.archivePath()).permissions(), rights);
        // Checks that the state's open archive is the file now found under the archive's name. If
        // it were still the old file, later imports would write into what has become the working
        // copy.
        EXPECT_EQ(state.archive().identity(), File::identityOf(fixture.archivePath()));
    }
}

TEST(Import, ReadOnlySourceIsImportedAndClosed) {
    ImportFixture fixture;
    ArchiveState& state = fixture.load();
    fs::path source = fixture.source(testing::patternBytes(64, 5));
    // Takes away the write right, so an import that opened its source for writing would fail.
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read);
    RecordingProgress progress;
    EXPECT_EQ(fixture.import(1, progress).outcome, ImportOutcome::Imported);
    EXPECT_FALSE(state.importSource().isOpen());
}

// Every check before the first write: the import is refused with a message box that says why,
// and every file below the game folder keeps its bytes.
struct RefusalCase {
    const char* name;
    // Prepares the installation (before LOAD) and the loaded state; returns the list position.
    std::function<int(ImportFixture&)> setUp;
    // A part of the message that singles out the expected reason, so that a refusal by some other
    // check does not pass.
    std::string_view says;
    ImportOptions options = {};
};

Bytes changeWord(Bytes bytes, size_t at, int32_t value) {
    testing::putLe32(bytes, at, value);
    return bytes;
}

// Loads first because positionOf searches the list that the load fills. Callers that damage files
// for the load to find do so before calling this.
int loadAndSelect(ImportFixture& f, int32_t entry, size_t sourceSize = 100) {
    f.load();
    f.source(testing::patternBytes(sourceSize, 7));
    return f.positionOf(entry);
}

// Used before the load, with at counted in bytes: entry k's offset is at 12 + 12k, its size at 16
// + 12k, and the trailing word at 192.
void rewriteTable(ImportFixture& f, size_t at, int32_t value) {
    testing::writeBytes(f.sizeTablePath(),
                        changeWord(testing::readBytes(f.sizeTablePath()), at, value));
}

// Makes a link to target next to the game folder, outside what the snapshot covers, and sets it as
// the import path. GTEST_SKIP returns from this function alone, so the setup that called it
// carries on and the test body has to ask IsSkipped(). A hard link that can't be made throws
// instead.
void linkSourceTo(ImportFixture& f, const fs::path& target, bool symbolic) {
    fs::path link = f.folder().parent_path() / (f.folder().filename().string() + "-link");
    fs::remove(link);
    std::error_code refused;
    if (symbolic)
        fs::create_symlink(target, link, refused);
    else
        fs::create_hard_link(target, link);
    // Windows makes symbolic links only for privileged users, and Wine not at all.
    if (refused)
        GTEST_SKIP() << "This system makes no symbolic links here: " << refused.message();
    f.importPath() = link.string();
}

// In the first two cases the comma operator runs the load and then yields a bad position: -1, or
// 15, which is one past a list of 15 entries.
const RefusalCase kRefusals[] = {
    {"NoSelection", [](ImportFixture& f) { return loadAndSelect(f, 0), -1; },
     "no entry is selected"},
    {"SelectionPastTheList", [](ImportFixture& f) { return loadAndSelect(f, 0), 15; },
     "no entry is selected"},
    {"MissingSource",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         f.importPath() = (f.folder() / "nothing.bin").string();
         return at;
     },
     kInvalidFileMessage},
    {"FolderSource",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         f.importPath() = f.folder().string();
         return at;
     },
     kInvalidFileMessage},
    {"SourceIsTheArchiveSpelledOtherwise",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         // The path leaves KRV and enters it again, so comparing the text of the two paths would
         // not show that they are the same file.
         f.importPath() = (f.folder() / "KRV" / ".." / "KRV" / "MF.KRV").string();
         return at;
     },
     "own archive"},
    {"SourceIsTheWorkingCopyThroughALink",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         linkSourceTo(f, f.workingCopyPath(), true);
         return at;
     },
     "own working copy"},
    {"SourceIsTheSizeTableThroughAHardLink",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         // A hard link has no target to resolve; the match can be found only through the identity
         // of the file itself.
         linkSourceTo(f, f.sizeTablePath(), false);
         return at;
     },
     "own size table"},
    {"SourceIsTheByteTable",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         f.importPath() = f.byteTablePath().string();
         return at;
     },
     "own byte table"},
    {"ByteTableDidNotOpen",
     [](ImportFixture& f) {
         fs::remove(f.byteTablePath());
         return loadAndSelect(f, 0);
     },
     "HEXINFO.bin\" did not open"},
    {"ArchiveDidNotOpen",
     [](ImportFixture& f) {
         fs::rename(f.archivePath(), f.folder() / "elsewhere.KRV");
         return loadAndSelect(f, 0);
     },
     "MF.KRV\" did not open"},
    {"NegativeEntryIndex",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         // Set after the load, which fills the list. Index -1 would put the record at byte 0,
         // inside the twelve bytes before the first record.
         f.state().entries()[static_cast<size_t>(at)] = -1;
         return at;
     },
     "before the size table's first record"},
    {"EntryPastTheTrailingWord",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         // Index 15 would take the trailing word at 192 for its offset and look for its size at
         // 196, where the table has ended.
         f.state().entries()[static_cast<size_t>(at)] = 15;
         return at;
     },
     "past the size table's last record"},
    {"ShortByteTable",
     [](ImportFixture& f) {
         testing::writeBytes(f.byteTablePath(), Bytes(255, 1));
         return loadAndSelect(f, 0);
     },
     "fewer than 256 bytes"},
    {"SourceOf2GiB",
     [](ImportFixture& f) {
         int at = loadAndSelect(f, 0);
         // Exactly one more than 2147483647, the largest value a signed 32-bit size can hold.
         fs::resize_file(f.importPath(), 2147483648ull);
         return at;
     },
     "2 GiB or larger"},
    {"OffsetPastTheLargestNumber",
     [](ImportFixture& f) {
         // Leaves room for growth of 47 bytes before the word passes 2147483647. Entry 14's offset
         // stays in range, so the check has to go as far as the trailing word.
         rewriteTable(f, 192, 2147483600);
         return loadAndSelect(f, 13, 100000);
     },
     "the trailing offset word would become"},
    {"OffsetBelowZero",
     [](ImportFixture& f) {
         // An empty source moves later offsets down by entry 3's whole old size, which takes 10
         // below zero. Entry 7 is not the next entry, so looking at the next offset alone would
         // miss it.
         rewriteTable(f, 12 + 12 * 7, 10);
         return loadAndSelect(f, 3, 0);
     },
     "the offset of entry index 7 would become -"},
    {"ArchivePastTheLargestNumber",
     [](ImportFixture& f) {
         // Sparse, and outside the game folder: never read, since it is refused first.
         int at = loadAndSelect(f, 14);
         // Just under 2 GiB, so the source's own size is accepted. It leaves 647 bytes for the
         // rest of the archive, and the entries before the last take more than that.
         fs::resize_file(f.importPath(), 2147483000ull);
         return at;
     },
     "the archive would become"},
    {"NegativeEntryOffset",
     [](ImportFixture& f) {
         rewriteTable(f, 12 + 12 * 5, -4);
         return loadAndSelect(f, 5);
     },
     "neither may be negative"},
    {"NegativeOldSize",
     [](ImportFixture& f) {
         rewriteTable(f, 16 + 12 * 5, -4);
         return loadAndSelect(f, 5);
     },
     "neither may be negative"},
    {"EntryEndsPastTheNextOffset",
     [](ImportFixture& f) {
         rewriteTable(f, 16 + 12 * 5, 1 << 20);
         return loadAndSelect(f, 5);
     },
     "past where the entry after it begins"},
    {"NextOffsetPastTheArchive",
     [](ImportFixture& f) {
         rewriteTable(f, 16 + 12 * 14, 1 << 20);
         // The trailing word is raised along with the size so that the entry still ends before its
         // next offset, and the archive's length is what the numbers disagree with.
         rewriteTable(f, 192, 1 << 21);
         return loadAndSelect(f, 14);
     },
     "past the archive's end"},
    {"DiskTooFull",
     [](ImportFixture& f) { return loadAndSelect(f, 0); },
     "bytes free",
     {.assumedFreeSpace = 1000}},
    {"NothingLoaded",
     [](ImportFixture& f) {
         loadAndSelect(f, 0);
         // Swaps in a state with nothing loaded, yet gives it one entry so that position 0 counts
         // as a selection. The source is the byte table, so the expected message also shows that
         // the missing set is noticed before the source is compared with the set's files.
         f.state() = ArchiveState(f.folder());
         f.state().entries() = {0};
         f.importPath() = (f.folder() / "KRVP DATA" / "HEXINFO.bin").string();
         return 0;
     },
     "no archive set is loaded"},
};

class ImportRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImportRefusals, ChangeNothingAndSayWhy) {
    const RefusalCase& c = GetParam();
    ImportFixture fixture;
    int at = c.setUp(fixture);
    // A setup that could not make its link has marked the test as skipped but still returned a
    // position.
    if (IsSkipped())
        return;
    // Taken after the setup, whose own changes to the files are not what is being tested.
    auto before = testing::snapshot(fixture.folder());
    RecordingProgress progress;
    // Calls importFile directly because fixture.import takes an entry index, which could not
    // express a position outside the list.
    ImportResult result =
        importFile(fixture.state(), at, fixture.importPath(), progress, c.options);
    EXPECT_EQ(result.outcome, ImportOutcome::Refused);
    EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    // One message box, with the same text as the result. The absence of status calls below shows
    // that no phase had begun.
    EXPECT_EQ(progress.messages(), std::vector<std::string>{result.message});
    EXPECT_TRUE(progress.statuses().empty());
    EXPECT_EQ(testing::snapshot(fixture.folder()), before);
    EXPECT_FALSE(fixture.state().importSource().isOpen());
}

INSTANTIATE_TEST_SUITE_P(Checks, ImportRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

// A refusal names what the user can do about it and leaves the words to whoever runs the
// import (here the recorder's marks), right after the reason it remedies. A set file that did not
// open at LOAD is told with the system's reason.
TEST(Import, RefusalsNameTheirRemedyAfterTheSystemsReason) {
    // The system's wording differs between platforms, so it is fetched at run time instead of
    // being written out here.
    const std::string missing =
        FileError(FileOp::Open, "x", fileErrorCode(FileErrorKind::NotFound)).systemMessage();
    struct Case {
        const char* name;
        std::function<int(ImportFixture&)> setUp;
        std::string says;
        Remedy remedy;
    };
    const Case cases[] = {
        {"archive missing at LOAD",
         [](ImportFixture& f) {
             fs::rename(f.archivePath(), f.folder() / "elsewhere.KRV");
             return loadAndSelect(f, 0);
         },
         "MF.KRV\" did not open for reading and writing when the set was loaded: " + missing + ".",
         Remedy::CheckWritableRunAgain},
        {"working copy given a second name after LOAD",
         [](ImportFixture& f) {
             int at = loadAndSelect(f, 0);
             // Made after the load, so the load saw a working copy with a single name. The second
             // name lies in the game folder and is therefore part of the snapshot taken next.
             fs::create_hard_link(f.workingCopyPath(), f.folder() / "second-name.KRV");
             return at;
         },
         "has been given another name (a hard link) since the set was loaded.",
         Remedy::RemoveNameRunAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture fixture;
        int at = c.setUp(fixture);
        auto before = testing::snapshot(fixture.folder());
        RecordingProgress progress;
        ImportResult result = importFile(fixture.state(), at, fixture.importPath(), progress);
        EXPECT_EQ(result.outcome, ImportOutcome::Refused);
        // Checks the end of the message as a whole, which fixes the order: reason, remedy, then
        // the assurance that nothing changed.
        EXPECT_TRUE(result.message.ends_with(c.says + " " + testing::remedyMark(c.remedy) +
                                             " No file was changed."))
            << result.message;
        EXPECT_EQ(progress.messages(), std::vector<std::string>{result.message});
        EXPECT_EQ(testing::snapshot(fixture.folder()), before);
    }
}

} // namespace
} // namespace wendlow
