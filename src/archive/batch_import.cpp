#include "batch_import.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "import_journal.h"
#include "index_tables.h"
#include "set_lock.h"

namespace wendlow {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool fitsTable(int64_t value) {
    return value >= 0 && value <= kInt32Max;
}

std::string inQuotes(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

// A check before the first write failed; reason is what the user is told.
struct Refusal {
    std::string reason;
};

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

// A stretch of the archive as the batch leaves it: bytes of the old archive, of a source, or
// zeros where a write past the end left a gap.
struct Piece {
    enum Kind : uint8_t { Old, Source, Zero };
    Kind kind = Old;
    int32_t source = -1;
    int64_t from = 0;
    int64_t length = 0;
};

// The archive's content as a list of pieces. Every import of the batch is replayed on it, so
// the bytes themselves are only touched once, when the last layout is written.
class Layout {
public:
    explicit Layout(int64_t length) {
        append(m_pieces, {Piece::Old, -1, 0, length});
        m_length = length;
    }

    int64_t length() const { return m_length; }
    const std::vector<Piece>& pieces() const { return m_pieces; }

    // The pieces that cover [begin, end) of the content, begin <= end <= length().
    std::vector<Piece> slice(int64_t begin, int64_t end) const {
        std::vector<Piece> out;
        int64_t at = 0;
        for (const Piece& piece : m_pieces) {
            const int64_t pieceEnd = at + piece.length;
            if (pieceEnd > begin && at < end) {
                const int64_t from = std::max(at, begin), to = std::min(pieceEnd, end);
                Piece part = piece;
                part.from = piece.from + (from - at);
                part.length = to - from;
                append(out, part);
            }
            at = pieceEnd;
            if (at >= end)
                break;
        }
        return out;
    }

    // Writes pieces over the content from position on; a gap past the end reads as zeros, as a
    // file written past its end does.
    void write(int64_t position, const std::vector<Piece>& pieces) {
        int64_t count = 0;
        for (const Piece& piece : pieces)
            count += piece.length;
        if (count == 0 && position <= m_length)
            return;
        std::vector<Piece> next = slice(0, std::min(position, m_length));
        if (position > m_length)
            append(next, {Piece::Zero, -1, 0, position - m_length});
        for (const Piece& piece : pieces)
            append(next, piece);
        const int64_t end = position + count;
        if (end < m_length)
            for (const Piece& piece : slice(end, m_length))
                append(next, piece);
        m_pieces = std::move(next);
        m_length = std::max(m_length, end);
    }

    // Cuts the content, or extends it with zeros, as setting a file's length does.
    void resize(int64_t length) {
        if (length < m_length)
            m_pieces = slice(0, length);
        else
            append(m_pieces, {Piece::Zero, -1, 0, length - m_length});
        m_length = length;
    }

private:
    static void append(std::vector<Piece>& pieces, const Piece& piece) {
        if (piece.length <= 0)
            return;
        if (!pieces.empty()) {
            Piece& last = pieces.back();
            if (last.kind == piece.kind && last.source == piece.source &&
                (piece.kind == Piece::Zero || last.from + last.length == piece.from)) {
                last.length += piece.length;
                return;
            }
        }
        pieces.push_back(piece);
    }

    std::vector<Piece> m_pieces;
    int64_t m_length = 0;
};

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

// The first archive byte that the layout does not leave where it was.
int64_t firstChangedByte(const Layout& layout, int64_t oldLength) {
    int64_t at = 0;
    for (const Piece& piece : layout.pieces()) {
        if (piece.kind != Piece::Old || piece.from != at)
            return std::min(at, oldLength);
        at += piece.length;
    }
    return std::min(at, oldLength);
}

std::string offsetName(int64_t wordPosition, int32_t tableEnd) {
    if (wordPosition == tableEnd - 4)
        return "the trailing offset word";
    return "the offset of entry index " + std::to_string((wordPosition - 12) / 12);
}

// Closes whichever source is open however the batch ends. Sources are opened for reading
// only, so a failing close cannot lose anything.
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
    bool openBeside(const Plan& plan);
    void writeBeside(const Plan& plan);
    void swapNames(const Plan& plan);
    void reopenSetFiles();
    void writePieces(const Plan& plan, int64_t chunk);
    void writePiecesTo(File& target, File& old, const Plan& plan, int64_t from, int64_t chunk);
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
    File m_beside;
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

        // The single import's three archive steps: the later bytes move from the old next offset
        // to the new one, the length follows the size, and the source lands at the entry.
        layout.write(newNext, layout.slice(oldNext, length));
        layout.resize(length + delta);
        layout.write(entryOffset, {{Piece::Source, static_cast<int32_t>(plan.sources.size()), 0,
                                    source.length}});
        plan.sources.push_back(std::move(source));
    }
    plan.newLength = layout.length();
    plan.archiveFrom = firstChangedByte(layout, plan.archiveLength);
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
    if (m_options.import.swapNames && !undoInJournal(plan) && openBeside(plan)) {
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
    writePieces(plan, chunk);
    archive.setLength(plan.newLength);
    m_progress.setPosition(0);
    if (options.flush) {
        archive.sync();
        sizeTable.sync();
    }
    // The moment the batch is done.
    m_journal->finish();
}

// Whether the new archive can be written beside the old one and take its name.
bool Batch::openBeside(const Plan& plan) {
    const ArchiveSet& set = *findSet(plan.setPosition);
    File& archive = m_state.archive();
    const std::filesystem::path archivePath = archive.path();
    const std::filesystem::path besidePath = m_state.resolve(newArchiveGamePath(set));
    // A rename stays in one folder; the archive must be the file itself, with no other name,
    // or the swap would part it from its links.
    if (archivePath.parent_path() != m_state.workingCopy().path().parent_path() ||
        archive.linkCount() != 1 || File::identityOfLink(archivePath) != archive.identity())
        return false;
    std::optional<int64_t> free = m_options.import.assumedFreeSpace;
    if (!free)
        free = File::freeSpace(archivePath);
    if (free && *free < plan.newLength)
        return false;
    // Only an import that did not finish leaves this name behind, and recovery has run: what is
    // there now is a leftover.
    if (File::identityOfLink(besidePath) && !m_state.hasJournal(plan.setPosition))
        File::remove(besidePath);
    return true;
}

// The new archive is written whole beside the old one and flushed; then the old archive takes
// the working copy's name and the new one the archive's. The old archive is never written, so
// every old byte is read from it.
void Batch::writeBeside(const Plan& plan) {
    File& archive = m_state.archive();
    const ImportOptions& options = m_options.import;
    const int64_t chunk = chunkOf(options);

    beginJournal(plan, false);
    m_swapping = archive.identity();
    m_journal->commitSwap(*m_swapping);
    // The new file has the archive's access rights, or the swap is not made.
    const std::filesystem::path besidePath =
        m_state.resolve(newArchiveGamePath(*findSet(plan.setPosition)));
    if (!m_beside.open(besidePath, OpenMode::CreateNew) || !m_beside.copyAccessFrom(archive)) {
        if (m_beside.isOpen()) {
            m_beside.close();
            File::remove(besidePath);
        }
        m_journal->finish();
        m_swapping.reset();
        throw SwapRefused{};
    }
    writeTable(plan);

    checkFilesAtPaths();
    m_progress.setStatus(kCopyStatus);
    m_progress.setRange(0, static_cast<int32_t>(plan.archiveFrom));
    for (int64_t done = 0; done < plan.archiveFrom;) {
        const int64_t count = std::min(chunk, plan.archiveFrom - done);
        if (m_beside.copyFrom(archive, done, done, count) < count)
            throw FileError(FileOp::Read, archive.path(), ENODATA);
        done += count;
        m_progress.setPosition(static_cast<int32_t>(done));
    }
    m_progress.setPosition(0);

    checkFilesAtPaths();
    m_progress.setStatus(kReorderStatus);
    m_progress.setRange(0, static_cast<int32_t>(plan.newLength));
    writePiecesTo(m_beside, archive, plan, plan.archiveFrom, chunk);
    m_beside.setLength(plan.newLength);
    if (options.flush)
        m_beside.sync();
    m_progress.setPosition(0);

    checkFilesAtPaths();
    swapNames(plan);
    if (options.flush)
        m_state.sizeTable().sync();
    // The moment the batch is done.
    m_journal->finish();
}

// Our own handles are closed across the renames: Windows renames no file that is open.
void Batch::swapNames(const Plan& plan) {
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    const std::filesystem::path archivePath = archive.path();
    const std::filesystem::path copyPath = workingCopy.path();
    const FileIdentity fresh = m_beside.identity();
    archive.close();
    workingCopy.close();
    try {
        File::rename(archivePath, copyPath);
    } catch (const FileError&) {
        // Another program holds the archive so that it cannot be renamed: only the size table
        // and the new file have changed. Both are undone and the batch goes on in place; an
        // error while undoing them rolls the batch back as any other does.
        reopenSetFiles();
        m_beside.close();
        File::remove(m_beside.path());
        File& sizeTable = m_state.sizeTable();
        sizeTable.writeAt(plan.tableFrom, plan.original.data(), plan.original.size());
        if (m_options.import.flush)
            sizeTable.sync();
        m_journal->finish();
        m_tableTouched = false;
        m_swapping.reset();
        throw SwapRefused{};
    }
    m_archiveTouched = true;
    File::rename(m_beside.path(), archivePath);
    m_beside.renamedTo(archivePath);
    if (m_options.import.flush)
        File::syncDirectory(archivePath.parent_path());
    // The program's open files follow the names.
    reopenSetFiles();
    if (archive.identity() != fresh || workingCopy.identity() != *m_swapping)
        throw SetFileMoved{inQuotes(archivePath) +
                           " changed while its new content took its name. Press LOAD again."};
    m_beside.close();
}

void Batch::reopenSetFiles() {
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    const ArchiveSet& set = *m_state.openedSet();
    const std::filesystem::path archivePath = m_state.resolve(set.archivePath);
    const std::filesystem::path copyPath = m_state.resolve(set.workingCopyPath);
    if (!archive.isOpen() && !archive.open(archivePath, OpenMode::ReadWrite))
        throw FileError(FileOp::Open, archivePath, archive.openError());
    if (!workingCopy.isOpen() && !workingCopy.open(copyPath, OpenMode::OwnFile))
        throw FileError(FileOp::Open, copyPath, workingCopy.openError());
}

// Writes the new layout over the archive in one ascending pass from the first changed byte.
// Old bytes come from the working copy, so no piece reads a byte the pass has overwritten.
void Batch::writePieces(const Plan& plan, int64_t chunk) {
    writePiecesTo(m_state.archive(), m_state.workingCopy(), plan, plan.archiveFrom, chunk);
}

// Writes the layout's bytes from `from` on into target, reading old bytes from old; where
// target is the archive itself, pieces already in place are skipped.
void Batch::writePiecesTo(File& target, File& old, const Plan& plan, int64_t from, int64_t chunk) {
    File& source = m_state.importSource();
    const bool inPlace = &target == &m_state.archive();
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(chunk, 1 << 20)), 0);
    int64_t at = 0;
    for (const Piece& piece : plan.layout) {
        const int64_t pieceEnd = at + piece.length;
        const int64_t begin = std::max(at, from);
        if (pieceEnd <= begin || (inPlace && piece.kind == Piece::Old && piece.from == at)) {
            at = pieceEnd;
            continue;
        }
        File* input = nullptr;
        if (piece.kind == Piece::Old) {
            input = &old;
        } else if (piece.kind == Piece::Source) {
            const PlannedSource& planned = plan.sources[static_cast<size_t>(piece.source)];
            if (!source.open(planned.path, OpenMode::ReadOnly) ||
                source.identity() != planned.identity || source.stamp() != planned.stamp)
                throw SourceChanged{inQuotes(planned.path) +
                                    " was changed, moved or removed while the batch ran."};
            input = &source;
        }
        for (int64_t done = begin; done < pieceEnd;) {
            const int64_t count = std::min(chunk, pieceEnd - done);
            const int64_t sourceAt = piece.from + (done - at);
            if (input) {
                if (target.copyFrom(*input, sourceAt, done, count) < count)
                    throw FileError(FileOp::Read, input->path(), ENODATA);
            } else {
                for (int64_t z = 0; z < count;) {
                    const int64_t n = std::min<int64_t>(count - z, std::ssize(zeros));
                    target.writeAt(done + z, zeros.data(), static_cast<size_t>(n));
                    z += n;
                }
            }
            done += count;
            m_progress.setPosition(static_cast<int32_t>(done));
        }
        if (piece.kind == Piece::Source)
            source.close();
        at = pieceEnd;
    }
}

ImportResult Batch::rollBack(const Plan& plan, const std::string& what) {
    std::vector<std::string> failures;
    bool archiveRestored = true;
    if (m_swapping) {
        // The old archive was never written: it only has to have its name back.
        try {
            const ArchiveSet& set = *m_state.openedSet();
            if (m_beside.isOpen())
                m_beside.close();
            m_state.archive().close();
            m_state.workingCopy().close();
            if (!undoArchiveSwap(m_state.resolve(set.archivePath),
                                 m_state.resolve(set.workingCopyPath),
                                 m_state.resolve(newArchiveGamePath(set)), *m_swapping,
                                 m_options.import.flush))
                throw SetFileMoved{"the archive as it was is no longer under the archive's name "
                                   "or the working copy's."};
            reopenSetFiles();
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
