#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive_state.h"
#include "progress.h"

namespace wendlow {

inline constexpr std::string_view kInvalidFileMessage = "Please Select A Valid File";
inline constexpr std::string_view kImportDoneStatus =
    "Ready ... The File Has Been Succesfully Imported";

// The status line of each of the import's four phases.
inline constexpr std::string_view kSizeTableStatus = "Writing To .bin files (please wait)";
inline constexpr std::string_view kCopyStatus = "Creating Copy of KRV file (please wait)";
inline constexpr std::string_view kReorderStatus = "Reordering files below offset (please wait)";
inline constexpr std::string_view kNewBytesStatus = "Importing Specified file(please wait)";

// The progress bar moves in steps of this many bytes, whatever size the transfers have.
inline constexpr int64_t kProgressStep = 10000;

enum class ImportOutcome {
    // The entry now holds the import source's bytes.
    Imported,
    // A check before the first write failed; nothing was changed.
    Refused,
    // A file error stopped the import and every file was restored.
    RolledBack,
    // A file error stopped the import and the restore failed too; the journal and the working
    // copy are kept for recovery to finish the restore.
    RollbackFailed,
    // Its Progress asked it to stop and every file was restored; nothing was said.
    Stopped,
};

struct ImportResult {
    ImportOutcome outcome = ImportOutcome::Refused;
    // What the user was told (empty when imported).
    std::string message;
};

// Who runs an import, and so which remedy its messages name: the dialog's LOAD button, or running
// the command again.
enum class FrontEnd { Dialog, CommandLine };

struct ImportOptions {
    // The size table end to work to instead of the loaded set's own (small test tables).
    std::optional<int32_t> sizeTableEnd;
    // Bytes moved by one transfer; a whole number of progress steps.
    int64_t transferBytes = 1600 * kProgressStep;
    // The free disk space to assume instead of asking the file system (tests of a full disk).
    std::optional<int64_t> assumedFreeSpace;
    // Flush the journal, the working copy, the archive and the size table to the disk at each
    // step that a crash must not undo. Off only in the benchmark that prices the flushes: an
    // import without them is not safe from a power cut.
    bool flush = true;
    // When the archive bytes the import may overwrite (from the lowest one it writes to the
    // archive's old end) are no more than this many, the journal holds them itself and the
    // working copy is never flushed: an import near the archive's end then flushes little more
    // than the bytes it writes. 0: always undo from the flushed working copy. At most
    // kMostJournalArchiveBytes (8 MiB) is ever stored, whatever this says.
    int64_t journalArchiveLimit = int64_t{8} << 20;
    // Where the working copy would have to be flushed whole, write the new archive beside the
    // old one instead, flush it, and swap their names: the working copy then holds the old
    // archive without a second full write. Falls back to rewriting the archive in place where a
    // swap cannot be made (a linked archive, one whose owner this process cannot give a new
    // file, one another program holds open on Windows). False: always in place.
    bool swapNames = true;
    FrontEnd frontEnd = FrontEnd::Dialog;
};

// Replaces the entry at list position selectedPosition of the loaded set with the whole file
// named by state.importPath(). Reports phases through progress and every refusal or failure
// in a message box through progress; never leaves the archive and its size table disagreeing.
// A journal beside the working copy lets recovery undo an import that a crash cut short; one
// left by an earlier import into the set is recovered first.
ImportResult importFile(ArchiveState& state, int selectedPosition, Progress& progress);
ImportResult importFile(ArchiveState& state, int selectedPosition, Progress& progress,
                        const ImportOptions& options);

} // namespace wendlow
