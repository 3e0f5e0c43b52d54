#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/progress.h"
#include "change_log.h"
#include "history_files.h"

// A set's history as the commands use it: what each entry holds according to the changes in
// effect, the game's own bytes of each, and the changes that undo and restore record.
namespace wendlow::history {

// A refusal of a history command before anything changed: its text says why and that nothing
// changed; entries names the entries at fault, if any.
class HistoryRefusal : public std::runtime_error {
public:
    explicit HistoryRefusal(const std::string& text) : std::runtime_error(text) {}
};

// One import's replacement of an entry: the change, its record of the entry, and whether it is
// still in effect.
struct Layer {
    int64_t change = 0;
    const EntryChange* entry = nullptr;
    bool on = true;
    const Content& after() const { return entry->after; }
};

// What the history knows of one entry: every import's replacement of it, oldest first. It was
// last listed where the newest replacement found it, under the name that one recorded, and its
// bytes before the first are the game's own. The layers point at the entries the model's
// changes hold: a long history of whole-set changes holds each once.
struct Track {
    std::vector<Layer> layers;
    int32_t position() const { return layers.back().entry->position; }
    const std::string& name() const { return layers.back().entry->name; }
    const Content& original() const { return layers.front().entry->before; }
    // The newest replacement in effect, or nullptr when the entry holds its own bytes.
    const Layer* top() const;
    const Content& value() const { return top() ? top()->after() : original(); }
};

// The changes replayed.
class HistoryModel {
public:
    HistoryModel() = default;
    // Takes the changes over, so that a long history is held once. Throws HistoryError, naming
    // file, for a change that refers to one that is not there.
    HistoryModel(std::vector<Change> changes, const std::filesystem::path& file);
    // The tracks point into the changes: a copy would point into the model it came from.
    HistoryModel(const HistoryModel&) = delete;
    HistoryModel& operator=(const HistoryModel&) = delete;
    HistoryModel(HistoryModel&&) = default;
    HistoryModel& operator=(HistoryModel&&) = default;

    const std::map<int32_t, Track>& tracks() const { return m_tracks; }
    const std::vector<Change>& changes() const { return m_changes; }
    const Change* change(int64_t number) const;
    bool inEffect(int64_t number) const;
    // The change that took number back; 0 while it is in effect.
    int64_t takenBackBy(int64_t number) const;
    // The newest import with a replacement in effect; 0 when there is none.
    int64_t newestImportInEffect() const;

    void apply(Change change, const std::filesystem::path& file);

    // Lets go of the changes' entries and the tracks they make, keeping of each entry only where
    // its bytes before are kept, which a change's recording still finds there: recording a
    // change needs no more of the changes before it, and a long history of whole-set changes is
    // the largest thing an import or an undo holds. The changes' own fields stay; what the model
    // says of their entries and tracks is no longer so, and apply() then only adds a change.
    void keepOnlyPlaces();
    // Where the entries keepOnlyPlaces() let go keep their bytes before, oldest first.
    const std::vector<std::pair<Hash, KeptAt>>& places() const { return m_places; }

private:
    std::map<int32_t, Track> m_tracks;
    std::vector<Change> m_changes;
    std::map<int64_t, int64_t> m_takenBackBy;
    std::vector<std::pair<Hash, KeptAt>> m_places;
    bool m_onlyPlaces = false;
};

// The set's history opened under the set's lock: the log read, a torn record cut off and a
// change that was under way settled. A pending change counts when the set holds its bytes
// after, and is dropped when it holds its bytes before.
struct SetHistory {
    HistoryFiles files;
    // The log as read, but for its changes, which the model holds.
    ChangeLog log;
    HistoryModel model;
    // The set's size table and archive length are what the last change left; false also while
    // a pending change cannot be told in effect or not.
    bool matches = true;
    // What opening found and did, for the user.
    std::vector<std::string> notes;
    // The change about to be recorded sets this history aside and begins a new one, once it is
    // sure to write.
    bool startAfresh = false;
};

// Opens the loaded set's history. With write (the caller holds the set to change it), a torn
// record is cut off and a pending change settled on the disk too; otherwise only in memory.
// Throws HistoryError for a damaged log.
SetHistory openHistory(ArchiveState& state, bool write);

// The set as it is: its size table's length and hash and the archive's length.
SetState measureSet(ArchiveState& state);

// The sentence every history command says when the set is no longer what its history last
// recorded.
std::string mismatchSentence(const ArchiveState& state);

// Records one change through the import engine: hook() gives importBatch or importFile what
// keeps the displaced bytes and the change's record before the first write; finish() ends the
// record once the engine is done.
class ChangeRecorder {
public:
    ChangeRecorder(ArchiveState& state, SetHistory& history, const ScanResult& listing,
                   ChangeKind kind, std::string source);

    void setToggles(int64_t takesBack, std::vector<LayerRef> off, std::vector<LayerRef> on);
    // The bytes an item's source holds, when known already: its file is then not read again.
    void knowContent(int position, Content content);

    // The batch is looked at, not copied: items must stay as they are until the engine is done.
    BatchOptions::BeforeWrite hook(std::span<const BatchItem> items);
    // Takes in what the caller reads of the items' sources anyway, for the `items` items that
    // hook is given: each source read whole is not read again for the record.
    SourceReading readSources(size_t items);
    // After the engine: a change that went in gets its done record, one that did not is cut
    // out of the log again. One whose roll-back failed stays pending for the next command to
    // settle once recovery has run. Returns a warning for the user, if any.
    std::optional<std::string> finish(const ImportResult& result);
    // Records a change that writes no entry (an undo whose entries later changes hold).
    void recordWithoutWrite();

private:
    Change makeChange(int64_t tableFrom, std::span<const uint8_t> rewritten);

    ArchiveState& m_state;
    SetHistory& m_history;
    const ScanResult& m_listing;
    Change m_change;
    std::span<const BatchItem> m_items;
    std::map<int, Content> m_known;
    // What readSources took in, by item: the hash of a source while it is read, then its content.
    std::vector<std::unique_ptr<ContentHasher>> m_reading;
    std::vector<std::optional<Content>> m_read;
    std::optional<int64_t> m_recordAt;
    // The change's pack is the archive as it was, which the import hands over.
    bool m_handOver = false;
    // Where the history holds each entry's bytes before, by their place in the archive: the
    // import's journal names them there rather than holding them too.
    std::vector<std::filesystem::path> m_heldFiles;
    std::vector<OldArchive::Held> m_held;
};

// Starts recording an import: opens the history for writing and, when the set no longer matches
// it, marks it to be set aside for a new one when the import writes (notes say so). Its model
// keeps only the places of the changes before (HistoryModel::keepOnlyPlaces()), which is all
// the recording asks of them. Throws HistoryError for a damaged log.
SetHistory historyForImport(ArchiveState& state);

// What an undo or a restore will do.
struct TakeBack {
    ChangeKind kind = ChangeKind::Undo;
    int64_t takesBack = 0;
    std::string source;
    std::vector<LayerRef> off;
    std::vector<LayerRef> on;
    struct Write {
        int32_t index = 0;
        int32_t position = 0;
        std::string name;
        Content from;
        Content to;
    };
    std::vector<Write> writes;
};

// The undo of change (0: the newest import in effect). Throws HistoryRefusal.
TakeBack planUndo(const SetHistory& history, int64_t change);
// The restore of the entries of these indices (all: every entry that is not the game's own).
TakeBack planRestore(const SetHistory& history, std::optional<std::vector<int32_t>> indices);

// Runs a take-back as one batch through the engine, recorded. Refuses (HistoryRefusal, nothing
// changed) when the set no longer matches its history, when an entry to write no longer holds
// what the history says (an outside change), and when a kept content is missing or damaged.
// Once it has found where the plan's contents are kept, the history's model keeps only the places
// of its changes (HistoryModel::keepOnlyPlaces()), all the recording asks of them. Returns the
// engine's result.
ImportResult runTakeBack(ArchiveState& state, const ScanResult& listing, SetHistory& history,
                         const TakeBack& plan, Progress& progress);

// An entry that differs from the game's own bytes, with the change that set it, and whether its
// bytes are still what the history says.
struct EntryStatus {
    int32_t index = 0;
    int32_t position = 0;
    std::string name;
    int64_t change = 0;
    std::string source;
    bool outside = false;
};
std::vector<EntryStatus> entryStatus(ArchiveState& state, const SetHistory& history);

// Entries that an import of these positions would replace while an earlier change in effect
// holds them, with that change.
struct Overridden {
    int position = 0;
    int64_t change = 0;
    std::string source;
};
std::vector<Overridden> overriddenBy(const SetHistory& history, const ScanResult& listing,
                                     std::span<const int> positions);

} // namespace wendlow::history
