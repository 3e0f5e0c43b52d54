#pragma once

// What the benchmarks that time the dialog in a child process of its own share: the dialog on
// a game folder with a set loaded, and a player who answers its dialogs at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include "main_dialog.h"
#include "platform/folder_dialog.h"
#include "platform/message_box.h"

namespace wendlow::bench {

// Answers the folder dialog with one folder and every question with Yes, keeps the notices and
// when the last question came.
class Answers : public platform::FolderDialogProvider,
                public platform::QuestionBoxProvider,
                public platform::MessageBoxProvider {
public:
    explicit Answers(std::filesystem::path folder);
    ~Answers() override;
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    std::optional<std::filesystem::path> chooseFolder(const platform::FolderRequest&) override;
    bool ask(platform::Dialog*, const std::string&, const std::string&) override;
    void show(platform::Dialog*, const std::string&, const std::string& text,
              platform::MessageIcon) override;

    std::vector<std::string> notices;
    std::chrono::steady_clock::time_point asked;

private:
    std::filesystem::path m_folder;
};

// The toolkit (offscreen where there is no display) and the main dialog on the game folder,
// the set chosen in its list and loaded with LOAD, as a player starts.
class LoadedDialog {
public:
    LoadedDialog(int& argc, char** argv, const std::filesystem::path& game, int set);
    CWendlowDlg& dialog() { return m_dialog; }

private:
    std::unique_ptr<QApplication> m_application;
    CWendlowDlg m_dialog;
};

} // namespace wendlow::bench
