#include <algorithm>
#include <iostream>

#include "archive/file_import.h"
#include "archive/set_lock.h"
#include "cli_common.h"
#include "console.h"

namespace wendlow::cli {

namespace {

// The status line and a bar on one terminal line, redrawn when either changes visibly.
class TerminalProgress : public StderrProgress {
public:
    ~TerminalProgress() override { endLine(); }

    void setStatus(std::string_view text) override {
        if (text == kImportDoneStatus) {
            std::cerr << "\r\033[K" << text << std::flush;
            m_lineOpen = true;
            endLine();
            return;
        }
        m_status = text;
        m_drawnPercent = -1;
        draw();
    }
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
    void draw() {
        int64_t span = int64_t{m_upper} - m_lower;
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
    void endLine() {
        if (m_lineOpen)
            std::cerr << '\n' << std::flush;
        m_lineOpen = false;
    }

    std::string m_status;
    int32_t m_lower = 0;
    int32_t m_upper = 0;
    int32_t m_position = 0;
    int m_drawnPercent = -1;
    bool m_lineOpen = false;
};

class ImportCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "import", "Replace an entry of a set with a file, as IMPORT THE FILE does");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        sub->add_option("ENTRY", m_entry, "@POSITION, #INDEX or the entry's name")->required();
        sub->add_option("FILE", m_file, "The replacement file")->required();
        sub->add_flag("--keep-working-copy", m_keepWorkingCopy,
                      "Leave the set's working copy (the archive as it was) on disk");
        return sub;
    }

    int run(const GlobalOptions& options) override {
        int set = parseSet(m_set);
        requireGameFolder(options.folder, true);
        ArchiveState state(options.folder, SetHolder::CommandLineImport);
        StderrProgress quiet;
        TerminalProgress terminal;
        Progress& progress = stderrIsTerminal() ? static_cast<Progress&>(terminal) : quiet;

        // The set is this command's from here to its end; readers wait until it is done.
        if (std::optional<std::string> refusal = state.holdSet(set))
            throw CommandError(*refusal);
        ImportLockScope importing(state.setLock());
        recoverSet(state, set);
        ScanResult listing = loadSet(state, set, quiet);
        int position = selectEntry(listing, m_entry);
        state.importPath() = userPath(options, m_file).string();
        ImportResult result = importFile(state, position, progress);
        const bool imported = result.outcome == ImportOutcome::Imported;

        // A working copy that a journal still needs stays, whatever was asked, and so does a
        // name that is no longer the working copy this command filled.
        File& workingCopy = state.workingCopy();
        try {
            std::optional<FileIdentity> filled;
            if (workingCopy.isOpen())
                filled = workingCopy.identity();
            const std::filesystem::path path = workingCopy.path();
            workingCopy.close();
            if (!m_keepWorkingCopy && filled && !state.hasJournal(set) &&
                File::identityOfLink(path) == filled)
                File::remove(path);
        } catch (const FileError& error) {
            // The import itself is done (or undone) by now; what it says stands.
            std::cerr << "wendlow-cli: " << (imported ? "warning: the file was imported, but " : "")
                      << "the working copy could not be removed: " << error.what()
                      << " Remove it by hand.\n";
        }
        return imported ? 0 : 1;
    }

private:
    std::string m_set;
    std::string m_entry;
    std::filesystem::path m_file;
    bool m_keepWorkingCopy = false;
};

} // namespace

std::unique_ptr<Command> makeImportCommand() {
    return std::make_unique<ImportCommand>();
}

} // namespace wendlow::cli
