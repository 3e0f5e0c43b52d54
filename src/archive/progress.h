#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "remedy.h"

namespace wendlow {

// How an operation talks to whoever runs it: the status line, the progress bar and message
// boxes, with the remedies in its messages in the words of whoever runs it. The dialog shows
// them; the command line prints them; tests record them.
class Progress : public RemedyWords {
public:
    virtual ~Progress() = default;
    virtual void setStatus(std::string_view text) = 0;
    virtual void setRange(int32_t lower, int32_t upper) = 0;
    virtual void setPosition(int32_t position) = 0;
    // A modal notice; returns once the user has dismissed it.
    virtual void showMessage(std::string_view text) = 0;
    // Asked between chunks of long work. True makes the work stop at that chunk: an import
    // rolls back through its own roll-back and answers ImportOutcome::Stopped, other work throws
    // Stopped having written nothing that claims to be whole.
    virtual bool stopRequested() { return false; }
};

// The work stopped because its Progress asked it to.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "Stopped on request."; }
};

// Throws Stopped when the Progress asks the work to stop.
inline void stopIfRequested(Progress& progress) {
    if (progress.stopRequested())
        throw Stopped();
}

// Swallows everything: for callers that want the result only.
class SilentProgress : public Progress {
public:
    void setStatus(std::string_view) override {}
    void setRange(int32_t, int32_t) override {}
    void setPosition(int32_t) override {}
    void showMessage(std::string_view) override {}
    std::string remedyText(Remedy) const override { return {}; }
};

} // namespace wendlow
