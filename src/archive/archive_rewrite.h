#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "archive_state.h"
#include "file_access.h"
#include "progress.h"

namespace wendlow {
class ImportJournal;
}

// How the import engine writes an archive anew: the archive's content as stretches of the old
// archive, of sources and of zeros, worked out before a byte is written, and the new archive
// written beside the old one and swapped in by name.
namespace wendlow::rewrite {

// A stretch of the archive as an import leaves it: bytes of the old archive, of a source, or
// zeros where a write past the end left a gap.
struct Piece {
    enum Kind : uint8_t { Old, Source, Zero };
    Kind kind = Old;
    int32_t source = -1;
    int64_t from = 0;
    int64_t length = 0;
};

// The archive's content as a list of pieces. The import's steps are replayed on it, so the
// bytes themselves are only touched once, when the last layout is written. The pieces sit in a
// balanced tree ordered by position, so that each step costs the logarithm of their number
// however many replacements came before it.
class Layout {
public:
    explicit Layout(int64_t length);

    int64_t length() const { return m_root < 0 ? 0 : m_nodes[static_cast<size_t>(m_root)].total; }
    // In order, adjacent pieces that continue each other joined into one.
    std::vector<Piece> pieces() const;

    // The single import's three archive steps: the bytes from oldNext to the end move to
    // newNext, the length changes by the size's change, and source's bytes from sourceFrom on
    // land at entryOffset.
    void replaceEntry(int64_t entryOffset, int64_t oldSize, int64_t oldNext, int64_t newNext,
                      int32_t source, int64_t sourceLength, int64_t sourceFrom = 0);
    // The first byte of the old archive (of oldLength bytes) that the layout does not leave
    // where it was.
    int64_t firstChangedByte(int64_t oldLength) const;

private:
    // A node of the tree: one piece, and the bytes of its whole subtree.
    struct Node {
        Piece piece;
        int64_t total = 0;
        uint32_t priority = 0;
        int32_t left = -1;
        int32_t right = -1;
    };

    int32_t make(const Piece& piece);
    void release(int32_t tree);
    int32_t clone(int32_t tree);
    void update(int32_t node);
    int32_t merge(int32_t left, int32_t right);
    // Splits tree into its first `at` bytes and the rest, cutting a piece in two where needed.
    std::pair<int32_t, int32_t> split(int32_t tree, int64_t at);
    // Appends right to left, joining the pieces that meet where they continue each other.
    int32_t join(int32_t left, int32_t right);
    template <typename Visit> void visit(int32_t tree, Visit&& visitor) const;

    std::vector<Node> m_nodes;
    std::vector<int32_t> m_free;
    int32_t m_root = -1;
    uint64_t m_random = 0x9E3779B97F4A7C15u;
};

// Which pieces a pass writes.
enum PieceKinds : unsigned { kOldPieces = 1, kSourcePieces = 2, kZeroPieces = 4, kAllPieces = 7 };

// Source pieces of a layout whose bytes were read ahead of the write, on other threads.
class PiecesReadAhead {
public:
    virtual ~PiecesReadAhead() = default;
    // The bytes of the layout's piece at index, all of them, once they are read; nullptr for a
    // piece that is not read ahead. Rethrows what reading them met.
    virtual const char* take(size_t index) = 0;
    // The write is done with the bytes that take gave for index.
    virtual void release(size_t index) = 0;
};

// Writes the layout's bytes from `from` on into target, those of the kinds asked for, in
// ascending order and chunk bytes at a time, reporting each position reached. Old bytes are read
// from old; a source piece from readAhead where it has it, else from the file sourceFile gives
// for it. On a write of more than a few chunks, the disk is started on each chunk from a thread
// of its own. inPlace: target is the old archive itself, and pieces already where they belong
// are skipped.
void writeLayout(File& target, File& old, const std::vector<Piece>& layout, int64_t from,
                 bool inPlace, unsigned kinds, int64_t chunk,
                 const std::function<File&(int32_t)>& sourceFile, Progress& progress,
                 PiecesReadAhead* readAhead = nullptr);

// Copies the first length bytes of old, which the import leaves as they are, into target.
void copyStart(File& target, File& old, int64_t length, int64_t chunk, Progress& progress);

// The new archive written beside the loaded set's archive, then given its name while the old
// archive takes the working copy's. Only the old archive's identity, recorded in the journal
// before the new file exists, is needed to undo it at any point.
class BesideArchive {
public:
    // assumedFreeSpace stands in for the file system's answer (tests of a full disk); flush
    // makes the swapped names durable.
    BesideArchive(ArchiveState& state, std::optional<int64_t> assumedFreeSpace, bool flush);

    // Whether the loaded set's archive can be replaced this way by one of newLength bytes: the
    // archive is a file of its own (no other name, not reached through a link), it shares a
    // folder with the working copy, and the disk has room for the new one beside it. A file
    // left at the new archive's name by an import that did not finish is removed.
    bool possible(int64_t newLength);
    // Sets swapping to the archive's identity, records in the journal that the archive is to be
    // swapped, then creates the new file with the archive's access rights. Where the new file
    // cannot be made so, returns false with the journal finished, swapping reset and nothing
    // left behind. When it throws, swapping tells the import's roll-back what to undo.
    bool begin(ImportJournal& journal, std::optional<FileIdentity>& swapping);
    File& file() { return m_file; }

    enum class Swap {
        Swapped,
        // The archive could not be renamed (on Windows, another program holds it open): the
        // names are as they were, the new file is removed and the set's files are open again.
        Refused,
    };
    // Flushes nothing itself: the new file must be on the disk already. Gives the new archive the
    // archive's name and the old one the working copy's, makes the names durable, and opens the
    // set's archive and working copy again under their names. Throws FileError when a step
    // after the first rename fails, and SwapMoved when the files under the names afterwards are
    // not the ones swapped.
    Swap swap(FileIdentity oldArchive);
    // Gives the old archive back its name wherever the swap got to, removes the new file and
    // opens the set's files again. False when the old archive is under neither name. Throws
    // FileError.
    bool undo(FileIdentity oldArchive);

    struct SwapMoved {};

private:
    void reopenSetFiles();

    ArchiveState& m_state;
    std::optional<int64_t> m_assumedFreeSpace;
    bool m_flush;
    std::filesystem::path m_path;
    File m_file;
};

} // namespace wendlow::rewrite
