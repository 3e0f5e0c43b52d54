#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive_state.h"
#include "file_import.h"
#include "progress.h"

namespace wendlow {

// One replacement of a batch: the entry at list position `position` gets the whole file
// `source`.
struct BatchItem {
    int position = 0;
    std::filesystem::path source;
};

struct BatchOptions {
    // Batches are the command line's: their messages name its remedies unless told otherwise.
    ImportOptions import = {.frontEnd = FrontEnd::CommandLine};
    // Make every check and work out every number, then stop before the first write.
    bool planOnly = false;
    // Called once the batch is planned and checked, just before its first write, with the size
    // table's bytes from `position` to its records' end as the batch writes them: what a caller
    // must have on the disk before the batch may begin goes there. A text it returns refuses
    // the batch, which then has changed nothing.
    using BeforeWrite =
        std::function<std::optional<std::string>(int64_t position, std::span<const uint8_t> bytes)>;
    BeforeWrite beforeWrite;
};

// What a batch did to the set, or would do when planned only.
struct BatchResult {
    ImportResult result;
    // The archive's length before and after.
    int64_t oldLength = 0;
    int64_t newLength = 0;
    // The lowest archive byte the batch rewrites: everything before it stays as it was.
    int64_t archiveFrom = 0;
};

// Replaces several entries of the loaded set in one pass. The archive and the size table end
// byte for byte as if importFile had imported each item in ascending list position, byte table
// included; if any of those imports would have been refused, the whole batch is refused and
// nothing changes. Every number is worked out on the size table in memory first; then the
// archive is written once, beside the old one or in place from the working copy. One journal
// makes the batch all or nothing: a file error rolls every file back, and recovery after a
// crash restores the files as they were before the batch. Naming one list position twice is
// refused. importFile is the batch of one, with the dialog's texts and phases.
BatchResult importBatch(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                        const BatchOptions& options = {});

// importFile with a beforeWrite hook, as BatchOptions describes it: the single import keeps its
// own texts and phases, and a layer above the core can still keep what it displaces first.
ImportResult importFile(ArchiveState& state, int selectedPosition, Progress& progress,
                        const ImportOptions& options, const BatchOptions::BeforeWrite& beforeWrite);

} // namespace wendlow
