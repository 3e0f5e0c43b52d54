// Fuzzes the import over any size table, archive, byte table, entry, table end and source size,
// with an optional file error injected at any one file operation. Whatever the bytes, the
// import must either refuse or roll back and leave every file as it was, or complete and leave
// exactly what the game's four phases make of those bytes. Files outside the set's own are
// never written.
//
// Input, all numbers little-endian:
//   u8  flags: bits 0-1 the list position (0: -1, 1 and 3: 0, 2: 1); bit 2 a byte table taken
//       from the input instead of a made one; bit 3 the reversed byte table (255 - v) instead
//       of the identity; bit 4 a nearly full disk (1000 bytes free); bit 5 the archive's tail is
//       never kept in the journal (the new archive is written beside the old one and swapped
//       in); bit 6 with bit 5, the archive is rewritten in place from the working copy instead
//   i32 entry index          i32 size table end
//   u16 source size, times 1 to 4 by bits 0-1 of the next byte (up to 262140 bytes)
//   u8  source scale and transfer size (bits 2-3: 1 to 4 times 10000 bytes)
//   u16 which file operation fails (0: none), u8 its error (bit 0: ENOSPC instead of EIO;
//       bit 1: that operation and every one after it fail, so the roll-back fails too)
//   u16 size table length, then the size table's bytes
//   u16 byte table length, then its bytes (only with flag bit 2)
//   u32 archive length (up to 262143), then the archive's first bytes; the rest is a pattern

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "archive/import_journal.h"
#include "fuzz_support.h"

using namespace wendlow;
using namespace wendlow::fuzz;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSet = 3; // MF
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Fails the Nth file operation from the import's start: that one alone, so a roll-back has
// every chance to succeed, or every one from there on, as a disk that went away would.
class InjectedFault : public FileFaultInjector {
public:
    InjectedFault(uint32_t failAt, int error, bool persistent)
        : m_failAt(failAt), m_error(error), m_persistent(persistent) {}
    int before(FileOp, const std::filesystem::path&) override {
        ++m_count;
        bool fails = m_persistent ? m_failAt != 0 && m_count >= m_failAt : m_count == m_failAt;
        return fails ? m_error : 0;
    }
    bool fired() const { return m_failAt != 0 && m_count >= m_failAt; }

private:
    uint32_t m_failAt;
    int m_error;
    bool m_persistent;
    uint32_t m_count = 0;
};

// Bytes no two nearby positions share, so a byte moved by the wrong amount shows.
uint8_t patternByte(int64_t i, uint8_t salt) {
    return static_cast<uint8_t>(i * 7 + i / 251 + salt);
}

struct Case {
    int position = 0;
    int32_t entryIndex = 0;
    int32_t tableEnd = 0;
    bool nearlyFullDisk = false;
    bool tailInJournal = true;
    bool swapNames = true;
    int64_t transferBytes = 0;
    uint32_t failAt = 0;
    int error = 0;
    bool persistent = false;
    Bytes sizeTable;
    Bytes byteTable;
    Bytes archive;
    Bytes source;
};

Case readCase(std::span<const uint8_t> data) {
    InputReader input(data);
    Case c;
    const uint8_t flags = input.u8();
    c.position = (flags & 3) == 0 ? -1 : (flags & 3) == 2 ? 1 : 0;
    c.entryIndex = input.i32();
    c.tableEnd = input.i32();
    const uint16_t sourceSize = input.u16();
    const uint8_t scales = input.u8();
    c.transferBytes = ((scales >> 2 & 3) + 1) * 10000;
    c.failAt = input.u16();
    const uint8_t error = input.u8();
    c.error = error & 1 ? ENOSPC : EIO;
    c.persistent = error & 2;
    c.nearlyFullDisk = flags & 16;
    c.tailInJournal = !(flags & 32);
    c.swapNames = !(flags & 64);
    std::span<const uint8_t> table = input.take(input.u16());
    c.sizeTable.assign(table.begin(), table.end());
    if (flags & 4) {
        std::span<const uint8_t> map = input.take(input.u16());
        c.byteTable.assign(map.begin(), map.end());
    } else {
        for (int v = 0; v < 256; ++v)
            c.byteTable.push_back(static_cast<uint8_t>(flags & 8 ? 255 - v : v));
    }
    const uint32_t archiveLength = static_cast<uint32_t>(input.i32()) % (1 << 18);
    std::span<const uint8_t> head = input.take(archiveLength);
    c.archive.assign(head.begin(), head.end());
    for (int64_t i = static_cast<int64_t>(c.archive.size()); i < archiveLength; ++i)
        c.archive.push_back(patternByte(i, 0));
    const int64_t sourceLength = int64_t{sourceSize} * ((scales & 3) + 1);
    for (int64_t i = 0; i < sourceLength; ++i)
        c.source.push_back(patternByte(i, 0x5A));
    return c;
}

// The game's import on plain bytes: the new size and every later offset written through the
// byte table, the working copy's bytes from the old next offset written at the next offset now
// stored, the archive cut or grown to its old length plus the difference, the new bytes
// written at the entry's offset.
struct Expected {
    Bytes sizeTable;
    Bytes archive;
};

// The size table after phase 1: the new size and every later offset moved by the difference,
// each written through the byte table.
Bytes rewrittenTable(const Case& c) {
    const Bytes& t = c.sizeTable;
    const int64_t r = 12 * int64_t{c.entryIndex} + 16;
    const int64_t delta = static_cast<int64_t>(c.source.size()) - le32At(t, r);
    Bytes table = t;
    auto encode = [&](int64_t at, int64_t value) {
        for (int j = 0; j < 4; ++j)
            table[static_cast<size_t>(at + j)] =
                c.byteTable[(static_cast<uint64_t>(value) >> (8 * j)) & 0xFF];
    };
    encode(r, static_cast<int64_t>(c.source.size()));
    for (int64_t e = r; e < c.tableEnd; e += 12)
        encode(e + 8, le32At(t, e + 8) + delta);
    return table;
}

// Only for a case that was imported, so every number in it is known to be sound.
Expected importPlainly(const Case& c) {
    const Bytes& t = c.sizeTable;
    const int64_t r = 12 * int64_t{c.entryIndex} + 16;
    const int64_t oldSize = le32At(t, r);
    const int64_t entryOffset = le32At(t, r - 4);
    const int64_t oldNext = le32At(t, r + 8);
    const int64_t newSize = static_cast<int64_t>(c.source.size());
    const int64_t delta = newSize - oldSize;
    Expected expected{rewrittenTable(c), {}};
    const int64_t newNext = le32At(expected.sizeTable, r + 8);

    const int64_t oldLength = static_cast<int64_t>(c.archive.size());
    const int64_t newLength = oldLength + delta;
    Bytes& a = expected.archive;
    a.assign(c.archive.begin(), c.archive.begin() + std::min(oldLength, newLength));
    a.resize(static_cast<size_t>(newLength), 0);
    for (int64_t i = oldNext; i < oldLength; ++i) {
        int64_t to = newNext + (i - oldNext);
        if (to >= 0 && to < newLength)
            a[static_cast<size_t>(to)] = c.archive[static_cast<size_t>(i)];
    }
    for (int64_t j = 0; j < newSize; ++j) {
        int64_t to = entryOffset + j;
        if (to >= static_cast<int64_t>(a.size()))
            a.resize(static_cast<size_t>(to) + 1, 0);
        a[static_cast<size_t>(to)] = c.source[static_cast<size_t>(j)];
    }
    return expected;
}

// Whether a careful import has no reason to refuse: a table end that ends a record, an entry
// inside the table, offsets and sizes that agree with each other and the archive, and every
// number it writes inside 0 to 2147483647 as stored.
bool plainlyImportable(const Case& c) {
    const Bytes& t = c.sizeTable;
    const int64_t end = c.tableEnd;
    const int64_t r = 12 * int64_t{c.entryIndex} + 16;
    if (c.position != 0 || c.nearlyFullDisk || end < 16 || (end - 16) % 12 != 0 ||
        c.entryIndex < 0 || r + 8 > end - 4 || static_cast<int64_t>(t.size()) < end ||
        c.byteTable.size() < 256)
        return false;
    const int64_t offset = le32At(t, r - 4), oldSize = le32At(t, r), oldNext = le32At(t, r + 8);
    const int64_t length = static_cast<int64_t>(c.archive.size());
    const int64_t delta = static_cast<int64_t>(c.source.size()) - oldSize;
    if (offset < 0 || oldSize < 0 || offset + oldSize > oldNext || oldNext > length ||
        length + delta > kInt32Max)
        return false;
    for (int64_t e = r; e < end; e += 12) {
        int64_t value = le32At(t, e + 8) + delta;
        if (value < 0 || value > kInt32Max)
            return false;
    }
    return le32At(rewrittenTable(c), r + 8) >= 0;
}

std::map<std::filesystem::path, Bytes> snapshot(const std::filesystem::path& folder) {
    std::map<std::filesystem::path, Bytes> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[item.path()] = readBytes(item.path());
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Case c = readCase({data, size});
    // A fresh installation every run: whatever an earlier run's failed import left behind for
    // recovery must not steer this one.
    ScratchRun run;
    const std::filesystem::path& folder = scratchFolder();
    ArchiveState state(folder);
    const ArchiveSet& set = *findSet(kSet);
    const std::filesystem::path archivePath = state.resolve(set.archivePath);
    const std::filesystem::path workingCopyPath = state.resolve(set.workingCopyPath);
    const std::filesystem::path sizeTablePath = state.resolve(set.sizeTablePath);

    writeBytes(archivePath, c.archive);
    writeBytes(sizeTablePath, c.sizeTable);
    writeBytes(state.resolve(kByteTablePath), c.byteTable);
    static const Bytes names = [] {
        Bytes n(40, 0);
        n[16] = 1;
        n[18] = 3;
        return n;
    }();
    writeBytes(state.resolve(set.nameTablePath), names);
    // Another set's files and the source must come through untouched.
    static const Bytes otherSet(300, 0x33);
    writeBytes(state.resolve("KRV\\FF.KRV"), otherSet);
    writeBytes(state.resolve("KRVT\\FF_F.BIN"), otherSet);
    const std::filesystem::path sourcePath = folder / "new file.bin";
    writeBytes(sourcePath, c.source);

    state.openSet(kSet);
    FUZZ_CHECK(state.failedOpens().empty());
    state.entries() = {c.entryIndex};
    const auto before = snapshot(folder);

    ImportOptions options;
    options.sizeTableEnd = c.tableEnd;
    options.transferBytes = c.transferBytes;
    options.assumedFreeSpace = c.nearlyFullDisk ? 1000 : std::numeric_limits<int64_t>::max();
    if (!c.tailInJournal)
        options.journalArchiveLimit = 0;
    options.swapNames = c.swapNames;
    InjectedFault fault(c.failAt, c.error, c.persistent);
    RecordingProgress progress;
    setFileFaultInjector(&fault);
    ImportResult result = importFile(state, c.position, sourcePath, progress, options);
    setFileFaultInjector(nullptr);

    // For reading an artifact: what the import made of it.
    static const bool verbose = std::getenv("WENDLOW_FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "outcome %d, fault %s: %s\n", static_cast<int>(result.outcome),
                     fault.fired() ? "fired" : "none", result.message.c_str());

    auto after = snapshot(folder);
    // Nothing but the set's own files may have been written.
    for (const auto& [path, bytes] : before) {
        // Only a swap of names whose undoing failed leaves the archive's name empty for a while:
        // the old archive is then under the working copy's name until recovery gives it back.
        if (path == archivePath && result.outcome == ImportOutcome::RollbackFailed &&
            !c.tailInJournal)
            continue;
        FUZZ_CHECK(after.count(path) == 1);
        if (path != archivePath && path != sizeTablePath && path != workingCopyPath)
            FUZZ_CHECK(after[path] == bytes);
    }
    // A file may be left behind only for recovery, beside the working copy: after a restore
    // that failed, or when the disk failed for good and even removing it failed.
    for (const auto& [path, bytes] : after) {
        if (before.count(path) == 0) {
            FUZZ_CHECK(result.outcome == ImportOutcome::RollbackFailed ||
                       (result.outcome == ImportOutcome::RolledBack && c.persistent));
            FUZZ_CHECK(path.parent_path() == workingCopyPath.parent_path());
        }
    }

    switch (result.outcome) {
    case ImportOutcome::Stopped:
        // Nothing here asks the import to stop.
        FUZZ_CHECK(false);
        break;
    case ImportOutcome::Refused:
        FUZZ_CHECK(progress.messages.size() == 1);
        FUZZ_CHECK(after == before);
        break;
    case ImportOutcome::RolledBack:
        FUZZ_CHECK(fault.fired());
        FUZZ_CHECK(progress.messages.size() == 1);
        FUZZ_CHECK(after[archivePath] == c.archive);
        FUZZ_CHECK(after[sizeTablePath] == c.sizeTable);
        break;
    case ImportOutcome::RollbackFailed:
        // With one failed operation every later one succeeds, so the restore must too.
        FUZZ_CHECK(c.persistent && fault.fired());
        FUZZ_CHECK(progress.messages.size() == 1);
        // The size table holds either its old words or the new ones, never a mixture; whatever
        // could not be put back, the journal and the working copy keep what recovery needs, and
        // recovery once the disk is back makes the set as it was.
        FUZZ_CHECK(after[sizeTablePath] == c.sizeTable ||
                   after[sizeTablePath] == rewrittenTable(c));
        FUZZ_CHECK(state.hasJournal(kSet));
        state.closeCleanup();
        {
            SilentProgress silent;
            const std::vector<RecoveryReport> reports = recoverInterruptedImports(state, silent);
            FUZZ_CHECK(reports.size() == 1 &&
                       reports[0].outcome == RecoveryReport::Outcome::Restored);
        }
        FUZZ_CHECK(readBytes(archivePath) == c.archive);
        FUZZ_CHECK(readBytes(sizeTablePath) == c.sizeTable);
        break;
    case ImportOutcome::Imported: {
        Expected expected = importPlainly(c);
        FUZZ_CHECK(progress.messages.empty());
        FUZZ_CHECK(after[sizeTablePath] == expected.sizeTable);
        FUZZ_CHECK(after[archivePath] == expected.archive);
        FUZZ_CHECK(holdsOldTail(after[workingCopyPath], c.archive, expected.archive));
        FUZZ_CHECK(!progress.statuses.empty() && progress.statuses.back() == kImportDoneStatus);
        break;
    }
    }
    // A fault that never came leaves an import with no excuse to refuse a sound table.
    if (!fault.fired() && plainlyImportable(c))
        FUZZ_CHECK(result.outcome == ImportOutcome::Imported);
    return 0;
}
