#include "batch_import.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "archive_rewrite.h"
#include "import_journal.h"
#include "import_support.h"
#include "index_tables.h"
#include "set_lock.h"

namespace wendlow {

namespace {

using namespace import_support;

// A source that is no longer the file the plan was made from: the batch is undone.
struct SourceChanged {
    std::string reason;
};

// One of the set's own files is no longer the file at its path: the batch stops there.
struct SetFileMoved {
    std::string reason;
};

// The names could not be swapped, and everything the attempt changed is undone: the batch goes
// on in place.
struct SwapRefused {};

using rewrite::BesideArchive;
using rewrite::Layout;
using rewrite::Piece;

// One source as the plan found it; the write checks that it is still that file.
struct PlannedSource {
    std::filesystem::path path;
    int32_t entryIndex = 0;
    int64_t length = 0;
    File::Stamp stamp;
    FileIdentity identity;
};

// Everything the batch will do, worked out and checked before a byte is written.
struct Plan {
    int setPosition = 0;
    int32_t tableEnd = 0;
    int64_t archiveLength = 0;
    int64_t newLength = 0;
    // The lowest size-table byte and the lowest archive byte the batch may change.
    int64_t tableFrom = 0;
    int64_t archiveFrom = 0;
    // The size table's bytes from tableFrom to the table end, before and after.
    std::vector<uint8_t> original;
    std::vector<uint8_t> rewritten;
    std::vector<PlannedSource> sources;
    std::vector<Piece> layout;
};

class Batch {
public:
    Batch(ArchiveState& state, Progress& progress, const BatchOptions& options)
        : m_state(state), m_progress(progress), m_options(options) {}

    BatchResult run(std::span<const BatchItem> items);

private:
    Plan prepare(std::span<const BatchItem> items);
    void checkSetFiles(const ArchiveSet& set);
    PlannedSource openSource(const BatchItem& item);
    void checkFilesAtPaths() const;
    void write(const Plan& plan);
    bool undoInJournal(const Plan& plan) const;
    void beginJournal(const Plan& plan, bool withArchiveBytes);
    void writeTable(const Plan& plan);
    void writeInPlace(const Plan& plan);
    void writeBeside(const Plan& plan);
    void undoTable(const Plan& plan);
    File& sourceFile(const Plan& plan, int32_t source);
    ImportResult rollBack(const Plan& plan, const std::string& what);
    ImportResult tell(ImportOutcome outcome, std::string message) {
        m_progress.showMessage(message);
        return {outcome, std::move(message)};
    }

    ArchiveState& m_state;
    Progress& m_progress;
    const BatchOptions& m_options;
    // Identities of the set's own files: no source may be one of them.
    std::vector<std::pair<std::string, std::vector<FileIdentity>>> m_setFiles;
    std::optional<ImportJournal> m_journal;
    bool m_tableTouched = false;
    bool m_archiveTouched = false;
    // The new archive written beside the old one, and the old archive's identity once the
    // journal records the swap.
    BesideArchive m_beside{m_state, m_options.import};
    std::optional<FileIdentity> m_swapping;
};

BatchResult Batch::run(std::span<const BatchItem> items) {
    SourceCloser closer(m_state.importSource());
    // Readers of the set wait until the batch is done, and never see it half-way.
    std::optional<ImportLockScope> importing;
    BatchResult out;
    Plan plan;
    try {
        importing.emplace(m_state.setLock());
        plan = prepare(items);
    } catch (const Refusal& refusal) {
        out.result =
            tell(ImportOutcome::Refused,
                 "The files cannot be imported: " + refusal.reason + " No file was changed.");
        return out;
    } catch (const FileError& error) {
        out.result = tell(ImportOutcome::Refused,
                          "The files cannot be imported: " + std::string(error.what()) +
                              " No file was changed.");
        return out;
    }
    out.oldLength = plan.archiveLength;
    out.newLength = plan.newLength;
    out.archiveFrom = plan.archiveFrom;
    if (m_options.planOnly) {
        out.result = {ImportOutcome::Imported, {}};
        return out;
    }
    if (m_options.beforeWrite)
        if (std::optional<std::string> refusal =
                m_options.beforeWrite(plan.tableFrom, plan.rewritten)) {
            out.result = tell(ImportOutcome::Refused, "The files cannot be imported: " + *refusal +
                                                          " No file was changed.");
            return out;
        }
    try {
        write(plan);
    } catch (const FileError& error) {
        out.result = rollBack(plan, error.what());
        return out;
    } catch (const SourceChanged& changed) {
        out.result = rollBack(plan, changed.reason);
        return out;
    } catch (const SetFileMoved& moved) {
        if (!m_journal)
            out.result =
                tell(ImportOutcome::Refused,
                     "The files cannot be imported: " + moved.reason + " No file was changed.");
        else
            out.result = rollBack(plan, moved.reason);
        return out;
    }
    m_progress.setStatus(kImportDoneStatus);
    out.result = {ImportOutcome::Imported, {}};
    return out;
}

void Batch::checkSetFiles(const ArchiveSet& set) {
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
    // A file is known by what it is, not how it is spelled: a link to the archive is the
    // archive.
    for (const Role& role : roles) {
        std::vector<FileIdentity> ids;
        if (role.file->isOpen())
            ids.push_back(role.file->identity());
        const std::filesystem::path path = m_state.resolve(role.gamePath);
        if (auto id = File::identityOf(path))
            ids.push_back(*id);
        m_setFiles.emplace_back(std::string(role.name) + " " + inQuotes(path), std::move(ids));
    }
    for (size_t i = 0; i < m_setFiles.size(); ++i)
        for (size_t j = i + 1; j < m_setFiles.size(); ++j)
            for (const FileIdentity& id : m_setFiles[i].second)
                if (std::find(m_setFiles[j].second.begin(), m_setFiles[j].second.end(), id) !=
                    m_setFiles[j].second.end())
                    throw Refusal{"the set's " + m_setFiles[i].first + " and its " +
                                  std::string(roles[j].name) + " are the same file."};
}

PlannedSource Batch::openSource(const BatchItem& item) {
    File& source = m_state.importSource();
    if (item.source.empty() || !source.open(item.source, OpenMode::ReadOnly))
        throw Refusal{inQuotes(item.source) + " cannot be opened for reading."};
    PlannedSource planned;
    planned.path = item.source;
    planned.identity = source.identity();
    for (const auto& [name, ids] : m_setFiles)
        if (std::find(ids.begin(), ids.end(), planned.identity) != ids.end())
            throw Refusal{inQuotes(item.source) + " is the loaded set's own " + name +
                          ". Choose a file from outside the set's files."};
    planned.stamp = source.stamp();
    planned.length = planned.stamp.length;
    source.close();
    if (planned.length > kInt32Max)
        throw Refusal{inQuotes(item.source) +
                      " is 2 GiB or larger; the size table cannot hold its size."};
    return planned;
}

Plan Batch::prepare(std::span<const BatchItem> items) {
    const ArchiveSet* set = m_state.isSetOpen() ? m_state.openedSet() : nullptr;
    if (!set)
        throw Refusal{"no archive set is loaded."};
    if (!m_state.holdsSet(set->position))
        throw Refusal{"this program does not hold " + std::string(set->listText) +
                      ". Press LOAD again."};
    if (items.empty())
        throw Refusal{"no file was named."};
    // The single import's order: ascending list position.
    std::vector<const BatchItem*> order;
    for (const BatchItem& item : items) {
        if (item.position < 0 || item.position >= m_state.entryCount())
            throw Refusal{"list position " + std::to_string(item.position) +
                          " is not in the entry list."};
        order.push_back(&item);
    }
    std::stable_sort(order.begin(), order.end(), [](const BatchItem* a, const BatchItem* b) {
        return a->position < b->position;
    });
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i]->position == order[i - 1]->position)
            throw Refusal{"the entry at list position " + std::to_string(order[i]->position) +
                          " is named twice."};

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
                          " did not open for reading and writing when the set was loaded."};
    checkSetFiles(*set);
    try {
        checkFilesAtPaths();
    } catch (const SetFileMoved& moved) {
        throw Refusal{moved.reason};
    }

    Plan plan;
    plan.setPosition = set->position;
    plan.tableEnd = m_options.import.sizeTableEnd.value_or(m_state.sizeTableEnd());
    const int64_t tableEnd = plan.tableEnd;
    if (tableEnd < 16 || (tableEnd - 16) % kSizeRecordLength != 0)
        throw Refusal{"the size table end " + std::to_string(tableEnd) + " does not end a record."};
    File& sizeTable = m_state.sizeTable();
    if (int64_t length = sizeTable.length(); length < tableEnd)
        throw Refusal{"the size table " + inQuotes(sizeTable.path()) + " is " +
                      std::to_string(length) + " bytes long, too short for its " +
                      std::to_string(tableEnd) + " bytes of records."};
    std::optional<ByteMap> byteMap = readByteTable(m_state.byteTable());
    if (!byteMap)
        throw Refusal{"the byte table " + inQuotes(m_state.byteTable().path()) +
                      " holds fewer than 256 bytes."};
    plan.archiveLength = m_state.archive().length();
    if (plan.archiveLength > kInt32Max)
        throw Refusal{"the archive " + inQuotes(m_state.archive().path()) +
                      " is 2 GiB or larger; the size table cannot address it."};

    // The whole table in memory: each import of the batch reads what the ones before it wrote.
    std::vector<uint8_t> table(static_cast<size_t>(tableEnd), 0);
    sizeTable.readAt(0, table.data(), table.size());
    const std::vector<uint8_t> before = table;
    auto wordAt = [&](int64_t position) -> int64_t { return decodeLe32(table.data() + position); };
    auto put = [&](int64_t position, int64_t value) {
        auto bytes = encodeThroughByteTable(static_cast<int32_t>(value), *byteMap);
        std::copy(bytes.begin(), bytes.end(), table.begin() + position);
    };

    Layout layout(plan.archiveLength);
    plan.tableFrom = tableEnd;
    for (const BatchItem* item : order) {
        const int32_t k = m_state.entries()[static_cast<size_t>(item->position)];
        const std::string entry = "entry index " + std::to_string(k);
        auto refuse = [&](const std::string& reason) {
            return Refusal{inQuotes(item->source) + " into " + entry + ": " + reason};
        };
        if (k < 0)
            throw refuse("the entry lies before the size table's first record.");
        const int64_t r = sizeFieldPosition(k);
        if (r + kNextOffsetFieldDelta > tableEnd - 4)
            throw refuse("the entry lies past the size table's last record.");
        PlannedSource source = openSource(*item);
        source.entryIndex = k;
        const int64_t entryOffset = wordAt(r + kOffsetFieldDelta);
        const int64_t oldSize = wordAt(r);
        const int64_t oldNext = wordAt(r + kNextOffsetFieldDelta);
        const int64_t length = layout.length();
        if (entryOffset < 0 || oldSize < 0)
            throw refuse("the size table gives the entry the offset " +
                         std::to_string(entryOffset) + " and the size " + std::to_string(oldSize) +
                         "; neither may be negative.");
        if (entryOffset + oldSize > oldNext)
            throw refuse("the size table says the entry ends at byte " +
                         std::to_string(entryOffset + oldSize) +
                         ", past where the entry after it begins (" + std::to_string(oldNext) +
                         ").");
        if (oldNext > length)
            throw refuse("the size table says the entry after it begins at byte " +
                         std::to_string(oldNext) + ", past the archive's end (" +
                         std::to_string(length) + ").");
        const int64_t delta = source.length - oldSize;
        if (!fitsTable(length + delta))
            throw refuse("the archive would become " + std::to_string(length + delta) +
                         " bytes long, more than the size table can address.");
        put(r, source.length);
        for (int64_t e = r; e < tableEnd; e += kSizeRecordLength) {
            const int64_t position = e + kNextOffsetFieldDelta;
            const int64_t value = wordAt(position) + delta;
            // The game's writer would store a negative number as four zero bytes.
            if (!fitsTable(value))
                throw refuse(offsetName(position, plan.tableEnd) + " would become " +
                             std::to_string(value) + ", outside 0 to 2147483647.");
            put(position, value);
        }
        const int64_t newNext = wordAt(r + kNextOffsetFieldDelta);
        if (newNext < 0)
            throw refuse("through the byte table, the offset of the entry after it would be "
                         "stored as " +
                         std::to_string(newNext) + ".");
        plan.tableFrom = std::min(plan.tableFrom, r);

        layout.replaceEntry(entryOffset, oldSize, oldNext, newNext,
                            static_cast<int32_t>(plan.sources.size()), source.length);
        plan.sources.push_back(std::move(source));
    }
    plan.newLength = layout.length();
    plan.archiveFrom = layout.firstChangedByte(plan.archiveLength);
    plan.original.assign(before.begin() + plan.tableFrom, before.end());
    plan.rewritten.assign(table.begin() + plan.tableFrom, table.end());
    plan.layout = layout.pieces();

    // The working copy grows to the archive's length, and the archive to its new one; the
    // pass never writes past that.
    const int64_t neededBytes =
        std::max<int64_t>(0, plan.archiveLength - m_state.workingCopy().length()) +
        std::max<int64_t>(0, plan.newLength - plan.archiveLength);
    std::optional<int64_t> free = m_options.import.assumedFreeSpace;
    if (!free)
        free = File::freeSpace(m_state.archive().path());
    if (free && *free < neededBytes)
        throw Refusal{"the disk that holds " + inQuotes(m_state.archive().path()) + " has " +
                      std::to_string(*free) + " bytes free, and the import needs " +
                      std::to_string(neededBytes) +
                      " for the working copy and the archive's growth."};
    return plan;
}

// Another program may have replaced or moved one of the set's files since LOAD: writing
// through the old one would change a file the game no longer reads, and leave the one it reads
// disagreeing with the other.
void Batch::checkFilesAtPaths() const {
    for (File* file : {&m_state.archive(), &m_state.workingCopy(), &m_state.sizeTable()})
        if (!file->isStillAtPath())
            throw SetFileMoved{inQuotes(file->path()) +
                               " is no longer the file that was opened when the set was loaded. "
                               "Press LOAD again."};
    // Writing through a working copy with another name would change that other file too.
    if (m_state.workingCopy().linkCount() != 1)
        throw SetFileMoved{"the working copy " + inQuotes(m_state.workingCopy().path()) +
                           " has been given another name (a hard link) since the set was "
                           "loaded. Remove that name, then press LOAD again."};
}

int64_t chunkOf(const ImportOptions& options) {
    return std::max<int64_t>(kProgressStep, options.transferBytes / kProgressStep * kProgressStep);
}

bool Batch::undoInJournal(const Plan& plan) const {
    const ImportOptions& options = m_options.import;
    const int64_t overwritten = plan.archiveLength - plan.archiveFrom;
    return options.journalArchiveLimit > 0 &&
           overwritten <= std::min(options.journalArchiveLimit, kMostJournalArchiveBytes);
}

// Nothing is written before the journal that undoes it is on the disk.
void Batch::beginJournal(const Plan& plan, bool withArchiveBytes) {
    UndoRecord undo{.setPosition = plan.setPosition,
                    .archiveLength = plan.archiveLength,
                    .archiveFrom = plan.archiveFrom,
                    .tablePosition = plan.tableFrom,
                    .tableBytes = plan.original};
    if (withArchiveBytes) {
        File& archive = m_state.archive();
        std::vector<uint8_t>& bytes =
            undo.archiveBytes.emplace(static_cast<size_t>(plan.archiveLength - plan.archiveFrom));
        if (archive.readAt(plan.archiveFrom, bytes.data(), bytes.size()) < bytes.size())
            throw FileError(FileOp::Read, archive.path(), ENODATA);
    }
    m_journal.emplace(m_state.journalPath(plan.setPosition), m_options.import.flush);
    m_journal->begin(undo);
}

void Batch::writeTable(const Plan& plan) {
    m_progress.setRange(0, plan.tableEnd);
    m_progress.setStatus(kSizeTableStatus);
    m_tableTouched = true;
    m_state.sizeTable().writeAt(plan.tableFrom, plan.rewritten.data(), plan.rewritten.size());
    m_progress.setPosition(plan.tableEnd);
    m_progress.setPosition(0);
}

void Batch::write(const Plan& plan) {
    checkFilesAtPaths();
    // Where the archive as it was would have to be copied into the working copy and flushed,
    // writing the new archive beside it costs one write instead of two.
    if (m_options.import.swapNames && !undoInJournal(plan) && m_beside.possible(plan.newLength)) {
        try {
            writeBeside(plan);
            return;
        } catch (const SwapRefused&) {
        }
    }
    writeInPlace(plan);
}

void Batch::writeInPlace(const Plan& plan) {
    File& sizeTable = m_state.sizeTable();
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    const ImportOptions& options = m_options.import;
    const int64_t chunk = chunkOf(options);

    checkFilesAtPaths();
    const bool journalHoldsArchive = undoInJournal(plan);
    beginJournal(plan, journalHoldsArchive);
    writeTable(plan);

    checkFilesAtPaths();
    m_progress.setStatus(kCopyStatus);
    const int64_t length = plan.archiveLength;
    workingCopy.setLength(length);
    m_progress.setRange(0, static_cast<int32_t>(length));
    for (int64_t done = 0; done < length;) {
        const int64_t count = std::min(chunk, length - done);
        if (workingCopy.copyFrom(archive, done, done, count) < count)
            throw FileError(FileOp::Read, archive.path(), ENODATA);
        done += count;
        m_progress.setPosition(static_cast<int32_t>(done));
    }
    // Unless the journal holds every archive byte the batch may overwrite, the working copy is
    // from here on the only complete copy of the archive as it was.
    if (!journalHoldsArchive) {
        if (options.flush) {
            workingCopy.sync();
            File::syncDirectory(workingCopy.path().parent_path());
        }
        m_journal->commitCopy(workingCopy.stamp());
    }
    m_progress.setPosition(0);

    checkFilesAtPaths();
    m_progress.setStatus(kReorderStatus);
    m_progress.setRange(0, static_cast<int32_t>(plan.newLength));
    m_archiveTouched = true;
    // Old bytes come from the working copy, so no piece reads a byte the pass has overwritten.
    rewrite::writeLayout(
        archive, workingCopy, plan.layout, plan.archiveFrom, true, rewrite::kAllPieces, chunk,
        [&](int32_t source) -> File& { return sourceFile(plan, source); }, m_progress);
    archive.setLength(plan.newLength);
    m_progress.setPosition(0);
    if (options.flush) {
        archive.sync();
        sizeTable.sync();
    }
    // The moment the batch is done.
    m_journal->finish();
}

// The new archive is written whole beside the old one and flushed; then the old archive takes
// the working copy's name and the new one the archive's. The old archive is never written, so
// every old byte is read from it.
void Batch::writeBeside(const Plan& plan) {
    File& archive = m_state.archive();
    const ImportOptions& options = m_options.import;
    const int64_t chunk = chunkOf(options);

    beginJournal(plan, false);
    // The new file has the archive's access rights, or the swap is not made.
    if (!m_beside.begin(*m_journal, m_swapping))
        throw SwapRefused{};
    File& beside = m_beside.file();
    writeTable(plan);

    checkFilesAtPaths();
    m_progress.setStatus(kCopyStatus);
    m_progress.setRange(0, static_cast<int32_t>(plan.archiveFrom));
    rewrite::copyStart(beside, archive, plan.archiveFrom, chunk, m_progress);
    m_progress.setPosition(0);

    checkFilesAtPaths();
    m_progress.setStatus(kReorderStatus);
    m_progress.setRange(0, static_cast<int32_t>(plan.newLength));
    rewrite::writeLayout(
        beside, archive, plan.layout, plan.archiveFrom, false, rewrite::kAllPieces, chunk,
        [&](int32_t source) -> File& { return sourceFile(plan, source); }, m_progress);
    beside.setLength(plan.newLength);
    if (options.flush)
        beside.sync();
    m_progress.setPosition(0);

    checkFilesAtPaths();
    BesideArchive::Swap swapped;
    try {
        swapped = m_beside.swap(*m_swapping);
    } catch (const BesideArchive::SwapMoved&) {
        throw SetFileMoved{inQuotes(archive.path()) +
                           " changed while its new content took its name. Press LOAD again."};
    }
    if (swapped == BesideArchive::Swap::Refused) {
        // Another program holds the archive so that it cannot be renamed: only the size table
        // and the new file had changed. The table is put back and the batch goes on in place;
        // an error while undoing rolls the batch back as any other does.
        undoTable(plan);
        m_journal->finish();
        m_swapping.reset();
        throw SwapRefused{};
    }
    m_archiveTouched = true;
    if (options.flush)
        m_state.sizeTable().sync();
    // The moment the batch is done.
    m_journal->finish();
}

void Batch::undoTable(const Plan& plan) {
    File& sizeTable = m_state.sizeTable();
    sizeTable.writeAt(plan.tableFrom, plan.original.data(), plan.original.size());
    if (m_options.import.flush)
        sizeTable.sync();
    m_tableTouched = false;
}

// A source, opened again for its bytes, must still be the file the plan was made from.
File& Batch::sourceFile(const Plan& plan, int32_t index) {
    File& source = m_state.importSource();
    const PlannedSource& planned = plan.sources[static_cast<size_t>(index)];
    if (!source.open(planned.path, OpenMode::ReadOnly) || source.identity() != planned.identity ||
        source.stamp() != planned.stamp)
        throw SourceChanged{inQuotes(planned.path) +
                            " was changed, moved or removed while the batch ran."};
    return source;
}

ImportResult Batch::rollBack(const Plan& plan, const std::string& what) {
    std::vector<std::string> failures;
    bool archiveRestored = true;
    if (m_swapping) {
        // The old archive was never written: it only has to have its name back.
        try {
            if (!m_beside.undo(*m_swapping))
                throw SetFileMoved{"the archive as it was is no longer under the archive's name "
                                   "or the working copy's."};
        } catch (const FileError& restoreError) {
            archiveRestored = false;
            failures.emplace_back(restoreError.what());
        } catch (const SetFileMoved& moved) {
            archiveRestored = false;
            failures.emplace_back(moved.reason);
        }
    } else if (m_archiveTouched) {
        try {
            File& archive = m_state.archive();
            const int64_t length = plan.archiveLength;
            const int64_t chunk = std::max<int64_t>(kProgressStep, m_options.import.transferBytes);
            for (int64_t done = plan.archiveFrom; done < length;) {
                const int64_t count = std::min(chunk, length - done);
                if (archive.copyFrom(m_state.workingCopy(), done, done, count) < count)
                    throw FileError(FileOp::Read, m_state.workingCopy().path(), ENODATA);
                done += count;
            }
            archive.setLength(length);
            if (m_options.import.flush)
                archive.sync();
        } catch (const FileError& restoreError) {
            archiveRestored = false;
            failures.emplace_back(restoreError.what());
        }
    }
    bool tableRestored = true;
    if (m_tableTouched) {
        try {
            m_state.sizeTable().writeAt(plan.tableFrom, plan.original.data(), plan.original.size());
            if (m_options.import.flush)
                m_state.sizeTable().sync();
        } catch (const FileError& restoreError) {
            tableRestored = false;
            failures.emplace_back(restoreError.what());
        }
    }
    // The journal goes only once both files are back on the disk; until then recovery needs it.
    if (archiveRestored && tableRestored && m_journal && m_journal->mayExist()) {
        try {
            m_journal->finish();
        } catch (const FileError& removeError) {
            if (m_tableTouched)
                failures.emplace_back(removeError.what());
        }
    }
    const std::string why = "The files could not be imported: " + what;
    if (failures.empty())
        return tell(ImportOutcome::RolledBack,
                    why + " The archive and its size table were restored as they were.");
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

BatchResult importBatch(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                        const BatchOptions& options) {
    Batch batch(state, progress, options);
    return batch.run(items);
}

} // namespace wendlow
