#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "import_engine.h"
#include "index_tables.h"
#include "work_on_threads.h"

namespace wendlow::engine {

namespace {

// How many sources a thread opens in one go when two open a batch's sources.
constexpr size_t kOpenBlock = 128;

// The name a message gives a size-table offset word.
std::string offsetName(int64_t wordPosition, int32_t tableEnd) {
    if (wordPosition == tableEnd - 4)
        return "the trailing offset word";
    return "the offset of entry index " + std::to_string((wordPosition - 12) / 12);
}

} // namespace

// Each replacement adds its size's change to every offset word after its record, and a batch
// of a whole set would walk the table once per replacement. Where the byte table writes every
// byte as itself, a stored word is the number itself, so the words sit in a tree that adds to
// a run of them, and finds the first that would leave the table's range, in logarithmic time;
// the bytes are written once at the end. Any other byte table changes a word in a way that
// does not add up, and the words are rewritten one by one as the game's writer does.
class PlanTable {
public:
    PlanTable(std::vector<uint8_t> bytes, const ByteMap& byteMap)
        : m_bytes(std::move(bytes)), m_byteMap(byteMap) {
        for (int v = 0; v < 256; ++v)
            m_adds = m_adds && m_byteMap[static_cast<size_t>(v)] == v;
        if (!m_adds)
            return;
        m_words = static_cast<int32_t>((std::ssize(m_bytes) - 4) / kSizeRecordLength);
        size_t leaves = 1;
        while (leaves < static_cast<size_t>(m_words))
            leaves *= 2;
        m_low.assign(2 * leaves, 0);
        m_high.assign(2 * leaves, 0);
        m_add.assign(2 * leaves, 0);
        build(1, 0, m_words - 1);
        m_firstTouched = m_words;
    }

    // The word stored at position, as it reads now.
    int64_t word(int64_t position) {
        if (m_adds && isOffsetWord(position))
            return get(1, 0, m_words - 1, index(position));
        return decodeLe32(m_bytes.data() + position);
    }

    void put(int64_t position, int64_t value) {
        auto bytes = encodeThroughByteTable(static_cast<int32_t>(value), m_byteMap);
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + position);
    }

    // Adds delta to the offset words from position to the table's end, as one replacement
    // does. Where a word would leave 0 to 2147483647, the first such word's position and value
    // come back instead, and the words are left to the refusal.
    std::optional<std::pair<int64_t, int64_t>> addFrom(int64_t position, int64_t delta) {
        const int64_t tableEnd = std::ssize(m_bytes);
        if (!m_adds) {
            for (int64_t at = position; at < tableEnd; at += kSizeRecordLength) {
                const int64_t value = word(at) + delta;
                if (!fitsTable(value))
                    return std::pair{at, value};
                put(at, value);
            }
            return std::nullopt;
        }
        const int32_t from = index(position);
        if (const int32_t bad = firstOutside(1, 0, m_words - 1, from, -delta, kInt32Max - delta);
            bad >= 0) {
            const int64_t at = 12 + kSizeRecordLength * bad;
            return std::pair{at, word(at) + delta};
        }
        add(1, 0, m_words - 1, from, delta);
        m_firstTouched = std::min(m_firstTouched, from);
        return std::nullopt;
    }

    // The table's bytes with every change in.
    std::vector<uint8_t> finish() {
        if (m_adds)
            for (int32_t i = m_firstTouched; i < m_words; ++i)
                put(12 + kSizeRecordLength * i, get(1, 0, m_words - 1, i));
        return std::move(m_bytes);
    }

private:
    static bool isOffsetWord(int64_t position) {
        return position >= 12 && position % kSizeRecordLength == 0;
    }
    static int32_t index(int64_t position) {
        return static_cast<int32_t>((position - 12) / kSizeRecordLength);
    }

    void build(size_t node, int32_t low, int32_t high) {
        if (low == high) {
            m_low[node] = m_high[node] = decodeLe32(m_bytes.data() + 12 + kSizeRecordLength * low);
            return;
        }
        const int32_t middle = low + (high - low) / 2;
        build(2 * node, low, middle);
        build(2 * node + 1, middle + 1, high);
        m_low[node] = std::min(m_low[2 * node], m_low[2 * node + 1]);
        m_high[node] = std::max(m_high[2 * node], m_high[2 * node + 1]);
    }

    void push(size_t node) {
        if (m_add[node] == 0)
            return;
        for (size_t child : {2 * node, 2 * node + 1}) {
            m_low[child] += m_add[node];
            m_high[child] += m_add[node];
            m_add[child] += m_add[node];
        }
        m_add[node] = 0;
    }

    int64_t get(size_t node, int32_t low, int32_t high, int32_t i) {
        while (low != high) {
            push(node);
            const int32_t middle = low + (high - low) / 2;
            if (i <= middle) {
                node = 2 * node;
                high = middle;
            } else {
                node = 2 * node + 1;
                low = middle + 1;
            }
        }
        return m_low[node];
    }

    // Adds delta to every word from index from to the last.
    void add(size_t node, int32_t low, int32_t high, int32_t from, int64_t delta) {
        if (high < from)
            return;
        if (low >= from) {
            m_low[node] += delta;
            m_high[node] += delta;
            m_add[node] += delta;
            return;
        }
        push(node);
        const int32_t middle = low + (high - low) / 2;
        add(2 * node, low, middle, from, delta);
        add(2 * node + 1, middle + 1, high, from, delta);
        m_low[node] = std::min(m_low[2 * node], m_low[2 * node + 1]);
        m_high[node] = std::max(m_high[2 * node], m_high[2 * node + 1]);
    }

    // The first index from `from` on whose word lies below least or above most, or -1.
    int32_t firstOutside(size_t node, int32_t low, int32_t high, int32_t from, int64_t least,
                         int64_t most) {
        if (high < from || (m_low[node] >= least && m_high[node] <= most))
            return -1;
        if (low == high)
            return low;
        push(node);
        const int32_t middle = low + (high - low) / 2;
        const int32_t found = firstOutside(2 * node, low, middle, from, least, most);
        return found >= 0 ? found : firstOutside(2 * node + 1, middle + 1, high, from, least, most);
    }

    std::vector<uint8_t> m_bytes;
    const ByteMap& m_byteMap;
    bool m_adds = true;
    // The offset words, at 12 + 12 * i for i below m_words: the tree's leaves.
    int32_t m_words = 0;
    int32_t m_firstTouched = 0;
    std::vector<int64_t> m_low, m_high, m_add;
};

const ArchiveSet& ImportEngine::checkLoaded() {
    const ArchiveSet* set = m_state.isSetOpen() ? m_state.openedSet() : nullptr;
    if (!set)
        throw Refusal{"no archive set is loaded.", single() ? Remedy::LoadSetFirst : Remedy::None};
    if (!m_state.holdsSet(set->position))
        throw Refusal{"this program does not hold " + std::string(set->listText) + ".",
                      Remedy::RunAgain};
    return *set;
}

void ImportEngine::checkSetFiles(const ArchiveSet& set) {
    // An earlier import into this set that did not finish is undone before another begins: its
    // working copy is about to be overwritten.
    if (m_state.hasJournal(set.position)) {
        recoverInterruptedImport(m_state, set.position, m_progress);
        if (m_state.hasJournal(set.position))
            throw Refusal{"an earlier import into " + std::string(set.listText) +
                          " did not finish and its files are not restored yet."};
    }
    checkSetFilesOpen(set);
    try {
        checkFilesAtPaths();
    } catch (const Moved& moved) {
        throw Refusal{moved.reason, moved.remedy};
    }
    checkSetFilesDistinct(set);
}

ImportPlan ImportEngine::prepare(std::span<const BatchItem> items, bool planOnly) {
    const ArchiveSet* set = &checkLoaded();
    const std::vector<const BatchItem*> order = inListOrder(items);
    checkSetFiles(*set);

    ImportPlan plan;
    plan.setPosition = set->position;
    plan.tableEnd = m_options.sizeTableEnd.value_or(m_state.sizeTableEnd());
    const int64_t tableEnd = plan.tableEnd;
    if (tableEnd < 16 || (tableEnd - 16) % kSizeRecordLength != 0)
        throw Refusal{"the size table end " + std::to_string(tableEnd) + " does not end a record."};
    File& sizeTable = m_state.sizeTable();
    if (int64_t length = sizeTable.length(); length < tableEnd)
        throw Refusal{"the size table " + quotedPath(sizeTable.path()) + " is " +
                      std::to_string(length) + " bytes long, too short for its " +
                      std::to_string(tableEnd) + " bytes of records."};
    std::optional<ByteMap> byteMap = readByteTable(m_state.byteTable());
    if (!byteMap)
        throw Refusal{"the byte table " + quotedPath(m_state.byteTable().path()) +
                      " holds fewer than 256 bytes."};
    plan.archiveLength = m_state.archive().length();
    if (plan.archiveLength > kInt32Max)
        throw Refusal{"the archive " + quotedPath(m_state.archive().path()) +
                      " is 2 GiB or larger; the size table cannot address it."};

    // The whole table in memory: each replacement reads what the ones before it wrote.
    std::vector<uint8_t> before(static_cast<size_t>(tableEnd), 0);
    sizeTable.readAt(0, before.data(), before.size());
    PlanTable planTable(before, *byteMap);
    rewrite::Layout layout(plan.archiveLength);
    plan.tableFrom = tableEnd;
    plan.sources.resize(order.size());
    openInListOrder(order, plan.sources, planOnly, [&](size_t i, const std::exception_ptr& failure) {
        planItem(plan, *order[i], planTable, layout, i, failure);
    });
    const std::vector<uint8_t> table = planTable.finish();
    plan.newLength = layout.length();
    plan.unchangedBytes = layout.firstChangedByte(plan.archiveLength);
    plan.archiveFrom = plan.unchangedBytes;
    plan.reach = std::max(plan.newLength, plan.archiveLength);
    plan.layout = layout.pieces();
    // An import that keeps the archive's length overwrites nothing after its last changed byte.
    plan.archiveTo = plan.archiveLength;
    if (plan.newLength == plan.archiveLength) {
        int64_t at = 0, changedTo = 0;
        for (const rewrite::Piece& piece : plan.layout) {
            if (piece.kind != rewrite::Piece::Old || piece.from != at)
                changedTo = at + piece.length;
            at += piece.length;
        }
        plan.archiveTo = std::min(changedTo, plan.archiveLength);
    }
    plan.copyFrom = plan.archiveFrom;
    plan.copyTo = plan.archiveTo;
    int64_t at = 0;
    for (const rewrite::Piece& piece : plan.layout) {
        if (piece.kind == rewrite::Piece::Old && piece.from != at &&
            at + piece.length > plan.archiveFrom) {
            plan.movesOldBytes = true;
            plan.copyFrom = std::min(plan.copyFrom, piece.from);
            plan.copyTo = std::max(plan.copyTo, piece.from + piece.length);
        }
        at += piece.length;
    }
    if (single()) {
        // In place, the single import takes the game's own steps: the later bytes move to the
        // next entry's new offset before the length is set, and the new bytes land after.
        const PlannedSource& s = plan.sources.front();
        plan.archiveFrom =
            std::clamp<int64_t>(std::min(s.newNext, s.entryOffset), 0, plan.archiveLength);
        plan.reach = std::max({plan.reach, s.newNext + (plan.archiveLength - s.oldNext),
                               s.entryOffset + s.length});
        plan.movesOldBytes = s.newNext != s.oldNext && s.oldNext < plan.archiveLength;
        plan.archiveTo =
            plan.movesOldBytes || plan.newLength != plan.archiveLength
                ? plan.archiveLength
                : std::clamp(s.entryOffset + s.length, plan.archiveFrom, plan.archiveLength);
    }
    plan.archiveTo = std::max(plan.archiveTo, plan.archiveFrom);
    if (single()) {
        plan.copyFrom = plan.archiveFrom;
        plan.copyTo = plan.archiveTo;
    }
    plan.original.assign(before.begin() + plan.tableFrom, before.end());
    plan.rewritten.assign(table.begin() + plan.tableFrom, table.end());
    plan.layout = layout.pieces();
    plan.tableSeen = std::move(before);
    plan.byteMap = *byteMap;

    // In place, the bytes the import overwrites are written once where recovery can find them
    // and once more where they go; beside, the whole new archive is written once. Whichever
    // writes fewer bytes is taken: in place while the tail from the first changed byte is under
    // about half the archive.
    const int64_t displaced = plan.archiveTo - plan.archiveFrom;
    const int64_t rewritten =
        (plan.newLength != plan.archiveLength ? plan.newLength : plan.archiveTo) - plan.archiveFrom;
    const bool inJournal = undoInJournal(plan);
    const int64_t copied = m_options.wholeWorkingCopy         ? plan.archiveLength
                           : inJournal && !plan.movesOldBytes ? 0
                                                              : plan.copyTo - plan.copyFrom;
    plan.inPlaceCost = copied + (inJournal ? displaced : 0) + std::max<int64_t>(0, rewritten);
    plan.besideCost = plan.newLength;

    // In place the import keeps the displaced bytes in the journal or in the working copy (or
    // the whole archive there, when asked to), and the archive grows to its reach.
    plan.neededSpace = copied + (inJournal ? displaced : 0) + (plan.reach - plan.archiveLength);
    checkFreeSpace(plan);
    return plan;
}

// A plan made earlier is written only onto the files it was made from: every number in it was
// worked out from them. Only the sources' identities and stamps are taken again.
ImportPlan ImportEngine::recheck(const ImportPlan& planned) {
    const ArchiveSet& set = checkLoaded();
    const std::string changed = " has changed since the import was planned.";
    if (set.position != planned.setPosition)
        throw Refusal{"another set has been loaded since the import was planned.",
                      Remedy::RunAgain};
    checkSetFiles(set);
    if (m_options.sizeTableEnd.value_or(m_state.sizeTableEnd()) != planned.tableEnd)
        throw Refusal{"the size table end" + changed, Remedy::RunAgain};
    File& sizeTable = m_state.sizeTable();
    std::vector<uint8_t> table(planned.tableSeen.size(), 0);
    if (sizeTable.length() < planned.tableEnd ||
        sizeTable.readAt(0, table.data(), table.size()) != table.size() ||
        table != planned.tableSeen)
        throw Refusal{"the size table " + quotedPath(sizeTable.path()) + changed, Remedy::RunAgain};
    if (readByteTable(m_state.byteTable()) != planned.byteMap)
        throw Refusal{"the byte table " + quotedPath(m_state.byteTable().path()) + changed,
                      Remedy::RunAgain};
    if (m_state.archive().length() != planned.archiveLength)
        throw Refusal{"the archive " + quotedPath(m_state.archive().path()) + changed,
                      Remedy::RunAgain};
    // A whole set's sources are opened again on a few threads, each through a file of its own;
    // the refusal is the first failing source's in list order, as when they are opened in turn.
    std::vector<File> files(kMostReaders);
    forEachOnThreads(planned.sources.size(), [&](size_t i, size_t thread) {
        const PlannedSource& source = planned.sources[i];
        if (source.position < 0 || source.position >= m_state.entryCount() ||
            m_state.entries()[static_cast<size_t>(source.position)] != source.entryIndex)
            throw Refusal{"the entry list" + changed, Remedy::RunAgain};
        File& file = files[thread];
        SourceCloser closer(file);
        if (!file.open(source.path,
                       source.noLink ? OpenMode::ReadOnlyNoLink : OpenMode::ReadOnly) ||
            file.identity() != source.identity || file.stampAtOpen() != source.stamp)
            throw Refusal{quotedPath(source.path) + " was changed while the import was prepared."};
    });
    ImportPlan again = planned;
    checkFreeSpace(again);
    return again;
}

void ImportEngine::checkFreeSpace(ImportPlan& plan) {
    plan.freeSpace = m_options.assumedFreeSpace;
    if (!plan.freeSpace)
        plan.freeSpace = File::freeSpace(m_state.archive().path());
    if (plan.freeSpace && *plan.freeSpace < plan.neededSpace)
        throw Refusal{"the disk that holds " + quotedPath(m_state.archive().path()) + " has " +
                      std::to_string(*plan.freeSpace) + " bytes free, and the import needs " +
                      std::to_string(plan.neededSpace) +
                      " for the archive's bytes it keeps while it writes and the archive's "
                      "growth."};
}

// The single import's order: ascending list position. A position named twice is refused.
std::vector<const BatchItem*> ImportEngine::inListOrder(std::span<const BatchItem> items) const {
    if (items.empty())
        throw Refusal{"no file was named."};
    std::vector<const BatchItem*> order;
    for (const BatchItem& item : items) {
        if (item.position < 0 || item.position >= m_state.entryCount())
            throw Refusal{single() ? "no entry is selected. Select the entry to replace in the "
                                     "list first."
                                   : "list position " + std::to_string(item.position) +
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
    return order;
}

void ImportEngine::checkSetFilesOpen(const ArchiveSet& set) {
    if (!m_state.workingCopy().isOpen() && m_state.workingCopyProblem())
        throw Refusal{*m_state.workingCopyProblem(), Remedy::MoveAsideRunAgain};
    const std::pair<File*, std::string_view> needed[] = {
        {&m_state.archive(), set.archivePath},
        {&m_state.workingCopy(), set.workingCopyPath},
        {&m_state.sizeTable(), set.sizeTablePath},
        {&m_state.byteTable(), kByteTablePath},
    };
    for (const auto& [file, gamePath] : needed) {
        if (file->isOpen())
            continue;
        // The system's own reason, kept from LOAD: a file held by another program or one that may
        // not be written looks the same as a missing one otherwise.
        const std::filesystem::path path = m_state.resolve(gamePath);
        std::string reason;
        if (file->openError() != 0)
            reason = ": " + FileError(FileOp::Open, path, file->openError()).systemMessage();
        throw Refusal{quotedPath(path) +
                          " did not open for reading and writing when the set was loaded" + reason +
                          ".",
                      Remedy::CheckWritableRunAgain};
    }
}

void ImportEngine::checkSetFilesDistinct(const ArchiveSet& set) {
    const std::tuple<const char*, File*, std::string_view> roles[] = {
        {"archive", &m_state.archive(), set.archivePath},
        {"working copy", &m_state.workingCopy(), set.workingCopyPath},
        {"size table", &m_state.sizeTable(), set.sizeTablePath},
        {"name table", &m_state.nameTable(), set.nameTablePath},
        {"byte table", &m_state.byteTable(), kByteTablePath},
    };
    // A file is known by what it is, not how it is spelled: a link, another case or a relative
    // path to the archive is still the archive.
    m_setFiles.clear();
    for (const auto& [role, file, gamePath] : roles) {
        SetFile known{role, m_state.resolve(gamePath), {}};
        if (file->isOpen())
            known.ids.push_back(file->identity());
        if (auto id = File::identityOf(known.path))
            known.ids.push_back(*id);
        m_setFiles.push_back(std::move(known));
    }
    // The archive copied onto its own working copy, or a table that is the archive, would be
    // destroyed by the first phase that writes it.
    for (size_t i = 0; i < m_setFiles.size(); ++i)
        for (size_t j = i + 1; j < m_setFiles.size(); ++j)
            for (const FileIdentity& id : m_setFiles[i].ids)
                if (std::find(m_setFiles[j].ids.begin(), m_setFiles[j].ids.end(), id) !=
                    m_setFiles[j].ids.end()) {
                    const std::string first = m_setFiles[i].role, second = m_setFiles[j].role;
                    const std::string path = quotedPath(m_setFiles[i].path);
                    throw Refusal{single() ? "the set's " + first + " and its " + second +
                                                 " are the same file, " + path + "."
                                           : "the set's " + first + " " + path + " and its " +
                                                 second + " are the same file."};
                }
}

// A whole set's batch opens tens of thousands of sources (one only planned takes those found by
// a folder's listing as it found them), and the time goes to the system's look-ups of their
// names: a few helper threads open blocks of them while this one plans each item once it and
// every item before it are open. Each source lands in its place in sources; what an open met
// that failed is only told when the plan reaches its item in list order, so the refusal is the
// first failing item's, as when the sources are opened one by one; no block after a failure is
// opened. With a test's injector installed, this thread alone opens one source after the other.
void ImportEngine::openInListOrder(
    const std::vector<const BatchItem*>& order, std::vector<PlannedSource>& sources, bool planOnly,
    const std::function<void(size_t, const std::exception_ptr&)>& plan) {
    const size_t count = order.size();
    const bool helped = count > kOpenBlock && !fileFaultInjectorInstalled();
    const size_t block = helped ? kOpenBlock : 1;
    const size_t blocks = (count + block - 1) / block;
    std::vector<std::exception_ptr> failures(count);
    const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[blocks]);
    for (size_t b = 0; b < blocks; ++b)
        done[b].store(false);
    std::atomic<size_t> next{0};
    // No block from here on is opened: one before it failed, or the plan was refused.
    std::atomic<size_t> stopAt{blocks};
    // Opens the next block no one has taken; false when there is none to open.
    auto openNext = [&](File& file) {
        const size_t b = next.fetch_add(1);
        if (b >= stopAt.load())
            return false;
        const size_t end = std::min(count, (b + 1) * block);
        for (size_t i = b * block; i < end; ++i)
            try {
                sources[i] = openSource(*order[i], file, planOnly);
            } catch (...) {
                failures[i] = std::current_exception();
                size_t stop = stopAt.load();
                while (b + 1 < stop && !stopAt.compare_exchange_weak(stop, b + 1)) {
                }
                break;
            }
        done[b].store(true);
        done[b].notify_one();
        return true;
    };

    std::vector<std::thread> helpers;
    const size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 1);
    for (size_t t = 1; helped && t < std::min(kMostReaders, cores); ++t)
        try {
            helpers.emplace_back([&] {
                File file;
                while (openNext(file)) {
                }
            });
        } catch (const std::system_error&) {
            // The threads there open them all.
            break;
        }
    // However the plan ends, the helpers stop at the end of their blocks before what they use
    // goes.
    struct Join {
        std::vector<std::thread>& helpers;
        std::atomic<size_t>& stopAt;
        ~Join() {
            stopAt.store(0);
            for (std::thread& helper : helpers)
                helper.join();
        }
    } join{helpers, stopAt};
    for (size_t b = 0; b < blocks; ++b) {
        // With helpers, this thread plans while they open; alone, it opens each block itself.
        while (!done[b].load())
            if (!helpers.empty() || !openNext(m_state.importSource()))
                done[b].wait(false);
        const size_t end = std::min(count, (b + 1) * block);
        for (size_t i = b * block; i < end; ++i)
            plan(i, failures[i]);
    }
}

PlannedSource ImportEngine::openSource(const BatchItem& item, File& source, bool planOnly) const {
    PlannedSource planned;
    planned.path = item.source;
    planned.noLink = item.planned.has_value();
    // A file found by a folder's listing, in a batch that is only planned: the listing told
    // what the open would, and a whole set's opens are most of a plan's time under Wine. The
    // write (or the check of a kept plan before it) opens it and refuses it unless it is still
    // that file with that stamp.
    const bool listed = planOnly && item.planned && item.listed && !item.source.empty();
    if (listed) {
        planned.identity = *item.planned;
        planned.stamp = *item.listed;
    } else {
        const OpenMode mode = item.planned ? OpenMode::ReadOnlyNoLink : OpenMode::ReadOnly;
        if (item.source.empty() || !source.open(item.source, mode))
            throw Refusal{single() ? std::string(kInvalidFileMessage)
                                   : quotedPath(item.source) + " cannot be opened for reading."};
        planned.identity = source.identity();
        // Another file put in its place after the folder was looked at, by a rename or a link.
        if (item.planned && planned.identity != *item.planned)
            throw Refusal{quotedPath(item.source) + " was changed while the import was prepared."};
    }
    for (const SetFile& own : m_setFiles)
        if (std::find(own.ids.begin(), own.ids.end(), planned.identity) != own.ids.end())
            throw Refusal{quotedPath(item.source) + " is the loaded set's own " + own.role + " " +
                          quotedPath(own.path) + ". Choose a file from outside the set's files."};
    if (!listed) {
        planned.stamp = source.stampAtOpen();
        source.close();
    }
    planned.length = planned.stamp.length;
    if (const auto& range = item.range) {
        if (range->offset < 0 || range->length < 0 ||
            range->offset > planned.length - range->length)
            throw Refusal{quotedPath(item.source) + " is " + std::to_string(planned.length) +
                          " bytes long; the bytes " + std::to_string(range->offset) + " to " +
                          std::to_string(range->offset + range->length) + " are not all in it."};
        planned.offset = range->offset;
        planned.length = range->length;
    }
    if (planned.length > kInt32Max)
        throw Refusal{quotedPath(item.source) +
                      " is 2 GiB or larger; the size table cannot hold its size."};
    return planned;
}

// One replacement on the table in memory and on the layout, as the single import of it would
// leave them.
void ImportEngine::planItem(ImportPlan& plan, const BatchItem& item, PlanTable& table,
                            rewrite::Layout& layout, size_t index,
                            const std::exception_ptr& failure) {
    const int64_t tableEnd = plan.tableEnd;
    auto wordAt = [&](int64_t position) { return table.word(position); };
    const int32_t k = m_state.entries()[static_cast<size_t>(item.position)];
    // The single import names the entry; a batch names the source and the entry first, then
    // speaks of "the entry".
    const std::string entry = "entry index " + std::to_string(k);
    const std::string theEntry = single() ? entry : "the entry";
    const std::string afterIt = single() ? entry : "it";
    auto refuse = [&](const std::string& reason) {
        return Refusal{single() ? reason
                                : quotedPath(item.source) + " into " + entry + ": " + reason};
    };
    if (k < 0)
        throw refuse(theEntry + " lies before the size table's first record.");
    const int64_t r = sizeFieldPosition(k);
    if (r + kNextOffsetFieldDelta > tableEnd - 4)
        throw refuse(theEntry + " lies past the size table's last record.");
    if (failure)
        std::rethrow_exception(failure);
    PlannedSource& source = plan.sources[index];
    source.position = item.position;
    source.entryIndex = k;
    source.entryOffset = wordAt(r + kOffsetFieldDelta);
    source.oldNext = wordAt(r + kNextOffsetFieldDelta);
    const int64_t oldSize = wordAt(r);
    const int64_t entryOffset = source.entryOffset, oldNext = source.oldNext;
    const int64_t length = layout.length();
    if (entryOffset < 0 || oldSize < 0)
        throw refuse("the size table gives " + theEntry + " the offset " +
                     std::to_string(entryOffset) + " and the size " + std::to_string(oldSize) +
                     "; neither may be negative.");
    if (entryOffset + oldSize > oldNext)
        throw refuse("the size table says " + theEntry + " ends at byte " +
                     std::to_string(entryOffset + oldSize) +
                     ", past where the entry after it begins (" + std::to_string(oldNext) + ").");
    if (oldNext > length)
        throw refuse("the size table says the entry after " + afterIt + " begins at byte " +
                     std::to_string(oldNext) + ", past the archive's end (" +
                     std::to_string(length) + ").");
    const int64_t delta = source.length - oldSize;
    if (!fitsTable(length + delta))
        throw refuse("the archive would become " + std::to_string(length + delta) +
                     " bytes long, more than the size table can address.");
    table.put(r, source.length);
    // The game's writer would store a negative number as four zero bytes.
    if (const auto outside = table.addFrom(r + kNextOffsetFieldDelta, delta))
        throw refuse(offsetName(outside->first, plan.tableEnd) + " would become " +
                     std::to_string(outside->second) + ", outside 0 to 2147483647.");
    source.newNext = wordAt(r + kNextOffsetFieldDelta);
    if (source.newNext < 0)
        throw refuse("through the byte table, the offset of the entry after " + afterIt +
                     " would be stored as " + std::to_string(source.newNext) + ".");
    plan.tableFrom = std::min(plan.tableFrom, r);
    layout.replaceEntry(entryOffset, oldSize, oldNext, source.newNext,
                        static_cast<int32_t>(index), source.length, source.offset);
}

} // namespace wendlow::engine
