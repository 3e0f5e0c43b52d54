// Fuzzes the name table scan with whatever bytes a damaged or foreign name table may hold and
// any name table end. The scan must finish within the steps its end allows and list exactly
// what a plain reading of the same bytes lists.
//
// Input: the name table end (LE32), then the name table's bytes.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "fuzz_support.h"

using namespace wendlow;
using namespace wendlow::fuzz;

namespace {

struct PlainEntry {
    int32_t index = 0;
    std::string name;
};

struct PlainScan {
    std::vector<PlainEntry> entries;
    std::optional<int64_t> damagedAt;
    uint8_t damagedType = 0;
    // The cursor after the last record stepped over, if any was.
    std::optional<int64_t> lastCursor;
};

// The layout read straight from the bytes, one record at a time: type at c + 2, name length at
// c + 4, entry index at c + 6, name at c + 10; types 1 and 2 step by L + 9, type 0 by 8.
PlainScan readPlainly(std::span<const uint8_t> table, int32_t nameTableEnd) {
    auto byteAt = [&](int64_t p) -> uint8_t {
        return p >= 0 && p < static_cast<int64_t>(table.size()) ? table[static_cast<size_t>(p)] : 0;
    };
    const int64_t size = static_cast<int64_t>(table.size());
    PlainScan plain;
    int64_t c = 14;
    while (c < nameTableEnd) {
        if (c > size) {
            // Nothing but zeros from here on: type 0 records all the way to the end.
            c += (nameTableEnd - c + 7) / 8 * 8;
            plain.lastCursor = c;
            break;
        }
        uint8_t type = byteAt(c + 2);
        if (type == 0) {
            c += 8;
        } else if (type == 1 || type == 2) {
            uint8_t length = byteAt(c + 4);
            if (type == 1) {
                PlainEntry entry;
                entry.index = le32At(table, c + 6);
                for (int64_t j = 0; j < length; ++j)
                    entry.name.push_back(static_cast<char>(byteAt(c + 10 + j)));
                plain.entries.push_back(entry);
            }
            c += length + 9;
        } else {
            plain.damagedAt = c + 2;
            plain.damagedType = type;
            break;
        }
        plain.lastCursor = c;
    }
    return plain;
}

std::u16string plainText(const std::string& name, int32_t index) {
    std::u16string text;
    for (char byte : name) {
        auto value = static_cast<uint8_t>(byte);
        if (value == 0)
            return text;
        text.push_back(static_cast<char16_t>(value < 0x80 ? value : 0xFF00 | value));
    }
    if (index < 0)
        text.push_back(u'-');
    int64_t magnitude = index < 0 ? -static_cast<int64_t>(index) : index;
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude > 0);
    return text + digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScratchRun run;
    InputReader input({data, size});
    const int32_t nameTableEnd = input.i32();
    const std::span<const uint8_t> table = input.rest();

    static const std::filesystem::path path = scratchFolder() / "NAMES.BIN";
    writeBytes(path, table);
    static File file;
    FUZZ_CHECK(file.open(path, OpenMode::ReadOnly));

    RecordingProgress progress;
    ScanResult scan = scanNameTable(file, nameTableEnd, progress);
    PlainScan plain = readPlainly(table, nameTableEnd);

    FUZZ_CHECK(scan.entries.size() == plain.entries.size());
    for (size_t i = 0; i < plain.entries.size(); ++i) {
        FUZZ_CHECK(scan.entries[i].index == plain.entries[i].index);
        FUZZ_CHECK(scan.entries[i].name == plain.entries[i].name);
        FUZZ_CHECK(displayText(scan.entries[i].name, scan.entries[i].index) ==
                   plainText(plain.entries[i].name, plain.entries[i].index));
    }
    FUZZ_CHECK(scan.damagedAt == plain.damagedAt);
    if (plain.damagedAt)
        FUZZ_CHECK(scan.damagedType == plain.damagedType);
    FUZZ_CHECK(progress.messages.size() == (plain.damagedAt ? 1u : 0u));

    // Every step moves the cursor by at least 8, so the end bounds the number of steps.
    const int64_t maxSteps = nameTableEnd > 14 ? (int64_t{nameTableEnd} - 14 + 7) / 8 : 0;
    FUZZ_CHECK(!progress.positions.empty() && progress.positions.back() == 0);
    FUZZ_CHECK(static_cast<int64_t>(progress.positions.size()) - 1 <= maxSteps);
    FUZZ_CHECK(std::is_sorted(progress.positions.begin(), progress.positions.end() - 1));
    if (plain.lastCursor) {
        FUZZ_CHECK(progress.positions.size() >= 2);
        const int64_t shown =
            std::min<int64_t>(*plain.lastCursor, std::numeric_limits<int32_t>::max());
        FUZZ_CHECK(progress.positions[progress.positions.size() - 2] == shown);
    } else {
        FUZZ_CHECK(progress.positions.size() == 1);
    }
    FUZZ_CHECK(progress.ranges.size() == 1 && progress.ranges[0].first == 14 &&
               progress.ranges[0].second == nameTableEnd);
    FUZZ_CHECK(progress.statuses.size() == 2 && progress.statuses[0] == kScanStatus &&
               progress.statuses[1] == kReadyStatus);

    // The scan only reads: the table must be as the harness wrote it.
    FUZZ_CHECK(readBytes(path) == std::vector<uint8_t>(table.begin(), table.end()));
    return 0;
}
