#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/progress.h"

namespace wendlow::roundtrip {

// The export's last two phases, after the entries are written: each has its status and its bar.
inline constexpr std::string_view kExportFlushStatus =
    "Flushing the exported files to the disk (please wait)";
inline constexpr std::string_view kExportManifestStatus = "Writing the manifest (please wait)";

// A listed entry that was not exported: its record cannot be read, or gives it no place in
// the archive.
struct SkippedEntry {
    int position = 0;
    int32_t index = 0;
    // The name's bytes, as the name table holds them.
    std::string name;
    std::string reason;
};

struct ExportSummary {
    // The entries exported, and their bytes.
    size_t entries = 0;
    int64_t bytes = 0;
    // The entries left out of the folder and its manifest, in list order.
    std::vector<SkippedEntry> skipped;
};

// Every listed entry of the loaded set into dir, one file each under its safe name, then the
// manifest. An entry whose record cannot be read is left out of both and named in the summary;
// the others are exported all the same. A folder that is not empty is refused unless force; then
// only regular files are replaced. The caller keeps the set from changing meanwhile (the set's
// import lock, held shared or as the holder). The status line and the bar follow the export. Throws
// RoundTripError for a refusal, before anything is written, and for a failure part-way, whose
// message says what the folder then holds.
ExportSummary exportSet(ArchiveState& state, const ScanResult& listing,
                        const std::filesystem::path& dir, bool force, Progress& progress);

} // namespace wendlow::roundtrip
