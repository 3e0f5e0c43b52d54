/*
 * Looks up one list entry's numbers in the size table, through a callback that gets each value as
 * it is read or as a struct built on that callback.
 */
#include "entry_details.h"

#include <limits>

#include "index_tables.h"

namespace wendlow {

void readEntryDetails(ArchiveState& state, int position,
                      const std::function<void(DetailField, int32_t)>& show) {
    if (position < 0 || position >= state.entryCount())
        return;
    // The list position only selects the stored entry index; the record's place in the size table
    // follows from that index.
    int64_t r = sizeFieldPosition(state.entries()[static_cast<size_t>(position)]);
    File& sizeTable = state.sizeTable();
    show(DetailField::OriginalSize, readLe32(sizeTable, r));
    show(DetailField::FileOffset, readLe32(sizeTable, r + kOffsetFieldDelta));
    // The archive's length comes from the table's last record, so 1000 there shows 2147482647, and
    // -1 wraps to -2147483648.
    int32_t archiveLength = readLe32(sizeTable, sizeTable.length() - kSizeRecordLength);
    // The game's tool subtracts in 32 bits and lets it wrap; so do we.
    show(DetailField::MaxFileSize,
         static_cast<int32_t>(static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) -
                              static_cast<uint32_t>(archiveLength)));
}

std::optional<EntryDetails> readEntryDetails(ArchiveState& state, int position) {
    // Checked here too, since the callback form returns silently and would leave zeros that look
    // like real values.
    if (position < 0 || position >= state.entryCount())
        return std::nullopt;
    EntryDetails details;
    readEntryDetails(state, position, [&](DetailField field, int32_t value) {
        switch (field) {
        case DetailField::OriginalSize:
            details.originalSize = value;
            break;
        case DetailField::FileOffset:
            details.fileOffset = value;
            break;
        case DetailField::MaxFileSize:
            details.maxFileSize = value;
            break;
        }
    });
    return details;
}

} // namespace wendlow
