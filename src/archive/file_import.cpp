#include "file_import.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "archive_rewrite.h"
#include "import_journal.h"
#include "import_support.h"
#include "index_tables.h"

namespace wendlow {

namespace {

using namespace import_support;

// One of the loaded set's open files is no longer the file at its path.
struct Replaced {
    std::string reason;
};

// The names could not be swapped, and everything the attempt changed is undone: the import goes
// on in place.
struct SwapRefused {};

// Everything the import will do, worked out and checked before a byte is written.
struct Plan {
    int setPosition = 0;
    int32_t entryIndex = 0;
    int32_t tableEnd = 0;
    // The entry's size field in the size table.
    int64_t r = 0;
    int64_t entryOffset = 0;
    int64_t oldSize = 0;
    int64_t newSize = 0;
    int64_t delta = 0;
    int64_t oldNext = 0;
    // The next entry's offset as the byte table makes it land in the size table.
    int64_t newNext = 0;
    int64_t archiveLength = 0;
    // The size table's bytes from r to the table end, before and after the rewrite.
    std::vector<uint8_t> original;
    std::vector<uint8_t> rewritten;
};

// Reports the positions that a walk from start to end in 10000-byte steps reaches in
// (done, reached]: start + 10000, start + 20000, ... below end, then end itself.
void reportSteps(Progress& progress, int64_t start, int64_t end, int64_t done, int64_t reached) {
    for (int64_t step = (done - start) / kProgressStep + 1;; ++step) {
        int64_t position = start + step * kProgressStep;
        if (position > reached || position >= end)
            break;
        progress.setPosition(static_cast<int32_t>(position));
    }
    if (reached == end)
        progress.setPosition(static_cast<int32_t>(end));
}

// Moves the bytes of source from start to end to target, shift bytes further on, reporting
// progress as the game's 10000-byte loop would.
void transfer(File& source, File& target, int64_t start, int64_t end, int64_t shift, int64_t chunk,
              Progress* progress) {
    for (int64_t done = start; done < end;) {
        int64_t count = std::min(chunk, end - done);
        if (target.copyFrom(source, done, done + shift, count) < count)
            throw FileError(FileOp::Read, source.path(), fileErrorCode(FileErrorKind::EndOfData));
        int64_t reached = done + count;
        if (progress)
            reportSteps(*progress, start, end, done, reached);
        done = reached;
    }
}

// Shows positions counted from offset on, so that a phase's bar runs from 0 however far into
// the archive its bytes lie.
class ShiftedProgress : public Progress {
public:
    ShiftedProgress(Progress& progress, int64_t offset) : m_progress(progress), m_offset(offset) {}
    void setStatus(std::string_view text) override { m_progress.setStatus(text); }
    void setRange(int32_t lower, int32_t upper) override { m_progress.setRange(lower, upper); }
    void setPosition(int32_t position) override {
        m_progress.setPosition(static_cast<int32_t>(position - m_offset));
    }
    void showMessage(std::string_view text) override { m_progress.showMessage(text); }

private:
    Progress& m_progress;
    int64_t m_offset;
};

// The import writes the archive from the next entry's new offset (the move) or the entry's own
// offset (the new bytes), whichever is lower; nothing before that changes.
int64_t lowestArchiveWrite(const Plan& plan) {
    return std::clamp<int64_t>(std::min(plan.newNext, plan.entryOffset), 0, plan.archiveLength);
}

class Import {
public:
    Import(ArchiveState& state, Progress& progress, const ImportOptions& options)
        : m_state(state), m_progress(progress), m_options(options) {}

    ImportResult run(int selectedPosition);

private:
    Plan prepare(int selectedPosition);
    void checkFilesAreDistinct(const ArchiveSet& set);
    void checkStillLoaded();
    void write(const Plan& plan);
    void beginJournal(const Plan& plan, bool undoInJournal);
    void writeTable(const Plan& plan);
    void writeInPlace(const Plan& plan, bool undoInJournal);
    void writeBeside(const Plan& plan);
    ImportResult rollBack(const Plan& plan, const std::string& error);
    ImportResult tell(ImportOutcome outcome, std::string message) {
        m_progress.showMessage(message);
        return {outcome, std::move(message)};
    }

    ArchiveState& m_state;
    Progress& m_progress;
    const ImportOptions& m_options;
    std::optional<ImportJournal> m_journal;
    bool m_tableTouched = false;
    bool m_archiveTouched = false;
    // The new archive written beside the old one, and the old archive's identity once the
    // journal records the swap.
    rewrite::BesideArchive m_beside{m_state, m_options};
    std::optional<FileIdentity> m_swapping;
};

ImportResult Import::run(int selectedPosition) {
    SourceCloser closer(m_state.importSource());
    // Readers of the set wait until the import is done, and never see it half-way.
    std::optional<ImportLockScope> importing;
    Plan plan;
    try {
        importing.emplace(m_state.setLock());
        plan = prepare(selectedPosition);
    } catch (const Refusal& refusal) {
        if (refusal.reason == kInvalidFileMessage)
            return tell(ImportOutcome::Refused, refusal.reason);
        return tell(ImportOutcome::Refused,
                    "The file cannot be imported: " + refusal.reason + " No file was changed.");
    } catch (const FileError& error) {
        return tell(ImportOutcome::Refused,
                    "The file cannot be imported: " + std::string(error.what()) +
                        " No file was changed.");
    }
    try {
        write(plan);
    } catch (const FileError& error) {
        return rollBack(plan, error.what());
    } catch (const Replaced& replaced) {
        return rollBack(plan, replaced.reason);
    } catch (const rewrite::BesideArchive::SwapMoved&) {
        return rollBack(plan, "the archive " + inQuotes(m_state.archive().path()) +
                                  " changed while its new content took its name. Press LOAD "
                                  "again.");
    }
    m_progress.setStatus(kImportDoneStatus);
    return {ImportOutcome::Imported, {}};
}

void Import::checkFilesAreDistinct(const ArchiveSet& set) {
    struct Role {
        const char* name;
        File* file;
        std::string_view gamePath;
    };
    const Role roles[] = {
        {"archive", &m_state.archive(), set.archivePath},
        {"working copy", &m_state.workingCopy(), set.workingCopyPath},
        {"size table", &m_state.sizeTable(), set.sizeTablePath},
        {"name table", &m_state.nameTable(), set.nameTablePath},
        {"byte table", &m_state.byteTable(), kByteTablePath},
    };
    // A file is known by what it is, not how it is spelled: a link, another case or a
    // relative path to the archive is still the archive.
    auto identities = [](const Role& role, const std::filesystem::path& path) {
        std::vector<FileIdentity> ids;
        if (role.file->isOpen())
            ids.push_back(role.file->identity());
        if (auto id = File::identityOf(path))
            ids.push_back(*id);
        return ids;
    };
    std::vector<std::vector<FileIdentity>> known;
    for (const Role& role : roles)
        known.push_back(identities(role, m_state.resolve(role.gamePath)));

    FileIdentity source = m_state.importSource().identity();
    for (size_t i = 0; i < std::size(roles); ++i) {
        if (std::find(known[i].begin(), known[i].end(), source) != known[i].end())
            throw Refusal{inQuotes(m_state.importPath()) + " is the loaded set's own " +
                          roles[i].name + " " + inQuotes(m_state.resolve(roles[i].gamePath)) +
                          ". Choose a file from outside the set's files."};
    }
    // The archive copied onto its own working copy, or a table that is the archive, would be
    // destroyed by the first phase that writes it.
    for (size_t i = 0; i < std::size(roles); ++i)
        for (size_t j = i + 1; j < std::size(roles); ++j)
            for (const FileIdentity& id : known[i])
                if (std::find(known[j].begin(), known[j].end(), id) != known[j].end())
                    throw Refusal{"the set's " + std::string(roles[i].name) + " and its " +
                                  roles[j].name + " are the same file, " +
                                  inQuotes(m_state.resolve(roles[i].gamePath)) + "."};
}

void Import::checkStillLoaded() {
    const std::pair<File*, const char*> files[] = {
        {&m_state.archive(), "archive"},
        {&m_state.workingCopy(), "working copy"},
        {&m_state.sizeTable(), "size table"},
    };
    // Another program may have put a new file in place of one that is open (copy tools and
    // restores do): writing on would change the old file and the new one out of step.
    for (const auto& [file, role] : files)
        if (!file->isStillAtPath())
            throw Replaced{"the " + std::string(role) + " " + inQuotes(file->path()) +
                           " is no longer the file that was loaded: it has been replaced, moved "
                           "or removed since. Press LOAD again to load the set as it is now."};
    if (m_state.workingCopy().linkCount() != 1)
        throw Replaced{"the working copy " + inQuotes(m_state.workingCopy().path()) +
                       " has been given another name (a hard link) since the set was loaded. "
                       "Remove that name, then press LOAD again."};
}

Plan Import::prepare(int selectedPosition) {
    const ArchiveSet* set = m_state.isSetOpen() ? m_state.openedSet() : nullptr;
    if (!set)
        throw Refusal{"no archive set is loaded. Select a set and press LOAD first."};
    if (!m_state.holdsSet(set->position))
        throw Refusal{"this program does not hold " + std::string(set->listText) +
                      ". Press LOAD again."};
    if (selectedPosition < 0 || selectedPosition >= m_state.entryCount())
        throw Refusal{"no entry is selected. Select the entry to replace in the list first."};
    // An earlier import into this set that did not finish is undone before another begins: its
    // working copy is about to be overwritten.
    if (m_state.hasJournal(set->position)) {
        recoverInterruptedImport(m_state, set->position, m_progress);
        if (m_state.hasJournal(set->position))
            throw Refusal{"an earlier import into " + std::string(set->listText) +
                          " did not finish and its files are not restored yet."};
    }
    const std::pair<File*, std::string_view> needed[] = {
        {&m_state.archive(), set->archivePath},
        {&m_state.workingCopy(), set->workingCopyPath},
        {&m_state.sizeTable(), set->sizeTablePath},
        {&m_state.byteTable(), kByteTablePath},
    };
    if (!m_state.workingCopy().isOpen() && m_state.workingCopyProblem())
        throw Refusal{*m_state.workingCopyProblem()};
    for (const auto& [file, gamePath] : needed)
        if (!file->isOpen())
            throw Refusal{inQuotes(m_state.resolve(gamePath)) +
                          " did not open for reading and writing when the set was loaded. "
                          "Check that it exists and may be written, then press LOAD again."};
    try {
        checkStillLoaded();
    } catch (const Replaced& replaced) {
        throw Refusal{replaced.reason};
    }

    File& source = m_state.importSource();
    if (m_state.importPath().empty() ||
        !source.open(std::filesystem::path(m_state.importPath()), OpenMode::ReadOnly))
        throw Refusal{std::string(kInvalidFileMessage)};
    checkFilesAreDistinct(*set);

    Plan plan;
    plan.setPosition = set->position;
    plan.tableEnd = m_options.sizeTableEnd.value_or(m_state.sizeTableEnd());
    plan.entryIndex = m_state.entries()[static_cast<size_t>(selectedPosition)];
    File& sizeTable = m_state.sizeTable();
    const int64_t tableEnd = plan.tableEnd;
    if (tableEnd < 16 || (tableEnd - 16) % kSizeRecordLength != 0)
        throw Refusal{"the size table end " + std::to_string(tableEnd) + " does not end a record."};
    if (plan.entryIndex < 0)
        throw Refusal{"entry index " + std::to_string(plan.entryIndex) +
                      " lies before the size table's first record."};
    plan.r = sizeFieldPosition(plan.entryIndex);
    if (plan.r + kNextOffsetFieldDelta > tableEnd - 4)
        throw Refusal{"entry index " + std::to_string(plan.entryIndex) +
                      " lies past the size table's last record."};
    if (int64_t length = sizeTable.length(); length < tableEnd)
        throw Refusal{"the size table " + inQuotes(sizeTable.path()) + " is " +
                      std::to_string(length) + " bytes long, too short for its " +
                      std::to_string(tableEnd) + " bytes of records."};
    std::optional<ByteMap> byteMap = readByteTable(m_state.byteTable());
    if (!byteMap)
        throw Refusal{"the byte table " + inQuotes(m_state.byteTable().path()) +
                      " holds fewer than 256 bytes."};

    plan.newSize = source.length();
    if (plan.newSize > kInt32Max)
        throw Refusal{inQuotes(m_state.importPath()) +
                      " is 2 GiB or larger; the size table cannot hold its size."};
    plan.archiveLength = m_state.archive().length();
    if (plan.archiveLength > kInt32Max)
        throw Refusal{"the archive " + inQuotes(m_state.archive().path()) +
                      " is 2 GiB or larger; the size table cannot address it."};

    // One read covers the entry's offset, its size and every offset after it.
    const int64_t first = plan.r + kOffsetFieldDelta;
    std::vector<uint8_t> words(static_cast<size_t>(tableEnd - first), 0);
    sizeTable.readAt(first, words.data(), words.size());
    auto wordAt = [&](int64_t position) -> int64_t {
        return decodeLe32(words.data() + (position - first));
    };
    plan.entryOffset = wordAt(plan.r + kOffsetFieldDelta);
    plan.oldSize = wordAt(plan.r);
    plan.oldNext = wordAt(plan.r + kNextOffsetFieldDelta);
    const std::string entry = "entry index " + std::to_string(plan.entryIndex);
    if (plan.entryOffset < 0 || plan.oldSize < 0)
        throw Refusal{"the size table gives " + entry + " the offset " +
                      std::to_string(plan.entryOffset) + " and the size " +
                      std::to_string(plan.oldSize) + "; neither may be negative."};
    if (plan.entryOffset + plan.oldSize > plan.oldNext)
        throw Refusal{"the size table says " + entry + " ends at byte " +
                      std::to_string(plan.entryOffset + plan.oldSize) +
                      ", past where the entry after it begins (" + std::to_string(plan.oldNext) +
                      ")."};
    if (plan.oldNext > plan.archiveLength)
        throw Refusal{"the size table says the entry after " + entry + " begins at byte " +
                      std::to_string(plan.oldNext) + ", past the archive's end (" +
                      std::to_string(plan.archiveLength) + ")."};

    plan.delta = plan.newSize - plan.oldSize;
    const int64_t newLength = plan.archiveLength + plan.delta;
    if (!fitsTable(newLength))
        throw Refusal{"the archive would become " + std::to_string(newLength) +
                      " bytes long, more than the size table can address."};
    plan.original.assign(words.begin() + (plan.r - first), words.end());
    plan.rewritten = plan.original;
    auto put = [&](int64_t position, int64_t value) {
        auto bytes = encodeThroughByteTable(static_cast<int32_t>(value), *byteMap);
        std::copy(bytes.begin(), bytes.end(), plan.rewritten.begin() + (position - plan.r));
    };
    put(plan.r, plan.newSize);
    for (int64_t e = plan.r; e < tableEnd; e += kSizeRecordLength) {
        int64_t position = e + kNextOffsetFieldDelta;
        int64_t value = wordAt(position) + plan.delta;
        // The game's writer would store a negative number as four zero bytes.
        if (!fitsTable(value))
            throw Refusal{offsetName(position, plan.tableEnd) + " would become " +
                          std::to_string(value) + ", outside 0 to 2147483647."};
        put(position, value);
    }
    plan.newNext = decodeLe32(plan.rewritten.data() + kNextOffsetFieldDelta);
    if (plan.newNext < 0)
        throw Refusal{"through the byte table, the offset of the entry after " + entry +
                      " would be stored as " + std::to_string(plan.newNext) + "."};

    // The working copy grows to the archive's length, and the archive may reach further than
    // its final length while its later bytes are moved up.
    const int64_t reach = std::max({newLength, plan.newNext + (plan.archiveLength - plan.oldNext),
                                    plan.entryOffset + plan.newSize, plan.archiveLength});
    const int64_t neededBytes =
        std::max<int64_t>(0, plan.archiveLength - m_state.workingCopy().length()) +
        (reach - plan.archiveLength);
    std::optional<int64_t> free = m_options.assumedFreeSpace;
    if (!free)
        free = File::freeSpace(m_state.archive().path());
    if (free && *free < neededBytes)
        throw Refusal{"the disk that holds " + inQuotes(m_state.archive().path()) + " has " +
                      std::to_string(*free) + " bytes free, and the import needs " +
                      std::to_string(neededBytes) +
                      " for the working copy and the archive's growth."};
    return plan;
}

void Import::write(const Plan& plan) {
    checkStillLoaded();
    const int64_t overwritten = plan.archiveLength - lowestArchiveWrite(plan);
    const bool undoInJournal =
        m_options.journalArchiveLimit > 0 &&
        overwritten <= std::min(m_options.journalArchiveLimit, kMostJournalArchiveBytes);
    // Where the archive as it was would have to be copied into the working copy and flushed,
    // writing the new archive beside it costs one write instead of two.
    if (m_options.swapNames && !undoInJournal &&
        m_beside.possible(plan.archiveLength + plan.delta)) {
        try {
            writeBeside(plan);
            return;
        } catch (const SwapRefused&) {
        }
    }
    writeInPlace(plan, undoInJournal);
}

// Nothing is written before the journal that undoes it is on the disk.
void Import::beginJournal(const Plan& plan, bool undoInJournal) {
    const int64_t archiveFrom = lowestArchiveWrite(plan);
    UndoRecord undo{.setPosition = plan.setPosition,
                    .archiveLength = plan.archiveLength,
                    .archiveFrom = archiveFrom,
                    .tablePosition = plan.r,
                    .tableBytes = plan.original};
    if (undoInJournal) {
        File& archive = m_state.archive();
        std::vector<uint8_t>& bytes =
            undo.archiveBytes.emplace(static_cast<size_t>(plan.archiveLength - archiveFrom));
        if (archive.readAt(archiveFrom, bytes.data(), bytes.size()) < bytes.size())
            throw FileError(FileOp::Read, archive.path(), fileErrorCode(FileErrorKind::EndOfData));
    }
    m_journal.emplace(m_state.journalPath(plan.setPosition), m_options.flush);
    m_journal->begin(undo);
}

void Import::writeTable(const Plan& plan) {
    m_tableTouched = true;
    m_state.sizeTable().writeAt(plan.r, plan.rewritten.data(), plan.rewritten.size());
    for (int64_t e = plan.r; e < plan.tableEnd; e += kSizeRecordLength)
        m_progress.setPosition(static_cast<int32_t>(e + kSizeRecordLength));
    m_progress.setPosition(0);
}

// The new archive is written whole beside the old one, in the four phases, and flushed; then
// the old archive takes the working copy's name and the new one the archive's. The old archive
// is never written, so every old byte is read from it.
void Import::writeBeside(const Plan& plan) {
    File& archive = m_state.archive();
    const int64_t chunk =
        std::max<int64_t>(kProgressStep, m_options.transferBytes / kProgressStep * kProgressStep);
    const int64_t newLength = plan.archiveLength + plan.delta;

    beginJournal(plan, false);
    // The new file has the archive's access rights, or the swap is not made.
    if (!m_beside.begin(*m_journal, m_swapping))
        throw SwapRefused{};
    File& beside = m_beside.file();
    m_progress.setRange(0, plan.tableEnd);
    m_progress.setStatus(kSizeTableStatus);
    writeTable(plan);

    rewrite::Layout layout(plan.archiveLength);
    layout.replaceEntry(plan.entryOffset, plan.oldSize, plan.oldNext, plan.newNext, 0,
                        plan.newSize);
    const int64_t from = layout.firstChangedByte(plan.archiveLength);
    auto sourceFile = [&](int32_t) -> File& { return m_state.importSource(); };

    m_progress.setStatus(kCopyStatus);
    checkStillLoaded();
    m_progress.setRange(0, static_cast<int32_t>(from));
    rewrite::copyStart(beside, archive, from, chunk, m_progress);
    m_progress.setPosition(0);

    m_progress.setStatus(kReorderStatus);
    checkStillLoaded();
    m_progress.setRange(0, static_cast<int32_t>(newLength));
    rewrite::writeLayout(beside, archive, layout.pieces(), from, false,
                         rewrite::kOldPieces | rewrite::kZeroPieces, chunk, sourceFile,
                         m_progress);
    m_progress.setPosition(0);

    m_progress.setStatus(kNewBytesStatus);
    checkStillLoaded();
    m_progress.setRange(0, static_cast<int32_t>(plan.newSize));
    ShiftedProgress fromEntry(m_progress, plan.entryOffset);
    rewrite::writeLayout(beside, archive, layout.pieces(), from, false, rewrite::kSourcePieces,
                         chunk, sourceFile, fromEntry);
    beside.setLength(newLength);
    if (m_options.flush)
        beside.sync();
    m_progress.setPosition(0);

    checkStillLoaded();
    if (m_beside.swap(*m_swapping) == rewrite::BesideArchive::Swap::Refused) {
        // Another program holds the archive so that it cannot be renamed: only the size table
        // and the new file had changed. The table is put back and the import goes on in place;
        // an error while undoing rolls the import back as any other does.
        m_state.sizeTable().writeAt(plan.r, plan.original.data(), plan.original.size());
        if (m_options.flush)
            m_state.sizeTable().sync();
        m_tableTouched = false;
        m_journal->finish();
        m_swapping.reset();
        throw SwapRefused{};
    }
    m_archiveTouched = true;
    if (m_options.flush)
        m_state.sizeTable().sync();
    // The moment the import is done.
    m_journal->finish();
}

void Import::writeInPlace(const Plan& plan, bool undoInJournal) {
    File& sizeTable = m_state.sizeTable();
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    File& source = m_state.importSource();
    const int64_t chunk =
        std::max<int64_t>(kProgressStep, m_options.transferBytes / kProgressStep * kProgressStep);

    m_progress.setRange(0, plan.tableEnd);
    m_progress.setStatus(kSizeTableStatus);
    checkStillLoaded();
    beginJournal(plan, undoInJournal);
    writeTable(plan);

    m_progress.setStatus(kCopyStatus);
    checkStillLoaded();
    const int64_t length = plan.archiveLength;
    workingCopy.setLength(length);
    m_progress.setRange(0, static_cast<int32_t>(length));
    transfer(archive, workingCopy, 0, length, 0, chunk, &m_progress);
    // Unless the journal already holds every archive byte the import may overwrite, the working
    // copy is from here on the only complete copy of the archive as it was, so it is on the
    // disk, and the journal says so, before the archive's first byte changes. With the bytes in
    // the journal, the copy only has to feed the moves below, and the page cache does that.
    if (!undoInJournal) {
        if (m_options.flush) {
            workingCopy.sync();
            File::syncDirectory(workingCopy.path().parent_path());
        }
        m_journal->commitCopy(workingCopy.stamp());
    }
    m_progress.setPosition(0);

    m_progress.setStatus(kReorderStatus);
    checkStillLoaded();
    m_progress.setRange(0, static_cast<int32_t>(length));
    m_archiveTouched = true;
    // Reading only from the working copy, moving later bytes up or down never reads a byte
    // this phase has already overwritten.
    transfer(workingCopy, archive, plan.oldNext, length, plan.newNext - plan.oldNext, chunk,
             &m_progress);
    archive.setLength(length + plan.delta);
    m_progress.setPosition(0);

    m_progress.setStatus(kNewBytesStatus);
    checkStillLoaded();
    m_progress.setRange(0, static_cast<int32_t>(plan.newSize));
    transfer(source, archive, 0, plan.newSize, plan.entryOffset, chunk, &m_progress);
    m_progress.setPosition(0);
    if (m_options.flush) {
        archive.sync();
        sizeTable.sync();
    }
    // The moment the import is done.
    m_journal->finish();
}

ImportResult Import::rollBack(const Plan& plan, const std::string& error) {
    std::vector<std::string> failures;
    bool archiveRestored = true;
    if (m_swapping) {
        // The old archive was never written: it only has to have its name back.
        try {
            if (!m_beside.undo(*m_swapping)) {
                archiveRestored = false;
                failures.emplace_back("the archive as it was is no longer under the archive's "
                                      "name or the working copy's.");
            }
        } catch (const FileError& restoreError) {
            archiveRestored = false;
            failures.emplace_back(restoreError.what());
        }
    } else if (m_archiveTouched) {
        try {
            const int64_t length = plan.archiveLength;
            transfer(m_state.workingCopy(), m_state.archive(), lowestArchiveWrite(plan), length, 0,
                     std::max<int64_t>(kProgressStep, m_options.transferBytes), nullptr);
            m_state.archive().setLength(length);
            if (m_options.flush)
                m_state.archive().sync();
        } catch (const FileError& restoreError) {
            archiveRestored = false;
            failures.emplace_back(restoreError.what());
        }
    }
    bool tableRestored = true;
    if (m_tableTouched) {
        try {
            m_state.sizeTable().writeAt(plan.r, plan.original.data(), plan.original.size());
            if (m_options.flush)
                m_state.sizeTable().sync();
        } catch (const FileError& restoreError) {
            tableRestored = false;
            failures.emplace_back(restoreError.what());
        }
    }
    // The journal goes only once both files are back on the disk; until then recovery needs it.
    // One left over from before the first write holds nothing recovery would change.
    if (archiveRestored && tableRestored && m_journal && m_journal->mayExist()) {
        try {
            m_journal->finish();
        } catch (const FileError& removeError) {
            if (m_tableTouched)
                failures.emplace_back(removeError.what());
        }
    }
    const std::string why = "The file could not be imported: " + error;
    if (failures.empty())
        return tell(ImportOutcome::RolledBack,
                    why + (m_tableTouched
                               ? " The archive and its size table were restored as they were."
                               : " No file was changed."));
    std::string message = why + " Restoring the files failed too:";
    for (const std::string& failure : failures)
        message += " " + failure;
    message += " The journal " + inQuotes(m_journal->path());
    if (!archiveRestored)
        message += " and the working copy " + inQuotes(m_state.workingCopy().path()) +
                   ", which holds the archive as it was,";
    message += " are kept: Wendlow restores the archive " + inQuotes(m_state.archive().path()) +
               " and its size table " + inQuotes(m_state.sizeTable().path()) +
               " from them the next time it starts, or before the next import into this set. "
               "Leave these files where they are until then.";
    return tell(ImportOutcome::RollbackFailed, message);
}

} // namespace

ImportResult importFile(ArchiveState& state, int selectedPosition, Progress& progress) {
    return importFile(state, selectedPosition, progress, ImportOptions{});
}

ImportResult importFile(ArchiveState& state, int selectedPosition, Progress& progress,
                        const ImportOptions& options) {
    Import import(state, progress, options);
    return import.run(selectedPosition);
}

} // namespace wendlow
