#include "main_dialog.h"

#include <string>
#include <utility>

#include "about_dialog.h"
#include "archive/archive_sets.h"
#include "archive/entry_details.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "archive/import_journal.h"
#include "history/set_history.h"
#include "platform/message_box.h"
#include "remedy_words.h"
#include "res/resource_ids.h"

using namespace wendlow;
using platform::Event;

// The hidden EXPORT button has no entry: its click does nothing, and an event the map does not
// name is dropped.
const platform::MessageMapEntry<CWendlowDlg> CWendlowDlg::kMessageMap[] = {
    {Event::Clicked, res::kIdcLoad, &CWendlowDlg::onLoad},
    {Event::Clicked, res::kIdcImport, &CWendlowDlg::onImport},
    {Event::SelChange, res::kIdcEntryList, &CWendlowDlg::onEntrySelected},
    {Event::SelChange, res::kIdcSetList, &CWendlowDlg::onSetSelected},
    {Event::Close, 0, &CWendlowDlg::onCloseRequest},
    {Event::Command, res::kIdmDedicated, &CWendlowDlg::onDedicated},
    {Event::Command, res::kIdmMaker, &CWendlowDlg::onMakersNotice},
    {Event::Command, res::kIdmExit, &CWendlowDlg::onExit},
    {Event::Clicked, res::kIdcBrowse, &CWendlowDlg::onBrowse},
    {Event::Command, res::kIdmExportSet, &CWendlowDlg::onExportSet},
    {Event::Command, res::kIdmImportFolder, &CWendlowDlg::onImportFolder},
    {Event::Command, res::kIdmUndoImport, &CWendlowDlg::onUndoImport},
    {Event::Command, res::kIdmRestoreEntry, &CWendlowDlg::onRestoreEntry},
    {Event::Command, res::kIdmRestoreAll, &CWendlowDlg::onRestoreAll},
    {Event::Command, res::kIdmHistory, &CWendlowDlg::onHistory},
};

namespace {

std::string utf8(const std::u8string& text) {
    return std::string(text.begin(), text.end());
}

// A path the user typed (UTF-8), taken below the game folder when it is relative: the folder the
// program was started in means nothing to the user, and every game path is the game folder's.
std::string belowGameFolder(const std::filesystem::path& gameFolder, const std::string& typed) {
    if (typed.empty())
        return typed;
    const std::filesystem::path path(std::u8string(typed.begin(), typed.end()));
    if (path.is_absolute())
        return typed;
    return utf8((gameFolder / path).u8string());
}

} // namespace

CWendlowDlg::CWendlowDlg(std::filesystem::path gameFolder, platform::Dialog* parent)
    : Dialog(res::kIddWendlowDialog, parent), m_state(std::move(gameFolder)),
      m_browseFolder(m_state.gameFolder()) {
    setMessageMap<CWendlowDlg>(kMessageMap);
}

std::string CWendlowDlg::startupFailedText(const ArchiveState& state) {
    const std::optional<FileError>& error = state.startupError();
    if (!error)
        return std::string(kStartupFailedMessage);
    return "Wendlow cannot open the game's files for reading and writing. " +
           std::string(error->what()) +
           " Wendlow changes the game's files in place, so it needs a folder and a drive that may "
           "be written to, and files that no other program holds. The tool will now exit.";
}

void CWendlowDlg::doDataExchange() {
    bindControl(res::kIdcProgress, m_progress);
    bindControl(res::kIdcStatus, m_status);
    bindControl(res::kIdcLoad, m_load);
    bindControl(res::kIdcImport, m_import);
    bindControl(res::kIdcEntryList, m_entryList);
    bindControl(res::kIdcSetList, m_setList);
    bindControl(res::kIdcOriginalSize, m_originalSize);
    bindControl(res::kIdcMaxFileSize, m_maxFileSize);
    bindControl(res::kIdcFileOffset, m_fileOffset);
    bindControl(res::kIdcPath, m_path);
}

bool CWendlowDlg::onInitDialog() {
    Dialog::onInitDialog();
    std::string aboutText = platform::loadString(res::kIdsAboutBox);
    if (platform::Menu systemMenu = this->systemMenu(); systemMenu && !aboutText.empty()) {
        systemMenu.appendSeparator();
        systemMenu.appendItem(res::kIdmAboutBox, aboutText);
    }
    // The desktop draws this icon in the title bar, the task bar and for the minimised window.
    setIcon(res::kIdrMainFrame);
    m_entryList.enable(false);
    updateFolderCommands();
    updateHistoryCommands();
    if (!m_state.startupCheck()) {
        platform::messageBox(this, startupFailedText(m_state));
        platform::exitProcess(0);
    }
    // An import that a crash or a power cut cut short is undone before anything can be loaded;
    // a message box names each set that was restored.
    recoverInterruptedImports(m_state, *this);
    return true;
}

void CWendlowDlg::onSysCommand(unsigned command) {
    if ((command & 0xFFF0) == res::kIdmAboutBox) {
        CAboutDlg about(this);
        about.doModal();
    } else {
        Dialog::onSysCommand(command);
    }
}

namespace {

// The slots of the updates that long work sends the window: a burst of positions shows its last.
enum ProgressSlot { kStatusSlot, kRangeSlot, kPositionSlot };

} // namespace

void CWendlowDlg::showProgressNow() {
    // Work in the background leaves painting to the window's own loop, which paints once all
    // that a tick applied is in place; work on this thread has to paint as it goes.
    if (!isBusy())
        liveRepaint({&m_status, &m_progress});
}

void CWendlowDlg::setStatus(std::string_view text) {
    postUpdate(kStatusSlot, [this, text = std::string(text)] {
        m_status.setText(text);
        showProgressNow();
    });
}

void CWendlowDlg::setRange(int32_t lower, int32_t upper) {
    postUpdate(kRangeSlot, [this, lower, upper] {
        m_progress.setRange32(lower, upper);
        showProgressNow();
    });
}

void CWendlowDlg::setPosition(int32_t position) {
    // A phase ends with the bar emptied: the position it reached shows first.
    postUpdate(
        kPositionSlot,
        [this, position] {
            m_progress.setPos(position);
            showProgressNow();
        },
        position != 0);
}

std::string CWendlowDlg::remedyText(Remedy remedy) const {
    return dialogRemedy(remedy);
}

void CWendlowDlg::showMessage(std::string_view text) {
    callOnDialogThread([this, text] { platform::messageBox(this, text); });
}

std::string CWendlowDlg::stopImportQuestion(std::string_view setCode) {
    return "Stop the import? " + std::string(setCode) +
           " will be left exactly as it was before it.";
}

bool CWendlowDlg::runLong(std::string stopQuestion, const std::function<void()>& work) {
    m_stopQuestion = std::move(stopQuestion);
    m_stopRequested = false;
    try {
        runInBackground(work);
    } catch (const Stopped&) {
        setPosition(0);
        setStatus(kStoppedStatus);
        return false;
    }
    return true;
}

void CWendlowDlg::onStopRequest() {
    // Asked once: a second request while the question is up, or after Yes, adds nothing.
    if (m_stopRequested || m_stopQuestion.empty())
        return;
    const std::string question = std::exchange(m_stopQuestion, {});
    if (!platform::questionBox(this, question)) {
        m_stopQuestion = question;
        return;
    }
    // The work may have ended while the question was open: then nothing is left to stop, and
    // the player, just promised that nothing would change, must hear that it went through.
    if (backgroundEnded()) {
        platform::infoBox(this, kTooLateToStopText);
        return;
    }
    m_stopRequested = true;
}

void CWendlowDlg::onSetSelected() {
    // All seven sets load alike, so any of them enables LOAD; nothing disables it again.
    if (m_setList.curSel() >= 0)
        m_load.enable();
}

void CWendlowDlg::onLoad() {
    int position = m_setList.curSel();
    // With no set chosen there is nothing to load, and the set that is loaded stays as it is.
    if (position < 0)
        return;
    // The set is this program's from LOAD on; when another process holds it, nothing changes.
    if (std::optional<std::string> refusal = m_state.holdSet(position)) {
        platform::messageBox(this, *refusal);
        return;
    }
    m_entryList.enable(false);
    m_entryList.resetContent();
    m_listing = {};
    updateFolderCommands();
    updateHistoryCommands();
    const std::string code(kArchiveSets[static_cast<size_t>(position)].code);
    ScanResult loaded;
    if (!runLong("Stop loading " + code + "? The list of its entries will stay empty.",
                 [&] { loaded = loadSet(m_state, position, *this); }))
        return;
    m_listing = std::move(loaded);
    const ScanResult& scan = m_listing;
    std::vector<std::u16string> texts;
    texts.reserve(scan.entries.size());
    for (const ListedEntry& entry : scan.entries)
        texts.push_back(displayText(entry));
    m_entryList.addStrings(texts);
    m_entryList.enable();
    // Picking an entry comes next: typing the start of its name finds it at once.
    m_entryList.setFocus();
    updateFolderCommands();
    updateHistoryCommands();
}

void CWendlowDlg::onEntrySelected() {
    m_import.enable();
    showEntryDetails();
    updateHistoryCommands(false);
}

void CWendlowDlg::showEntryDetails() {
    readEntryDetails(m_state, m_entryList.curSel(), [this](DetailField field, int32_t value) {
        std::string text = std::to_string(value);
        switch (field) {
        case DetailField::OriginalSize:
            m_originalSize.setText(text);
            break;
        case DetailField::FileOffset:
            m_fileOffset.setText(text);
            break;
        case DetailField::MaxFileSize:
            m_maxFileSize.setText(text);
            break;
        }
    });
}

void CWendlowDlg::onImport() {
    m_state.importPath() = utf8Path(
        platform::filePathBytes(belowGameFolder(m_state.gameFolder(), m_path.text())));
    const int position = m_entryList.curSel();
    const std::string code(m_state.openedSet() ? m_state.openedSet()->code : "");
    ImportResult result;
    if (!m_state.isLoaded() || position < 0 ||
        static_cast<size_t>(position) >= m_listing.entries.size()) {
        // Nothing to record: the engine says what is wrong with the selection.
        runLong(stopImportQuestion(code),
                [&] { importFile(m_state, position, m_state.importPath(), *this); });
        return;
    }
    // The import is recorded in the set's history with the bytes it displaces.
    std::optional<history::SetHistory> opened;
    try {
        opened.emplace(history::historyForImport(m_state));
    } catch (const std::exception& error) {
        showMessage(std::string(error.what()) + " Nothing was imported.");
        return;
    }
    history::ChangeRecorder recorder(
        m_state, *opened, m_listing, history::ChangeKind::Import,
        std::filesystem::absolute(m_state.importPath()).lexically_normal().string());
    const BatchItem item{position, m_state.importPath()};
    const bool finished = runLong(stopImportQuestion(code), [&] {
        result = importFile(m_state, position, m_state.importPath(), *this, {},
                            recorder.hook({&item, 1}));
        if (result.outcome == ImportOutcome::Stopped)
            throw Stopped();
    });
    // A stopped import is cut from the history as any import that did not go in.
    if (std::optional<std::string> warning = recorder.finish(result))
        showMessage(*warning);
    if (!finished)
        return;
    // The fields show the entry as it now is, not the size it had before.
    if (result.outcome == ImportOutcome::Imported) {
        showEntryDetails();
        updateHistoryCommands();
    }
}

void CWendlowDlg::onCloseRequest() {
    m_state.closeCleanup();
    Dialog::onClose();
}

// Every way out removes the working copies first, as the close box does; a clean-up that fails
// keeps the program open, since its error is shown and the copies may still matter.
void CWendlowDlg::onOK() {
    m_state.closeCleanup();
    Dialog::onOK();
}

void CWendlowDlg::onCancel() {
    m_state.closeCleanup();
    Dialog::onCancel();
}

void CWendlowDlg::onDedicated() {
    platform::messageBox(this, kDedication);
}

void CWendlowDlg::onMakersNotice() {
    platform::messageBox(this, kMakersNotice);
}

void CWendlowDlg::onExit() {
    m_state.closeCleanup();
    platform::exitProcess(0);
}

void CWendlowDlg::onBrowse() {
    std::optional<std::string> chosen =
        platform::openFileDialog(this, {"Ringfall Files (*.*)|*.*||", m_browseFolder});
    if (!chosen)
        return;
    const std::filesystem::path file(std::u8string(chosen->begin(), chosen->end()));
    if (file.is_absolute())
        m_browseFolder = file.parent_path();
    m_state.importPath() = utf8Path(platform::filePathBytes(*chosen));
    m_path.setText(*chosen);
}
