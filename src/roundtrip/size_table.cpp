/*
 * Finds an entry's offset and size words, either with two reads of the file or in an image of the
 * table loaded once. Both ways compute the same positions, so they must change together.
 */
#include "size_table.h"

#include "archive/index_tables.h"

namespace wendlow::roundtrip {

std::optional<SizeRecord> readSizeRecord(File& sizeTable, int32_t entryIndex) {
    int64_t sizeAt = sizeFieldPosition(entryIndex);
    if (sizeAt + kOffsetFieldDelta < 0)
        return std::nullopt;
    return SizeRecord{readLe32(sizeTable, sizeAt + kOffsetFieldDelta), readLe32(sizeTable, sizeAt)};
}

SizeTableImage::SizeTableImage(File& sizeTable) : m_bytes(static_cast<size_t>(sizeTable.length())) {
    // Cuts the buffer to what was really read; wordAt takes its size as the table's end.
    m_bytes.resize(sizeTable.readAt(0, m_bytes.data(), m_bytes.size()));
}

std::optional<SizeRecord> SizeTableImage::record(int32_t entryIndex) const {
    int64_t sizeAt = sizeFieldPosition(entryIndex);
    if (sizeAt + kOffsetFieldDelta < 0)
        return std::nullopt;
    return SizeRecord{wordAt(sizeAt + kOffsetFieldDelta), wordAt(sizeAt)};
}

// A word that straddles the end keeps its low bytes, since the missing ones are the high ones.
int32_t SizeTableImage::wordAt(int64_t position) const {
    uint8_t bytes[4] = {};
    for (int64_t i = 0; i < 4; ++i)
        if (position + i < static_cast<int64_t>(m_bytes.size()))
            bytes[i] = m_bytes[static_cast<size_t>(position + i)];
    return decodeLe32(bytes);
}

} // namespace wendlow::roundtrip
