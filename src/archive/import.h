#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
    // Fill the working copy with the whole archive as it was, as the user asked to keep it.
    // Otherwise, in place, it holds only the bytes the import overwrites (at their own
    // positions, the rest a hole), and only where the journal does not hold them already.
    bool wholeWorkingCopy = false;
};

// One replacement of a batch: the entry at list position `position` gets the whole file
// `source`, or the stretch of it that range names. The path is held as its text alone: a
// whole-set batch holds tens of thousands, and a path object holds each of its parts again.
struct BatchItem {
    int position = 0;
    std::filesystem::path::string_type source;
    // For a file found in a folder: the identity it had when the folder was looked at. The
    // source is then opened without following a link at its path, and refused unless it is
    // still that file.
    std::optional<FileIdentity> planned;
    // Where the entry's bytes lie in a source that holds more than them; a range that does not
    // lie within the file is refused.
    struct Range {
        int64_t offset = 0;
        int64_t length = 0;
    };
    std::optional<Range> range;
    // With planned, the length and time the folder's listing gave the file. A batch that is only
    // planned takes the source as this, without opening it: a whole set's files cost one look
    // at the folder. The write opens each source anyway and holds it to what the plan took.
    std::optional<File::Stamp> listed;
};

// What a layer above may ask, just before the first write, of the archive as it was.
struct OldArchive {
    // Where the import leaves the archive as it was, whole, once it is done: a path below the
    // archive's folder, on its file system, through no link, where nothing is yet. Written
    // beside, the old archive itself is given that name, which costs no copy; in place, the
    // working copy takes a whole copy of the archive first and is then given it. Either way the
    // name is durable before the import is done, and an empty working copy takes the old one's
    // place. Empty: the import keeps no such copy.
    std::filesystem::path keepAt;
    // A stretch of the archive as it was that the layer above holds already, flushed, in a file
    // below the archive's folder that stays until the import is done (the set's history keeps
    // what an import displaces): where the journal would hold those bytes, it names them there
    // instead, so that they are written once. The import reads each back and names only those
    // that hold the archive's bytes. A file is named once in heldFiles and by its place there
    // in each stretch: a whole-set change has tens of thousands of stretches in a few files.
    struct Held {
        int64_t archiveOffset = 0;
        int64_t count = 0;
        size_t file = 0;
        int64_t fileOffset = 0;
    };
    std::vector<std::filesystem::path> heldFiles;
    std::vector<Held> held;
};

// The bytes of a batch's sources that one layer above reads anyway, given to another that would
// otherwise read them again: a folder import reads each changed file for its own hash, and the
// set's history hashes what each item brings. bytes takes a file's bytes in order, a block at a
// time, and done its length once it is read whole. Both are called on several threads at once,
// each item (by its place in the batch) on one.
struct SourceReading {
    std::function<void(size_t item, const void* data, size_t count)> bytes;
    std::function<void(size_t item, int64_t length)> done;
};

struct BatchOptions {
    ImportOptions import;
    // Make every check and work out every number, then stop before the first write.
    bool planOnly = false;
    // Called once the batch is planned and checked, just before its first write, with the size
    // table's bytes from `position` to its records' end as the batch writes them: what a caller
    // must have on the disk before the batch may begin goes there. A text it returns refuses
    // the batch, which then has changed nothing.
    // It may also ask for the archive as it was through OldArchive.
    using BeforeWrite = std::function<std::optional<std::string>(
        int64_t position, std::span<const uint8_t> bytes, OldArchive& old)>;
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
    // The free disk space the import needs for what it keeps while it writes (the bytes it
    // displaces, and the archive's growth), and what the disk has (nullopt: unknown). A front
    // end can refuse before asking its question; the import itself refuses when they do not
    // fit.
    int64_t neededSpace = 0;
    std::optional<int64_t> freeSpace;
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

namespace engine {
struct ImportPlan;
}
class PlannedBatch;

// Plans a batch as importBatch does with planOnly, and keeps the plan, so that the batch can be
// written later, once the user has seen what it will do, without being planned again.
PlannedBatch planBatch(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                       const BatchOptions& options = {});

// Writes a batch that planBatch planned, as importBatch would have written it then. Nothing is
// planned again: the set's files, their size table and byte table and the archive's length must
// still be what the plan found, and each source is opened once more for its identity and stamp
// only; anything else refuses the batch, which then changes nothing. options.planOnly is not
// looked at; beforeWrite and the import options are the batch's, as with importBatch.
BatchResult writePlannedBatch(ArchiveState& state, const PlannedBatch& batch, Progress& progress,
                              const BatchOptions& options = {});

// A batch planned by planBatch: what it would do, and the plan that writePlannedBatch writes.
class PlannedBatch {
public:
    PlannedBatch();
    ~PlannedBatch();
    PlannedBatch(PlannedBatch&&) noexcept;
    PlannedBatch& operator=(PlannedBatch&&) noexcept;

    // What the batch would do: Imported when it may be written, else why not (Stopped when the
    // planning itself was stopped).
    const BatchResult& result() const { return m_result; }
    bool writable() const { return m_plan != nullptr; }

private:
    friend PlannedBatch planBatch(ArchiveState&, std::span<const BatchItem>, Progress&,
                                  const BatchOptions&);
    friend BatchResult writePlannedBatch(ArchiveState&, const PlannedBatch&, Progress&,
                                         const BatchOptions&);
    BatchResult m_result;
    std::unique_ptr<engine::ImportPlan> m_plan;
};

// Replaces the entry at list position selectedPosition of the loaded set with the whole file
// source. Reports phases through progress and every refusal or failure in a message box through
// progress; never leaves the archive and its size table disagreeing. A journal beside the working
// copy lets recovery undo an import that a crash cut short; one left by an earlier import into
// the set is recovered first. beforeWrite is the hook BatchOptions describes: a layer above the
// core keeps there what the import displaces, while the single import keeps its own texts and
// phases.
ImportResult importFile(ArchiveState& state, int selectedPosition,
                        const std::filesystem::path& source, Progress& progress,
                        const ImportOptions& options = {},
                        const BatchOptions::BeforeWrite& beforeWrite = {});

// The plan alone of importFile: every check it makes before its first write, and the space it
// needs, with nothing written. A refusal is told through progress as importFile tells it. A front
// end calls it to refuse before it asks its question.
BatchResult planImportFile(ArchiveState& state, int selectedPosition,
                           const std::filesystem::path& source, Progress& progress,
                           const ImportOptions& options = {});

} // namespace wendlow
