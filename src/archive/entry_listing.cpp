#include "entry_listing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "index_tables.h"

namespace wendlow {

namespace {

// Reads the name table in large blocks while answering the scan's small reads exactly as
// separate reads at those positions would: bytes past the file's end read as zero.
class BlockReader {
public:
    explicit BlockReader(File& file) : m_file(file) {}

    // Returns count (at most kMaxRead) bytes starting at position.
    const uint8_t* at(int64_t position, size_t count) {
        if (position < m_base || position + static_cast<int64_t>(count) > m_base + kBlock) {
            m_base = position;
            size_t got = m_file.readAt(position, m_block.data(), m_block.size());
            std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(got), m_block.end(), 0);
            if (got < m_block.size())
                m_fileEnd = position + static_cast<int64_t>(got);
        }
        return m_block.data() + (position - m_base);
    }

    // Where the file is known to end, once a block has reached it.
    std::optional<int64_t> fileEnd() const { return m_fileEnd; }

    static constexpr size_t kMaxRead = 512;

private:
    static constexpr int64_t kBlock = 1 << 20;
    File& m_file;
    std::vector<uint8_t> m_block = std::vector<uint8_t>(static_cast<size_t>(kBlock));
    int64_t m_base = std::numeric_limits<int64_t>::min() / 2;
    std::optional<int64_t> m_fileEnd;
};

int32_t progressValue(int64_t cursor) {
    return static_cast<int32_t>(std::min<int64_t>(cursor, std::numeric_limits<int32_t>::max()));
}

std::string damageMessage(const File& nameTable, int64_t position, uint8_t type) {
    return "The name table \"" + nameTable.path().string() + "\" is damaged at byte " +
           std::to_string(position) + ": a record of unknown type " + std::to_string(type) +
           " stops the list there. The entries before it are listed.";
}

} // namespace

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
    BlockReader reader(nameTable);
    while (cursor < nameTableEnd) {
        // Past the file's end every record reads as type 0: step over them all at once.
        if (auto end = reader.fileEnd(); end && cursor + kRecordTypeOffset >= *end) {
            int64_t steps = (nameTableEnd - cursor + kSkipRecordStep - 1) / kSkipRecordStep;
            cursor += steps * kSkipRecordStep;
            progress.setPosition(progressValue(cursor));
            break;
        }
        const uint8_t* record = reader.at(cursor, BlockReader::kMaxRead);
        uint8_t type = record[kRecordTypeOffset];
        if (type == kSkipRecord) {
            cursor += kSkipRecordStep;
        } else if (type == kEntryRecord || type == kNamedSkipRecord) {
            uint8_t length = record[kNameLengthOffset];
            if (type == kEntryRecord) {
                ListedEntry entry;
                entry.index = decodeLe32(record + kEntryIndexOffset);
                entry.name.assign(reinterpret_cast<const char*>(record + kNameOffset), length);
                entry.text = displayText(entry.name, entry.index);
                result.entries.push_back(std::move(entry));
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
    state.beginLoad();
    state.openSet(position);
    return scanNameTable(state, progress);
}

} // namespace wendlow
