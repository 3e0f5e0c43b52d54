/*
 * Redraws a status text and a bar in place on stderr: each draw returns to the line's start,
 * clears it and writes no newline. m_lineOpen remembers that unfinished line, so that endLine
 * closes it once and does nothing when none is open.
 */
#include "terminal_progress.h"

#include <algorithm>
#include <iostream>

#include "archive/import.h"
#include "console.h"

namespace wendlow::cli {

void TerminalProgress::setStatus(std::string_view text) {
    if (text == kImportDoneStatus) {
        std::cerr << "\r\033[K" << text << std::flush;
        m_lineOpen = true;
        endLine();
        return;
    }
    m_status = text;
    // draw never computes -1, so the new text appears even when the percent is unchanged.
    m_drawnPercent = -1;
    draw();
}

void TerminalProgress::draw() {
    int64_t span = int64_t{m_upper} - m_lower;
    // Range 0 to 200 at position 50 gives 25; an empty or reversed range gives 0. The 64-bit
    // arithmetic keeps the product from overflowing.
    int percent = span > 0 ? static_cast<int>(std::clamp<int64_t>(
                                 (int64_t{m_position} - m_lower) * 100 / span, 0, 100))
                           : 0;
    if (percent == m_drawnPercent)
        return;
    m_drawnPercent = percent;
    constexpr int kWidth = 30;
    std::string bar(static_cast<size_t>(percent * kWidth / 100), '#');
    bar.resize(kWidth, ' ');
    std::cerr << "\r\033[K" << m_status << " [" << bar << "] " << percent << '%' << std::flush;
    m_lineOpen = true;
}

void TerminalProgress::endLine() {
    if (m_lineOpen)
        std::cerr << '\n' << std::flush;
    m_lineOpen = false;
}

Progress& terminalOrQuiet(TerminalProgress& terminal, StderrProgress& quiet) {
    return stderrIsTerminal() ? static_cast<Progress&>(terminal) : quiet;
}

} // namespace wendlow::cli
