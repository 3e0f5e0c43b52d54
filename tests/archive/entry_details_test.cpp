/*
 * Checks the size, offset and remaining room that readEntryDetails gives, both through its
 * callback and as an optional result. A position picks an index from the entry list, and the index
 * picks the words to read from the size table. The fixture feeds hand-made tables to the reader;
 * the last test compares a loaded demo set with its plan.
 */
#include <gtest/gtest.h>

#include "archive/entry_details.h"
#include "archive/entry_listing.h"
#include "demo/demo_installation.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

using testing::Bytes;

// An MF set whose size table the test writes itself; its entry list is set directly.
class EntryDetailsTest : public ::testing::Test {
protected:
    void load(const Bytes& sizeTable, std::vector<int32_t> entries) {
        testing::writeBytes(m_dir / "KRVT" / "MF_F.BIN", sizeTable);
        m_state.openSetForReading(3);
        m_state.entries() = std::move(entries);
    }

    // Keeps the fields in the order they are reported, so the tests check that order too.
    std::vector<std::pair<DetailField, int32_t>> shown(int position) {
        std::vector<std::pair<DetailField, int32_t>> fields;
        readEntryDetails(m_state, position, [&](DetailField field, int32_t value) {
            fields.emplace_back(field, value);
        });
        return fields;
    }

    // Must stay declared before m_state, whose initializer takes its path.
    testing::TempDir m_dir;
    ArchiveState m_state{m_dir.path()};
};

Bytes numbered(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i + 4 <= length; i += 4)
        testing::putLe32(bytes, i, static_cast<int32_t>(i));
    return bytes;
}

TEST_F(EntryDetailsTest, ReadsSizeOffsetAndTheRoomLeftInTheArchive) {
    // Every word holds its own position, so each value tells where it was read.
    Bytes table = numbered(196);
    // The archive's length is read 12 bytes before the end of the table, at 196 - 12 = 184, which
    // leaves room for 2147483647 - 1000 = 2147482647.
    testing::putLe32(table, 184, 1000);
    load(table, {0, -1, 3});
    using F = DetailField;
    using Shown = std::vector<std::pair<DetailField, int32_t>>;
    // Index i has its offset at 12 * (i + 1) and its size 4 bytes later: index 0 reads 12 and 16,
    // index 3 reads 48 and 52, and index -1 still lands inside the file, at 0 and 4.
    EXPECT_EQ(shown(0),
              (Shown{{F::OriginalSize, 16}, {F::FileOffset, 12}, {F::MaxFileSize, 2147482647}}));
    EXPECT_EQ(shown(1),
              (Shown{{F::OriginalSize, 4}, {F::FileOffset, 0}, {F::MaxFileSize, 2147482647}}));
    EXPECT_EQ(shown(2),
              (Shown{{F::OriginalSize, 52}, {F::FileOffset, 48}, {F::MaxFileSize, 2147482647}}));
    EXPECT_TRUE(shown(-1).empty());
    EXPECT_TRUE(shown(3).empty());
}

TEST_F(EntryDetailsTest, NegativeStoredValuesShowAsSuchAndTheSubtractionWraps) {
    Bytes table(40, 0xFF);
    load(table, {0});
    std::optional<EntryDetails> details = readEntryDetails(m_state, 0);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->originalSize, -1);
    EXPECT_EQ(details->fileOffset, -1);
    // The archive's length reads as -1 too, and 2147483647 + 1 wraps to the lowest 32-bit value.
    EXPECT_EQ(details->maxFileSize, -2147483647 - 1);
}

TEST_F(EntryDetailsTest, FileErrorsEndTheDetailsWhereTheyStrike) {
    // Index -2 would have its offset at -12 and its size at -8, both before the start of the file.
    load(numbered(8), {-2, 0});
    EXPECT_THROW(shown(0), FileError);
    // Reads past the end still give a value here, but the length's position, 8 - 12 = -4, lies
    // before the start.
    std::vector<DetailField> fields;
    // A size table shorter than 12 bytes: size and offset shown, then the third read fails.
    EXPECT_THROW(
        readEntryDetails(m_state, 1, [&](DetailField field, int32_t) { fields.push_back(field); }),
        FileError);
    EXPECT_EQ(fields,
              (std::vector<DetailField>{DetailField::OriginalSize, DetailField::FileOffset}));
}

TEST(EntryDetails, DemoEntriesShowTheirRecordsAndTheArchivesLength) {
    testing::TempDir dir;
    demo::writeDemoInstallation(dir.path(), {.sets = {2}});
    demo::DemoSetLayout layout = demo::planDemoSet(*findSet(2));
    ArchiveState state(dir.path());
    SilentProgress progress;
    loadSet(state, 2, progress);
    for (int position = 0; position < state.entryCount(); position += 17) {
        // The list is in name table order, not index order, so the plan is looked up by the stored
        // index.
        const demo::DemoEntry& entry =
            layout.entries[static_cast<size_t>(state.entries()[position])];
        EntryDetails details = *readEntryDetails(state, position);
        EXPECT_EQ(details.originalSize, entry.size);
        EXPECT_EQ(details.fileOffset, entry.offset);
        EXPECT_EQ(details.maxFileSize, 2147483647 - layout.archiveLength);
    }
}

} // namespace
} // namespace wendlow
