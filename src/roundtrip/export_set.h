#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/progress.h"

namespace wendlow::roundtrip {

struct ExportSummary {
    size_t entries = 0;
    int64_t bytes = 0;
};

// Every listed entry of the loaded set into dir, one file each under its safe name, then the
// manifest. A folder that is not empty is refused unless force; then only regular files are
// replaced. The caller keeps the set from changing meanwhile (the set's import lock, held
// shared or as the holder). The status line and the bar follow the export. Throws
// RoundTripError for a refusal, before anything is written, and for a failure part-way, whose
// message says what the folder then holds.
ExportSummary exportSet(ArchiveState& state, const ScanResult& listing,
                        const std::filesystem::path& dir, bool force, Progress& progress);

} // namespace wendlow::roundtrip
