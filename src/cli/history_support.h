#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/import.h"
#include "history/set_history.h"

namespace wendlow::cli {

// The loaded set's history for a command; with write, settled on the disk as well. A damaged
// log is a CommandError that names the file and the way out. What opening found is said on
// stderr.
history::SetHistory openSetHistory(ArchiveState& state, bool write);

// The time of a change as the commands print it: "2026-12-17 04:40:07 UTC".
std::string timeText(int64_t seconds);

// An import command's change, recorded in the set's history: the history is opened (a new one
// begun when the set no longer matches it, which stderr says), hook() is the batch's
// beforeWrite, and finish() ends the record.
class ImportRecording {
public:
    ImportRecording(ArchiveState& state, const ScanResult& listing, history::ChangeKind kind,
                    const std::filesystem::path& source);
    BatchOptions::BeforeWrite hook(std::span<const BatchItem> items) {
        return m_recorder.hook(items);
    }
    SourceReading readSources(size_t items) { return m_recorder.readSources(items); }
    void finish(bool imported);

private:
    history::SetHistory m_history;
    history::ChangeRecorder m_recorder;
};

class ImportTarget;

// Writes an undo's or a restore's plan through the engine as one batch, with the terminal's
// progress; Ctrl+C stops it as it stops an import. Returns 0 when the plan went in, the caller
// then saying what it did, or the command's exit status once what went wrong has been said.
int writeTakeBack(ImportTarget& target, history::SetHistory& opened, const history::TakeBack& plan);

// The entries of positions that an earlier change in effect replaced, on stdout, for a dry run.
void printOverridden(ArchiveState& state, const ScanResult& listing,
                     std::span<const int> positions);

} // namespace wendlow::cli
