#include <algorithm>

#include "import_engine.h"
#include "import_read_ahead.h"

namespace wendlow::engine {

namespace {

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
    bool stopRequested() override { return m_progress.stopRequested(); }
    std::string remedyText(Remedy remedy) const override { return m_progress.remedyText(remedy); }

private:
    Progress& m_progress;
    int64_t m_offset;
};

// The stretch of the size table's bytes from tableFrom on that the import really changes, as a
// first offset and an end into plan.original and plan.rewritten: the records before and after it
// are written as they are, so they are neither kept in the journal nor written again. A
// replacement at the same size changes no record at all.
std::pair<size_t, size_t> changedTableBytes(const ImportPlan& plan) {
    const std::vector<uint8_t>& before = plan.original;
    const std::vector<uint8_t>& after = plan.rewritten;
    if (before.size() != after.size())
        return {0, after.size()};
    size_t first = 0, end = after.size();
    while (first < end && before[first] == after[first])
        ++first;
    while (end > first && before[end - 1] == after[end - 1])
        --end;
    return {first, end};
}

} // namespace

void transfer(File& source, File& target, int64_t start, int64_t end, int64_t shift, int64_t chunk,
              Progress& progress, Steps steps, WriteBack writeBack) {
    copyInChunks(source, start, target, start + shift, end - start, chunk, progress,
                 [&](int64_t before, int64_t copied) {
                     // Where a flush follows, the disk starts on each chunk as it is written.
                     if (writeBack == WriteBack::AtOnce)
                         target.startWriteBack(start + shift + before, copied - before);
                     if (steps == Steps::Game)
                         reportSteps(progress, start, end, start + before, start + copied);
                     else if (steps == Steps::Chunks)
                         progress.setPosition(static_cast<int32_t>(start + copied));
                 });
}

// Another program may have replaced or moved one of the set's files since LOAD: writing
// through the old one would change a file the game no longer reads, and leave the one it reads
// disagreeing with the other.
void ImportEngine::checkFilesAtPaths() {
    const std::pair<File*, const char*> files[] = {
        {&m_state.archive(), "archive"},
        {&m_state.workingCopy(), "working copy"},
        {&m_state.sizeTable(), "size table"},
    };
    for (const auto& [file, role] : files)
        if (!file->isStillAtPath())
            throw single() ? Moved{"the " + std::string(role) + " " + quotedPath(file->path()) +
                                       " is no longer the file that was loaded: it has been "
                                       "replaced, moved or removed since.",
                                   Remedy::ReloadSet}
                           : Moved{quotedPath(file->path()) + " is no longer the file that was "
                                                              "opened when the set was loaded.",
                                   Remedy::RunAgain};
    // Writing through a working copy with another name would change that other file too.
    if (m_state.workingCopy().linkCount() != 1)
        throw Moved{"the working copy " + quotedPath(m_state.workingCopy().path()) +
                        " has been given another name (a hard link) since the set was loaded.",
                    Remedy::RemoveNameRunAgain};
}

int64_t ImportEngine::chunk() const {
    return std::max<int64_t>(kProgressStep,
                             m_options.transferBytes / kProgressStep * kProgressStep);
}

void ImportEngine::write(const ImportPlan& plan) {
    checkFilesAtPaths();
    const bool journalHoldsArchive = undoInJournal(plan);
    // Beside, the whole new archive is written once; in place, only the bytes from the first
    // changed one on, but those twice (once kept for recovery). The cheaper way is taken. A
    // tail small enough for the journal is always rewritten in place: nothing large is flushed.
    if (m_options.swapNames && !journalHoldsArchive && plan.besideCost <= plan.inPlaceCost &&
        m_beside.possible(plan.newLength)) {
        try {
            writeBeside(plan);
            return;
        } catch (const SwapRefused&) {
        }
    }
    writeInPlace(plan, journalHoldsArchive);
}

bool ImportEngine::undoInJournal(const ImportPlan& plan) const {
    const int64_t overwritten = plan.archiveTo - plan.archiveFrom;
    return m_options.journalArchiveLimit > 0 &&
           overwritten <= std::min(m_options.journalArchiveLimit, kMostJournalArchiveBytes);
}

// Nothing is written before the journal that undoes it is on the disk.
void ImportEngine::beginJournal(const ImportPlan& plan, bool withArchiveBytes) {
    const auto [first, end] = changedTableBytes(plan);
    UndoRecord undo{.setPosition = plan.setPosition,
                    .archiveLength = plan.archiveLength,
                    .archiveFrom = plan.archiveFrom,
                    .archiveTo = plan.archiveTo,
                    .tablePosition = plan.tableFrom + static_cast<int64_t>(first),
                    .tableBytes = {plan.original.begin() + static_cast<ptrdiff_t>(first),
                                   plan.original.begin() + static_cast<ptrdiff_t>(end)}};
    if (withArchiveBytes) {
        File& archive = m_state.archive();
        std::vector<uint8_t>& bytes =
            undo.archiveBytes.emplace(static_cast<size_t>(plan.archiveTo - plan.archiveFrom));
        if (archive.readAt(plan.archiveFrom, bytes.data(), bytes.size()) < bytes.size())
            throw FileError(FileOp::Read, archive.path(), fileErrorCode(FileErrorKind::EndOfData));
    }
    undo.heldElsewhere = heldStretches(undo);
    m_journal.emplace(m_state.journalPath(plan.setPosition), m_options.flush);
    m_journal->begin(undo);
    m_undoBytes = std::move(undo.archiveBytes);
}

// Of what beforeWrite holds of the archive as it was, the stretches the journal may name instead
// of holding: whole inside the bytes it holds, apart from one another, and, read back from their
// files, the same bytes. Anything else the journal holds itself.
std::vector<HeldStretch> ImportEngine::heldStretches(const UndoRecord& undo) const {
    std::vector<HeldStretch> held;
    if (!undo.archiveBytes || m_held.empty())
        return held;
    std::vector<const OldArchive::Held*> order;
    for (const OldArchive::Held& stretch : m_held)
        if (stretch.count > 0 && stretch.fileOffset >= 0 &&
            stretch.archiveOffset >= undo.archiveFrom &&
            stretch.count <= undo.archiveTo - stretch.archiveOffset)
            order.push_back(&stretch);
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->archiveOffset < b->archiveOffset; });
    const std::filesystem::path folder = m_state.archive().path().parent_path();
    const std::vector<uint8_t>& bytes = *undo.archiveBytes;
    std::vector<uint8_t> read;
    int64_t reached = undo.archiveFrom;
    // Stretches of one file mostly follow one another: it is opened once for them.
    File file;
    std::optional<size_t> opened;
    for (const OldArchive::Held* stretch : order) {
        if (stretch->archiveOffset < reached)
            continue;
        const std::filesystem::path& name = m_heldFiles[stretch->file];
        if (opened != stretch->file) {
            opened.reset();
            const std::optional<std::filesystem::path> path = handOverPath(folder, name);
            if (!path || !file.open(*path, OpenMode::ReadOnlyNoLink))
                continue;
            opened = stretch->file;
        }
        read.resize(static_cast<size_t>(stretch->count));
        const auto from = bytes.begin() + (stretch->archiveOffset - undo.archiveFrom);
        try {
            if (file.readAt(stretch->fileOffset, read.data(), read.size()) != read.size() ||
                !std::equal(read.begin(), read.end(), from))
                continue;
        } catch (const FileError&) {
            continue;
        }
        held.push_back({.archiveOffset = stretch->archiveOffset,
                        .count = stretch->count,
                        .file = name,
                        .fileOffset = stretch->fileOffset});
        reached = stretch->archiveOffset + stretch->count;
    }
    return held;
}

void ImportEngine::writeTable(const ImportPlan& plan) {
    m_tableTouched = true;
    const auto [first, end] = changedTableBytes(plan);
    m_state.sizeTable().writeAt(plan.tableFrom + static_cast<int64_t>(first),
                                plan.rewritten.data() + first, end - first);
    // The single import shows the game's walk over the records; a batch its end.
    if (single())
        for (int64_t e = plan.tableFrom; e < plan.tableEnd; e += kSizeRecordLength)
            m_progress.setPosition(static_cast<int32_t>(e + kSizeRecordLength));
    else
        m_progress.setPosition(plan.tableEnd);
    m_progress.setPosition(0);
}

// The working copy receives the old archive's bytes that the write in place overwrites or moves,
// at their own positions; the rest of it is a hole that takes no space. Where the journal holds
// the overwritten bytes and nothing moves, it is not touched at all.
void ImportEngine::keepDisplacedBytes(const ImportPlan& plan, bool journalHoldsArchive) {
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    // Asked for whole, the archive as it was is handed over from the working copy at the end.
    const bool whole = m_options.wholeWorkingCopy || !m_keepAt.empty();
    const int64_t from = whole ? 0 : plan.copyFrom;
    const int64_t to = whole                                        ? plan.archiveLength
                       : journalHoldsArchive && !plan.movesOldBytes ? plan.copyFrom
                                                                    : plan.copyTo;
    m_progress.setRange(0, static_cast<int32_t>(to - from));
    if (to > from || !journalHoldsArchive) {
        // Emptied first, so that what an earlier import left in it takes no space.
        workingCopy.setLength(0);
        workingCopy.allowHoles();
        workingCopy.setLength(plan.archiveLength);
        ShiftedProgress fromStart(m_progress, from);
        transfer(archive, workingCopy, from, to, 0, chunk(), fromStart,
                 single() ? Steps::Game : Steps::Chunks,
                 journalHoldsArchive || !m_options.flush ? WriteBack::Later : WriteBack::AtOnce);
    }
    // Unless the journal holds every archive byte the import may overwrite, the working copy is
    // from here on their only copy, so it is on the disk, and the journal says so, before the
    // archive's first byte changes. With the bytes in the journal, the copy only feeds the moves
    // below, and the page cache does that. Its name needs no flush of its own: it was made at
    // LOAD, and the journal's begin flushed the folder they share.
    if (!journalHoldsArchive) {
        if (m_options.flush)
            workingCopy.sync();
        m_journal->commitCopy(workingCopy.stamp());
    }
}

// The bytes the import displaces are kept first, then the archive is rewritten from the first
// changed byte on, old bytes read from the working copy and new ones from the sources.
void ImportEngine::writeInPlace(const ImportPlan& plan, bool journalHoldsArchive) {
    File& sizeTable = m_state.sizeTable();
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    const Steps steps = single() ? Steps::Game : Steps::Chunks;

    m_progress.setRange(0, plan.tableEnd);
    m_progress.setStatus(kSizeTableStatus);
    checkFilesAtPaths();
    beginJournal(plan, journalHoldsArchive);
    writeTable(plan);

    m_progress.setStatus(kCopyStatus);
    checkFilesAtPaths();
    keepDisplacedBytes(plan, journalHoldsArchive);
    m_progress.setPosition(0);

    m_progress.setStatus(kReorderStatus);
    checkFilesAtPaths();
    m_archiveTouched = true;
    // Old bytes are read from the working copy only, so no write reads a byte already
    // overwritten.
    if (single()) {
        // The game's two passes: the later bytes move, then the new bytes land. Bytes that stay
        // where they are are not written again.
        const PlannedSource& s = plan.sources.front();
        const int64_t length = plan.archiveLength;
        const int64_t moved = plan.movesOldBytes ? length - s.oldNext : 0;
        m_progress.setRange(0, static_cast<int32_t>(moved));
        if (moved > 0) {
            ShiftedProgress fromNext(m_progress, s.oldNext);
            transfer(workingCopy, archive, s.oldNext, length, s.newNext - s.oldNext, chunk(),
                     fromNext, steps, m_options.flush ? WriteBack::AtOnce : WriteBack::Later);
        }
        // The move may have written past the new length, where the byte table stores the next
        // offset as something other than the old one plus the change.
        if (moved > 0 || plan.newLength != length)
            archive.setLength(plan.newLength);
        m_progress.setPosition(0);

        m_progress.setStatus(kNewBytesStatus);
        checkFilesAtPaths();
        m_progress.setRange(0, static_cast<int32_t>(s.length));
        ShiftedProgress fromOffset(m_progress, s.offset);
        transfer(sourceFile(plan, 0), archive, s.offset, s.offset + s.length,
                 s.entryOffset - s.offset, chunk(), fromOffset, steps);
    } else {
        m_progress.setRange(0, static_cast<int32_t>(plan.newLength));
        SourceReadAhead readAhead(plan, plan.archiveFrom, rewrite::kAllPieces);
        rewrite::writeLayout(
            archive, workingCopy, plan.layout, plan.archiveFrom, true, rewrite::kAllPieces, chunk(),
            [&](int32_t source) -> File& { return sourceFile(plan, source); }, m_progress,
            &readAhead);
        if (plan.movesOldBytes || plan.newLength != plan.archiveLength)
            archive.setLength(plan.newLength);
    }
    checkSourceRead(plan);
    m_progress.setPosition(0);
    if (m_options.flush) {
        archive.sync();
        sizeTable.sync();
    }
    handOver();
    // The moment the import is done.
    m_journal->finish();
}

// The new archive is written whole beside the old one and flushed; then the old archive takes
// the working copy's name and the new one the archive's. The old archive is never written, so
// every old byte is read from it.
void ImportEngine::writeBeside(const ImportPlan& plan) {
    File& archive = m_state.archive();
    auto sourceFor = [&](int32_t source) -> File& { return sourceFile(plan, source); };

    beginJournal(plan, false);
    // The new file has the archive's access rights, or the swap is not made.
    if (!m_beside.begin(*m_journal, m_swapping))
        throw SwapRefused{};
    File& beside = m_beside.file();
    m_progress.setRange(0, plan.tableEnd);
    m_progress.setStatus(kSizeTableStatus);
    writeTable(plan);

    m_progress.setStatus(kCopyStatus);
    checkFilesAtPaths();
    m_progress.setRange(0, static_cast<int32_t>(plan.unchangedBytes));
    rewrite::copyStart(beside, archive, plan.unchangedBytes, chunk(), m_progress);
    m_progress.setPosition(0);

    m_progress.setStatus(kReorderStatus);
    checkFilesAtPaths();
    m_progress.setRange(0, static_cast<int32_t>(plan.newLength));
    if (single()) {
        // The game's phases: the old bytes first, then the new ones, on a bar of their own.
        rewrite::writeLayout(beside, archive, plan.layout, plan.unchangedBytes, false,
                             rewrite::kOldPieces | rewrite::kZeroPieces, chunk(), sourceFor,
                             m_progress);
        m_progress.setPosition(0);

        const PlannedSource& s = plan.sources.front();
        m_progress.setStatus(kNewBytesStatus);
        checkFilesAtPaths();
        m_progress.setRange(0, static_cast<int32_t>(s.length));
        ShiftedProgress fromEntry(m_progress, s.entryOffset);
        rewrite::writeLayout(beside, archive, plan.layout, plan.unchangedBytes, false,
                             rewrite::kSourcePieces, chunk(), sourceFor, fromEntry);
    } else {
        SourceReadAhead readAhead(plan, plan.unchangedBytes, rewrite::kAllPieces);
        rewrite::writeLayout(beside, archive, plan.layout, plan.unchangedBytes, false,
                             rewrite::kAllPieces, chunk(), sourceFor, m_progress, &readAhead);
    }
    checkSourceRead(plan);
    beside.setLength(plan.newLength);
    if (m_options.flush)
        beside.sync();
    m_progress.setPosition(0);

    checkFilesAtPaths();
    rewrite::BesideArchive::Swap swapped;
    try {
        swapped = m_beside.swap(*m_swapping);
    } catch (const rewrite::BesideArchive::SwapMoved&) {
        throw Moved{(single() ? "the archive " : "") + quotedPath(archive.path()) +
                        " changed while its new content took its name.",
                    Remedy::RunAgain};
    }
    if (swapped == rewrite::BesideArchive::Swap::Refused) {
        // Another program holds the archive so that it cannot be renamed: only the size table
        // and the new file had changed. The table is put back and the import goes on in place;
        // an error while undoing rolls the import back as any other does.
        undoTable(plan);
        m_tableTouched = false;
        m_journal->finish();
        m_swapping.reset();
        throw SwapRefused{};
    }
    m_archiveTouched = true;
    if (m_options.flush)
        m_state.sizeTable().sync();
    handOver();
    // The moment the import is done.
    m_journal->finish();
}

// The working copy now holds the archive as it was, whole: after a swap it is the old archive
// itself, in place the copy made before the first write. Where beforeWrite asked for it, it takes
// that name, after the journal says so, and an empty working copy is made as LOAD makes it.
void ImportEngine::handOver() {
    if (m_keepAt.empty())
        return;
    File& workingCopy = m_state.workingCopy();
    // The name must not vouch for bytes that are not on the disk.
    if (m_options.flush)
        workingCopy.sync();
    m_journal->commitHandOver(m_keepRelative);
    moveWorkingCopy(true);
    // The user asked to keep the archive as it was in the working copy too.
    if (m_options.wholeWorkingCopy) {
        File kept;
        if (!kept.open(m_keepAt, OpenMode::ReadOnlyNoLink))
            throw FileError(FileOp::Open, m_keepAt, kept.openError());
        const int64_t length = kept.length();
        for (int64_t at = 0; at < length;) {
            const int64_t copied = workingCopy.copyFrom(kept, at, at, length - at);
            if (copied <= 0)
                throw FileError(FileOp::Read, m_keepAt, fileErrorCode(FileErrorKind::EndOfData));
            at += copied;
        }
    }
}

// Undoes handOver() for a roll-back: the working copy has its name and bytes again.
void ImportEngine::giveBack() {
    if (m_handedOver)
        moveWorkingCopy(false);
}

// Renames the working copy's file to the name beforeWrite asked for (away) or back, with every
// handle on it closed (Windows renames no open file), flushes both folders, and opens the
// working copy under its name again: a new, empty one where the file went away.
void ImportEngine::moveWorkingCopy(bool away) {
    File& workingCopy = m_state.workingCopy();
    const std::filesystem::path copyPath = m_state.resolve(m_state.openedSet()->workingCopyPath);
    auto reopen = [&] {
        if (!workingCopy.open(copyPath, OpenMode::OwnFile))
            throw FileError(FileOp::Open, copyPath, workingCopy.openError());
    };
    workingCopy.close();
    try {
        File::rename(away ? copyPath : m_keepAt, away ? m_keepAt : copyPath);
    } catch (const FileError&) {
        reopen();
        throw;
    }
    m_handedOver = away;
    if (m_options.flush) {
        File::syncDirectory(m_keepAt.parent_path());
        File::syncDirectory(copyPath.parent_path());
    }
    reopen();
}

void ImportEngine::undoTable(const ImportPlan& plan) {
    File& sizeTable = m_state.sizeTable();
    const auto [first, end] = changedTableBytes(plan);
    sizeTable.writeAt(plan.tableFrom + static_cast<int64_t>(first), plan.original.data() + first,
                      end - first);
    if (m_options.flush)
        sizeTable.sync();
}

// A source, opened again for its bytes, must still be the file the plan was made from.
File& ImportEngine::sourceFile(const ImportPlan& plan, int32_t index) {
    checkSourceRead(plan);
    File& source = m_state.importSource();
    const PlannedSource& planned = plan.sources[static_cast<size_t>(index)];
    if (!source.open(planned.path,
                     planned.noLink ? OpenMode::ReadOnlyNoLink : OpenMode::ReadOnly) ||
        source.identity() != planned.identity || source.stampAtOpen() != planned.stamp)
        throw Moved{quotedPath(planned.path) + " was changed, moved or removed while the " +
                    (single() ? "import" : "batch") + " ran."};
    m_sourceOpen = index;
    return source;
}

// A source written to while its bytes were copied would put an entry in half old, half new:
// once they are read, its stamp must still be the one the plan took.
void ImportEngine::checkSourceRead(const ImportPlan& plan) {
    if (!m_sourceOpen)
        return;
    const PlannedSource& planned = plan.sources[static_cast<size_t>(*m_sourceOpen)];
    m_sourceOpen.reset();
    if (m_state.importSource().stamp() != planned.stamp)
        throw Moved{quotedPath(planned.path) + " was changed while its bytes were read, in the " +
                    (single() ? "import" : "batch") + "."};
}

} // namespace wendlow::engine
