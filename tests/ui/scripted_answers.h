#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder_dialog.h"
#include "platform/message_box.h"

namespace wendlow::testing {

// Stands in for the message box, the folder dialog and the question box while alive, on either
// back end: keeps every notice, folder request and question, and answers from the queued folders
// (none left: Cancel) and answers (none left: No).
class Answers : public platform::MessageBoxProvider,
                public platform::FolderDialogProvider,
                public platform::QuestionBoxProvider {
public:
    Answers() {
        platform::setMessageBoxProvider(this);
        platform::setFolderDialogProvider(this);
        platform::setQuestionBoxProvider(this);
    }
    ~Answers() override {
        platform::setMessageBoxProvider(nullptr);
        platform::setFolderDialogProvider(nullptr);
        platform::setQuestionBoxProvider(nullptr);
    }
    void show(platform::Dialog*, const std::string& caption, const std::string& text,
              platform::MessageIcon icon) override {
        EXPECT_EQ(caption, platform::applicationName());
        notices.push_back(text);
        icons.push_back(icon);
    }
    std::optional<std::filesystem::path>
    chooseFolder(const platform::FolderRequest& request) override {
        titles.push_back(request.title);
        starts.push_back(request.startFolder);
        EXPECT_NE(request.owner, nullptr);
        if (folders.empty())
            return std::nullopt;
        std::filesystem::path answer = folders.front();
        folders.pop_front();
        return answer;
    }
    bool ask(platform::Dialog*, const std::string& caption, const std::string& text) override {
        EXPECT_EQ(caption, platform::applicationName());
        questions.push_back(text);
        if (whenAsked)
            whenAsked();
        if (yes.empty())
            return false;
        bool answer = yes.front();
        yes.pop_front();
        return answer;
    }
    // Forgets what was said and asked; the queued answers stay.
    void clear() {
        notices.clear();
        icons.clear();
        questions.clear();
    }

    std::vector<std::string> notices;
    std::vector<platform::MessageIcon> icons;
    std::vector<std::string> titles;
    std::vector<std::filesystem::path> starts;
    std::vector<std::string> questions;
    std::deque<std::filesystem::path> folders;
    std::deque<bool> yes;
    // What the player does while the question is open.
    std::function<void()> whenAsked;
};

} // namespace wendlow::testing
