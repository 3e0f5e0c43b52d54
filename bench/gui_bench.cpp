/*
 * Brings up the main dialog with a set loaded and answers its dialogs without a person, so that a
 * handler can run unattended. An Answers object registers itself as provider of folder choices,
 * questions and message boxes, and its destructor clears all three. It must therefore be alive
 * while a command that asks something is dispatched.
 */
#include "gui_bench.h"

#include "app.h"
#include "res/resource_ids.h"

namespace wendlow::bench {

namespace fs = std::filesystem;

Answers::Answers(fs::path folder) : m_folder(std::move(folder)) {
    platform::setFolderDialogProvider(this);
    platform::setQuestionBoxProvider(this);
    platform::setMessageBoxProvider(this);
}

Answers::~Answers() {
    platform::setFolderDialogProvider(nullptr);
    platform::setQuestionBoxProvider(nullptr);
    platform::setMessageBoxProvider(nullptr);
}

std::optional<fs::path> Answers::chooseFolder(const platform::FolderRequest&) {
    return m_folder;
}

bool Answers::ask(platform::Dialog*, const std::string&, const std::string&) {
    // Each question overwrites the time, so only the latest remains.
    asked = std::chrono::steady_clock::now();
    return true;
}

void Answers::show(platform::Dialog*, const std::string&, const std::string& text,
                   platform::MessageIcon) {
    notices.push_back(text);
}

namespace {

std::unique_ptr<QApplication> startToolkit(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto application = std::make_unique<QApplication>(argc, argv);
    CWendlowApp::installResources();
    return application;
}

} // namespace

// The class declares m_application before m_dialog, so the QApplication exists before the dialog
// is built and outlives it.
LoadedDialog::LoadedDialog(int& argc, char** argv, const fs::path& game, int set)
    : m_application(startToolkit(argc, argv)), m_dialog(game) {
    m_dialog.create();
    platform::ComboBox sets;
    static_cast<platform::Control&>(sets) = m_dialog.item(res::kIdcSetList);
    sets.setCurSel(set);
    m_dialog.dispatch(platform::Event::SelChange, res::kIdcSetList);
    m_dialog.dispatch(platform::Event::Clicked, res::kIdcLoad);
    QApplication::processEvents();
}

} // namespace wendlow::bench
