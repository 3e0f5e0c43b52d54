#include "set_history.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/import.h"
#include "archive/index_tables.h"
#include "archive/work_on_threads.h"

namespace wendlow::history {

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readTable(ArchiveState& state) {
    File& table = state.sizeTable();
    std::vector<uint8_t> bytes(static_cast<size_t>(table.length()));
    // The buffer shrinks to what was really read, so after a short read the missing words count as
    // lying past the table's end, which recordIn() reads as 0.
    bytes.resize(table.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

// An entry's offset and size words in a size table; words past its end read as 0.
std::pair<int64_t, int64_t> recordIn(const std::vector<uint8_t>& table, int32_t index) {
    // Goes byte by byte so that a word straddling the table's end keeps the bytes it has and gets
    // 0 for the rest, with no read outside the vector.
    auto word = [&](int64_t at) {
        uint8_t bytes[4] = {};
        for (int64_t i = 0; i < 4; ++i)
            if (at + i >= 0 && at + i < static_cast<int64_t>(table.size()))
                bytes[i] = table[static_cast<size_t>(at + i)];
        return static_cast<int64_t>(decodeLe32(bytes));
    };
    // The size word is the anchor: the offset word is found relative to it. The pair comes back as
    // offset first, then size.
    const int64_t sizeAt = sizeFieldPosition(index);
    return {word(sizeAt + kOffsetFieldDelta), word(sizeAt)};
}

// What an entry holds now; a record that gives it no place reads as no content at all.
Content currentContent(ArchiveState& state, const std::vector<uint8_t>& table, int32_t index) {
    // The table is passed in rather than read here, so a caller that checks many entries reads it
    // once and judges them all by the same snapshot.
    const auto [offset, size] = recordIn(table, index);
    if (offset < 0 || size < 0)
        return {-1, {}};
    return contentAt(state.archive(), offset, size);
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Name bytes for a message: printable ASCII as it is, other bytes as \xNN.
std::string shown(std::string_view name) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : name) {
        // The unsigned value matters for bytes from 0x80 up: where char is signed they would be
        // negative and index kDigits out of range. Byte 0xE9 gives digits 14 and 9, so it is shown
        // as \xE9. A backslash is escaped as well, so that one in a name cannot be taken for the
        // start of an escape.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
    }
    return text;
}

// Where the list shows an entry of this index now: its last known position when that still
// shows it, or else the first that does.
std::optional<int> positionOf(const ScanResult& listing, int32_t index, int32_t known) {
    // The known position is only a hint and is checked against the index before use. Otherwise the
    // list is searched from the start, since several positions can show the same index.
    const auto& entries = listing.entries;
    if (known >= 0 && static_cast<size_t>(known) < entries.size() &&
        entries[static_cast<size_t>(known)].index == index)
        return known;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].index == index)
            return static_cast<int>(i);
    return std::nullopt;
}

std::vector<TakeBack::Write> writesOf(const HistoryModel& model, const std::vector<LayerRef>& off,
                                      const std::vector<LayerRef>& on) {
    // The switches by entry index, each index's in the order given: of those of one layer, the
    // last holds.
    struct Switch {
        LayerRef ref;
        bool on = false;
    };
    std::vector<Switch> switches;
    switches.reserve(off.size() + on.size());
    for (const LayerRef& ref : off)
        switches.push_back({ref, false});
    for (const LayerRef& ref : on)
        switches.push_back({ref, true});
    std::stable_sort(switches.begin(), switches.end(),
                     [](const Switch& a, const Switch& b) { return a.ref.index < b.ref.index; });
    // A write for each index at most: a whole set's writes are many.
    std::vector<TakeBack::Write> writes;
    size_t indices = 0;
    for (size_t i = 0; i < switches.size(); ++i)
        indices += i == 0 || switches[i].ref.index != switches[i - 1].ref.index;
    writes.reserve(indices);
    for (size_t first = 0, end = 0; first < switches.size(); first = end) {
        const int32_t index = switches[first].ref.index;
        while (end < switches.size() && switches[end].ref.index == index)
            ++end;
        const Track& track = model.tracks().at(index);
        // What the entry holds once its layers are switched: the newest that is on then.
        const Content* to = &track.original();
        for (auto layer = track.layers.rbegin(); layer != track.layers.rend(); ++layer) {
            bool isOn = layer->on;
            for (size_t i = first; i < end; ++i)
                if (switches[i].ref.change == layer->change)
                    isOn = switches[i].on;
            if (isOn) {
                to = &layer->after();
                break;
            }
        }
        const Content& from = track.value();
        if (from != *to)
            writes.push_back({index, track.position(), track.name(), from, *to});
    }
    return writes;
}

// Where the history keeps those of these contents that it holds, each at the first place a
// change gave it, with room for the rest of them. A history of whole-set changes holds hundreds
// of thousands of contents, and a command looks up only those of the entries it writes: a table
// of them all was the largest thing an import held.
KeptContents keptContents(const HistoryModel& model, std::span<const Hash> wanted) {
    KeptContents asked;
    asked.reserve(wanted.size());
    for (const Hash& hash : wanted)
        asked.add(hash, {});
    KeptContents kept;
    kept.reserve(wanted.size());
    for (const auto& [hash, at] : model.places())
        if (asked.find(hash))
            kept.add(hash, at);
    for (const Change& change : model.changes())
        for (const EntryChange& entry : change.entries)
            if (asked.find(entry.before.hash))
                kept.add(entry.before.hash, entry.kept);
    return kept;
}

} // namespace

const Layer* Track::top() const {
    // Layers are appended as changes are applied, so the first one found on from the back is the
    // newest in effect. With layers 2, 5 and 7 and only 7 off, it is 5.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (it->on)
            return &*it;
    return nullptr;
}

HistoryModel::HistoryModel(std::vector<Change> changes, const fs::path& file) {
    m_changes.reserve(changes.size());
    // Each track is given the room for its layers first: a long history holds tens of thousands
    // of tracks, and lists grown by doubling would hold up to twice theirs while they grow.
    {
        std::vector<int32_t> indices;
        size_t count = 0;
        for (const Change& change : changes)
            if (bringsBytes(change.kind))
                count += change.entries.size();
        indices.reserve(count);
        for (const Change& change : changes)
            if (bringsBytes(change.kind))
                for (const EntryChange& entry : change.entries)
                    indices.push_back(entry.index);
        std::sort(indices.begin(), indices.end());
        for (size_t first = 0, end = 0; first < indices.size(); first = end) {
            while (end < indices.size() && indices[end] == indices[first])
                ++end;
            m_tracks.emplace_hint(m_tracks.end(), indices[first], Track{})
                ->second.layers.reserve(end - first);
        }
    }
    for (Change& change : changes)
        apply(std::move(change), file);
}

const Change* HistoryModel::change(int64_t number) const {
    // Change n is taken to sit at index n - 1, so change 3 is the third element. This relies on
    // changes being numbered from 1 without gaps, as makeChange() numbers them. A number outside
    // that range gives nullptr.
    if (number < 1 || number > static_cast<int64_t>(m_changes.size()))
        return nullptr;
    return &m_changes[static_cast<size_t>(number - 1)];
}

bool HistoryModel::inEffect(int64_t number) const {
    const Change* found = change(number);
    if (!found)
        return false;
    // A change that brings no bytes has no layers of its own, so it counts as in effect until a
    // later change is recorded as taking it back.
    if (!bringsBytes(found->kind))
        return !m_takenBackBy.count(number);
    // One layer still on is enough, so an import that was restored only in part remains in effect.
    // So does one whose entries are covered by later imports, since covering does not switch a
    // layer off.
    for (const EntryChange& entry : found->entries)
        for (const Layer& layer : m_tracks.at(entry.index).layers)
            if (layer.change == number && layer.on)
                return true;
    return false;
}

int64_t HistoryModel::takenBackBy(int64_t number) const {
    if (inEffect(number))
        return 0;
    // Without a recorded taker the answer is 0 here too, for instance for a number that is not in
    // the history. A 0 alone therefore does not prove that the change is in effect.
    auto it = m_takenBackBy.find(number);
    return it == m_takenBackBy.end() ? 0 : it->second;
}

int64_t HistoryModel::newestImportInEffect() const {
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it)
        if (bringsBytes(it->kind) && inEffect(it->number))
            return it->number;
    return 0;
}

void HistoryModel::apply(Change change, const fs::path& file) {
    const int64_t number = change.number;
    const std::string which = "change " + std::to_string(number);
    if (m_onlyPlaces) {
        m_changes.push_back(std::move(change));
        return;
    }
    if (bringsBytes(change.kind)) {
        // The layers point at the entries as the model holds them. A change that moves when the
        // list of changes grows takes its entries' storage along as it is.
        static_assert(std::is_nothrow_move_constructible_v<Change>);
        const Change& added = m_changes.emplace_back(std::move(change));
        for (const EntryChange& entry : added.entries)
            m_tracks[entry.index].layers.push_back({number, &entry, true});
        return;
    }
    std::set<int64_t> touched;
    auto set = [&](const LayerRef& ref, bool value) {
        auto it = m_tracks.find(ref.index);
        Layer* found = nullptr;
        if (it != m_tracks.end())
            for (Layer& layer : it->second.layers)
                if (layer.change == ref.change)
                    found = &layer;
        if (!found)
            throw HistoryError(file, which + " switches a replacement of entry index " +
                                         std::to_string(ref.index) + " by change " +
                                         std::to_string(ref.change) + " that was never made");
        found->on = value;
        touched.insert(ref.change);
    };
    for (const LayerRef& ref : change.turnedOff)
        set(ref, false);
    for (const LayerRef& ref : change.turnedOn)
        set(ref, true);
    if (change.takesBack) {
        const Change* target = this->change(change.takesBack);
        if (!target)
            throw HistoryError(file, which + " takes back a change that is not there");
        m_takenBackBy[change.takesBack] = number;
        // Taking back an undo puts what it took back in effect again.
        if (!bringsBytes(target->kind) && target->takesBack)
            m_takenBackBy.erase(target->takesBack);
    }
    m_changes.push_back(std::move(change));
    for (int64_t other : touched) {
        const Change* import = this->change(other);
        if (import && bringsBytes(import->kind)) {
            if (inEffect(other))
                m_takenBackBy.erase(other);
            else
                m_takenBackBy[other] = number;
        }
    }
}

void HistoryModel::keepOnlyPlaces() {
    m_onlyPlaces = true;
    m_tracks.clear();
    // Each change's entries go as soon as their places are taken, so that the places never stand
    // beside every entry they come from.
    for (Change& change : m_changes) {
        for (const EntryChange& entry : change.entries)
            m_places.emplace_back(entry.before.hash, entry.kept);
        change.entries = std::vector<EntryChange>();
    }
    m_places.shrink_to_fit();
}

// The archive counts only by its length, which avoids hashing it whole. runTakeBack() compares the
// contents of the entries it is about to write.
SetState measureSet(ArchiveState& state) {
    const std::vector<uint8_t> table = readTable(state);
    return {static_cast<int64_t>(table.size()), hashBytes(table.data(), table.size()),
            state.archive().length()};
}

// Leaves out what happens next, since callers add their own ending: a take-back says that nothing
// was changed, an import that a new history begins.
std::string mismatchSentence(const ArchiveState& state) {
    return "The set " + std::string(state.openedSet()->listText) +
           " no longer matches the history's last recorded state: something other than "
           "Wendlow changed its size table or its archive.";
}

SetHistory openHistory(ArchiveState& state, bool write) {
    SetHistory history{HistoryFiles(state, *state.openedSet()), {}, {}, true, {}};
    ChangeLog& log = history.log;
    log = history.files.read();
    // The torn tail has to go before anything is appended, or the next record would follow broken
    // bytes instead of the last good record.
    if (write && log.goodLength < log.fileLength)
        history.files.cut(log.goodLength);
    const std::string set(state.openedSet()->listText);
    // The last change the log holds once settled: a pack of a later one belongs to no record.
    int64_t lastRecorded = log.changes.empty() ? 0 : log.changes.back().number;
    // The last change has a record but no done record. What the set holds now decides whether it
    // counts.
    if (log.pending) {
        const Change& change = log.changes.back();
        const std::vector<uint8_t> table = readTable(state);
        bool after = true;
        bool before = true;
        // Both answers start as true and a single mismatch rules one out. A change without entries
        // therefore keeps both and is taken as done, which fits one that writes nothing.
        for (const EntryChange& entry : change.entries) {
            const Content now = currentContent(state, table, entry.index);
            after = after && now == entry.after;
            before = before && now == entry.before;
        }
        if (after) {
            // The done record is made from the set as it is now, as finish() would have done.
            // Without write the same result is set in memory only, so the next opening settles it
            // again.
            const SetState measured = measureSet(state);
            if (write)
                history.files.append(encodeDone(change.number, measured));
            log.lastState = measured;
            log.pending = false;
            history.notes.push_back("Change " + std::to_string(change.number) + " to " + set +
                                    " was cut short after its entries went in; the history now "
                                    "records it.");
        } else if (before) {
            if (write)
                history.files.cut(log.pendingAt);
            // Must be read before pop_back(), which ends the life of the change that the reference
            // names. The lower number also makes removeLeftovers() drop the pack of the cancelled
            // change.
            lastRecorded = change.number - 1;
            log.changes.pop_back();
            log.pending = false;
            history.notes.push_back("A change to " + set +
                                    " was cut short before its entries went in; the history no "
                                    "longer lists it.");
        } else {
            // The set holds neither state throughout, so the record stays in the log on the disk
            // and lastRecorded still counts it, which keeps its pack from being removed as a
            // leftover. With matches false, a take-back refuses and an import begins a new
            // history.
            log.changes.pop_back();
            history.matches = false;
        }
    }
    // Runs only after the pending change is settled, since until then it is open whether its pack
    // belongs to a record.
    if (write)
        history.files.removeLeftovers(lastRecorded);
    history.model = HistoryModel(std::exchange(log.changes, {}), history.files.logPath());
    // A log without a recorded state has nothing to compare with, so it counts as matching. A
    // mismatch found above is not overturned by measuring.
    if (history.matches && log.lastState)
        history.matches = measureSet(state) == *log.lastState;
    return history;
}

SetHistory historyForImport(ArchiveState& state) {
    SetHistory history = openHistory(state, true);
    if (!history.matches) {
        std::vector<std::string> notes = std::move(history.notes);
        history = SetHistory{HistoryFiles(state, *state.openedSet()), {}, {}, true, {}, true};
        notes.push_back(mismatchSentence(state) +
                        " This import starts a new history; the old one is kept beside it as \"" +
                        pathText(history.files.folder().filename()) + ".old-TIME\".");
        history.notes = std::move(notes);
    }
    history.model.keepOnlyPlaces();
    return history;
}

// State, history and listing are held by reference and must outlive the recorder.
ChangeRecorder::ChangeRecorder(ArchiveState& state, SetHistory& history, const ScanResult& listing,
                               ChangeKind kind, std::string source)
    : m_state(state), m_history(history), m_listing(listing) {
    m_change.kind = kind;
    m_change.source = std::move(source);
}

// Has to be called before the change is recorded, because makeChange() copies these lists into the
// record.
void ChangeRecorder::setToggles(int64_t takesBack, std::vector<LayerRef> off,
                                std::vector<LayerRef> on) {
    m_change.takesBack = takesBack;
    m_change.turnedOff = std::move(off);
    m_change.turnedOn = std::move(on);
}

// Keyed by list position, as the batch's items are, not by entry index.
void ChangeRecorder::knowContent(int position, Content content) {
    m_known[position] = std::move(content);
}

Change ChangeRecorder::makeChange(int64_t tableFrom, std::span<const uint8_t> rewritten) {
    if (m_history.startAfresh) {
        if (m_history.files.exists() ||
            File::entryAt(m_history.files.folder()).type != File::Entry::Type::Missing)
            m_history.files.setAside();
        m_history.startAfresh = false;
    }
    Change change = m_change;
    const std::vector<Change>& done = m_history.model.changes();
    change.number = done.empty() ? 1 : done.back().number + 1;
    change.time = now();
    const std::vector<uint8_t> table = readTable(m_state);
    std::vector<uint8_t> next = table;
    if (tableFrom >= 0) {
        const size_t from = static_cast<size_t>(tableFrom);
        if (next.size() < from + rewritten.size())
            next.resize(from + rewritten.size());
        std::copy(rewritten.begin(), rewritten.end(), next.begin() + static_cast<ptrdiff_t>(from));
    }
    // The engine writes in ascending list position, so the last item of an index is what it
    // holds after.
    std::vector<std::pair<int32_t, const BatchItem*>> byIndex;
    byIndex.reserve(m_items.size());
    for (const BatchItem& item : m_items)
        byIndex.emplace_back(m_listing.entries.at(static_cast<size_t>(item.position)).index, &item);
    std::sort(byIndex.begin(), byIndex.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->position < b.second->position;
    });
    // Of the items of one index, the last stays.
    size_t kept = 0;
    for (size_t i = 0; i < byIndex.size(); ++i)
        if (i + 1 == byIndex.size() || byIndex[i + 1].first != byIndex[i].first)
            byIndex[kept++] = byIndex[i];
    byIndex.resize(kept);
    HistoryFiles& files = m_history.files;
    File& archive = m_state.archive();
    // What the entries hold now, and how much of it the history does not hold yet.
    std::vector<int64_t> offsets;
    offsets.reserve(byIndex.size());
    change.entries.reserve(change.entries.size() + byIndex.size());
    int64_t newBytes = 0;
    std::vector<int64_t> sizes;
    sizes.reserve(byIndex.size());
    for (const auto& [index, item] : byIndex) {
        const auto [offset, size] = recordIn(table, index);
        EntryChange& entry = change.entries.emplace_back();
        entry.position = item->position;
        entry.index = index;
        entry.name = m_listing.entries.at(static_cast<size_t>(item->position)).name;
        offsets.push_back(offset);
        sizes.push_back(size);
    }
    const size_t first = change.entries.size() - byIndex.size();
    // The other threads read the archive through handles of their own, on the same file; one
    // whose handle is another file leaves its entries to this thread.
    const FileIdentity archiveIdentity = archive.identity();
    std::vector<File> readers(kMostReaders);
    std::vector<char> otherFile(kMostReaders, 0);
    std::vector<char> hashed(byIndex.size(), 0);
    auto hashBefore = [&](size_t i, File& from) {
        EntryChange& entry = change.entries[first + i];
        entry.before = contentAt(from, offsets[i], sizes[i]);
        if (entry.before.size != sizes[i])
            throw FileError(FileOp::Read, archive.path(), fileErrorCode(FileErrorKind::EndOfData));
        hashed[i] = 1;
    };
    forEachOnThreads(byIndex.size(), [&](size_t i, size_t thread) {
        if (thread == 0)
            return hashBefore(i, archive);
        File& own = readers[thread];
        if (!own.isOpen() && !otherFile[thread] &&
            (!own.open(archive.path(), OpenMode::ReadOnly) || own.identity() != archiveIdentity)) {
            own.close();
            otherFile[thread] = 1;
        }
        if (own.isOpen())
            hashBefore(i, own);
    });
    std::vector<Hash> displaced;
    displaced.reserve(byIndex.size());
    for (size_t i = 0; i < byIndex.size(); ++i) {
        if (!hashed[i])
            hashBefore(i, archive);
        displaced.push_back(change.entries[first + i].before.hash);
    }
    if (!byIndex.empty())
        files.beginKeeping(change.number, keptContents(m_history.model, displaced));
    displaced = std::vector<Hash>();
    for (size_t i = 0; i < byIndex.size(); ++i)
        if (!files.holds(change.entries[first + i].before.hash))
            newBytes += sizes[i];
    // Where the change displaces most of the archive, the import hands the archive as it was
    // over whole as the change's pack: written beside, that costs no copy at all. Otherwise the
    // new contents are copied into a pack of their own.
    m_handOver = newBytes > 0 && newBytes >= archive.length() / 2;
    for (size_t i = 0; i < byIndex.size(); ++i) {
        EntryChange& entry = change.entries[first + i];
        if (m_handOver)
            files.keepInOldArchive(offsets[i], entry.before, entry.kept);
        else
            files.keep(archive, offsets[i], entry.before, entry.kept);
    }
    // What the entries will hold: a source's bytes are read unless the caller knows them, or
    // read them whole already.
    std::vector<size_t> unknown;
    for (size_t i = 0; i < byIndex.size(); ++i) {
        const BatchItem* item = byIndex[i].second;
        const size_t place = static_cast<size_t>(item - m_items.data());
        if (auto known = m_known.find(item->position); known != m_known.end())
            change.entries[first + i].after = known->second;
        else if (place < m_read.size() && m_read[place])
            change.entries[first + i].after = *m_read[place];
        else
            unknown.push_back(i);
    }
    forEachOnThreads(unknown.size(), [&](size_t u, size_t) {
        const BatchItem* item = byIndex[unknown[u]].second;
        File source;
        if (!source.open(item->source, OpenMode::ReadOnly))
            throw FileError(FileOp::Open, item->source, source.openError());
        change.entries[first + unknown[u]].after = contentAt(source, 0, source.length());
    });
    // Kept in a pack of their own or an earlier one, the bytes before are flushed under their
    // names before the import begins; handed over, they are not there yet.
    m_held.clear();
    m_heldFiles.clear();
    if (!m_handOver) {
        m_held.reserve(byIndex.size());
        // Each pack is named once; a content older builds kept in bytes/ is a file of its own.
        std::unordered_map<int64_t, size_t> packFiles;
        for (size_t i = 0; i < byIndex.size(); ++i) {
            const EntryChange& entry = change.entries[first + i];
            const auto [known, added] = packFiles.try_emplace(entry.kept.pack, m_heldFiles.size());
            if (added || entry.kept.pack == 0) {
                m_heldFiles.push_back(files.keptPath(entry.before.hash, entry.kept));
                known->second = m_heldFiles.size() - 1;
            }
            m_held.push_back({.archiveOffset = offsets[i],
                              .count = entry.before.size,
                              .file = known->second,
                              .fileOffset = entry.kept.pack ? entry.kept.offset : 0});
        }
    }
    m_reading = std::vector<std::unique_ptr<ContentHasher>>();
    m_read = std::vector<std::optional<Content>>();
    std::sort(change.entries.begin(), change.entries.end(),
              [](const EntryChange& a, const EntryChange& b) { return a.position < b.position; });
    if (!m_handOver)
        files.flushKept();
    return change;
}

SourceReading ChangeRecorder::readSources(size_t items) {
    m_reading.clear();
    m_reading.resize(items);
    m_read.assign(items, std::nullopt);
    // An item's hasher is made with its first bytes (an empty file brings none) and let go once
    // it is read: only the files being read at the moment hold one.
    auto hasherFor = [this](size_t item) -> ContentHasher& {
        std::unique_ptr<ContentHasher>& hasher = m_reading.at(item);
        if (!hasher)
            hasher = std::make_unique<ContentHasher>();
        return *hasher;
    };
    return {.bytes = [hasherFor](size_t item, const void* data,
                                 size_t count) { hasherFor(item).update(data, count); },
            .done =
                [this, hasherFor](size_t item, int64_t length) {
                    m_read.at(item) = Content{length, hasherFor(item).digest()};
                    m_reading[item].reset();
                }};
}

BatchOptions::BeforeWrite ChangeRecorder::hook(std::span<const BatchItem> items) {
    m_items = items;
    return [this](int64_t tableFrom, std::span<const uint8_t> rewritten,
                  OldArchive& old) -> std::optional<std::string> {
        try {
            m_change = makeChange(tableFrom, rewritten);
            if (m_handOver)
                old.keepAt = m_history.files.handOverPack();
            old.heldFiles = std::move(m_heldFiles);
            old.held = std::move(m_held);
            m_recordAt = m_history.files.append(encodeChange(m_change));
            return std::nullopt;
        } catch (const std::exception& error) {
            return "the set's history in " + quotedPath(m_history.files.folder()) +
                   " cannot be written: " + error.what();
        }
    };
}

std::optional<std::string> ChangeRecorder::finish(const ImportResult& result) {
    // The hook did not run or did not get as far as the record, so the log has nothing to finish
    // or cut.
    if (!m_recordAt)
        return std::nullopt;
    try {
        if (result.outcome == ImportOutcome::Imported) {
            const SetState state = measureSet(m_state);
            // The disk comes first: if this append throws, the model and the last state stay
            // unchanged and the log still shows the change as pending.
            m_history.files.append(encodeDone(m_change.number, state));
            // The change's entries move into the history rather than being held twice; the rest
            // of what the recorder was given stays for another record.
            std::vector<EntryChange> entries = std::exchange(m_change.entries, {});
            Change done = m_change;
            done.entries = std::move(entries);
            m_history.log.lastState = state;
            m_history.model.apply(std::move(done), m_history.files.logPath());
        } else if (result.outcome != ImportOutcome::RollbackFailed) {
            // The record goes before the pack, so that no record is left pointing at a missing
            // pack. If only the cut succeeds, the pack is numbered after the log's last change and
            // removeLeftovers() takes it at a later opening for writing. After a failed roll-back
            // neither is touched, since settling still needs them.
            m_history.files.cut(*m_recordAt);
            m_history.files.removePack(m_change.number);
        }
    } catch (const std::exception& error) {
        // By now the engine has finished with the set, so a failure here is reported as a warning
        // and does not alter the import's outcome.
        return std::string("The set's history could not be brought up to date (") + error.what() +
               "); the next command that opens it settles it from the set.";
    }
    m_recordAt.reset();
    return std::nullopt;
}

void ChangeRecorder::recordWithoutWrite() {
    m_items = {};
    m_change = makeChange(-1, {});
    m_recordAt = m_history.files.append(encodeChange(m_change));
    // With no engine run to wait for, the change is completed at once by handing finish() a
    // successful result.
    if (std::optional<std::string> warning = finish({ImportOutcome::Imported, {}}))
        throw HistoryRefusal(*warning);
}

TakeBack planUndo(const SetHistory& history, int64_t number) {
    const HistoryModel& model = history.model;
    if (number == 0) {
        number = model.newestImportInEffect();
        if (number == 0)
            throw HistoryRefusal("No import recorded in the set's history is in effect: there is "
                                 "nothing to undo. Nothing was changed.");
    }
    const Change* change = model.change(number);
    if (!change)
        throw HistoryRefusal("The set's history has no change " + std::to_string(number) +
                             ". Nothing was changed.");
    // A number the history lacks was refused above, so this concerns a recorded change. The one
    // that took it back is named only when it is known.
    if (!model.inEffect(number)) {
        const int64_t by = model.takenBackBy(number);
        throw HistoryRefusal("Change " + std::to_string(number) + " is not in effect" +
                             (by ? " (change " + std::to_string(by) + " took it back)" : "") +
                             ": there is nothing to take back. Nothing was changed.");
    }
    TakeBack plan;
    plan.kind = ChangeKind::Undo;
    plan.takesBack = number;
    // The undo carries the source of the change it takes back, so its own record shows what was
    // undone.
    plan.source = change->source;
    auto isOn = [&](const LayerRef& ref) {
        for (const Layer& layer : model.tracks().at(ref.index).layers)
            if (layer.change == ref.change)
                return layer.on;
        return false;
    };
    if (bringsBytes(change->kind)) {
        // Lists only layers that are still on, once per index, so that undoing this undo brings
        // back exactly what it switched. If import 4 replaced indices 10 and 11 and 11 has been
        // restored since, only its layer for 10 goes off, and only that one returns later.
        for (const EntryChange& entry : change->entries)
            if (LayerRef ref{number, entry.index};
                isOn(ref) && std::find(plan.off.begin(), plan.off.end(), ref) == plan.off.end())
                plan.off.push_back(ref);
    } else {
        // Undoing an undo or a restore swaps its two lists, skipping layers that another change
        // has already put in the wanted state.
        for (const LayerRef& ref : change->turnedOn)
            if (isOn(ref))
                plan.off.push_back(ref);
        for (const LayerRef& ref : change->turnedOff)
            if (!isOn(ref))
                plan.on.push_back(ref);
    }
    // Can be empty, for example when later imports cover every layer switched; runTakeBack() then
    // records the change without a write.
    plan.writes = writesOf(model, plan.off, plan.on);
    return plan;
}

TakeBack planRestore(const SetHistory& history, std::optional<std::vector<int32_t>> indices) {
    const HistoryModel& model = history.model;
    TakeBack plan;
    plan.kind = ChangeKind::Restore;
    plan.source = history.files.folder().string();
    std::vector<int32_t> wanted;
    if (indices) {
        wanted = *indices;
    } else {
        for (const auto& [index, track] : model.tracks())
            wanted.push_back(index);
    }
    for (int32_t index : wanted) {
        auto it = model.tracks().find(index);
        // An index the history has no track for was not replaced by a recorded import, so it is
        // passed over without an error.
        if (it == model.tracks().end())
            continue;
        // Each layer in effect goes off, not just the top one, or an older import would show
        // through. With changes 2 and 5 both on, both are listed and the entry falls back to its
        // original bytes.
        for (const Layer& layer : it->second.layers)
            if (layer.on)
                plan.off.push_back({layer.change, index});
    }
    if (plan.off.empty())
        throw HistoryRefusal(std::string(indices ? "Every entry named" : "Every entry") +
                             " holds the game's own bytes already, as far as the set's history "
                             "knows: there is nothing to restore. Nothing was changed.");
    plan.writes = writesOf(model, plan.off, plan.on);
    return plan;
}

ImportResult runTakeBack(ArchiveState& state, const ScanResult& listing, SetHistory& history,
                         const TakeBack& plan, Progress& progress) {
    if (!history.matches)
        throw HistoryRefusal(mismatchSentence(state) + " Nothing was changed.");
    ChangeRecorder recorder(state, history, listing, plan.kind, plan.source);
    recorder.setToggles(plan.takesBack, plan.off, plan.on);
    if (plan.writes.empty()) {
        recorder.recordWithoutWrite();
        return {ImportOutcome::Imported, {}};
    }
    const std::vector<uint8_t> table = readTable(state);
    // Where each write's bytes are kept. The lookup of the writes' contents is let go before the
    // batch, whose recorder builds one of its own for the contents it displaces.
    std::vector<KeptAt> places;
    places.reserve(plan.writes.size());
    {
        std::vector<Hash> wanted;
        wanted.reserve(plan.writes.size());
        for (const TakeBack::Write& write : plan.writes)
            wanted.push_back(write.to.hash);
        const KeptContents kept = keptContents(history.model, wanted);
        for (const TakeBack::Write& write : plan.writes) {
            const KeptAt* found = kept.find(write.to.hash);
            places.push_back(found ? *found : KeptAt{});
        }
    }
    history.model.keepOnlyPlaces();
    std::string outside;
    std::vector<BatchItem> items;
    items.reserve(plan.writes.size());
    for (size_t i = 0; i < plan.writes.size(); ++i) {
        const TakeBack::Write& write = plan.writes[i];
        const std::optional<int> position = positionOf(listing, write.index, write.position);
        if (!position)
            throw HistoryRefusal("Entry index " + std::to_string(write.index) + " (\"" +
                                 shown(write.name) +
                                 "\") is no longer in the set's list. Nothing was changed.");
        if (currentContent(state, table, write.index) != write.from)
            outside += "\n  @" + std::to_string(*position) + " #" + std::to_string(write.index) +
                       " \"" + shown(write.name) + "\"";
        // A content in a pack is the stretch of it where it lies; one older builds kept in
        // bytes/ is its whole file.
        const KeptAt at = places[i];
        std::optional<BatchItem::Range> range;
        if (at.pack)
            range = BatchItem::Range{at.offset, write.to.size};
        items.push_back(
            {*position, history.files.keptPath(write.to.hash, at), std::nullopt, range});
        recorder.knowContent(*position, write.to);
    }
    if (!outside.empty())
        throw HistoryRefusal("These entries no longer hold the bytes the set's history says they "
                             "hold; something other than Wendlow changed them:" +
                             outside + "\nNothing was changed.");
    {
        // Each pack is opened once, however many of the writes it holds, and closed before the
        // batch opens it again.
        std::unordered_map<int64_t, File> packs;
        for (size_t i = 0; i < plan.writes.size(); ++i) {
            const TakeBack::Write& write = plan.writes[i];
            const KeptAt at = places[i];
            const fs::path path = history.files.keptPath(write.to.hash, at);
            File own;
            File& file = at.pack ? packs[at.pack] : own;
            bool sound = file.isOpen() || file.open(path, OpenMode::ReadOnly);
            if (sound)
                sound = at.pack ? contentAt(file, at.offset, write.to.size) == write.to
                                : contentAt(file, 0, file.length()) == write.to;
            if (!sound)
                throw HistoryRefusal("The set's history has lost the bytes it kept for entry \"" +
                                     shown(write.name) + "\": " + quotedPath(path) +
                                     " is missing or damaged. Nothing was changed.");
        }
    }
    const ImportResult result =
        importBatch(state, items, progress, {.beforeWrite = recorder.hook(items)}).result;
    if (std::optional<std::string> warning = recorder.finish(result))
        progress.showMessage(*warning);
    return result;
}

std::vector<EntryStatus> entryStatus(ArchiveState& state, const SetHistory& history) {
    std::vector<EntryStatus> out;
    const std::vector<uint8_t> table = readTable(state);
    for (const auto& [index, track] : history.model.tracks()) {
        const Layer* top = track.top();
        if (!top || top->after() == track.original())
            continue;
        const Change* change = history.model.change(top->change);
        out.push_back({index, track.position(), track.name(), top->change,
                       change ? change->source : std::string(),
                       currentContent(state, table, index) != top->after()});
    }
    std::sort(out.begin(), out.end(),
              [](const EntryStatus& a, const EntryStatus& b) { return a.position < b.position; });
    return out;
}

std::vector<Overridden> overriddenBy(const SetHistory& history, const ScanResult& listing,
                                     std::span<const int> positions) {
    std::vector<Overridden> out;
    for (int position : positions) {
        // Positions must lie within the listing; at() throws for one that does not. Results keep
        // the order in which the positions were given.
        const int32_t index = listing.entries.at(static_cast<size_t>(position)).index;
        auto it = history.model.tracks().find(index);
        if (it == history.model.tracks().end())
            continue;
        // Any layer in effect counts, even one whose bytes equal the original, which entryStatus()
        // would leave out.
        if (const Layer* top = it->second.top()) {
            const Change* change = history.model.change(top->change);
            out.push_back({position, top->change, change ? change->source : std::string()});
        }
    }
    return out;
}

} // namespace wendlow::history
