#pragma once

#include <string>
#include <string_view>

#include "archive_state.h"
#include "progress.h"

namespace wendlow {

inline constexpr std::string_view kInvalidFileMessage = "Please Select A Valid File";
inline constexpr std::string_view kImportDoneStatus =
    "Ready ... The File Has Been Succesfully Imported";

enum class ImportOutcome {
    // The entry now holds the import source's bytes.
    Imported,
    // A check before the first write failed; nothing was changed.
    Refused,
    // A file error stopped the import and every file was restored.
    RolledBack,
    // A file error stopped the import and the restore failed too; the working copy is kept.
    RollbackFailed,
};

struct ImportResult {
    ImportOutcome outcome = ImportOutcome::Refused;
    // What the user was told (empty when imported).
    std::string message;
};

// Replaces the entry at list position selectedPosition of the loaded set with the whole file
// named by state.importPath(). Reports phases through progress and every refusal or failure
// in a message box through progress; never leaves the archive and its size table disagreeing.
ImportResult importFile(ArchiveState& state, int selectedPosition, Progress& progress);

} // namespace wendlow
