#pragma once

#include <string>

#include "cli_common.h"

namespace wendlow::cli {

// The status line and a bar on one terminal line, redrawn when either changes visibly.
class TerminalProgress : public StderrProgress {
public:
    ~TerminalProgress() override { endLine(); }

    void setStatus(std::string_view text) override;
    void setRange(int32_t lower, int32_t upper) override {
        m_lower = lower;
        m_upper = upper;
    }
    void setPosition(int32_t position) override {
        m_position = position;
        draw();
    }
    void showMessage(std::string_view text) override {
        endLine();
        StderrProgress::showMessage(text);
    }

private:
    void draw();
    void endLine();

    std::string m_status;
    int32_t m_lower = 0;
    int32_t m_upper = 0;
    int32_t m_position = 0;
    int m_drawnPercent = -1;
    bool m_lineOpen = false;
};

// The terminal bar when stderr is a terminal, plain messages otherwise.
Progress& terminalOrQuiet(TerminalProgress& terminal, StderrProgress& quiet);

} // namespace wendlow::cli
