#include "archive_rewrite.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "file_replace.h"
#include "import_journal.h"

namespace wendlow::rewrite {

namespace {

// Whether piece carries on where last stops, so that the two are one piece.
bool continues(const Piece& last, const Piece& piece) {
    return last.kind == piece.kind && last.source == piece.source &&
           (piece.kind == Piece::Zero || last.from + last.length == piece.from);
}

void append(std::vector<Piece>& pieces, const Piece& piece) {
    if (piece.length <= 0)
        return;
    if (!pieces.empty() && continues(pieces.back(), piece)) {
        pieces.back().length += piece.length;
        return;
    }
    pieces.push_back(piece);
}

// One import's steps on the content as they found it, written out as a short list of pieces in
// which an Old piece stands for bytes of that content: the list says which stretches of it end
// up where, and a step never makes it longer than a few pieces.
class Steps {
public:
    explicit Steps(int64_t length) : m_length(length) {
        append(m_pieces, {Piece::Old, -1, 0, length});
    }

    const std::vector<Piece>& pieces() const { return m_pieces; }

    void replaceEntry(int64_t entryOffset, int64_t oldSize, int64_t oldNext, int64_t newNext,
                      int32_t source, int64_t sourceLength, int64_t sourceFrom) {
        const int64_t length = m_length;
        write(newNext, slice(oldNext, length));
        resize(length + sourceLength - oldSize);
        write(entryOffset, {{Piece::Source, source, sourceFrom, sourceLength}});
    }

private:
    // The pieces that cover [begin, end) of the content, begin <= end <= m_length.
    std::vector<Piece> slice(int64_t begin, int64_t end) const {
        std::vector<Piece> out;
        int64_t at = 0;
        for (const Piece& piece : m_pieces) {
            const int64_t pieceEnd = at + piece.length;
            if (pieceEnd > begin && at < end) {
                const int64_t from = std::max(at, begin), to = std::min(pieceEnd, end);
                Piece part = piece;
                if (piece.kind != Piece::Zero)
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

    std::vector<Piece> m_pieces;
    int64_t m_length = 0;
};

} // namespace

Layout::Layout(int64_t length) {
    if (length > 0)
        m_root = make({Piece::Old, -1, 0, length});
}

std::vector<Piece> Layout::pieces() const {
    std::vector<Piece> out;
    visit(m_root, [&](const Piece& piece) { append(out, piece); });
    return out;
}

// The steps are worked out on the few stretches of the content they move; the tree is then cut
// at those stretches' edges and put together again in the new order. A stretch that lands in two
// places is the one thing copied, piece by piece.
void Layout::replaceEntry(int64_t entryOffset, int64_t oldSize, int64_t oldNext, int64_t newNext,
                          int32_t source, int64_t sourceLength, int64_t sourceFrom) {
    // An entry that runs up to the next one, as nearly every entry does: the tail lands right
    // after the source, and the steps come down to the entry's bytes swapped for the source's.
    if (entryOffset >= 0 && oldSize >= 0 && entryOffset + oldSize == oldNext &&
        oldNext <= length() && newNext == entryOffset + sourceLength) {
        auto [before, rest] = split(m_root, entryOffset);
        auto [entry, after] = split(rest, oldSize);
        release(entry);
        if (sourceLength > 0)
            before = join(before, make({Piece::Source, source, sourceFrom, sourceLength}));
        m_root = join(before, after);
        return;
    }
    Steps steps(length());
    steps.replaceEntry(entryOffset, oldSize, oldNext, newNext, source, sourceLength, sourceFrom);

    std::vector<int64_t> edges;
    for (const Piece& piece : steps.pieces())
        if (piece.kind == Piece::Old) {
            edges.push_back(piece.from);
            edges.push_back(piece.from + piece.length);
        }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    // parts[i] holds the content from edges[i] to edges[i + 1].
    std::vector<int32_t> parts;
    std::vector<int> uses;
    int32_t rest = m_root;
    m_root = -1;
    if (!edges.empty()) {
        auto [before, after] = split(rest, edges.front());
        release(before);
        rest = after;
        for (size_t i = 0; i + 1 < edges.size(); ++i) {
            auto [part, more] = split(rest, edges[i + 1] - edges[i]);
            parts.push_back(part);
            rest = more;
        }
        uses.assign(parts.size(), 0);
    }
    release(rest);
    auto partsOf = [&](const Piece& piece) {
        const auto first = std::lower_bound(edges.begin(), edges.end(), piece.from);
        const auto last = std::lower_bound(edges.begin(), edges.end(), piece.from + piece.length);
        return std::pair{first - edges.begin(), last - edges.begin()};
    };
    for (const Piece& piece : steps.pieces())
        if (piece.kind == Piece::Old) {
            const auto [first, last] = partsOf(piece);
            for (auto i = first; i < last; ++i)
                ++uses[static_cast<size_t>(i)];
        }

    int32_t root = -1;
    for (const Piece& piece : steps.pieces()) {
        if (piece.kind != Piece::Old) {
            root = join(root, make(piece));
            continue;
        }
        const auto [first, last] = partsOf(piece);
        for (auto i = first; i < last; ++i) {
            const auto n = static_cast<size_t>(i);
            int32_t part = parts[n];
            if (--uses[n] > 0)
                part = clone(part);
            else
                parts[n] = -1;
            root = join(root, part);
        }
    }
    for (int32_t unused : parts)
        release(unused);
    m_root = root;
}

int64_t Layout::firstChangedByte(int64_t oldLength) const {
    int64_t at = 0;
    for (const Piece& piece : pieces()) {
        if (piece.kind != Piece::Old || piece.from != at)
            return std::min(at, oldLength);
        at += piece.length;
    }
    return std::min(at, oldLength);
}

int32_t Layout::make(const Piece& piece) {
    // A fixed sequence of priorities keeps the tree's shape, and so the run, the same each time.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 7;
    m_random ^= m_random << 17;
    Node node{piece, piece.length, static_cast<uint32_t>(m_random >> 32), -1, -1};
    if (node.piece.kind == Piece::Zero)
        node.piece.from = 0;
    if (!m_free.empty()) {
        const int32_t index = m_free.back();
        m_free.pop_back();
        m_nodes[static_cast<size_t>(index)] = node;
        return index;
    }
    m_nodes.push_back(node);
    return static_cast<int32_t>(m_nodes.size() - 1);
}

void Layout::release(int32_t tree) {
    if (tree < 0)
        return;
    release(m_nodes[static_cast<size_t>(tree)].left);
    release(m_nodes[static_cast<size_t>(tree)].right);
    m_free.push_back(tree);
}

int32_t Layout::clone(int32_t tree) {
    if (tree < 0)
        return -1;
    const int32_t left = clone(m_nodes[static_cast<size_t>(tree)].left);
    const int32_t right = clone(m_nodes[static_cast<size_t>(tree)].right);
    const int32_t copy = make(m_nodes[static_cast<size_t>(tree)].piece);
    Node& node = m_nodes[static_cast<size_t>(copy)];
    node.priority = m_nodes[static_cast<size_t>(tree)].priority;
    node.left = left;
    node.right = right;
    update(copy);
    return copy;
}

void Layout::update(int32_t node) {
    Node& n = m_nodes[static_cast<size_t>(node)];
    n.total = n.piece.length;
    if (n.left >= 0)
        n.total += m_nodes[static_cast<size_t>(n.left)].total;
    if (n.right >= 0)
        n.total += m_nodes[static_cast<size_t>(n.right)].total;
}

int32_t Layout::merge(int32_t left, int32_t right) {
    if (left < 0)
        return right;
    if (right < 0)
        return left;
    if (m_nodes[static_cast<size_t>(left)].priority >
        m_nodes[static_cast<size_t>(right)].priority) {
        const int32_t merged = merge(m_nodes[static_cast<size_t>(left)].right, right);
        m_nodes[static_cast<size_t>(left)].right = merged;
        update(left);
        return left;
    }
    const int32_t merged = merge(left, m_nodes[static_cast<size_t>(right)].left);
    m_nodes[static_cast<size_t>(right)].left = merged;
    update(right);
    return right;
}

std::pair<int32_t, int32_t> Layout::split(int32_t tree, int64_t at) {
    if (tree < 0)
        return {-1, -1};
    if (at <= 0)
        return {-1, tree};
    if (at >= m_nodes[static_cast<size_t>(tree)].total)
        return {tree, -1};
    const int32_t left = m_nodes[static_cast<size_t>(tree)].left;
    const int64_t leftTotal = left < 0 ? 0 : m_nodes[static_cast<size_t>(left)].total;
    const int64_t pieceLength = m_nodes[static_cast<size_t>(tree)].piece.length;
    if (at <= leftTotal) {
        const auto [first, second] = split(left, at);
        m_nodes[static_cast<size_t>(tree)].left = second;
        update(tree);
        return {first, tree};
    }
    if (at >= leftTotal + pieceLength) {
        const auto [first, second] =
            split(m_nodes[static_cast<size_t>(tree)].right, at - leftTotal - pieceLength);
        m_nodes[static_cast<size_t>(tree)].right = first;
        update(tree);
        return {tree, second};
    }
    const int64_t cut = at - leftTotal;
    Piece rest = m_nodes[static_cast<size_t>(tree)].piece;
    rest.from += cut;
    rest.length -= cut;
    const int32_t restNode = make(rest);
    m_nodes[static_cast<size_t>(tree)].piece.length = cut;
    const int32_t right = merge(restNode, m_nodes[static_cast<size_t>(tree)].right);
    m_nodes[static_cast<size_t>(tree)].right = -1;
    update(tree);
    return {tree, right};
}

int32_t Layout::join(int32_t left, int32_t right) {
    if (left < 0)
        return right;
    if (right < 0)
        return left;
    int32_t last = left;
    while (m_nodes[static_cast<size_t>(last)].right >= 0)
        last = m_nodes[static_cast<size_t>(last)].right;
    int32_t first = right;
    while (m_nodes[static_cast<size_t>(first)].left >= 0)
        first = m_nodes[static_cast<size_t>(first)].left;
    if (continues(m_nodes[static_cast<size_t>(last)].piece,
                  m_nodes[static_cast<size_t>(first)].piece)) {
        const int64_t extra = m_nodes[static_cast<size_t>(first)].piece.length;
        const auto [one, others] = split(right, extra);
        release(one);
        right = others;
        m_nodes[static_cast<size_t>(last)].piece.length += extra;
        // The grown piece is the last one: its ancestors are the nodes down the right edge.
        for (int32_t n = left; n >= 0; n = m_nodes[static_cast<size_t>(n)].right)
            m_nodes[static_cast<size_t>(n)].total += extra;
    }
    return merge(left, right);
}

template <typename Visit> void Layout::visit(int32_t tree, Visit&& visitor) const {
    if (tree < 0)
        return;
    const Node& node = m_nodes[static_cast<size_t>(tree)];
    visit(node.left, visitor);
    visitor(node.piece);
    visit(node.right, visitor);
}

namespace {

// Starts the disk on what writeLayout has written, in order, from a thread of its own where
// asked: a start can wait for the disk's queue, and a batch of many small pieces spends a fifth
// of its writing thread's time starting the disk on each chunk, which another thread can do
// meanwhile. Each start takes up where the one before ended; whatever is asked for is started
// before the object goes.
class WriteBack {
public:
    WriteBack(File& target, int64_t from, bool threaded)
        : m_target(target), m_begin(from), m_end(from) {
        if (threaded)
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // This thread starts the disk itself.
            }
    }
    ~WriteBack() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    void start(int64_t from, int64_t count) {
        if (!m_thread.joinable())
            return m_target.startWriteBack(from, count);
        {
            std::lock_guard lock(m_mutex);
            m_end = from + count;
        }
        m_wake.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_end > m_begin; });
            if (m_end <= m_begin)
                return;
            const int64_t begin = std::exchange(m_begin, m_end);
            const int64_t end = m_end;
            lock.unlock();
            m_target.startWriteBack(begin, end - begin);
            lock.lock();
        }
    }

    File& m_target;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex: what has been started, what is asked for, and whether to end.
    int64_t m_begin;
    int64_t m_end;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

void writeLayout(File& target, File& old, const std::vector<Piece>& layout, int64_t from,
                 bool inPlace, unsigned kinds, int64_t chunk,
                 const std::function<File&(int32_t)>& sourceFile, Progress& progress,
                 PiecesReadAhead* readAhead) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(chunk, 1 << 20)), 0);
    int64_t at = 0;
    int64_t startedTo = from;
    // A write of a few chunks gains nothing from a thread; with a test's injector installed,
    // everything stays on this one.
    int64_t length = 0;
    for (const Piece& piece : layout)
        length += piece.length;
    WriteBack writeBack(target, from, length - from > 2 * chunk && !fileFaultInjectorInstalled());
    for (size_t index = 0; index < layout.size(); ++index) {
        const Piece& piece = layout[index];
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
        const char* read =
            readAhead && piece.kind == Piece::Source ? readAhead->take(index) : nullptr;
        File* input = read                          ? nullptr
                      : piece.kind == Piece::Old    ? &old
                      : piece.kind == Piece::Source ? &sourceFile(piece.source)
                                                    : nullptr;
        for (int64_t done = begin; done < pieceEnd;) {
            stopIfRequested(progress);
            const int64_t count = std::min(chunk, pieceEnd - done);
            if (read) {
                target.writeAt(done, read + (done - at), static_cast<size_t>(count));
            } else if (input) {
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
                writeBack.start(startedTo, done - startedTo);
                startedTo = done;
            }
            progress.setPosition(static_cast<int32_t>(done));
        }
        if (read)
            readAhead->release(index);
        at = pieceEnd;
    }
}

void copyStart(File& target, File& old, int64_t length, int64_t chunk, Progress& progress) {
    copyInChunks(old, 0, target, 0, length, chunk, progress, [&](int64_t before, int64_t copied) {
        target.startWriteBack(before, copied - before);
        progress.setPosition(static_cast<int32_t>(copied));
    });
}

BesideArchive::BesideArchive(ArchiveState& state, std::optional<int64_t> assumedFreeSpace,
                             bool flush)
    : m_state(state), m_assumedFreeSpace(assumedFreeSpace), m_flush(flush) {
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
    std::optional<int64_t> free = m_assumedFreeSpace;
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
        // The old working copy may hold a whole archive from an earlier swap: its space is
        // freed in the background, not in the time of this import.
        renameReplacingLarge(archivePath, copyPath);
    } catch (const FileError&) {
        reopenSetFiles();
        File::remove(m_path);
        return Swap::Refused;
    }
    File::rename(m_path, archivePath);
    if (m_flush)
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
                         m_path, oldArchive, m_flush))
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
