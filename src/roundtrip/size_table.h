#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive/file_access.h"

// An entry's record in the size table, read from the file or from the table in memory.
namespace wendlow::roundtrip {

// The offset and size words of an entry's size-table record, or nullopt where the record
// would start before the file.
struct SizeRecord {
    int32_t offset = 0;
    int32_t size = 0;
};
std::optional<SizeRecord> readSizeRecord(File& sizeTable, int32_t entryIndex);

// The whole size table, read at once, for an operation that looks up every entry: the records
// are those readSizeRecord gives, without two reads of the file per entry.
class SizeTableImage {
public:
    explicit SizeTableImage(File& sizeTable);
    // The table as these bytes, for one that is about to be written.
    explicit SizeTableImage(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::optional<SizeRecord> record(int32_t entryIndex) const;

private:
    // A word's bytes past the table's end read as 0, as a read of the file gives them.
    int32_t wordAt(int64_t position) const;

    std::vector<uint8_t> m_bytes;
};

} // namespace wendlow::roundtrip
