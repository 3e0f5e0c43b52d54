/*
 * Connects the commands to the history engine: it opens a set's history, records an import, lists
 * earlier replacements and runs an undo or restore. The engine's HistoryError becomes a
 * CommandError where the command cannot go on, and a line on stderr where it can. The functions
 * that take an ArchiveState read its opened set, so the set must be loaded first.
 */
#include "history_support.h"

#include <iostream>

#include "cli_common.h"
#include "console.h"
#include "terminal_progress.h"

namespace wendlow::cli {

namespace {

// Days since 1970-01-01 as a civil date (Howard Hinnant's algorithm).
void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    // Shifts the count to start at 0000-03-01. With years beginning in March, the leap day is the
    // last day of its year. For example, day 20804 becomes 740272.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so the adjustment
    // rounds negative counts down. 740272 gives era 5 and day 9787 within it.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365, so that a leap year's last day does not
    // count into the next year. Day 9787 gives year 26, and then day 291 of that year.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March, using the 153 days of each five-month run. Day 291 gives mp 9,
    // which is December, and day 17.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    year = yearOfEra + era * 400 + (month <= 2);
}

std::string twoDigits(int64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

history::SetHistory openSetHistory(ArchiveState& state, bool write) {
    try {
        history::SetHistory opened = history::openHistory(state, write);
        for (const std::string& note : opened.notes)
            std::cerr << "wendlow-cli: " << note << "\n";
        return opened;
    } catch (const history::HistoryError& error) {
        // The message promises that nothing was changed, so callers must open the history before
        // they write anything.
        throw CommandError(std::string(error.what()) + " Nothing was changed. wendlow-cli forget " +
                           std::string(state.openedSet()->code) +
                           " drops the history; the set's entries stay as they are.");
    }
}

std::string timeText(int64_t seconds) {
    int64_t year = 0;
    int month = 0;
    int day = 0;
    // 1797482407 splits into 20804 days and 16807 seconds, which print as 2026-12-17 04:40:07 UTC.
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    civilFromDays(days, year, month, day);
    return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day) + " " +
           twoDigits(rest / 3600) + ":" + twoDigits(rest / 60 % 60) + ":" + twoDigits(rest % 60) +
           " UTC";
}

namespace {

// Differs from openSetHistory in the engine call and in the message, which holds only while this
// runs before the batch. The history:: qualifier keeps the call from reaching this function
// itself.
history::SetHistory historyForImport(ArchiveState& state) {
    try {
        history::SetHistory opened = history::historyForImport(state);
        for (const std::string& note : opened.notes)
            std::cerr << "wendlow-cli: " << note << "\n";
        return opened;
    } catch (const history::HistoryError& error) {
        throw CommandError(std::string(error.what()) +
                           " Nothing was imported. wendlow-cli forget " +
                           std::string(state.openedSet()->code) +
                           " drops the history; the set's entries stay as they are.");
    }
}

} // namespace

// m_history is declared before m_recorder and so is ready when the recorder receives it. The
// source is made absolute so that the record still means the same file when read from another
// folder.
ImportRecording::ImportRecording(ArchiveState& state, const ScanResult& listing,
                                 history::ChangeKind kind, const std::filesystem::path& source)
    : m_history(historyForImport(state)),
      m_recorder(state, m_history, listing, kind,
                 std::filesystem::absolute(source).lexically_normal().string()) {}

// Any end other than success is passed on as Refused. A problem with the record is only a warning,
// because the import's own outcome is already settled.
void ImportRecording::finish(bool imported) {
    const ImportResult result{imported ? ImportOutcome::Imported : ImportOutcome::Refused, {}};
    if (std::optional<std::string> warning = m_recorder.finish(result))
        std::cerr << "wendlow-cli: " << *warning << "\n";
}

void printOverridden(ArchiveState& state, const ScanResult& listing,
                     std::span<const int> positions) {
    // Optional, so that it can be filled inside the try block and used after it.
    std::optional<history::SetHistory> opened;
    try {
        opened = history::openHistory(state, false);
    } catch (const history::HistoryError& error) {
        std::cerr << "wendlow-cli: " << error.what() << "\n";
        return;
    }
    const std::vector<history::Overridden> found =
        history::overriddenBy(*opened, listing, positions);
    if (found.empty())
        return;
    std::cout << found.size()
              << (found.size() == 1 ? " of these entries was" : " of these entries were")
              << " last replaced by an earlier change still in effect:\n";
    for (const history::Overridden& entry : found)
        std::cout << "  @" << entry.position << "\t"
                  << escapeName(listing.entries[static_cast<size_t>(entry.position)].name)
                  << "\tchange " << entry.change << " from " << entry.source << "\n";
}

int writeTakeBack(ImportTarget& target, history::SetHistory& opened,
                  const history::TakeBack& plan) {
    ArchiveState& state = target.state();
    const std::string code(state.openedSet()->code);
    StderrProgress quiet;
    TerminalProgress terminal;
    // Installed before the batch starts and kept until return, so an interrupt during the
    // roll-back is handled too.
    StopOnInterrupt stop(code);
    const ImportResult result = history::runTakeBack(state, target.listing(), opened, plan,
                                                     terminalOrQuiet(terminal, quiet));
    // Tested before the general failure below, because an interrupt has its own message and exit
    // status.
    if (result.outcome == ImportOutcome::Stopped)
        return stoppedByInterrupt(code);
    if (result.outcome != ImportOutcome::Imported)
        return 1;
    // Reached only on success; otherwise the count stays 0, which tells removeWorkingCopy that
    // nothing was imported.
    target.setImported(plan.writes.size());
    return 0;
}

} // namespace wendlow::cli
