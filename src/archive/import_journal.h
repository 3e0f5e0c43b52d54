#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive_state.h"
#include "file_access.h"
#include "progress.h"

namespace wendlow {

// The most archive bytes an undo record may hold. Recovery reads the journal whole into memory
// and decodes a second copy of it, so this keeps both well inside the 64 MiB an import may use.
inline constexpr int64_t kMostJournalArchiveBytes = int64_t{8} << 20;

// A stretch of an undo record's archive bytes that a file below the archive's folder already
// holds, flushed (the set's history keeps what an import displaces): the record names it there
// instead of holding the bytes a second time.
struct HeldStretch {
    int64_t archiveOffset = 0;
    int64_t count = 0;
    // Relative to the archive's folder (see handOverPath).
    std::filesystem::path file;
    int64_t fileOffset = 0;
    // The CRC-32 of the bytes, which recovery checks before it puts them back.
    uint32_t checksum = 0;
};

// What undoing an import needs. The import may rewrite any size-table byte from tablePosition on,
// any archive byte from archiveFrom to archiveTo, and the archive's length. When archiveBytes
// holds those archive bytes (none at all when the import only appends), the record alone undoes
// the import; without them, they come back from the working copy, which holds them at their own
// positions.
struct UndoRecord {
    int32_t setPosition = 0;
    int64_t archiveLength = 0;
    int64_t archiveFrom = 0;
    int64_t archiveTo = 0;
    int64_t tablePosition = 0;
    std::vector<uint8_t> tableBytes;
    std::optional<std::vector<uint8_t>> archiveBytes;
    // Stretches of archiveBytes held elsewhere, in ascending order, apart from one another and
    // inside archiveFrom to archiveTo. The record leaves their bytes out (their checksums are
    // worked out from archiveBytes as it is written); as read back, archiveBytes holds zeros
    // there until fillHeldStretches() reads them.
    std::vector<HeldStretch> heldElsewhere;
};

// A journal as read back: the undo record, and the working copy's stamp once the import had
// recorded the copy as complete and flushed; or, for an import that writes the new archive
// beside the old one and then swaps their names, the old archive's identity. Wherever that file
// is found (under the archive's name, or under the working copy's once the names were swapped),
// it is the archive as it was.
struct JournalContents {
    UndoRecord undo;
    std::optional<File::Stamp> workingCopy;
    std::optional<FileIdentity> swappedArchive;
    // Once the import was about to give the archive as it was (the working copy, whole) another
    // name for a layer above to keep, that name, relative to the archive's folder: recovery
    // gives the file back the working copy's name before anything else.
    std::optional<std::filesystem::path> handedOver;
};

// The journal's two records, each with a checksum, so that a record cut short by a crash reads
// as never written.
std::vector<uint8_t> encodeUndoRecord(const UndoRecord& undo);
std::vector<uint8_t> encodeCopyRecord(std::span<const uint8_t> undoRecord, File::Stamp workingCopy);
std::vector<uint8_t> encodeSwapRecord(std::span<const uint8_t> undoRecord, FileIdentity archive);
std::vector<uint8_t> encodeHandOverRecord(std::span<const uint8_t> undoRecord,
                                          const std::filesystem::path& relative);
// nullopt when the undo record is not whole; a copy record that is not whole, or that belongs
// to another undo record, is left out.
std::optional<JournalContents> decodeJournal(std::span<const uint8_t> bytes);

// One import's journal, from before its first write until the moment it is done.
class ImportJournal {
public:
    // flush false leaves out every flush: for the benchmark that prices them only.
    ImportJournal(std::filesystem::path path, bool flush);

    const std::filesystem::path& path() const { return m_path; }
    // Whether the file may be on disk: begin() was tried and finish() has not removed it.
    bool mayExist() const { return m_mayExist; }

    // Creates the journal holding undo and makes it and its folder entry durable.
    void begin(const UndoRecord& undo);
    // Records the working copy, complete and already flushed, and makes that durable: from
    // then on recovery restores the archive from it.
    void commitCopy(File::Stamp workingCopy);
    // Records, before the new archive is begun beside it, which file the archive is, and makes
    // that durable: from then on recovery finds the old archive by it and gives it back its name.
    void commitSwap(FileIdentity archive);
    // Records, before the working copy (whole, and flushed) is given the name relative (to the
    // archive's folder) for a layer above to keep, that name, and makes that durable: from then
    // on recovery looks for the working copy there too.
    void commitHandOver(const std::filesystem::path& relative);
    // Removes the journal. Once this returns, the import is done (or undone) for good.
    void finish();

private:
    std::filesystem::path m_path;
    bool m_flush;
    bool m_mayExist = false;
    File m_file;
    std::vector<uint8_t> m_undoRecord;
};

struct RecoveryReport {
    enum class Outcome {
        // A whole journal was found and the archive and size table are as before the import.
        Restored,
        // The journal was not whole: the import had not begun writing. It was removed.
        Discarded,
        // The files could not be restored; the journal and the working copy are kept.
        Failed,
        // Another live process holds the set: its journal belongs to an import under way, or
        // to one its holder has yet to undo. Nothing was touched.
        Held,
    };
    int setPosition = 0;
    Outcome outcome = Outcome::Failed;
    // What the user was told (empty for Discarded, which changes nothing).
    std::string message;
};

// Gives the old archive, the file with identity archive, back the archive's name wherever a swap
// of names left it (still under it, or under the working copy's), removes the new archive if it
// is still beside it, and, with flush, makes the names durable. False when the old archive is
// under neither name; then nothing was changed.
bool undoArchiveSwap(const std::filesystem::path& archivePath,
                     const std::filesystem::path& workingCopyPath,
                     const std::filesystem::path& newArchivePath, FileIdentity archive, bool flush);

// The file at path, relative to archiveFolder: nullopt unless relative names a place below the
// folder, through folders that are no links, so that a journal cannot send recovery elsewhere.
std::optional<std::filesystem::path> handOverPath(const std::filesystem::path& archiveFolder,
                                                  const std::filesystem::path& relative);

// Gives the working copy that an import handed over to `relative` (see handOverPath) the working
// copy's name back, if it is there and is the file the journal says (the swapped old archive, by
// identity, or the working copy by its stamp): whatever the import left under the working copy's
// name (an empty file) is replaced. With flush, makes both names durable.
void giveBackHandedOver(const std::filesystem::path& archiveFolder, const JournalContents& journal,
                        const std::filesystem::path& workingCopyPath, bool flush);

// Reads the stretches of undo's archive bytes that are held elsewhere from their files, below
// archiveFolder, into undo.archiveBytes; nullopt once every one checks out against its checksum,
// else the file that no longer holds its bytes (missing, a link, too short, or changed).
std::optional<std::filesystem::path> fillHeldStretches(const std::filesystem::path& archiveFolder,
                                                       UndoRecord& undo);

// Puts the archive's bytes from `from` to `to` back from the working copy, which holds them at
// their own positions, and gives the archive its old length again: an import's roll-back and the
// recovery after a crash undo the archive this one way. Throws FileError.
void restoreArchive(File& archive, File& workingCopy, int64_t from, int64_t to, int64_t length);

// Finishes what an interrupted import of one set left: with a whole journal, puts the size
// table's words back from it and the archive's bytes from it when it holds them, or else, if the
// import had got as far as the archive, the archive from the working copy, or, for an import
// that swaps names, the old archive's name back to it (removing the new archive); flushes; then
// removes the journal. Safe to run again after it was itself interrupted. Tells the user what it
// restored, or why it could not, through progress. nullopt when the set has no journal.
// Runs only under the set's lock: the state's own when it holds the set, or else one taken for
// the recovery alone; a set that another live process holds is left alone (Outcome::Held).
std::optional<RecoveryReport> recoverInterruptedImport(const ArchiveState& state, int position,
                                                       Progress& progress);
// The same for every set, in set list order.
std::vector<RecoveryReport> recoverInterruptedImports(const ArchiveState& state,
                                                      Progress& progress);

} // namespace wendlow
