#include "import_engine.h"

namespace wendlow::engine {

// Puts back what the import wrote, the archive first, then the size table; the journal goes only
// once both are back on the disk.
ImportResult ImportEngine::rollBack(const ImportPlan& plan, const std::string& why,
                                    bool stopped) {
    std::vector<std::string> failures;
    bool archiveRestored = true;
    // The archive as it was goes back under the working copy's name first, where the steps
    // below look for it.
    try {
        giveBack();
    } catch (const FileError& restoreError) {
        archiveRestored = false;
        failures.emplace_back(restoreError.what());
    }
    if (archiveRestored && m_swapping) {
        // The old archive was never written: it only has to have its name back.
        try {
            if (!m_beside.undo(*m_swapping)) {
                archiveRestored = false;
                failures.emplace_back("the archive as it was is no longer under the archive's "
                                      "name or the working copy's.");
            }
        } catch (const FileError& restoreError) {
            archiveRestored = false;
            failures.emplace_back(restoreError.what());
        }
    } else if (archiveRestored && m_archiveTouched) {
        try {
            File& archive = m_state.archive();
            if (m_undoBytes) {
                archive.writeAt(plan.archiveFrom, m_undoBytes->data(), m_undoBytes->size());
                archive.setLength(plan.archiveLength);
            } else {
                restoreArchive(archive, m_state.workingCopy(), plan.archiveFrom, plan.archiveTo,
                               plan.archiveLength);
            }
            if (m_options.flush)
                archive.sync();
        } catch (const FileError& restoreError) {
            archiveRestored = false;
            failures.emplace_back(restoreError.what());
        }
    }
    bool tableRestored = true;
    if (m_tableTouched) {
        try {
            undoTable(plan);
        } catch (const FileError& restoreError) {
            tableRestored = false;
            failures.emplace_back(restoreError.what());
        }
    }
    // Until both files are back, recovery needs the journal. One left over from before the first
    // write holds nothing recovery would change.
    if (archiveRestored && tableRestored && m_journal && m_journal->mayExist()) {
        try {
            m_journal->finish();
        } catch (const FileError& removeError) {
            if (m_tableTouched)
                failures.emplace_back(removeError.what());
        }
    }
    if (stopped && failures.empty())
        return {ImportOutcome::Stopped, {}};
    const std::string told =
        stopped ? std::string("The import was stopped on request.")
                : (single() ? "The file could not be imported: "
                            : "The files could not be imported: ") +
                      why;
    if (failures.empty())
        return tell(ImportOutcome::RolledBack,
                    told + (m_tableTouched
                                ? " The archive and its size table were restored as they were."
                                : " No file was changed."));
    std::string message = told + " Restoring the files failed too:";
    for (const std::string& failure : failures)
        message += " " + failure;
    message += " The journal " + quotedPath(m_journal->path());
    if (!archiveRestored)
        message += " and the working copy " +
                   quotedPath(m_handedOver ? m_keepAt : m_state.workingCopy().path()) +
                   ", which holds the archive as it was,";
    message += " are kept: Wendlow restores the archive " + quotedPath(m_state.archive().path()) +
               " and its size table " + quotedPath(m_state.sizeTable().path()) +
               " from them the next time it starts, or before the next import into this set. "
               "Leave these files where they are until then.";
    return tell(ImportOutcome::RollbackFailed, message);
}

} // namespace wendlow::engine
