#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "platform/message_box.h"

namespace wendlow::testing {

// Stands in for the message box while alive: keeps every notice and answers OK at once, after
// running onShow (a test uses it to look at the window while the notice is up).
class RecordedMessageBoxes : public platform::MessageBoxProvider {
public:
    struct Notice {
        QString caption;
        QString text;
        platform::MessageIcon icon;
    };

    RecordedMessageBoxes() { platform::setMessageBoxProvider(this); }
    ~RecordedMessageBoxes() override { platform::setMessageBoxProvider(nullptr); }

    void show(platform::Dialog*, const std::string& caption, const std::string& text,
              platform::MessageIcon icon) override {
        m_notices.push_back({QString::fromStdString(caption), QString::fromStdString(text), icon});
        if (onShow)
            onShow(m_notices.back());
    }

    const std::vector<Notice>& notices() const { return m_notices; }
    QStringList texts() const {
        QStringList texts;
        for (const Notice& notice : m_notices)
            texts << notice.text;
        return texts;
    }
    void clear() { m_notices.clear(); }

    std::function<void(const Notice&)> onShow;

private:
    std::vector<Notice> m_notices;
};

// Stands in for the open-file dialog while alive: answers each request with the next queued
// answer (nullopt is Cancel) and keeps the requests.
class ScriptedFileDialogs : public platform::FileDialogProvider {
public:
    ScriptedFileDialogs() { platform::setFileDialogProvider(this); }
    ~ScriptedFileDialogs() override { platform::setFileDialogProvider(nullptr); }

    std::optional<std::string> openFile(platform::Dialog*,
                                        const platform::OpenFileRequest& request) override {
        m_requests.push_back(request);
        if (m_answers.empty())
            return std::nullopt;
        std::optional<QString> answer = m_answers.front();
        m_answers.pop_front();
        if (!answer)
            return std::nullopt;
        return answer->toStdString();
    }

    void answer(std::optional<QString> path) { m_answers.push_back(std::move(path)); }
    const std::vector<platform::OpenFileRequest>& requests() const { return m_requests; }

private:
    std::deque<std::optional<QString>> m_answers;
    std::vector<platform::OpenFileRequest> m_requests;
};

} // namespace wendlow::testing
