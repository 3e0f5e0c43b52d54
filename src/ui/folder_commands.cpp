// The File menu's commands on a whole set: export it to a folder, and import a folder into it,
// a folder that an export wrote or a mod folder of files named as the entries are.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/import.h"
#include "archive/index_tables.h"
#include "history/set_history.h"
#include "amount_text.h"
#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"
#include "res/resource_ids.h"
#include "roundtrip/export_set.h"
#include "roundtrip/folder_import.h"
#include "roundtrip/manifest.h"
#include "roundtrip/mod_folder.h"
#include "roundtrip/pending_manifest.h"
#include "roundtrip/round_trip_error.h"
#include "roundtrip/safe_names.h"

using namespace wendlow;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadingFolderStatus = "Reading the folder (please wait)";
// The question names this many files of each kind; the rest it counts.
constexpr size_t kNamesShown = 10;

std::string setCode(const ArchiveState& state) {
    return std::string(state.openedSet()->code);
}

int loadedPosition(const ArchiveState& state) {
    return static_cast<int>(state.openedSet() - kArchiveSets.data());
}

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamesShown; ++i)
        text += "\n  " + roundtrip::escapedName(names[i]);
    if (names.size() > kNamesShown)
        text += "\n  ... and " + std::to_string(names.size() - kNamesShown) + " more";
    return text;
}

// What an import of a folder will do, worked out before the question: the files that replace
// entries, in list order, what is left alone, and the batch the question's Yes writes.
struct FolderImport {
    bool roundTrip = false;
    std::vector<std::string> replacing;
    std::vector<std::string> unmatched;
    std::vector<std::string> otherKinds;
    std::vector<std::string> inSubfolders;
    // The bytes of the files that go in.
    int64_t bytes = 0;
    // A mod folder that matches nothing of the loaded set but is named for another set's
    // entries: that set's code.
    std::optional<std::string> otherSet;
    std::vector<BatchItem> items;
    std::optional<roundtrip::FolderImportPlan> roundTripPlan;
    std::optional<roundtrip::ModFolderPlan> modPlan;
    PlannedBatch batch;
};

// What the folder holds that the import leaves alone, for the question and the notices.
std::string leftAloneText(const FolderImport& job) {
    std::string text;
    if (!job.unmatched.empty())
        text += "\n\nThese files match no entry and are left alone:" + listed(job.unmatched);
    if (!job.otherKinds.empty())
        text += "\n\nThese links and special files match no entry and are left alone:" +
                listed(job.otherKinds);
    if (!job.inSubfolders.empty())
        text += "\n\nThese are not looked at (in a subfolder):" + listed(job.inSubfolders);
    return text;
}

// The question before an import of a folder: every fact the player needs to say Yes, from the
// plan that the Yes then writes.
// overridden names the entries an earlier change in effect replaced, as the set's history says.
std::string folderImportQuestion(const FolderImport& job, const std::string& code,
                                 const fs::path& dir, const std::string& overridden) {
    const size_t count = job.items.size();
    const std::string entriesText = std::to_string(count) + (count == 1 ? " entry" : " entries");
    return "Replace " + entriesText + " of " + code + " with the files in " +
           quotedPath(dir) + "?\n\n" + sizeText(job.bytes) + " will be written into " +
           code + ":" + listed(job.replacing) + overridden + leftAloneText(job);
}

} // namespace

void CWendlowDlg::updateFolderCommands() {
    const bool held = m_state.openedSet() && m_state.holdsSet(loadedPosition(m_state));
    platform::Menu bar = menuBar();
    bar.enableCommand(res::kIdmExportSet, held);
    bar.enableCommand(res::kIdmImportFolder, held);
}

std::optional<int> CWendlowDlg::heldLoadedSet() {
    if (!m_state.openedSet() || !m_state.holdsSet(loadedPosition(m_state))) {
        platform::messageBox(this, "Load a set first.");
        return std::nullopt;
    }
    if (m_listing.damagedAt) {
        platform::messageBox(this, "The set's name table is damaged, so its entries cannot all "
                                   "be named. Nothing was changed.");
        return std::nullopt;
    }
    return loadedPosition(m_state);
}

// The dialog opens where the player was last for the same command; the first time, in the
// game's folder, where an export or a pack is most often put.
std::optional<fs::path> CWendlowDlg::askFolder(std::string_view title, fs::path& lastFolder) {
    const fs::path start = lastFolder.empty() ? m_state.gameFolder() : lastFolder;
    std::optional<fs::path> dir = platform::chooseFolderDialog({std::string(title), start, this});
    if (dir)
        lastFolder = *dir;
    return dir;
}

void CWendlowDlg::refreshEntries() {
    const int selected = m_entryList.curSel();
    std::vector<std::u16string> texts;
    texts.reserve(m_listing.entries.size());
    for (const ListedEntry& entry : m_listing.entries)
        texts.push_back(displayText(entry));
    m_entryList.resetContent();
    m_entryList.addStrings(texts);
    if (selected >= 0) {
        m_entryList.setCurSel(selected);
        showEntryDetails();
    }
}

void CWendlowDlg::onExportSet() {
    if (!heldLoadedSet())
        return;
    const std::string code = setCode(m_state);
    std::optional<fs::path> dir =
        askFolder("Choose an empty folder for " + code + "'s files", m_lastExportFolder);
    if (!dir)
        return;
    bool replace = false;
    try {
        if (File::entryAt(*dir).type != File::Entry::Type::Missing && fs::is_directory(*dir) &&
            !fs::is_empty(*dir)) {
            // Only a folder that this set's export wrote is replaced, and only when the user
            // says so: anything else in it may be the user's own work.
            std::optional<roundtrip::Manifest> earlier;
            try {
                earlier = roundtrip::roundTripManifest(*dir, code, *this);
            } catch (const roundtrip::RoundTripError&) {
                // A manifest that cannot be read vouches for nothing in the folder.
            }
            if (!earlier) {
                platform::messageBox(this, quotedPath(*dir) +
                                               " is not empty and holds no earlier export of " +
                                               code +
                                               ". Choose an empty or a new folder. Nothing "
                                               "was written.");
                return;
            }
            if (!platform::questionBox(this, quotedPath(*dir) + " holds an earlier export of " +
                                                 code +
                                                 ".\n\nReplace it with the set as it is now?"))
                return;
            replace = true;
        }
        roundtrip::ExportSummary summary;
        if (!runLong(
                "Stop the export? " + code + " will be left exactly as it was before it.",
                [&] { summary = roundtrip::exportSet(m_state, m_listing, *dir, replace, *this); }))
            return;
        setStatus(kReadyStatus);
        std::string text = "Exported " + std::to_string(summary.entries) + " entries (" +
                           megabytes(summary.bytes) + " MB) to " + dir->string();
        if (!summary.skipped.empty()) {
            // The folder is still a good export of every other entry; the player must know which
            // entries it lacks and why.
            std::vector<std::string> reasons;
            for (const roundtrip::SkippedEntry& entry : summary.skipped)
                reasons.push_back(latin1ToUtf8(entry.name) + ": " + entry.reason);
            text += "\n\n" + std::to_string(summary.skipped.size()) +
                    " entries could not be exported and are not in the folder:" + listed(reasons);
        }
        // A whole export is good news; one that left entries out warns.
        if (summary.skipped.empty())
            platform::infoBox(this, text);
        else
            platform::messageBox(this, text);
    } catch (const roundtrip::RoundTripError& error) {
        platform::messageBox(this, error.what());
    }
}

void CWendlowDlg::onImportFolder() {
    if (!heldLoadedSet())
        return;
    const std::string code = setCode(m_state);
    std::optional<fs::path> dir =
        askFolder("Choose a mod folder or an export of " + code, m_lastImportFolder);
    if (!dir)
        return;
    // Matching a large folder with a large set takes a moment before the bar has anything to
    // show; the status line says what the program is doing meanwhile.
    setStatus(kReadingFolderStatus);
    m_status.repaint();
    // Until the import runs, every way out of here shows the tool ready again.
    struct StatusBack {
        Progress& progress;
        bool armed = true;
        ~StatusBack() {
            if (armed)
                progress.setStatus(kReadyStatus);
        }
    } statusBack{*this};
    FolderImport job;
    const std::string stopQuestion = stopImportQuestion(code);
    try {
        if (!runLong(stopQuestion, [&] {
                if (std::optional<roundtrip::Manifest> manifest =
                        roundtrip::roundTripManifest(*dir, code, *this)) {
                    job.roundTrip = true;
                    job.roundTripPlan =
                        roundtrip::planFolderImport(m_state, m_listing, *dir, std::move(*manifest),
                                                    {.ignoreExtra = true}, *this);
                    job.unmatched = job.roundTripPlan->unmatched;
                    std::sort(job.unmatched.begin(), job.unmatched.end());
                    for (size_t row : job.roundTripPlan->changedRows)
                        job.replacing.push_back(job.roundTripPlan->manifest.rows[row].file);
                    job.items = job.roundTripPlan->items;
                    job.bytes = job.roundTripPlan->bytes;
                } else {
                    job.modPlan = roundtrip::planModFolderImport(m_listing, *dir, *this);
                    for (const roundtrip::ModFolderMatch& match : job.modPlan->matches)
                        job.replacing.push_back(match.file);
                    job.items = roundtrip::modFolderItems(*job.modPlan);
                    job.unmatched = job.modPlan->unmatched;
                    job.otherKinds = job.modPlan->otherKinds;
                    job.inSubfolders = job.modPlan->inSubfolders;
                    job.bytes = job.modPlan->bytes;
                    job.otherSet = roundtrip::setTheFilesAreNamedFor(m_state, *job.modPlan);
                }
            })) {
            statusBack.armed = false;
            return;
        }
    } catch (const roundtrip::RoundTripError& error) {
        platform::messageBox(this, error.what());
        return;
    }

    if (job.items.empty()) {
        std::string text =
            job.roundTrip ? "No file in " + quotedPath(*dir) + " changed since the export."
                          : "No file in " + quotedPath(*dir) +
                                " has the name of an entry of " + code + ".";
        // A pack for another set says so; its file names would only repeat it.
        if (job.otherSet)
            text += "\n\nThese files are named as " + *job.otherSet + "'s entries: load " +
                    *job.otherSet + " first.";
        else
            text += leftAloneText(job);
        platform::messageBox(this, text + "\n\nNothing was changed.");
        return;
    }
    // Every check the import makes comes before the question, so a Yes is never refused for
    // what the question showed; the Yes writes this very plan.
    if (!runLong(stopQuestion, [&] {
            job.batch = planBatch(m_state, job.items, *this, {.planOnly = true});
            if (job.batch.result().result.outcome == ImportOutcome::Stopped)
                throw Stopped();
        })) {
        statusBack.armed = false;
        return;
    }
    if (!job.batch.writable())
        return;
    if (job.roundTrip)
        if (std::optional<std::string> refusal = roundtrip::manifestFolderRefusal(*dir)) {
            platform::messageBox(this, "The files cannot be imported: " + *refusal +
                                           " No file was changed.");
            return;
        }
    const size_t count = job.items.size();
    const std::string entriesText = std::to_string(count) + (count == 1 ? " entry" : " entries");
    setStatus(kReadyStatus);
    if (!platform::questionBox(this,
                               folderImportQuestion(job, code, *dir, overriddenText(job.items))))
        return;

    statusBack.armed = false;
    // The import is recorded in the set's history with the bytes it displaces.
    std::optional<history::SetHistory> opened;
    try {
        opened.emplace(history::historyForImport(m_state));
    } catch (const std::exception& error) {
        platform::messageBox(this, std::string(error.what()) + "\n\nNothing was changed.");
        return;
    }
    history::ChangeRecorder recorder(m_state, *opened, m_listing,
                                     job.roundTrip ? history::ChangeKind::FolderImport
                                                   : history::ChangeKind::ImportMatching,
                                     std::filesystem::absolute(*dir).lexically_normal().string());
    bool imported = false;
    std::string afterwards;
    if (job.roundTrip) {
        roundtrip::FolderImportResult result;
        runLong(stopQuestion, [&] {
            result = roundtrip::runFolderImport(m_state, *job.roundTripPlan, *this, false,
                                                recorder.hook(job.items), &job.batch, false,
                                                recorder.readSources(job.items.size()));
        });
        imported = result.imported;
        std::vector<std::string> said = job.roundTripPlan->notes;
        said.insert(said.end(), result.warnings.begin(), result.warnings.end());
        if (!result.manifestError.empty())
            said.push_back(result.manifestError);
        for (const std::string& text : said)
            afterwards += (afterwards.empty() ? "" : "\n\n") + text;
    } else {
        runLong(stopQuestion, [&] {
            imported = roundtrip::runModFolderImport(m_state, *job.modPlan, *this, false,
                                                     recorder.hook(job.items), &job.batch);
        });
    }
    if (std::optional<std::string> warning =
            recorder.finish({imported ? ImportOutcome::Imported : ImportOutcome::Refused, {}}))
        afterwards += (afterwards.empty() ? "" : "\n\n") + *warning;
    if (!imported) {
        // A stopped batch says nothing itself: it only rolled back.
        if (stopRequested()) {
            setPosition(0);
            setStatus(kStoppedStatus);
        }
        return;
    }
    refreshEntries();
    updateHistoryCommands();
    std::string summary = "Replaced " + entriesText + " of " + code + " with the files in " +
                          quotedPath(*dir) + ".";
    if (!job.unmatched.empty() || !job.otherKinds.empty())
        summary += " " + std::to_string(job.unmatched.size() + job.otherKinds.size()) +
                   (job.unmatched.size() + job.otherKinds.size() == 1
                        ? " file matched no entry and was"
                        : " files matched no entry and were") +
                   " left alone.";
    if (!afterwards.empty())
        summary += "\n\n" + afterwards;
    if (afterwards.empty())
        platform::infoBox(this, summary);
    else
        platform::messageBox(this, summary);
}
