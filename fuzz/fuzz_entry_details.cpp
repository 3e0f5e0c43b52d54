// Fuzzes the entry details over any size table and any entry index, as a size table from
// another version of the game or one cut short would give them. Each shown value must be the
// LE32 at its position (zero past the end); a position before the file's start must stop the
// details with a FileError after the values read so far; nothing may be written.
//
// Input: the entry index (LE32), a selector for the list position (byte: -1, 0 or 1 after
// modulo 3; the entry list holds one entry), then the size table's bytes.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "archive/archive_state.h"
#include "archive/entry_details.h"
#include "archive/file_access.h"
#include "fuzz_support.h"

using namespace wendlow;
using namespace wendlow::fuzz;

namespace {

struct Shown {
    DetailField field;
    int32_t value;
};

// What the details should show, read straight from the bytes, and whether they stop early.
struct Expected {
    std::vector<Shown> shown;
    bool fails = false;
};

Expected expectedDetails(std::span<const uint8_t> table, int32_t entryIndex, int position) {
    Expected expected;
    if (position != 0)
        return expected;
    const int64_t r = 12 * int64_t{entryIndex} + 16;
    const int64_t lengthWordAt = static_cast<int64_t>(table.size()) - 12;
    const int64_t positions[3] = {r, r - 4, lengthWordAt};
    const DetailField fields[3] = {DetailField::OriginalSize, DetailField::FileOffset,
                                   DetailField::MaxFileSize};
    for (int i = 0; i < 3; ++i) {
        if (positions[i] < 0) {
            expected.fails = true;
            return expected;
        }
        int32_t value = le32At(table, positions[i]);
        if (i == 2)
            value = static_cast<int32_t>(uint32_t{std::numeric_limits<int32_t>::max()} -
                                         static_cast<uint32_t>(value));
        expected.shown.push_back({fields[i], value});
    }
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScratchRun run;
    InputReader input({data, size});
    const int32_t entryIndex = input.i32();
    const int position = input.u8() % 3 - 1;
    const std::span<const uint8_t> table = input.rest();

    static ArchiveState state(scratchFolder());
    static const std::filesystem::path path = state.resolve("KRVT\\MF_F.BIN");
    writeBytes(path, table);
    FUZZ_CHECK(state.sizeTable().open(path, OpenMode::ReadWrite));
    state.entries() = {entryIndex};

    Expected expected = expectedDetails(table, entryIndex, position);

    std::vector<Shown> shown;
    bool failed = false;
    try {
        readEntryDetails(state, position, [&](DetailField field, int32_t value) {
            shown.push_back({field, value});
        });
    } catch (const FileError& error) {
        failed = true;
        FUZZ_CHECK(error.operation() == FileOp::Seek);
    }
    FUZZ_CHECK(failed == expected.fails);
    FUZZ_CHECK(shown.size() == expected.shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        FUZZ_CHECK(shown[i].field == expected.shown[i].field);
        FUZZ_CHECK(shown[i].value == expected.shown[i].value);
    }

    // The collected form answers the same, or fails the same way.
    std::optional<EntryDetails> collected;
    failed = false;
    try {
        collected = readEntryDetails(state, position);
    } catch (const FileError&) {
        failed = true;
    }
    FUZZ_CHECK(failed == expected.fails);
    if (!failed) {
        FUZZ_CHECK(collected.has_value() == (position == 0));
        if (collected) {
            FUZZ_CHECK(collected->originalSize == expected.shown[0].value);
            FUZZ_CHECK(collected->fileOffset == expected.shown[1].value);
            FUZZ_CHECK(collected->maxFileSize == expected.shown[2].value);
        }
    }

    FUZZ_CHECK(readBytes(path) == std::vector<uint8_t>(table.begin(), table.end()));
    return 0;
}
