#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_access.h"

namespace wendlow {

// Name table record layout, relative to the record's cursor c. A record's name overlaps the
// first byte of the next record: types 1 and 2 advance by L + 9, type 0 by 8.
inline constexpr int32_t kFirstRecordCursor = 14;
inline constexpr int64_t kRecordTypeOffset = 2;
inline constexpr int64_t kNameLengthOffset = 4;
inline constexpr int64_t kEntryIndexOffset = 6;
inline constexpr int64_t kNameOffset = 10;
inline constexpr int32_t kSkipRecordStep = 8;
inline constexpr int32_t kNamedRecordStep = 9;

enum RecordType : uint8_t { kSkipRecord = 0, kEntryRecord = 1, kNamedSkipRecord = 2 };

// Size table: the 12-byte record of entry k starts at 12 + 12k (offset, size, an unused word).
// Positions are computed in 64 bits so no entry index can wrap onto another entry's record.
inline constexpr int64_t sizeFieldPosition(int32_t entryIndex) {
    return 12 * static_cast<int64_t>(entryIndex) + 16;
}
inline constexpr int64_t kOffsetFieldDelta = -4;
inline constexpr int64_t kNextOffsetFieldDelta = 8;
inline constexpr int64_t kSizeRecordLength = 12;

inline constexpr int32_t decodeLe32(const uint8_t* bytes) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// The four little-endian bytes of a value, as the game's writer splits it into nibbles (lowest
// first, while the value is above zero). That split turns every negative value into four zero
// bytes; callers refuse to write those. Inline: a batch encodes millions of values.
inline std::array<uint8_t, 4> splitValue(int32_t value) {
    const uint32_t bits = value > 0 ? static_cast<uint32_t>(value) : 0;
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

// Reads a signed LE32; bytes past the end read as 0.
int32_t readLe32(File& file, int64_t position);

// A name's bytes with each byte as the character of the same code point (U+0000 to U+00FF), in
// UTF-8: how an entry's name is written wherever text must be Unicode.
std::string latin1ToUtf8(std::string_view bytes);

// The name bytes latin1ToUtf8 turned into text; nullopt when text holds a character above U+00FF
// or is not UTF-8.
std::optional<std::string> utf8ToLatin1(std::string_view text);

using ByteMap = std::array<uint8_t, 256>;

// The byte table: the byte written wherever the encoding produces the value v is byteMap[v].
// Returns nullopt when the file holds fewer than 256 bytes.
std::optional<ByteMap> readByteTable(File& byteTable);

// The four bytes that land in the size table for value.
inline std::array<uint8_t, 4> encodeThroughByteTable(int32_t value, const ByteMap& map) {
    std::array<uint8_t, 4> bytes = splitValue(value);
    for (uint8_t& byte : bytes)
        byte = map[byte];
    return bytes;
}

} // namespace wendlow
