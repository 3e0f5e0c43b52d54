// Fuzzes the batch import over small sets built from the input: any entry sizes, list order,
// byte table, replacements and one damaged size-table byte, with an optional file error
// injected at any one file operation. Whatever the input, the batch must refuse or roll back
// and leave every file as it was, or complete and leave exactly what the single import makes of
// the set when run once per replacement in ascending list position. Files outside the set's own
// are never written, and a failed roll-back leaves what recovery needs to finish it.
//
// Input, all numbers little-endian:
//   u8  flags: bits 0-1 the byte table (identity, 255 - v, pairs swapped, lowest bit dropped);
//       bit 2 a nearly full disk (1000 bytes free); bit 3 the fault persists; bit 4 ENOSPC;
//       bit 5 the old archive is never kept in the journal (the new one is written beside it and
//       swapped in); bit 6 with bit 5, the archive is rewritten in place instead
//   u8  record count (1 to 8), then a u16 size (below 4096) per record
//   u8  list length (1 to 10), then an i8 entry index per list position
//   u8  replacement count (1 to 6), then per replacement a u8 list position and a u16 size
//   u16 which file operation fails (0: none)
//   u8  size-table byte to damage (0: none; else its position is this minus 1), u8 xor mask

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "archive/import_journal.h"
#include "archive/index_tables.h"
#include "fuzz_support.h"

using namespace wendlow;
using namespace wendlow::fuzz;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSet = 3; // MF
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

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

struct Item {
    int position = 0;
    Bytes bytes;
};

struct Case {
    std::array<uint8_t, 256> byteTable{};
    bool nearlyFullDisk = false;
    bool persistent = false;
    int error = EIO;
    bool tailInJournal = true;
    bool swapNames = true;
    int32_t tableEnd = 0;
    Bytes sizeTable;
    Bytes archive;
    std::vector<int32_t> entries;
    std::vector<Item> items;
    uint32_t failAt = 0;
};

Case readCase(std::span<const uint8_t> data) {
    InputReader input(data);
    Case c;
    const uint8_t flags = input.u8();
    for (int v = 0; v < 256; ++v) {
        const int kinds[] = {v, 255 - v, v < 2 ? v : v ^ 1, v & ~1};
        c.byteTable[static_cast<size_t>(v)] = static_cast<uint8_t>(kinds[flags & 3]);
    }
    c.nearlyFullDisk = flags & 4;
    c.persistent = flags & 8;
    c.error = flags & 16 ? ENOSPC : EIO;
    c.tailInJournal = !(flags & 32);
    c.swapNames = !(flags & 64);
    const int records = input.u8() % 8 + 1;
    c.tableEnd = 16 + 12 * records;
    c.sizeTable.assign(static_cast<size_t>(c.tableEnd), 0);
    int32_t offset = 0;
    auto put = [&](int64_t at, int32_t value) {
        for (int j = 0; j < 4; ++j)
            c.sizeTable[static_cast<size_t>(at + j)] =
                static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * j));
    };
    for (int k = 0; k < records; ++k) {
        const int32_t size = input.u16() % 4096;
        put(12 + 12 * k, offset);
        put(16 + 12 * k, size);
        put(20 + 12 * k, 0x7A7B7C00 + k);
        offset += size;
    }
    put(c.tableEnd - 4, offset);
    for (int32_t i = 0; i < offset; ++i)
        c.archive.push_back(static_cast<uint8_t>(i * 7 + i / 251));
    const int listLength = input.u8() % 10 + 1;
    for (int i = 0; i < listLength; ++i)
        c.entries.push_back(static_cast<int8_t>(input.u8()));
    const int count = input.u8() % 6 + 1;
    for (int i = 0; i < count; ++i) {
        Item item;
        item.position = input.u8() % 12;
        const int size = input.u16() % 8192;
        for (int j = 0; j < size; ++j)
            item.bytes.push_back(static_cast<uint8_t>(j * 13 + i * 61 + 5));
        c.items.push_back(std::move(item));
    }
    c.failAt = input.u16();
    const uint8_t damage = input.u8(), mask = input.u8();
    if (damage != 0 && damage - 1 < c.tableEnd)
        c.sizeTable[static_cast<size_t>(damage - 1)] ^= mask;
    return c;
}

int64_t wordAt(const Bytes& bytes, int64_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[static_cast<size_t>(at)]) |
                                static_cast<uint32_t>(bytes[static_cast<size_t>(at + 1)]) << 8 |
                                static_cast<uint32_t>(bytes[static_cast<size_t>(at + 2)]) << 16 |
                                static_cast<uint32_t>(bytes[static_cast<size_t>(at + 3)]) << 24);
}

// The single import on bytes, as the game's four phases do it; false where a careful import
// refuses.
bool importPlainly(Bytes& t, Bytes& a, const Case& c, int32_t k, const Bytes& source) {
    const int64_t r = 12 * int64_t{k} + 16;
    if (k < 0 || r + 8 > c.tableEnd - 4)
        return false;
    const int64_t entryOffset = wordAt(t, r - 4), oldSize = wordAt(t, r),
                  oldNext = wordAt(t, r + 8);
    const int64_t length = static_cast<int64_t>(a.size());
    const int64_t newSize = static_cast<int64_t>(source.size());
    const int64_t delta = newSize - oldSize;
    if (entryOffset < 0 || oldSize < 0 || entryOffset + oldSize > oldNext || oldNext > length ||
        length + delta > kInt32Max)
        return false;
    Bytes table = t;
    auto encode = [&](int64_t at, int64_t value) {
        for (int j = 0; j < 4; ++j)
            table[static_cast<size_t>(at + j)] =
                c.byteTable[(static_cast<uint64_t>(value) >> (8 * j)) & 0xFF];
    };
    encode(r, newSize);
    for (int64_t e = r; e < c.tableEnd; e += 12) {
        const int64_t value = wordAt(table, e + 8) + delta;
        if (value < 0 || value > kInt32Max)
            return false;
        encode(e + 8, value);
    }
    const int64_t newNext = wordAt(table, r + 8);
    if (newNext < 0)
        return false;
    const Bytes copy = a;
    for (int64_t s = oldNext, d = newNext; s < length; ++s, ++d) {
        if (d >= static_cast<int64_t>(a.size()))
            a.resize(static_cast<size_t>(d) + 1, 0);
        a[static_cast<size_t>(d)] = copy[static_cast<size_t>(s)];
    }
    a.resize(static_cast<size_t>(length + delta), 0);
    for (int64_t j = 0; j < newSize; ++j) {
        if (entryOffset + j >= static_cast<int64_t>(a.size()))
            a.resize(static_cast<size_t>(entryOffset + j) + 1, 0);
        a[static_cast<size_t>(entryOffset + j)] = source[static_cast<size_t>(j)];
    }
    t = std::move(table);
    return true;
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
    ScratchRun run;
    const std::filesystem::path& folder = scratchFolder();
    // The importing process's view of the set; it ends (and lets go of the set) before recovery.
    std::optional<ArchiveState> importer(std::in_place, folder);
    ArchiveState& state = *importer;
    const ArchiveSet& set = *findSet(kSet);
    const std::filesystem::path archivePath = state.resolve(set.archivePath);
    const std::filesystem::path workingCopyPath = state.resolve(set.workingCopyPath);
    const std::filesystem::path sizeTablePath = state.resolve(set.sizeTablePath);
    writeBytes(archivePath, c.archive);
    writeBytes(sizeTablePath, c.sizeTable);
    writeBytes(state.resolve(kByteTablePath), c.byteTable);
    writeBytes(state.resolve(set.nameTablePath), Bytes(40, 0));
    std::vector<BatchItem> items;
    for (size_t i = 0; i < c.items.size(); ++i) {
        const std::filesystem::path path = folder / ("new " + std::to_string(i) + ".bin");
        writeBytes(path, c.items[i].bytes);
        items.push_back({c.items[i].position, path});
    }
    state.openSet(kSet);
    FUZZ_CHECK(state.failedOpens().empty());
    state.entries() = c.entries;
    const auto before = snapshot(folder);

    BatchOptions options;
    options.import.sizeTableEnd = c.tableEnd;
    options.import.transferBytes = 10000;
    if (!c.tailInJournal)
        options.import.journalArchiveLimit = 0;
    options.import.swapNames = c.swapNames;
    options.import.assumedFreeSpace = c.nearlyFullDisk ? 1000 : std::numeric_limits<int64_t>::max();
    InjectedFault fault(c.failAt, c.error, c.persistent);
    RecordingProgress progress;
    setFileFaultInjector(&fault);
    BatchResult result = importBatch(state, items, progress, options);
    setFileFaultInjector(nullptr);
    const ImportOutcome outcome = result.result.outcome;

    // What the single imports, one per replacement in ascending list position, make of it.
    std::vector<Item> ascending = c.items;
    std::stable_sort(ascending.begin(), ascending.end(),
                     [](const Item& a, const Item& b) { return a.position < b.position; });
    bool sound = true;
    std::set<int> positions;
    Bytes table = c.sizeTable, archive = c.archive;
    for (const Item& item : ascending) {
        sound = sound && positions.insert(item.position).second &&
                item.position < static_cast<int>(c.entries.size()) &&
                importPlainly(table, archive, c, c.entries[static_cast<size_t>(item.position)],
                              item.bytes);
    }

    auto after = snapshot(folder);
    for (const auto& [path, bytes] : before) {
        // Only a swap of names whose undoing failed leaves the archive's name empty for a while:
        // the old archive is then under the working copy's name until recovery gives it back.
        if (path == archivePath && outcome == ImportOutcome::RollbackFailed && !c.tailInJournal)
            continue;
        FUZZ_CHECK(after.count(path) == 1);
        if (path != archivePath && path != sizeTablePath && path != workingCopyPath)
            FUZZ_CHECK(after[path] == bytes);
    }
    for (const auto& [path, bytes] : after)
        if (before.count(path) == 0)
            FUZZ_CHECK(path.parent_path() == workingCopyPath.parent_path() && c.persistent &&
                       fault.fired());
    FUZZ_CHECK(progress.messages.size() == (outcome == ImportOutcome::Imported ? 0u : 1u));
    switch (outcome) {
    case ImportOutcome::Stopped:
        // Nothing here asks the import to stop.
        FUZZ_CHECK(false);
        break;
    case ImportOutcome::Imported:
        FUZZ_CHECK(sound);
        FUZZ_CHECK(after[sizeTablePath] == table);
        FUZZ_CHECK(after[archivePath] == archive);
        FUZZ_CHECK(holdsOnlyOldBytes(after[workingCopyPath], c.archive));
        break;
    case ImportOutcome::Refused:
        FUZZ_CHECK(after == before);
        break;
    case ImportOutcome::RolledBack:
        FUZZ_CHECK(fault.fired());
        FUZZ_CHECK(after[archivePath] == c.archive);
        FUZZ_CHECK(after[sizeTablePath] == c.sizeTable);
        break;
    case ImportOutcome::RollbackFailed: {
        FUZZ_CHECK(c.persistent && fault.fired());
        // Recovery, with the disk back and the importing process gone, finishes the restore.
        SilentProgress silent;
        state.closeCleanup();
        importer.reset();
        const auto reports = recoverInterruptedImports(ArchiveState(folder), silent);
        FUZZ_CHECK(reports.size() == 1 &&
                   reports[0].outcome == RecoveryReport::Outcome::Restored);
        FUZZ_CHECK(readBytes(archivePath) == c.archive);
        FUZZ_CHECK(readBytes(sizeTablePath) == c.sizeTable);
        break;
    }
    }
    // Without a fault or a full disk, a batch the single imports all accept goes through.
    if (!fault.fired() && !c.nearlyFullDisk && sound)
        FUZZ_CHECK(outcome == ImportOutcome::Imported);
    return 0;
}
