#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "archive_state.h"

namespace wendlow {

enum class DetailField { OriginalSize, FileOffset, MaxFileSize };

struct EntryDetails {
    int32_t originalSize = 0;
    int32_t fileOffset = 0;
    int32_t maxFileSize = 0;
};

// Reads the selected entry's size, offset and the maximum file size from the size table, in
// that order, handing each value to show as soon as it is read, so that a FileError on a later
// read leaves the earlier fields updated. Position -1 (no selection) reads nothing.
void readEntryDetails(ArchiveState& state, int position,
                      const std::function<void(DetailField, int32_t)>& show);

// The same, collected; nullopt when position names no entry.
std::optional<EntryDetails> readEntryDetails(ArchiveState& state, int position);

} // namespace wendlow
