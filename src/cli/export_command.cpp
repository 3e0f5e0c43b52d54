/*
 * Writes one archive entry's bytes to a file, or passes a whole-set export on to exportAll.
 * define() binds the options to members that run() reads after parsing. For one entry the way
 * leads from the selector to a list position, then to the entry's index, its size-table record,
 * and the offset and size that record gives. The record is checked before the target is created,
 * so a bad one leaves no file behind.
 */
#include "archive/archive_sets.h"
#include "archive/index_tables.h"
#include "cli_common.h"
#include "round_trip.h"

namespace wendlow::cli {

namespace {

class ExportCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "export", "Write an entry's bytes to a file, or with --all every entry to a folder");
        sub->add_option("SET", m_set, "The set's code or list text (tex, TEX.KRV)")->required();
        // Not marked required, because --all does without ENTRY and FILE; run() checks the
        // combination instead.
        sub->add_option("ENTRY", m_entry, "@POSITION, #INDEX or the entry's name");
        sub->add_option("FILE", m_file, "The file to write");
        sub->add_option("--all", m_all,
                        "Write every entry to this folder, one file each, with a manifest that "
                        "import --all reads");
        sub->add_flag("--force", m_force,
                      "With --all: write into a folder that is not empty, replacing its regular "
                      "files");
        addNoWaitFlag(sub, m_noWait);
        return sub;
    }

    int run(const GlobalOptions& options) override {
        if (!m_all.empty()) {
            // Positional arguments fill in order, so a FILE comes with an ENTRY and one test
            // covers both.
            if (!m_entry.empty())
                throw CommandError("export --all DIR takes no ENTRY or FILE.");
            return exportAll(options, m_set, utf8Path(m_all), m_force, m_noWait);
        }
        if (m_entry.empty() || m_file.empty())
            throw CommandError("export needs ENTRY and FILE, or --all DIR.");
        // Lives until run() returns, so its shared lock also covers the copy below.
        ReadSet read = readSet(options, m_set, m_noWait);
        int position = selectEntry(read.listing, m_entry);
        // The size table is addressed by this index, not by the list position.
        int32_t index = read.listing.entries[static_cast<size_t>(position)].index;
        File& archive = read.state.archive();
        File& sizeTable = read.state.sizeTable();
        // A record past the table's records or past the file's end holds no entry; reading it
        // would give whatever lies there, or nothing.
        const int64_t recordEnd = sizeFieldPosition(index) + kNextOffsetFieldDelta;
        if (index < 0 || recordEnd > read.state.sizeTableEnd() - 4 ||
            sizeFieldPosition(index) + 4 > sizeTable.length())
            throw CommandError("The size-table record of entry index " + std::to_string(index) +
                               " lies past the end of the size table " +
                               quotedPath(sizeTable.path()) + ". Nothing was written.");
        std::optional<SizeRecord> record = readSizeRecord(sizeTable, index);
        int64_t length = archive.length();
        // The sum is made in 64 bits, so large values cannot wrap past the check: 2000000000 +
        // 500000000 stays 2500000000. An empty entry exactly at the archive's end passes.
        if (!record || record->offset < 0 || record->size < 0 ||
            int64_t{record->offset} + record->size > length)
            throw CommandError("The size table gives entry index " + std::to_string(index) +
                               (record ? " the offset " + std::to_string(record->offset) +
                                             " and the size " + std::to_string(record->size)
                                       : " no record") +
                               ", which do not lie inside the archive's " + std::to_string(length) +
                               " bytes. Nothing was written.");

        std::filesystem::path target = userPath(options, utf8Path(m_file));
        // Must come before the open below, which would already create the target.
        refuseInstallationTarget(options.folder, target);
        File out;
        if (!out.open(target, OpenMode::Create))
            throw CommandError(quotedPath(target) + " cannot be written.");
        if (out.copyFrom(archive, record->offset, 0, record->size) < record->size)
            throw CommandError("The archive " + quotedPath(archive.path()) +
                               " ended before the entry's last byte.");
        out.close();
        return 0;
    }

private:
    std::string m_set;
    bool m_noWait = false;
    std::string m_entry;
    // Paths as UTF-8 text; the standard library would read them in the code page on Windows.
    std::string m_file;
    // Empty means --all was not given; run() chooses its mode by this.
    std::string m_all;
    bool m_force = false;
};

} // namespace

std::unique_ptr<Command> makeExportCommand() {
    return std::make_unique<ExportCommand>();
}

} // namespace wendlow::cli
