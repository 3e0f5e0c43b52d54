#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "support/test_support.h"

namespace wendlow::testing {

// A size table and an archive as plain bytes.
struct SetBytes {
    Bytes sizeTable;
    Bytes archive;
    friend bool operator==(const SetBytes&, const SetBytes&) = default;
};

inline int64_t wordAt(const Bytes& bytes, int64_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[static_cast<size_t>(at)]) |
                                static_cast<uint32_t>(bytes[static_cast<size_t>(at + 1)]) << 8 |
                                static_cast<uint32_t>(bytes[static_cast<size_t>(at + 2)]) << 16 |
                                static_cast<uint32_t>(bytes[static_cast<size_t>(at + 3)]) << 24);
}

// The game's single import of source into entry index k, step by step on bytes: the new size and
// every later offset written through the byte table, the working copy's bytes from the old next
// offset written at the next offset as now stored, the length set to the old one plus the
// difference, the source written at the entry's offset. Returns false, changing nothing, where a
// careful import refuses: an entry outside the table, offsets and sizes that disagree with each
// other or the archive, or a number it would store outside 0 to 2147483647.
inline bool importInMemory(SetBytes& set, const std::array<uint8_t, 256>& byteTable,
                           int64_t tableEnd, int32_t k, const Bytes& source) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const int64_t r = 12 * int64_t{k} + 16;
    if (k < 0 || r + 8 > tableEnd - 4 || static_cast<int64_t>(set.sizeTable.size()) < tableEnd)
        return false;
    Bytes table = set.sizeTable;
    const int64_t entryOffset = wordAt(table, r - 4);
    const int64_t oldSize = wordAt(table, r);
    const int64_t oldNext = wordAt(table, r + 8);
    const int64_t length = static_cast<int64_t>(set.archive.size());
    const int64_t newSize = static_cast<int64_t>(source.size());
    const int64_t delta = newSize - oldSize;
    if (entryOffset < 0 || oldSize < 0 || entryOffset + oldSize > oldNext || oldNext > length ||
        length + delta > kMax)
        return false;
    auto encode = [&](int64_t at, int64_t value) {
        for (int j = 0; j < 4; ++j)
            table[static_cast<size_t>(at + j)] =
                byteTable[(static_cast<uint64_t>(value) >> (8 * j)) & 0xFF];
    };
    encode(r, newSize);
    for (int64_t e = r; e < tableEnd; e += 12) {
        const int64_t value = wordAt(table, e + 8) + delta;
        if (value < 0 || value > kMax)
            return false;
        encode(e + 8, value);
    }
    const int64_t newNext = wordAt(table, r + 8);
    if (newNext < 0)
        return false;

    const Bytes copy = set.archive;
    Bytes& a = set.archive;
    for (int64_t s = oldNext, d = newNext; s < length; ++s, ++d) {
        if (d >= static_cast<int64_t>(a.size()))
            a.resize(static_cast<size_t>(d) + 1, 0);
        a[static_cast<size_t>(d)] = copy[static_cast<size_t>(s)];
    }
    a.resize(static_cast<size_t>(length + delta), 0);
    for (int64_t j = 0; j < newSize; ++j) {
        const int64_t to = entryOffset + j;
        if (to >= static_cast<int64_t>(a.size()))
            a.resize(static_cast<size_t>(to) + 1, 0);
        a[static_cast<size_t>(to)] = source[static_cast<size_t>(j)];
    }
    set.sizeTable = std::move(table);
    return true;
}

} // namespace wendlow::testing
