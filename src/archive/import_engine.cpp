/*
 * Carries an import from its checks to a finished write or a rollback. The public functions below
 * each build a fresh ImportEngine and go through its run, differing in the import kind, in whether
 * run stops after planning, and in whether a kept plan is handed in. In run a failure before the
 * write is a refusal that changed nothing, while one during the write goes to rollBack. The set's
 * lock is held from planning to the end of run, but not between planBatch and writePlannedBatch.
 */
#include "import_engine.h"

#include <utility>

namespace wendlow {

namespace engine {

ImportResult ImportEngine::tell(ImportOutcome outcome, std::string message) {
    m_progress.showMessage(message);
    return {outcome, std::move(message)};
}

// With planned set, items is not read: the kept plan is rechecked instead of a new one being
// prepared. kept is filled only when planOnly is true and planning succeeded.
BatchResult ImportEngine::run(std::span<const BatchItem> items, bool planOnly,
                              const BatchOptions::BeforeWrite& beforeWrite,
                              const ImportPlan* planned, ImportPlan* kept) {
    SourceCloser closer(m_state.importSource());
    // Readers of the set wait until the import is done, and never see it half-way.
    std::optional<ImportLockScope> importing;
    BatchResult out;
    const std::string cannot =
        single() ? "The file cannot be imported: " : "The files cannot be imported: ";
    ImportPlan plan;
    try {
        // Taken inside the try, so a Refusal or FileError from the lock is told like any failed
        // check. The optional itself lives outside, which keeps the lock through the write and any
        // rollback.
        importing.emplace(m_state.setLock());
        plan = planned ? recheck(*planned) : prepare(items, planOnly);
    } catch (const Refusal& refusal) {
        // For a single import the invalid-file text is shown bare; any other reason gets the
        // opening words and the closing "No file was changed."
        out.result =
            tell(ImportOutcome::Refused,
                 single() && refusal.reason == kInvalidFileMessage
                     ? refusal.reason
                     : cannot + told(refusal.reason, refusal.remedy) + " No file was changed.");
        return out;
    } catch (const FileError& error) {
        out.result = tell(ImportOutcome::Refused,
                          cannot + std::string(error.what()) + " No file was changed.");
        return out;
    } catch (const Stopped&) {
        out.result = {ImportOutcome::Stopped, {}};
        return out;
    }
    // Copied before the plan can be moved into kept, and before the hook, so a refusal by the hook
    // still reports these numbers.
    out.oldLength = plan.archiveLength;
    out.newLength = plan.newLength;
    out.archiveFrom = plan.archiveFrom;
    out.neededSpace = plan.neededSpace;
    out.freeSpace = plan.freeSpace;
    if (planOnly) {
        if (kept)
            *kept = std::move(plan);
        out.result = {ImportOutcome::Imported, {}};
        return out;
    }
    if (beforeWrite) {
        OldArchive old;
        if (std::optional<std::string> refusal = beforeWrite(plan.tableFrom, plan.rewritten, old)) {
            out.result = tell(ImportOutcome::Refused, cannot + *refusal + " No file was changed.");
            return out;
        }
        // The paths may be written differently (one relative to the working folder).
        const std::filesystem::path folder = m_state.archive().path().parent_path();
        // Works on the path text after making both absolute, without resolving links: with /work
        // as working folder, archive folder "set" and path "/work/set/old/a" give "old/a". The
        // result is empty where no relative path exists, as between two Windows drives.
        auto relativeToFolder = [&](const std::filesystem::path& path) {
            std::error_code failed;
            const std::filesystem::path from = std::filesystem::absolute(folder, failed);
            const std::filesystem::path to = std::filesystem::absolute(path, failed);
            return failed ? std::filesystem::path()
                          : to.lexically_normal().lexically_relative(from.lexically_normal());
        };
        // An unusable file still takes its place as an empty path, because stretches name files by
        // index. If file 1 of three is empty, its stretches are dropped below and index 2 still
        // means the third.
        for (const std::filesystem::path& file : old.heldFiles)
            m_heldFiles.push_back(relativeToFolder(file));
        for (const OldArchive::Held& held : old.held)
            if (held.file < m_heldFiles.size() && !m_heldFiles[held.file].empty())
                m_held.push_back(held);
        if (!old.keepAt.empty()) {
            m_keepRelative = relativeToFolder(old.keepAt);
            const bool failed = m_keepRelative.empty();
            const std::optional<std::filesystem::path> at =
                failed ? std::nullopt : handOverPath(folder, m_keepRelative);
            // Unlike a held stretch, which is merely left out, a keepAt that cannot be used or is
            // already taken refuses the whole batch.
            if (!at || File::identityOfLink(*at)) {
                out.result = tell(ImportOutcome::Refused,
                                  cannot + quotedPath(old.keepAt) +
                                      " cannot take the archive as it was. No file was changed.");
                return out;
            }
            m_keepAt = *at;
        }
    }
    try {
        // Inside this try, so a stop asked for before the first write also ends in rollBack.
        stopIfRequested(m_progress);
        write(plan);
    } catch (const Stopped&) {
        out.result = rollBack(plan, {}, true);
        return out;
    } catch (const FileError& error) {
        out.result = rollBack(plan, error.what());
        return out;
    } catch (const Moved& moved) {
        out.result = rollBack(plan, told(moved.reason, moved.remedy));
        return out;
    }
    m_progress.setStatus(kImportDoneStatus);
    out.result = {ImportOutcome::Imported, {}};
    return out;
}

} // namespace engine

ImportResult importFile(ArchiveState& state, int selectedPosition,
                        const std::filesystem::path& source, Progress& progress,
                        const ImportOptions& options,
                        const BatchOptions::BeforeWrite& beforeWrite) {
    // Only position and source are set; with no range, the whole file is taken.
    const BatchItem item{selectedPosition, source};
    engine::ImportEngine import(state, progress, options, engine::ImportKind::Single);
    return import.run({&item, 1}, false, beforeWrite).result;
}

BatchResult planImportFile(ArchiveState& state, int selectedPosition,
                           const std::filesystem::path& source, Progress& progress,
                           const ImportOptions& options) {
    const BatchItem item{selectedPosition, source};
    engine::ImportEngine import(state, progress, options, engine::ImportKind::Single);
    return import.run({&item, 1}, true);
}

BatchResult importBatch(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                        const BatchOptions& options) {
    engine::ImportEngine batch(state, progress, options.import, engine::ImportKind::Batch);
    return batch.run(items, options.planOnly, options.beforeWrite);
}

// Defaulted here because the header only declares ImportPlan, and unique_ptr needs the complete
// type to delete it.
PlannedBatch::PlannedBatch() = default;
PlannedBatch::~PlannedBatch() = default;
PlannedBatch::PlannedBatch(PlannedBatch&&) noexcept = default;
PlannedBatch& PlannedBatch::operator=(PlannedBatch&&) noexcept = default;

PlannedBatch planBatch(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                       const BatchOptions& options) {
    PlannedBatch batch;
    auto plan = std::make_unique<engine::ImportPlan>();
    engine::ImportEngine engine(state, progress, options.import, engine::ImportKind::Batch);
    // The empty hook means options.beforeWrite is not called while planning; it belongs to the
    // later write.
    batch.m_result = engine.run(items, true, {}, nullptr, plan.get());
    if (batch.m_result.result.outcome == ImportOutcome::Imported)
        batch.m_plan = std::move(plan);
    return batch;
}

BatchResult writePlannedBatch(ArchiveState& state, const PlannedBatch& batch, Progress& progress,
                              const BatchOptions& options) {
    // Without a plan the planning's own result is returned again, and no second message is shown.
    if (!batch.m_plan)
        return batch.m_result;
    engine::ImportEngine engine(state, progress, options.import, engine::ImportKind::Batch);
    return engine.run({}, false, options.beforeWrite, batch.m_plan.get());
}

} // namespace wendlow
