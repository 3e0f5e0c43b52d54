/*
 * Checks the helpers that carry values in and out of the index tables: 32-bit little-endian reads
 * from memory and from files, the split back into bytes, the byte table lookup, size record
 * positions, and the conversion between name bytes and UTF-8. Tests that need a file write it into
 * their own temporary folder, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "archive/index_tables.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

using testing::Bytes;

TEST(IndexTables, ReadsSignedLittleEndianWords) {
    struct Case {
        Bytes stored;
        int32_t value;
    };
    // Bytes are stored lowest first: 10000 is 0x2710, so 0x10 comes before 0x27. The smallest
    // value is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    for (const Case& c :
         {Case{{0x10, 0x27, 0x00, 0x00}, 10000}, Case{{0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
          Case{{0x00, 0x00, 0x00, 0x80}, -2147483647 - 1}, Case{{0xFF, 0xFF, 0xFF, 0xFF}, -1}}) {
        EXPECT_EQ(decodeLe32(c.stored.data()), c.value);
    }
}

TEST(IndexTables, ReadsFromFilesWithTheMissingTailAsZero) {
    testing::TempDir dir;
    testing::writeBytes(dir / "t.bin", {9, 0xE9, 0x34, 0x12, 0x00, 0x80});
    File file;
    ASSERT_TRUE(file.open(dir / "t.bin", OpenMode::ReadOnly));
    EXPECT_EQ(readLe32(file, 2), static_cast<int32_t>(0x80001234));
    // Only 0x00 and 0x80 remain at offset 4; the two missing high bytes count as zero, giving
    // 32768 and not a negative number.
    EXPECT_EQ(readLe32(file, 4), 0x8000);
    EXPECT_EQ(readLe32(file, 100), 0);
    EXPECT_THROW(readLe32(file, -1), FileError);
}

TEST(IndexTables, SplitsValuesIntoLittleEndianBytesAndNegativesIntoZeros) {
    using Split = std::array<uint8_t, 4>;
    EXPECT_EQ(splitValue(10000), (Split{0x10, 0x27, 0, 0}));
    EXPECT_EQ(splitValue(0), (Split{0, 0, 0, 0}));
    EXPECT_EQ(splitValue(2147483647), (Split{0xFF, 0xFF, 0xFF, 0x7F}));
    // A negative value gives zeros, not its two's complement bytes, so -5 does not survive a round
    // trip through decodeLe32.
    EXPECT_EQ(splitValue(-5), (Split{0, 0, 0, 0}));
}

TEST(IndexTables, EncodesEachByteThroughTheByteTable) {
    struct Case {
        const char* table;
        Bytes expected;
    };
    for (const Case& c :
         {Case{"identity", {0x10, 0x27, 0x00, 0x00}}, Case{"reversed", {0xEF, 0xD8, 0xFF, 0xFF}}}) {
        SCOPED_TRACE(c.table);
        testing::TempDir dir;
        Bytes map(256);
        for (size_t v = 0; v < map.size(); ++v)
            map[v] = static_cast<uint8_t>(std::string_view(c.table) == "identity" ? v : 255 - v);
        testing::writeBytes(dir / "HEXINFO.bin", map);
        File byteTable;
        ASSERT_TRUE(byteTable.open(dir / "HEXINFO.bin", OpenMode::ReadOnly));

        ByteMap loaded = *readByteTable(byteTable);
        // Each of the four little-endian bytes is an index into the table. With the reversed one,
        // 0x10 becomes 255 - 16 = 0xEF and the zero bytes become 0xFF.
        auto encoded = encodeThroughByteTable(10000, loaded);
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), c.expected);
    }
}

TEST(IndexTables, AByteTableShorterThan256BytesIsRefused) {
    testing::TempDir dir;
    testing::writeBytes(dir / "HEXINFO.bin", Bytes(255, 1));
    File byteTable;
    ASSERT_TRUE(byteTable.open(dir / "HEXINFO.bin", OpenMode::ReadOnly));
    // With 255 bytes, the value 0xFF would have no entry.
    EXPECT_FALSE(readByteTable(byteTable).has_value());
}

TEST(IndexTables, SizeRecordsAreAddressedWithoutWrapping) {
    EXPECT_EQ(sizeFieldPosition(0), 16);
    // Records are 12 bytes apart, so record 3 has its size at 16 + 36 = 52 and its offset field 4
    // bytes before that.
    EXPECT_EQ(sizeFieldPosition(3) + kOffsetFieldDelta, 48);
    EXPECT_EQ(sizeFieldPosition(3), 52);
    EXPECT_EQ(sizeFieldPosition(-1), 4);
    // 12 * 357913942 wraps to a small positive number in 32 bits; it must stay far away.
    EXPECT_EQ(sizeFieldPosition(357913942), 4294967320);
    // In 32 bits, 12 times this index wraps to 0 and would give position 16, that of record 0.
    EXPECT_LT(sizeFieldPosition(-2147483647 - 1), 0);
}

TEST(IndexTables, NameBytesGoToUnicodeTextAndBack) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    const std::string text = latin1ToUtf8(every);
    // The 128 ASCII bytes stay one byte each and the upper 128 take two, 384 in all.
    EXPECT_EQ(text.size(), 128u + 2u * 128u);
    EXPECT_EQ(latin1ToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(utf8ToLatin1(text), every);

    // Text that no name's bytes give: a character above U+00FF, a cut or a stray sequence.
    for (std::string_view other : {"\xC4\x80", "\xE2\x82\xAC", "a\xC3", "\xA9", "\xC3\x41"})
        EXPECT_EQ(utf8ToLatin1(other), std::nullopt) << ::testing::PrintToString(other);
}

} // namespace
} // namespace wendlow
