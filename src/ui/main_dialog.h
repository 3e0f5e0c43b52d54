#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/progress.h"
#include "history/set_history.h"
#include "platform/controls.h"
#include "platform/dialog.h"

// The program's one working window: pick a set, LOAD it, pick an entry, name a replacement file
// and IMPORT it. It owns the archive state for its whole life and shows what the operations
// report in its status line, its progress bar and message boxes.
class CWendlowDlg : public wendlow::platform::Dialog, public wendlow::Progress {
public:
    // Every game path is resolved below gameFolder: the working directory for the program.
    explicit CWendlowDlg(std::filesystem::path gameFolder = std::filesystem::current_path(),
                         wendlow::platform::Dialog* parent = nullptr);

    wendlow::ArchiveState& state() { return m_state; }

    // Progress: the status line, the progress bar and message boxes.
    void setStatus(std::string_view text) override;
    void setRange(int32_t lower, int32_t upper) override;
    void setPosition(int32_t position) override;
    void showMessage(std::string_view text) override;
    bool stopRequested() override { return m_stopRequested; }
    std::string remedyText(wendlow::Remedy remedy) const override;

    // What the user is told when the start-up check fails: kStartupFailedMessage for a folder
    // without the game's files; where they are there but did not open, what failed and why.
    static std::string startupFailedText(const wendlow::ArchiveState& state);

    // The status line after the user stopped long work: everything it changed is back.
    static constexpr std::string_view kStoppedStatus = "Stopped; nothing was changed";
    // A Yes to the stop question that came once the work had ended.
    static constexpr std::string_view kTooLateToStopText =
        "It had already finished when you answered, so nothing was stopped: what it did stands.";
    // What close, Alt+F4 and Esc ask while the set's files are being changed.
    static std::string stopImportQuestion(std::string_view setCode);

    static constexpr std::string_view kDedication =
        "Dedicated to everyone who keeps an old game alive by making it their own.";
    static constexpr std::string_view kMakersNotice =
        "Wendlow 1.0 is made by the Wendlow developers, for the players who remake this game's "
        "files.";

    // The loaded set's history as last read for the Edit menu; nullptr while no set is loaded or
    // its history cannot be read.
    const wendlow::history::SetHistory* loadedHistory() const {
        return m_history ? &*m_history : nullptr;
    }
    // Takes back change (0: the newest import in effect) once the user says Yes to a question
    // that owner asks; the History dialog's Take Back and Undo Import both come here. Answers
    // whether the set changed.
    bool takeBackChange(int64_t change, wendlow::platform::Dialog* owner);

protected:
    void doDataExchange() override;
    bool onInitDialog() override;
    void onSysCommand(unsigned command) override;
    void onOK() override;
    void onCancel() override;
    void onStopRequest() override;

private:
    void onLoad();
    void onImport();
    void onEntrySelected();
    void showEntryDetails();
    void onSetSelected();
    void onCloseRequest();
    void onDedicated();
    void onMakersNotice();
    void onExit();
    void onBrowse();

    // The File menu's whole-set commands (folder_commands.cpp).
    void onExportSet();
    void onImportFolder();
    // Enables them while a set is loaded and held, greys them otherwise.
    void updateFolderCommands();

    // The Edit menu's way back (history_commands.cpp).
    void onUndoImport();
    void onRestoreEntry();
    void onRestoreAll();
    void onHistory();
    // Enables, greys and names the Edit menu's items by the loaded set's history, read again
    // unless reread is false (a new selection in the list changes only what it allows).
    void updateHistoryCommands(bool reread = true);
    // The loaded set's history opened to change the set; nullopt once the user has been told why
    // not (an outside change or a damaged history, with the offer to forget it).
    std::optional<wendlow::history::SetHistory> historyToChange(wendlow::platform::Dialog* owner);
    void offerToForget(const std::string& why, wendlow::platform::Dialog* owner);
    // Writes a take-back's plan as long work and shows the set as it now is. Answers whether it
    // went in.
    bool writeTakeBack(wendlow::history::SetHistory& opened, const wendlow::history::TakeBack& plan,
                       const std::string& doneStatus);
    // The lines of Import Folder...'s question that name the earlier changes in effect whose
    // entries the folder replaces again; empty when there are none.
    std::string overriddenText(const std::vector<wendlow::BatchItem>& items);
    // The loaded set's position when the dialog holds it and its listing is whole; otherwise
    // tells the user why not and answers nullopt.
    std::optional<int> heldLoadedSet();
    std::optional<std::filesystem::path> askFolder(std::string_view title,
                                                   std::filesystem::path& lastFolder);
    // After an import of many entries: the list shows them afresh and the fields show the
    // selected entry as it now is.
    void refreshEntries();
    // Runs work off the dialog's thread while the window keeps answering; close, Alt+F4 and Esc
    // ask stopQuestion meanwhile. Answers false when the user stopped it (the work threw
    // Stopped), with the status line saying so.
    bool runLong(std::string stopQuestion, const std::function<void()>& work);
    void showProgressNow();

    static const wendlow::platform::MessageMapEntry<CWendlowDlg> kMessageMap[];

    wendlow::ArchiveState m_state;
    wendlow::platform::ProgressBar m_progress;
    wendlow::platform::Static m_status;
    wendlow::platform::Button m_load;
    wendlow::platform::Button m_import;
    wendlow::platform::ComboBox m_entryList;
    wendlow::platform::ComboBox m_setList;
    wendlow::platform::Edit m_originalSize;
    wendlow::platform::Edit m_maxFileSize;
    wendlow::platform::Edit m_fileOffset;
    wendlow::platform::Edit m_path;
    // Where the browse button's file dialog opens: the game folder, then the folder of the file
    // chosen last.
    std::filesystem::path m_browseFolder;
    // What the last LOAD listed: the export and the folder imports name entries by it.
    wendlow::ScanResult m_listing;
    // Where each command's folder dialog opens next: the folder last chosen for it.
    std::filesystem::path m_lastExportFolder;
    std::filesystem::path m_lastImportFolder;
    std::optional<wendlow::history::SetHistory> m_history;
    // What a stop request asks during the long work that runs now, and whether the user said Yes.
    std::string m_stopQuestion;
    std::atomic<bool> m_stopRequested = false;
};
