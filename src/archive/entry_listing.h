#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_state.h"
#include "file_access.h"
#include "progress.h"

namespace wendlow {

inline constexpr std::string_view kScanStatus = "Processing files.......(please wait)";
inline constexpr std::string_view kReadyStatus = "The Tool is Now Ready To Be Used";

// One type 1 record of a name table.
struct ListedEntry {
    int32_t index = 0;
    // The name's bytes as stored (up to 255 of them, zero bytes included).
    std::string name;
};

struct ScanResult {
    std::vector<ListedEntry> entries;
    // Where a record of unknown type stopped the scan: the position of its type byte.
    std::optional<int64_t> damagedAt;
    uint8_t damagedType = 0;
};

// What the entry list shows: each name byte sign-extended to a 16-bit character, then the entry
// index in decimal; the text ends at the name's first zero byte.
std::u16string displayText(std::string_view name, int32_t entryIndex);
std::u16string displayText(const ListedEntry& entry);

// Walks the name table from cursor 14 up to nameTableEnd and returns its entries in table
// order. Reports the status line and the cursor as progress; a record of unknown type ends the
// scan with a message box naming the damaged byte.
ScanResult scanNameTable(File& nameTable, int32_t nameTableEnd, Progress& progress);

// LOAD after the state's part: scans the opened set's name table and appends every entry's
// index to the state's entry list.
ScanResult scanNameTable(ArchiveState& state, Progress& progress);

// LOAD as a whole: empties the entry list, opens the set, scans its name table. When another
// process holds the set, shows why in a message box instead and changes nothing.
ScanResult loadSet(ArchiveState& state, int position, Progress& progress);

} // namespace wendlow
