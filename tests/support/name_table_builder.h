#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/entry_listing.h"
#include "archive/file_access.h"
#include "archive/index_tables.h"
#include "support/test_support.h"

namespace wendlow::testing {

// Lays records out as the game does: a record at cursor c owns bytes c+1 to c+step.
class NameTable {
public:
    NameTable& skip() {
        at(m_cursor + kRecordTypeOffset) = kSkipRecord;
        m_cursor += kSkipRecordStep;
        return *this;
    }
    NameTable& entry(std::string_view name, int32_t index, uint8_t type = kEntryRecord) {
        at(m_cursor + kRecordTypeOffset) = type;
        at(m_cursor + kNameLengthOffset) = static_cast<uint8_t>(name.size());
        at(m_cursor + kEntryIndexOffset + 3);
        putLe32(m_bytes, static_cast<size_t>(m_cursor + kEntryIndexOffset), index);
        for (size_t i = 0; i < name.size(); ++i)
            at(m_cursor + kNameOffset + static_cast<int64_t>(i)) = static_cast<uint8_t>(name[i]);
        m_cursor += static_cast<int64_t>(name.size()) + kNamedRecordStep;
        return *this;
    }
    NameTable& raw(uint8_t type) {
        at(m_cursor + kRecordTypeOffset) = type;
        return *this;
    }
    int64_t cursor() const { return m_cursor; }
    Bytes bytes() const { return m_bytes; }

private:
    uint8_t& at(int64_t position) {
        if (m_bytes.size() <= static_cast<size_t>(position))
            m_bytes.resize(static_cast<size_t>(position) + 1, 0);
        return m_bytes[static_cast<size_t>(position)];
    }
    Bytes m_bytes = Bytes(kFirstRecordCursor + 1, 0xCC);
    int64_t m_cursor = kFirstRecordCursor;
};

// Writes a set's name table in the installation in game again, with its entries as edit leaves
// them (renamed, sharing an index, one with an index outside the size table).
inline void editNameTable(const std::filesystem::path& game, int set,
                          const std::function<void(std::vector<ListedEntry>&)>& edit) {
    const ArchiveSet& found = *findSet(set);
    const std::filesystem::path path = resolveGamePath(game, found.nameTablePath);
    std::vector<ListedEntry> entries;
    {
        File table;
        table.open(path, OpenMode::ReadOnly);
        SilentProgress silent;
        entries = scanNameTable(table, found.nameTableEnd, silent).entries;
    }
    edit(entries);
    NameTable table;
    for (const ListedEntry& entry : entries)
        table.entry(entry.name, entry.index);
    while (table.cursor() < found.nameTableEnd)
        table.skip();
    writeBytes(path, table.bytes());
}

} // namespace wendlow::testing
