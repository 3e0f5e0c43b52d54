#pragma once

#include <filesystem>
#include <string_view>

#include <QIcon>

#include "archive/archive_state.h"
#include "archive/progress.h"
#include "platform/dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace wendlow::platform {
class ProgressBar;
class SimpleComboBox;
} // namespace wendlow::platform

// The program's one working window: pick a set, LOAD it, pick an entry, name a replacement file
// and IMPORT it. It owns the archive state for its whole life and shows what the operations
// report in its status line, its progress bar and message boxes.
class CWendlowDlg : public wendlow::platform::Dialog, public wendlow::Progress {
    Q_OBJECT
public:
    // Every game path is resolved below gameFolder: the working directory for the program.
    explicit CWendlowDlg(std::filesystem::path gameFolder = std::filesystem::current_path(),
                         QWidget* parent = nullptr);

    wendlow::ArchiveState& state() { return m_state; }

    // Progress: the status line, the progress bar and message boxes.
    void setStatus(std::string_view text) override;
    void setRange(int32_t lower, int32_t upper) override;
    void setPosition(int32_t position) override;
    void showMessage(std::string_view text) override;

    static constexpr std::string_view kDedication =
        "Dedicated to everyone who keeps an old game alive by making it their own.";
    static constexpr std::string_view kMakersNotice =
        "Wendlow 1.0 is made by the Wendlow developers, for the players who remake this game's "
        "files.";

protected:
    void doDataExchange() override;
    bool onInitDialog() override;
    void onSysCommand(unsigned command) override;
    void onOK() override;
    void onCancel() override;

private:
    void onLoad();
    void onImport();
    void onEntrySelected();
    void showEntryDetails();
    void onSetSelected();
    void onExport();
    void onCloseRequest();
    void onDedicated();
    void onMakersNotice();
    void onExit();
    void onBrowse();

    static const wendlow::platform::MessageMapEntry<CWendlowDlg> kMessageMap[];

    wendlow::ArchiveState m_state;
    wendlow::platform::ProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_load = nullptr;
    QPushButton* m_import = nullptr;
    wendlow::platform::SimpleComboBox* m_entryList = nullptr;
    wendlow::platform::SimpleComboBox* m_setList = nullptr;
    QLineEdit* m_originalSize = nullptr;
    QLineEdit* m_maxFileSize = nullptr;
    QLineEdit* m_fileOffset = nullptr;
    QLineEdit* m_path = nullptr;
    QIcon m_icon;
};
