#include "entry_listing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "index_tables.h"

namespace wendlow {

namespace {

// Reads the name table in large blocks while answering the scan's small reads exactly as
// separate reads at those positions would: bytes past the file's end read as zero.
class BlockReader {
public:
    // A table scanned up to end needs no block larger than that; small tables get small blocks.
    BlockReader(File& file, int64_t end)
        : m_file(file),
          m_size(std::clamp<int64_t>(end - kFirstRecordCursor + kMaxRead, kMaxRead, kMostBlock)),
          m_block(new uint8_t[static_cast<size_t>(m_size)]) {}

    // The bytes from position on; at least kMaxRead of them are valid.
    const uint8_t* at(int64_t position) {
        if (position < m_base || position + kMaxRead > m_base + m_size) {
            m_base = position;
            auto size = static_cast<size_t>(m_size);
            size_t got = m_file.readAt(position, m_block.get(), size);
            std::fill(m_block.get() + got, m_block.get() + size, 0);
            if (got < size)
                m_fileEnd = position + static_cast<int64_t>(got);
        }
        return m_block.get() + (position - m_base);
    }

    // Whether everything from position up to limit (plus one record's reach) is in the block.
    bool holds(int64_t position, int64_t limit) const {
        return position >= m_base && limit + kMaxRead <= m_base + m_size;
    }

    // Where the file is known to end once a block has reached it; -1 before.
    int64_t fileEnd() const { return m_fileEnd; }

    // The furthest a record reaches past its cursor: its name's last byte.
    static constexpr int64_t kMaxRead = kNameOffset + 255;

private:
    static constexpr int64_t kMostBlock = 1 << 20;
    File& m_file;
    int64_t m_size;
    std::unique_ptr<uint8_t[]> m_block;
    int64_t m_base = std::numeric_limits<int64_t>::min() / 2;
    int64_t m_fileEnd = -1;
};

int32_t progressValue(int64_t cursor) {
    return static_cast<int32_t>(std::min<int64_t>(cursor, std::numeric_limits<int32_t>::max()));
}

std::string damageMessage(const File& nameTable, int64_t position, uint8_t type) {
    return "The name table \"" + nameTable.path().string() + "\" is damaged at byte " +
           std::to_string(position) + ": a record of unknown type " + std::to_string(type) +
           " stops the list there. The entries before it are listed.";
}

// Counts the type 1 records of a table that lies in memory whole, so that the list is
// allocated once.
size_t countEntries(const uint8_t* table, int64_t from, int64_t end) {
    size_t count = 0;
    for (int64_t cursor = from; cursor < end;) {
        uint8_t type = table[cursor - from + kRecordTypeOffset];
        if (type == kSkipRecord) {
            cursor += kSkipRecordStep;
        } else if (type == kEntryRecord || type == kNamedSkipRecord) {
            count += type == kEntryRecord;
            cursor += table[cursor - from + kNameLengthOffset] + kNamedRecordStep;
        } else {
            break;
        }
    }
    return count;
}

} // namespace

std::u16string displayText(const ListedEntry& entry) {
    return displayText(entry.name, entry.index);
}

std::u16string displayText(std::string_view name, int32_t entryIndex) {
    std::u16string text;
    text.reserve(name.size() + 11);
    for (char byte : name) {
        if (byte == 0)
            return text;
        text.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(byte))));
    }
    for (char digit : std::to_string(entryIndex))
        text.push_back(static_cast<char16_t>(digit));
    return text;
}

ScanResult scanNameTable(File& nameTable, int32_t nameTableEnd, Progress& progress) {
    ScanResult result;
    int64_t cursor = kFirstRecordCursor;
    progress.setRange(kFirstRecordCursor, nameTableEnd);
    progress.setStatus(kScanStatus);
    BlockReader reader(nameTable, nameTableEnd);
    if (cursor < nameTableEnd) {
        const uint8_t* first = reader.at(cursor);
        if (reader.holds(cursor, nameTableEnd))
            result.entries.reserve(countEntries(first, cursor, nameTableEnd));
    }
    while (cursor < nameTableEnd) {
        stopIfRequested(progress);
        // Past the file's end every record reads as type 0: step over them all at once.
        if (reader.fileEnd() >= 0 && cursor + kRecordTypeOffset >= reader.fileEnd()) {
            int64_t steps = (nameTableEnd - cursor + kSkipRecordStep - 1) / kSkipRecordStep;
            cursor += steps * kSkipRecordStep;
            progress.setPosition(progressValue(cursor));
            break;
        }
        const uint8_t* record = reader.at(cursor);
        uint8_t type = record[kRecordTypeOffset];
        if (type == kSkipRecord) {
            cursor += kSkipRecordStep;
        } else if (type == kEntryRecord || type == kNamedSkipRecord) {
            uint8_t length = record[kNameLengthOffset];
            if (type == kEntryRecord) {
                ListedEntry& entry = result.entries.emplace_back();
                entry.index = decodeLe32(record + kEntryIndexOffset);
                entry.name.assign(reinterpret_cast<const char*>(record + kNameOffset), length);
            }
            cursor += length + kNamedRecordStep;
        } else {
            result.damagedAt = cursor + kRecordTypeOffset;
            result.damagedType = type;
            break;
        }
        progress.setPosition(progressValue(cursor));
    }
    progress.setPosition(0);
    if (result.damagedAt)
        progress.showMessage(damageMessage(nameTable, *result.damagedAt, result.damagedType));
    progress.setStatus(kReadyStatus);
    return result;
}

ScanResult scanNameTable(ArchiveState& state, Progress& progress) {
    ScanResult result = scanNameTable(state.nameTable(), state.nameTableEnd(), progress);
    state.entries().reserve(state.entries().size() + result.entries.size());
    for (const ListedEntry& entry : result.entries)
        state.entries().push_back(entry.index);
    return result;
}

ScanResult loadSet(ArchiveState& state, int position, Progress& progress) {
    if (std::optional<std::string> refusal = state.holdSet(position)) {
        progress.showMessage(*refusal);
        return {};
    }
    state.beginLoad();
    state.openSet(position);
    return scanNameTable(state, progress);
}

} // namespace wendlow
