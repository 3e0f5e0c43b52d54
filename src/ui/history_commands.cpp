// The Edit menu's way back: undo the newest import, restore the game's own bytes of one entry or
// of all, and the History dialog, all on the loaded set's history.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "amount_text.h"
#include "archive/archive_sets.h"
#include "history/history_files.h"
#include "history_dialog.h"
#include "main_dialog.h"
#include "platform/message_box.h"
#include "res/resource_ids.h"
#include "roundtrip/safe_names.h"

using namespace wendlow;

namespace {

// Where the Edit pop-up sits in the menu bar.
constexpr int kEditMenu = 1;
// A question names this many entries; the rest it counts.
constexpr size_t kNamesShown = 10;

// The subtraction is valid because openedSet() points into kArchiveSets, and it gives the set's
// position in that table. A set must be open: on a null pointer the result would mean nothing, so
// updateHistoryCommands tests openedSet() first.
int loadedPosition(const ArchiveState& state) {
    return static_cast<int>(state.openedSet() - kArchiveSets.data());
}

std::string entriesText(size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// Each name goes on a line of its own. With 12 writes the text names 10 and ends in "... and 2
// more"; with exactly 10 there is no such ending.
std::string namesListed(const history::TakeBack& plan) {
    std::string text;
    for (size_t i = 0; i < plan.writes.size() && i < kNamesShown; ++i)
        text += "\n  " + roundtrip::escapedName(plan.writes[i].name);
    if (plan.writes.size() > kNamesShown)
        text += "\n  ... and " + std::to_string(plan.writes.size() - kNamesShown) + " more";
    return text;
}

// Number 0 means that no import is in effect, which becomes a null pointer here.
const history::Change* newestImport(const history::SetHistory& opened) {
    const int64_t number = opened.model.newestImportInEffect();
    return number ? opened.model.change(number) : nullptr;
}

} // namespace

// Sets the text and state of the Edit menu's items from the loaded history. With reread false, a
// history already in m_history is kept as long as the set is held; a set that is no longer held
// drops it in either case.
void CWendlowDlg::updateHistoryCommands(bool reread) {
    platform::Menu bar = menuBar();
    // openedSet() has to be tested before loadedPosition, which subtracts from that pointer.
    const bool held = m_state.openedSet() && m_state.holdsSet(loadedPosition(m_state)) &&
                      !m_listing.entries.empty();
    bool damaged = false;
    if (reread || !held) {
        // Dropped before the new one is opened, so a failed open leaves m_history empty and not
        // stale. onHistory relies on that to notice the failure.
        m_history.reset();
        if (held) {
            try {
                m_history.emplace(history::openHistory(m_state, false));
            } catch (const history::HistoryError&) {
                // The items stay enabled, so that the user learns what is wrong and how out.
                damaged = true;
            }
        }
    }
    bar.enableItem(kEditMenu, held);
    const history::SetHistory* opened = loadedHistory();
    bool anyChanged = damaged;
    bool selectedChanged = damaged;
    const int selected = m_entryList.curSel();
    if (opened) {
        // A track with a top marks an entry as changed. One is enough for Restore All; Restore
        // Entry needs the one that belongs to the selected row.
        for (const auto& [index, track] : opened->model.tracks())
            if (track.top()) {
                anyChanged = true;
                // The row number is only a position in the listing, while tracks are keyed by the
                // entry's index, so the two meet through m_listing.
                if (selected >= 0 && static_cast<size_t>(selected) < m_listing.entries.size() &&
                    m_listing.entries[static_cast<size_t>(selected)].index == index)
                    selectedChanged = true;
            }
    }
    const history::Change* undo = opened ? newestImport(*opened) : nullptr;
    // With an import of three entries from pack.zip the item reads "Undo Import of pack.zip (3
    // entries)".
    bar.setCommandText(res::kIdmUndoImport, undo ? "Undo Import of " +
                                                       historySourceName(undo->source) + " (" +
                                                       entriesText(undo->entries.size()) + ")"
                                                 : std::string("Undo Import"));
    bar.enableCommand(res::kIdmUndoImport, damaged || undo);
    bar.enableCommand(res::kIdmRestoreEntry, selectedChanged);
    bar.enableCommand(res::kIdmRestoreAll, anyChanged);
    // One recorded change is enough here, even if it has been taken back, whereas Restore All
    // needs an entry that is changed now.
    bar.enableCommand(res::kIdmHistory, damaged || (opened && !opened->model.changes().empty()));
}

// Needs an open set, which historyToChange makes sure of before it calls this. Answering no leaves
// the history as it is.
void CWendlowDlg::offerToForget(const std::string& why, platform::Dialog* owner) {
    history::HistoryFiles files(m_state, *m_state.openedSet());
    const std::string code(m_state.openedSet()->code);
    if (!platform::questionBox(
            owner, why +
                       " Nothing was changed.\n\nWendlow can take back only what it recorded "
                       "itself. If the game was updated or repaired, its own files are the "
                       "way back; Wendlow's old history no longer fits them.\n\nForget the "
                       "old history of " +
                       code + "? The set's entries stay as they are, " +
                       sizeText(files.diskBytes()) +
                       " are freed, and the next import starts a new history."))
        return;
    // The status shows what forget() reports as freed; the question could only show the size
    // measured beforehand.
    const int64_t freed = files.forget();
    setStatus("Forgot the history of " + code + ": " + sizeText(freed) + " freed");
    updateHistoryCommands();
}

// The gate before each command that writes. The set must be held, its history must open, and the
// history must match the set; otherwise the result is empty and the callers simply return. It
// stays empty even when the user agrees to forget the old history, so the command has to be chosen
// again.
std::optional<history::SetHistory> CWendlowDlg::historyToChange(platform::Dialog* owner) {
    if (!heldLoadedSet())
        return std::nullopt;
    std::optional<history::SetHistory> opened;
    try {
        opened.emplace(history::openHistory(m_state, true));
    } catch (const history::HistoryError& error) {
        offerToForget(error.what(), owner);
        return std::nullopt;
    }
    // A history can be readable and still not fit the set, so this is tested apart from the
    // exception above.
    if (!opened->matches) {
        offerToForget(history::mismatchSentence(m_state), owner);
        return std::nullopt;
    }
    return opened;
}

// Runs a plan as long work and returns true only if it ran to its end with the outcome Imported.
// The plan must have been made from this same opened history.
bool CWendlowDlg::writeTakeBack(history::SetHistory& opened, const history::TakeBack& plan,
                                const std::string& doneStatus) {
    const std::string code(m_state.openedSet()->code);
    ImportResult result;
    bool finished = false;
    try {
        // The work reports a stop as an outcome, not as an exception. Throwing Stopped here lets
        // runLong see a stop and not a normal end.
        finished = runLong(stopImportQuestion(code), [&] {
            result = history::runTakeBack(m_state, m_listing, opened, plan, *this);
            if (result.outcome == ImportOutcome::Stopped)
                throw Stopped();
        });
    } catch (const history::HistoryRefusal& refusal) {
        // Refused before the first write: the set is as it was, and so is the tool.
        setPosition(0);
        setStatus(kReadyStatus);
        platform::messageBox(this, refusal.what());
    }
    const bool changed = finished && result.outcome == ImportOutcome::Imported;
    if (changed) {
        // A take-back changes no entry's name, so the list stays as it is: only the selected
        // entry's numbers are read again, not every row of a list of tens of thousands.
        if (m_entryList.curSel() >= 0)
            showEntryDetails();
        setPosition(0);
        setStatus(doneStatus);
    }
    // Done on success, refusal and stop alike, so that the menu follows whatever the history now
    // holds.
    updateHistoryCommands();
    return changed;
}

// Shared by the menu and the History dialog, which pass their own window as owner of the messages.
// False means that nothing was taken back: no usable history, a refused plan, a no to the
// question, or a write that did not finish.
bool CWendlowDlg::takeBackChange(int64_t change, platform::Dialog* owner) {
    std::optional<history::SetHistory> opened = historyToChange(owner);
    if (!opened)
        return false;
    const std::string code(m_state.openedSet()->code);
    history::TakeBack plan;
    try {
        plan = history::planUndo(*opened, change);
    } catch (const history::HistoryRefusal& refusal) {
        platform::messageBox(owner, refusal.what());
        return false;
    }
    const std::string name = historySourceName(plan.source);
    // A plan without writes is not an error: it still goes to writeTakeBack after a yes, and the
    // status then says "0 entries". The number shown is plan.takesBack and not the change
    // argument, because that is 0 when the call comes from the menu.
    const std::string question =
        plan.writes.empty()
            ? "Take back the import of " + name + " (change " + std::to_string(plan.takesBack) +
                  ")? Later changes hold all of its entries, so no entry of " + code +
                  " changes now."
            : "Take back the import of " + name + " (change " + std::to_string(plan.takesBack) +
                  ")? " +
                  (plan.writes.size() == 1
                       ? "This entry of " + code + " gets back the bytes it held before it:"
                       : "These " + entriesText(plan.writes.size()) + " of " + code +
                             " get back the bytes they held before it:") +
                  namesListed(plan);
    if (!platform::questionBox(owner, question))
        return false;
    return writeTakeBack(*opened, plan,
                         "Took back " + name + ": " + entriesText(plan.writes.size()) + " of " +
                             code + " restored");
}

// 0 leaves the choice of the change to planUndo.
void CWendlowDlg::onUndoImport() {
    takeBackChange(0, this);
}

// Restores the selected entry without asking first, unlike the other two commands.
void CWendlowDlg::onRestoreEntry() {
    const int selected = m_entryList.curSel();
    if (selected < 0 || static_cast<size_t>(selected) >= m_listing.entries.size()) {
        platform::messageBox(this, "Choose an entry in the list first.");
        return;
    }
    std::optional<history::SetHistory> opened = historyToChange(this);
    if (!opened)
        return;
    const std::string code(m_state.openedSet()->code);
    const ListedEntry& entry = m_listing.entries[static_cast<size_t>(selected)];
    history::TakeBack plan;
    try {
        plan = history::planRestore(*opened, std::vector<int32_t>{entry.index});
    } catch (const history::HistoryRefusal& refusal) {
        platform::messageBox(this, refusal.what());
        return;
    }
    // The status text is built before the call, so entry, a reference into m_listing, is not used
    // once the work has begun.
    writeTakeBack(*opened, plan, "Restored " + roundtrip::escapedName(entry.name) + " of " + code);
}

void CWendlowDlg::onRestoreAll() {
    std::optional<history::SetHistory> opened = historyToChange(this);
    if (!opened)
        return;
    const std::string code(m_state.openedSet()->code);
    history::TakeBack plan;
    try {
        // No list of indexes stands for all entries; onRestoreEntry passes a list of one.
        plan = history::planRestore(*opened, std::nullopt);
    } catch (const history::HistoryRefusal& refusal) {
        platform::messageBox(this, refusal.what());
        return;
    }
    int64_t freed = 0;
    // Adds up the size now in place less the size put back, so the sum can fall below zero.
    // Replacing 500 bytes by 300 and 100 by 400 gives 200 - 300 = -100, shown as growth of 100.
    for (const history::TakeBack::Write& write : plan.writes)
        freed += write.from.size - write.to.size;
    const std::string space = freed >= 0 ? "This frees " + sizeText(freed) + " in the archive."
                                         : "The archive grows by " + sizeText(-freed) + ".";
    if (!platform::questionBox(this, "Put the game's own bytes back into " +
                                         entriesText(plan.writes.size()) + " of " + code + "? " +
                                         space + namesListed(plan)))
        return;
    writeTakeBack(*opened, plan, "Restored " + entriesText(plan.writes.size()) + " of " + code);
}

void CWendlowDlg::onHistory() {
    if (!heldLoadedSet())
        return;
    // Refreshes m_history first, so that the test below and the dialog work on the current state.
    updateHistoryCommands();
    if (!m_history) {
        // A history that cannot be read says why, and how out.
        historyToChange(this);
        return;
    }
    CHistoryDlg history(*this);
    history.doModal();
}

// Tells which earlier sources last replaced the entries that an import is about to overwrite. The
// text is empty when there are none, and otherwise each paragraph starts with a blank line, so it
// can be appended to a question.
std::string CWendlowDlg::overriddenText(const std::vector<BatchItem>& items) {
    std::optional<history::SetHistory> opened;
    try {
        opened.emplace(history::openHistory(m_state, false));
    } catch (const history::HistoryError&) {
        // The import itself says what is wrong with the history.
        return {};
    }
    std::vector<int> positions;
    for (const BatchItem& item : items)
        positions.push_back(item.position);
    // One line for each source, in the order of the changes.
    struct Source {
        int64_t firstChange = 0;
        size_t count = 0;
    };
    // Grouped by the short name and not the whole path: files of the same name from two folders
    // are counted as one source.
    std::map<std::string, Source> bySource;
    for (const history::Overridden& entry : history::overriddenBy(*opened, m_listing, positions)) {
        Source& source = bySource[historySourceName(entry.source)];
        // While count is 0, firstChange holds no change yet, and taking the minimum with its
        // initial 0 would always give 0. Changes 7 and then 4 give 7, then 4.
        source.firstChange =
            source.count ? std::min(source.firstChange, entry.change) : entry.change;
        ++source.count;
    }
    // The map is ordered by name, so the pairs put the change number first to sort by it; the name
    // decides only between equal numbers.
    std::vector<std::pair<int64_t, std::string>> order;
    for (const auto& [name, source] : bySource)
        order.emplace_back(source.firstChange, name);
    std::sort(order.begin(), order.end());
    std::string text;
    for (const auto& [change, name] : order) {
        const size_t count = bySource[name].count;
        text += "\n\n" + std::to_string(count) + (count == 1 ? " of these was" : " of these were") +
                " last replaced by " + name + ".";
    }
    return text;
}
