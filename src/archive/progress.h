#pragma once

#include <cstdint>
#include <string_view>

namespace wendlow {

// How an operation talks to whoever runs it: the status line, the progress bar and message
// boxes. The dialog shows them; the command line prints them; tests record them.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void setStatus(std::string_view text) = 0;
    virtual void setRange(int32_t lower, int32_t upper) = 0;
    virtual void setPosition(int32_t position) = 0;
    // A modal notice; returns once the user has dismissed it.
    virtual void showMessage(std::string_view text) = 0;
};

// Swallows everything: for callers that want the result only.
class SilentProgress : public Progress {
public:
    void setStatus(std::string_view) override {}
    void setRange(int32_t, int32_t) override {}
    void setPosition(int32_t) override {}
    void showMessage(std::string_view) override {}
};

} // namespace wendlow
