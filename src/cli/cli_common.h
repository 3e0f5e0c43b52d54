#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "archive/index_tables.h"
#include "archive/progress.h"
#include "archive/set_lock.h"
#include "command.h"
#include "roundtrip/installation_target.h"
#include "roundtrip/size_table.h"

namespace wendlow::cli {

// The command line's words for a remedy: its commands and options, never a control of the
// dialog.
std::string commandLineRemedy(Remedy remedy);

// Prints message boxes on stderr and ignores the status line and progress bar.
class StderrProgress : public Progress {
public:
    std::string remedyText(Remedy remedy) const override { return commandLineRemedy(remedy); }
    void setStatus(std::string_view) override {}
    void setRange(int32_t, int32_t) override {}
    void setPosition(int32_t) override {}
    void showMessage(std::string_view text) override;
    bool stopRequested() override;
};

// What a command says when an interrupt stopped its import, which rolled back: answers the exit
// status.
int stoppedByInterrupt(std::string_view setCode);

// A path from the command line: relative ones are taken from the game folder (-C).
std::filesystem::path userPath(const GlobalOptions& options, const std::filesystem::path& path);

// Refuses a folder where the game's start-up probe does not open (for writing too, when asked).
void requireGameFolder(const std::filesystem::path& folder, bool forWriting);

// SET: a set code or its list text, without regard to case.
int parseSet(std::string_view text);

// Finishes an import into the set that a crash cut short, as the desktop program does at
// start-up: the one time a reading command writes. What was restored is printed on stderr;
// throws CommandError when the set's files could not be restored. Returns false, touching
// nothing, when another live process holds the set: its journal is then not a crash's.
bool recoverSet(const ArchiveState& state, int position);

// After an import command: closes the set's working copy and, unless keep, removes it. A
// working copy that a journal still needs stays, and so does a name that is no longer the
// working copy this command filled. A removal that fails is a warning on stderr: the import
// is done (or undone) by then, and what it says stands; importedFiles is how many files the
// command imported, 0 when it imported none.
void removeWorkingCopy(ArchiveState& state, int position, bool keep, size_t importedFiles);

struct ImportTargetOptions {
    bool keepWorkingCopy = false;
    // The command needs every entry of the set: a damaged name table is refused.
    bool wholeList = false;
};

// The set an import command writes, held from construction to the command's end, so that
// readers wait until it is done: the set is held (another holder's refusal is a CommandError),
// its import lock taken, an import that a crash cut short finished, and the set loaded. LOAD
// creates the working copy; however the command ends, it goes as removeWorkingCopy says.
class ImportTarget {
public:
    ImportTarget(const GlobalOptions& options, int set, const ImportTargetOptions& flags);
    ImportTarget(const ImportTarget&) = delete;
    ImportTarget& operator=(const ImportTarget&) = delete;

    ArchiveState& state() { return m_state; }
    const ScanResult& listing() const { return m_listing; }
    // How many files the command put in, for what a failed removal of the working copy says.
    void setImported(size_t files) { m_cleanup.imported = files; }

private:
    // A member of its own, so that it runs when the load or a refusal after it throws. Before
    // LOAD has opened the working copy, it removes nothing.
    class WorkingCopyCleanup {
    public:
        WorkingCopyCleanup(ArchiveState& state, int set, bool keep)
            : m_state(state), m_set(set), m_keep(keep) {}
        ~WorkingCopyCleanup() { removeWorkingCopy(m_state, m_set, m_keep, imported); }
        WorkingCopyCleanup(const WorkingCopyCleanup&) = delete;
        WorkingCopyCleanup& operator=(const WorkingCopyCleanup&) = delete;

        size_t imported = 0;

    private:
        ArchiveState& m_state;
        int m_set;
        bool m_keep;
    };

    // In the order they are made: the import lock and the clean-up outlive the load.
    ArchiveState m_state;
    ImportLockScope m_importing;
    WorkingCopyCleanup m_cleanup;
    ScanResult m_listing;
};

// --no-wait, for the commands that read a set.
void addNoWaitFlag(CLI::App* command, bool& noWait);

// A set read through its name table, as LOAD lists it, with its files open for reading only.
// The set's import lock is held shared for as long as this lives, so no import begins while
// the command reads; an import under way is waited for (and stderr says so) or, with noWait,
// refused with a CommandError.
struct ReadSet {
    ArchiveState state;
    ScanResult listing;
    std::unique_ptr<SetLock> lock;
};
ReadSet readSet(const GlobalOptions& options, std::string_view setText, bool noWait);

// ENTRY: "@P" (list position), "#K" (first entry with index K) or a name, byte for byte, in the
// escaped form that list prints. Returns the list position; throws CommandError with the
// candidates when a name is shared.
int selectEntry(const ScanResult& listing, std::string_view selector);

// Name bytes for a text line: 0x20 to 0x7E as themselves but '\' as "\\", others as "\xNN".
std::string escapeName(std::string_view name);
// The inverse; throws CommandError on a malformed escape.
std::string unescapeName(std::string_view text);

std::string utf16ToUtf8(std::u16string_view text);

using roundtrip::readSizeRecord;
using roundtrip::refuseInstallationTarget;
using roundtrip::SizeRecord;
using roundtrip::SizeTableImage;

} // namespace wendlow::cli
