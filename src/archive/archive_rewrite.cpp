#include "archive_rewrite.h"

#include <algorithm>

#include "import_journal.h"

namespace wendlow::rewrite {

Layout::Layout(int64_t length) {
    append(m_pieces, {Piece::Old, -1, 0, length});
    m_length = length;
}

std::vector<Piece> Layout::slice(int64_t begin, int64_t end) const {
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

void Layout::write(int64_t position, const std::vector<Piece>& pieces) {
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

void Layout::resize(int64_t length) {
    if (length < m_length)
        m_pieces = slice(0, length);
    else
        append(m_pieces, {Piece::Zero, -1, 0, length - m_length});
    m_length = length;
}

void Layout::replaceEntry(int64_t entryOffset, int64_t oldSize, int64_t oldNext, int64_t newNext,
                          int32_t source, int64_t sourceLength) {
    const int64_t length = m_length;
    write(newNext, slice(oldNext, length));
    resize(length + sourceLength - oldSize);
    write(entryOffset, {{Piece::Source, source, 0, sourceLength}});
}

int64_t Layout::firstChangedByte(int64_t oldLength) const {
    int64_t at = 0;
    for (const Piece& piece : m_pieces) {
        if (piece.kind != Piece::Old || piece.from != at)
            return std::min(at, oldLength);
        at += piece.length;
    }
    return std::min(at, oldLength);
}

void Layout::append(std::vector<Piece>& pieces, const Piece& piece) {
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

void writeLayout(File& target, File& old, const std::vector<Piece>& layout, int64_t from,
                 bool inPlace, unsigned kinds, int64_t chunk,
                 const std::function<File&(int32_t)>& sourceFile, Progress& progress) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(chunk, 1 << 20)), 0);
    int64_t at = 0;
    int64_t startedTo = from;
    for (const Piece& piece : layout) {
        const int64_t pieceEnd = at + piece.length;
        const int64_t begin = std::max(at, from);
        const unsigned kind = piece.kind == Piece::Old      ? kOldPieces
                              : piece.kind == Piece::Source ? kSourcePieces
                                                            : kZeroPieces;
        if (pieceEnd <= begin || !(kinds & kind) ||
            (inPlace && piece.kind == Piece::Old && piece.from == at)) {
            at = pieceEnd;
            continue;
        }
        File* input = piece.kind == Piece::Old      ? &old
                      : piece.kind == Piece::Source ? &sourceFile(piece.source)
                                                    : nullptr;
        for (int64_t done = begin; done < pieceEnd;) {
            stopIfRequested(progress);
            const int64_t count = std::min(chunk, pieceEnd - done);
            if (input) {
                if (target.copyFrom(*input, piece.from + (done - at), done, count) < count)
                    throw FileError(FileOp::Read, input->path(),
                                    fileErrorCode(FileErrorKind::EndOfData));
            } else {
                for (int64_t z = 0; z < count;) {
                    const int64_t n = std::min<int64_t>(count - z, std::ssize(zeros));
                    target.writeAt(done + z, zeros.data(), static_cast<size_t>(n));
                    z += n;
                }
            }
            done += count;
            // The disk starts on each whole chunk as it is written, so that the flush at the end
            // waits for the last one only; many small pieces make one start, not one each.
            if (done - startedTo >= chunk) {
                target.startWriteBack(startedTo, done - startedTo);
                startedTo = done;
            }
            progress.setPosition(static_cast<int32_t>(done));
        }
        at = pieceEnd;
    }
}

void copyStart(File& target, File& old, int64_t length, int64_t chunk, Progress& progress) {
    for (int64_t done = 0; done < length;) {
        stopIfRequested(progress);
        const int64_t count = std::min(chunk, length - done);
        if (target.copyFrom(old, done, done, count) < count)
            throw FileError(FileOp::Read, old.path(), fileErrorCode(FileErrorKind::EndOfData));
        target.startWriteBack(done, count);
        done += count;
        progress.setPosition(static_cast<int32_t>(done));
    }
}

BesideArchive::BesideArchive(ArchiveState& state, const ImportOptions& options)
    : m_state(state), m_options(options) {
    if (const ArchiveSet* set = state.openedSet())
        m_path = state.resolve(newArchiveGamePath(*set));
}

bool BesideArchive::possible(int64_t newLength) {
    File& archive = m_state.archive();
    const std::filesystem::path archivePath = archive.path();
    // A rename stays in one folder; the archive must be the file itself, with no other name, or
    // the swap would part it from its links.
    if (m_path.empty() || archivePath.parent_path() != m_path.parent_path() ||
        m_state.workingCopy().path().parent_path() != m_path.parent_path() ||
        archive.linkCount() != 1 || File::identityOfLink(archivePath) != archive.identity())
        return false;
    std::optional<int64_t> free = m_options.assumedFreeSpace;
    if (!free)
        free = File::freeSpace(archivePath);
    if (free && *free < newLength)
        return false;
    // Only an import that did not finish leaves this name behind, and recovery has run before
    // any import begins: what is there now is a leftover.
    if (File::identityOfLink(m_path) && !m_state.hasJournal(m_state.openedSet()->position))
        File::remove(m_path);
    return true;
}

bool BesideArchive::begin(ImportJournal& journal, std::optional<FileIdentity>& swapping) {
    swapping = m_state.archive().identity();
    journal.commitSwap(*swapping);
    if (m_file.open(m_path, OpenMode::CreateNew)) {
        if (m_file.copyAccessFrom(m_state.archive()))
            return true;
        m_file.close();
        File::remove(m_path);
    }
    journal.finish();
    swapping.reset();
    return false;
}

// Every handle of ours on the three files is closed across the renames: Windows renames no file
// that is open.
BesideArchive::Swap BesideArchive::swap(FileIdentity oldArchive) {
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    const std::filesystem::path archivePath = archive.path();
    const std::filesystem::path copyPath = workingCopy.path();
    const FileIdentity fresh = m_file.identity();
    m_file.close();
    archive.close();
    workingCopy.close();
    try {
        File::rename(archivePath, copyPath);
    } catch (const FileError&) {
        reopenSetFiles();
        File::remove(m_path);
        return Swap::Refused;
    }
    File::rename(m_path, archivePath);
    if (m_options.flush)
        File::syncDirectory(archivePath.parent_path());
    // The program's open files follow the names.
    reopenSetFiles();
    if (archive.identity() != fresh || workingCopy.identity() != oldArchive)
        throw SwapMoved{};
    return Swap::Swapped;
}

bool BesideArchive::undo(FileIdentity oldArchive) {
    const ArchiveSet& set = *m_state.openedSet();
    m_file.close();
    m_state.archive().close();
    m_state.workingCopy().close();
    if (!undoArchiveSwap(m_state.resolve(set.archivePath), m_state.resolve(set.workingCopyPath),
                         m_path, oldArchive, m_options.flush))
        return false;
    reopenSetFiles();
    return true;
}

void BesideArchive::reopenSetFiles() {
    File& archive = m_state.archive();
    File& workingCopy = m_state.workingCopy();
    const ArchiveSet& set = *m_state.openedSet();
    const std::filesystem::path archivePath = m_state.resolve(set.archivePath);
    const std::filesystem::path copyPath = m_state.resolve(set.workingCopyPath);
    if (!archive.isOpen() && !archive.open(archivePath, OpenMode::ReadWrite))
        throw FileError(FileOp::Open, archivePath, archive.openError());
    // A working copy that the undone swap took away is made again, as LOAD makes it.
    if (!workingCopy.isOpen() && !workingCopy.open(copyPath, OpenMode::OwnFile))
        throw FileError(FileOp::Open, copyPath, workingCopy.openError());
}

} // namespace wendlow::rewrite
