#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive_rewrite.h"
#include "archive_state.h"
#include "file_access.h"
#include "import.h"
#include "import_journal.h"
#include "index_tables.h"
#include "progress.h"
#include "remedy.h"

// The one import engine, internal to the core. The dialog's single import is a batch of one; the
// two differ only in what they tell and in how the single import shows its phases. Its steps
// live in one file each: import_plan.cpp checks and works out every number, import_writer.cpp
// writes beside or in place under the journal, import_rollback.cpp undoes a write that failed.
namespace wendlow::engine {

inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Whether a number fits a size-table word: the game's writer stores nothing outside 0 to
// 2147483647 faithfully.
inline bool fitsTable(int64_t value) {
    return value >= 0 && value <= kInt32Max;
}

// A check before the first write failed; reason is what the user is told, then the remedy in the
// words of whoever runs the import.
struct Refusal {
    std::string reason;
    Remedy remedy = Remedy::None;
};

// One of the set's own files, or a source, is no longer the file the plan was made from: the
// import stops there and undoes what it wrote.
struct Moved {
    std::string reason;
    Remedy remedy = Remedy::None;
};

// The names could not be swapped, and everything the attempt changed is undone: the import goes
// on in place.
struct SwapRefused {};

// How a transfer shows how far it got.
enum class Steps {
    // The position reached after each chunk.
    Chunks,
    // As the game's 10000-byte loop would, counted on the bytes read.
    Game,
};

// Whether the target of a transfer is flushed once it is done: its disk then starts on each
// chunk as soon as it is written, and the flush waits for the last one only.
enum class WriteBack { Later, AtOnce };

// Moves the bytes of source from start to end to target, shift bytes further on, chunk bytes at
// a time.
void transfer(File& source, File& target, int64_t start, int64_t end, int64_t shift, int64_t chunk,
              Progress& progress, Steps steps, WriteBack writeBack = WriteBack::Later);

// Closes an import source however the import ends. Sources are opened for reading only, so a
// failing close cannot lose anything.
class SourceCloser {
public:
    explicit SourceCloser(File& source) : m_source(source) {}
    ~SourceCloser() {
        try {
            m_source.close();
        } catch (const FileError&) {
        }
    }
    SourceCloser(const SourceCloser&) = delete;
    SourceCloser& operator=(const SourceCloser&) = delete;

private:
    File& m_source;
};

// Which import runs: the dialog's single import, with the game's texts and progress, or a batch.
enum class ImportKind { Single, Batch };

// One source as the plan found it, and where its entry lies; the write checks that it is still
// that file.
struct PlannedSource {
    // The path's text alone: a whole-set batch plans tens of thousands of sources, and a path
    // object also keeps each of its parts.
    std::filesystem::path::string_type path;
    // The list position it replaces.
    int position = 0;
    int32_t entryIndex = 0;
    // The bytes taken: from offset on, length of them.
    int64_t offset = 0;
    int64_t length = 0;
    File::Stamp stamp;
    FileIdentity identity;
    // Opened again without following a link, as the plan opened it.
    bool noLink = false;
    int64_t entryOffset = 0;
    // Where the entry after it began, and where the size table now says it begins.
    int64_t oldNext = 0;
    int64_t newNext = 0;
};

// Everything an import will do, worked out and checked before a byte is written.
struct ImportPlan {
    int setPosition = 0;
    int32_t tableEnd = 0;
    int64_t archiveLength = 0;
    int64_t newLength = 0;
    // The lowest size-table byte the import changes.
    int64_t tableFrom = 0;
    // The lowest archive byte the import may write, and the end of the old archive's bytes it may
    // overwrite: the undo record covers the archive from one to the other, and its length.
    int64_t archiveFrom = 0;
    int64_t archiveTo = 0;
    // Whether the write in place reads old bytes that it has moved from where they were: they
    // are then read from the working copy.
    bool movesOldBytes = false;
    // The old archive's bytes the working copy must hold for the write in place: those it
    // overwrites, and those it moves.
    int64_t copyFrom = 0;
    int64_t copyTo = 0;
    // Bytes written in all by an import in place (the displaced bytes kept, then the archive
    // rewritten from archiveFrom) and by one beside (the whole new archive).
    int64_t inPlaceCost = 0;
    int64_t besideCost = 0;
    // Free space the import needs in place, and what the disk has.
    int64_t neededSpace = 0;
    std::optional<int64_t> freeSpace;
    // The archive's first bytes that stay as they are: a new archive beside begins with a copy.
    int64_t unchangedBytes = 0;
    // The most bytes the archive holds at any moment of the write.
    int64_t reach = 0;
    // The size table's bytes from tableFrom to the table end, before and after.
    std::vector<uint8_t> original;
    std::vector<uint8_t> rewritten;
    // The whole size table and the byte table the plan was made from: a plan written later is
    // written only onto the tables it was made from.
    std::vector<uint8_t> tableSeen;
    ByteMap byteMap{};
    // In the order written: ascending list position.
    std::vector<PlannedSource> sources;
    std::vector<rewrite::Piece> layout;
};

// The size table in memory as the planned replacements change it (import_plan.cpp).
class PlanTable;

class ImportEngine {
public:
    ImportEngine(ArchiveState& state, Progress& progress, const ImportOptions& options,
                 ImportKind kind)
        : m_state(state), m_progress(progress), m_options(options), m_kind(kind) {}

    // Plans the replacements and, unless planOnly, writes them; beforeWrite, when given, may
    // still refuse them between the plan and the first write. With planned, the replacements
    // are not planned again: that plan is checked against the files as they are now and
    // written. kept, when given, receives the plan that was checked.
    BatchResult run(std::span<const BatchItem> items, bool planOnly,
                    const BatchOptions::BeforeWrite& beforeWrite = {},
                    const ImportPlan* planned = nullptr, ImportPlan* kept = nullptr);

private:
    // import_plan.cpp
    ImportPlan prepare(std::span<const BatchItem> items, bool planOnly);
    ImportPlan recheck(const ImportPlan& planned);
    const ArchiveSet& checkLoaded();
    void checkSetFiles(const ArchiveSet& set);
    void checkFreeSpace(ImportPlan& plan);
    std::vector<const BatchItem*> inListOrder(std::span<const BatchItem> items) const;
    void checkSetFilesOpen(const ArchiveSet& set);
    void checkSetFilesDistinct(const ArchiveSet& set);
    void openInListOrder(const std::vector<const BatchItem*>& order,
                         std::vector<PlannedSource>& sources,
                         bool planOnly,
                         const std::function<void(size_t, const std::exception_ptr&)>& plan);
    PlannedSource openSource(const BatchItem& item, File& source, bool planOnly) const;
    void planItem(ImportPlan& plan, const BatchItem& item, PlanTable& table,
                  rewrite::Layout& layout, size_t index, const std::exception_ptr& failure);

    // import_writer.cpp
    void checkFilesAtPaths();
    void write(const ImportPlan& plan);
    bool undoInJournal(const ImportPlan& plan) const;
    void beginJournal(const ImportPlan& plan, bool withArchiveBytes);
    std::vector<HeldStretch> heldStretches(const UndoRecord& undo) const;
    void keepDisplacedBytes(const ImportPlan& plan, bool journalHoldsArchive);
    void writeTable(const ImportPlan& plan);
    void writeInPlace(const ImportPlan& plan, bool journalHoldsArchive);
    void writeBeside(const ImportPlan& plan);
    void undoTable(const ImportPlan& plan);
    void handOver();
    void giveBack();
    void moveWorkingCopy(bool away);
    File& sourceFile(const ImportPlan& plan, int32_t source);
    void checkSourceRead(const ImportPlan& plan);
    int64_t chunk() const;

    // import_rollback.cpp
    // stopped: the Progress asked for the stop, and a roll-back that succeeds says nothing.
    ImportResult rollBack(const ImportPlan& plan, const std::string& why, bool stopped = false);

    // What the user is told: the texts of the kind of import, with the remedy in the words of
    // whoever runs it.
    bool single() const { return m_kind == ImportKind::Single; }
    std::string told(const std::string& reason, Remedy remedy) const {
        return withRemedy(reason, remedy, m_progress);
    }
    ImportResult tell(ImportOutcome outcome, std::string message);

    ArchiveState& m_state;
    Progress& m_progress;
    const ImportOptions& m_options;
    ImportKind m_kind;
    // The set's own files by role, with every identity each is known by: no source may be one of
    // them.
    struct SetFile {
        const char* role;
        std::filesystem::path path;
        std::vector<FileIdentity> ids;
    };
    std::vector<SetFile> m_setFiles;
    std::optional<ImportJournal> m_journal;
    // The archive's bytes the journal holds, kept for a roll-back.
    std::optional<std::vector<uint8_t>> m_undoBytes;
    bool m_tableTouched = false;
    bool m_archiveTouched = false;
    // The new archive written beside the old one, and the old archive's identity once the
    // journal records the swap.
    rewrite::BesideArchive m_beside{m_state, m_options.assumedFreeSpace, m_options.flush};
    std::optional<FileIdentity> m_swapping;
    // Where beforeWrite asked for the archive as it was, relative to the archive's folder and
    // as a path; and whether the working copy has been given that name.
    std::filesystem::path m_keepRelative;
    std::filesystem::path m_keepAt;
    bool m_handedOver = false;
    // What beforeWrite said it holds of the archive as it was, and the files, by their names
    // relative to the archive's folder.
    std::vector<std::filesystem::path> m_heldFiles;
    std::vector<OldArchive::Held> m_held;
    // The source open for its bytes, if any: its stamp is checked again once they are read.
    std::optional<int32_t> m_sourceOpen;
};

} // namespace wendlow::engine
