#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_access.h"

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

// Each byte as the character of the same code point (U+0000 to U+00FF), in UTF-8: how an
// entry's name bytes are written wherever text must be Unicode.
std::string latin1ToUtf8(std::string_view bytes);

// Refuses target (a file to write) when it is one of the game's own files, or when it lies
// directly in the installation's KRV, KRVT or KRVP DATA folder, where a file could take the place
// of a working copy, a journal or a lock file. Throws RoundTripError.
void refuseInstallationTarget(const std::filesystem::path& gameFolder,
                              const std::filesystem::path& target);

} // namespace wendlow::roundtrip
