#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/import.h"
#include "import_fixture.h"
#include "import_model.h"

namespace wendlow::testing {

using ByteTable = std::array<uint8_t, 256>;

inline ByteTable makeByteTable(const std::function<int(int)>& map) {
    ByteTable table{};
    for (int v = 0; v < 256; ++v)
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(map(v));
    return table;
}

// One replacement: the list position and the new bytes.
struct Replacement {
    int position;
    Bytes bytes;
};

// The demo's MF set with four replacements: larger, smaller, empty and the same size with
// other bytes, named out of list order.
struct DemoBatch {
    // nearEnd: only the last three entries of the archive change, so that the batch rewrites
    // its tail in place; otherwise entries all over the set.
    explicit DemoBatch(bool nearEnd = false) {
        ImportFixture pristine;
        ArchiveState& state = pristine.load();
        before = {readBytes(pristine.sizeTablePath()), readBytes(pristine.archivePath())};
        const ByteTable identity = makeByteTable([](int v) { return v; });
        std::vector<std::array<int, 2>> sizes = {{9, 25000}, {2, -900}, {5, -1}, {11, 0}};
        if (nearEnd)
            sizes = {{pristine.positionOf(14), 0},
                     {pristine.positionOf(12), 25000},
                     {pristine.positionOf(13), -900}};
        for (const auto& [position, change] : sizes) {
            const int32_t k = state.entries()[static_cast<size_t>(position)];
            const auto oldSize = static_cast<int32_t>(wordAt(before.sizeTable, 16 + 12 * k));
            const size_t size = change == -1 ? 0 : static_cast<size_t>(oldSize + change);
            replacements.push_back(
                {position, patternBytes(size, static_cast<uint8_t>(0x30 + position))});
        }
        after = before;
        std::vector<Replacement> ascending = replacements;
        std::sort(ascending.begin(), ascending.end(),
                  [](const auto& a, const auto& b) { return a.position < b.position; });
        for (const Replacement& r : ascending)
            if (!importInMemory(after, identity, state.sizeTableEnd(),
                                state.entries()[static_cast<size_t>(r.position)], r.bytes))
                throw std::logic_error("the demo batch is refused");
    }

    std::vector<BatchItem> sources(ImportFixture& fixture) const {
        std::vector<BatchItem> items;
        for (const Replacement& r : replacements)
            items.push_back(
                {r.position, fixture.source(r.bytes, 's' + std::to_string(r.position) + ".bin")});
        return items;
    }

    SetBytes before, after;
    std::vector<Replacement> replacements;
};

inline SetBytes filesOf(const ImportFixture& fixture) {
    return {readBytes(fixture.sizeTablePath()), readBytes(fixture.archivePath())};
}

} // namespace wendlow::testing
