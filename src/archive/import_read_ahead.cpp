#include "import_read_ahead.h"

#include <algorithm>
#include <system_error>

#include "import_engine.h"
#include "work_on_threads.h"

namespace wendlow::engine {

namespace {

// Fewer small sources than this are not worth a thread.
constexpr size_t kFewestPieces = 64;
// The writing thread and this many readers keep the disk busy; more only wait for the writer.
constexpr size_t kMostReadAhead = 3;

} // namespace

SourceReadAhead::SourceReadAhead(const ImportPlan& plan, int64_t from, unsigned kinds)
    : m_plan(plan) {
    const std::vector<rewrite::Piece>& layout = plan.layout;
    const size_t cores = std::thread::hardware_concurrency();
    if (!(kinds & rewrite::kSourcePieces) || fileFaultInjectorInstalled() || cores < 2)
        return;
    m_runOf.assign(layout.size(), kNone);
    m_offsetOf.assign(layout.size(), 0);
    std::vector<std::pair<size_t, size_t>> runs;
    size_t pieces = 0;
    int64_t runBytes = 0;
    int64_t at = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
        const rewrite::Piece& piece = layout[i];
        const int64_t end = at + piece.length;
        at = end;
        // Only pieces that writeLayout writes and takes: a run is let go with its last piece.
        if (piece.kind != rewrite::Piece::Source || end <= from || piece.length <= 0 ||
            piece.length > kPieceBytes)
            continue;
        if (runs.empty() || runBytes + piece.length > kRunBytes ||
            i - runs.back().first >= kRunPieces) {
            runs.emplace_back(i, i);
            runBytes = 0;
        }
        runs.back().second = i;
        m_runOf[i] = runs.size() - 1;
        m_offsetOf[i] = runBytes;
        runBytes += piece.length;
        ++pieces;
    }
    const size_t readers = std::min(kMostReadAhead, std::min(kMostReaders, cores) - 1);
    if (pieces >= kFewestPieces) {
        m_runCount = runs.size();
        m_runs = std::make_unique<Run[]>(m_runCount);
        for (size_t r = 0; r < m_runCount; ++r) {
            m_runs[r].firstPiece = runs[r].first;
            m_runs[r].lastPiece = runs[r].second;
        }
        for (size_t t = 0; t < readers; ++t)
            try {
                m_threads.emplace_back([this] { readRuns(); });
            } catch (const std::system_error&) {
                break;
            }
    }
    if (m_threads.empty()) {
        // Every piece is read at its turn.
        m_runOf.clear();
        m_offsetOf.clear();
        m_runCount = 0;
    }
}

SourceReadAhead::~SourceReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_room.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

const char* SourceReadAhead::take(size_t index) {
    if (index >= m_runOf.size() || m_runOf[index] == kNone)
        return nullptr;
    Run& run = m_runs[m_runOf[index]];
    run.ready.wait(false);
    if (run.failure && index >= run.failedPiece)
        std::rethrow_exception(run.failure);
    return run.read.get() + m_offsetOf[index];
}

void SourceReadAhead::release(size_t index) {
    const size_t r = m_runOf[index];
    Run& run = m_runs[r];
    if (index != run.lastPiece)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_spare.push_back({std::move(run.read), run.room});
        m_held -= run.bytes;
        m_released = r + 1;
    }
    m_room.notify_all();
}

// Runs are taken in order. The one the write waits for is always read, whatever the window
// holds, so the threads never wait for one another.
void SourceReadAhead::readRuns() {
    File file;
    for (;;) {
        const size_t r = m_next.fetch_add(1);
        if (r >= m_runCount)
            return;
        Run& run = m_runs[r];
        const int64_t bytes = m_offsetOf[run.lastPiece] + m_plan.layout[run.lastPiece].length;
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(
                lock, [&] { return m_stop || r <= m_released || m_held + bytes <= kWindowBytes; });
            if (m_stop)
                return;
            m_held += bytes;
            // A spare too short is let go, so that the spares are never more than the runs the
            // window holds.
            auto fits = std::find_if(m_spare.begin(), m_spare.end(),
                                     [&](const Spare& spare) { return spare.room >= bytes; });
            if (fits != m_spare.end()) {
                run.read = std::move(fits->read);
                run.room = fits->room;
                m_spare.erase(fits);
            } else if (!m_spare.empty()) {
                m_spare.pop_back();
            }
        }
        run.bytes = bytes;
        readRun(file, run);
        run.ready.store(true);
        run.ready.notify_one();
    }
}

void SourceReadAhead::readRun(File& file, Run& run) {
    // Left uninitialised: only the bytes read are ever written out. A buffer is as long as the
    // power of two its run needs, from 64 KiB to kRunBytes: a run of many small files holds
    // little, and a buffer of kRunBytes for each of the runs the window holds cost tens of MiB.
    if (!run.read) {
        run.room = int64_t{64} << 10;
        while (run.room < run.bytes && run.room < kRunBytes)
            run.room *= 2;
        run.read.reset(new char[static_cast<size_t>(run.room)]);
    }
    for (size_t i = run.firstPiece; i <= run.lastPiece; ++i) {
        if (m_runOf[i] == kNone)
            continue;
        const rewrite::Piece& piece = m_plan.layout[i];
        const PlannedSource& planned = m_plan.sources[static_cast<size_t>(piece.source)];
        try {
            if (!file.open(planned.path,
                           planned.noLink ? OpenMode::ReadOnlyNoLink : OpenMode::ReadOnly) ||
                file.identity() != planned.identity || file.stampAtOpen() != planned.stamp)
                throw Moved{quotedPath(planned.path) +
                            " was changed, moved or removed while the batch ran."};
            char* into = run.read.get() + m_offsetOf[i];
            int64_t done = 0;
            while (done < piece.length) {
                const size_t got = file.readAt(piece.from + done, into + done,
                                               static_cast<size_t>(piece.length - done));
                if (got == 0)
                    throw FileError(FileOp::Read, file.path(),
                                    fileErrorCode(FileErrorKind::EndOfData));
                done += static_cast<int64_t>(got);
            }
            if (file.stamp() != planned.stamp)
                throw Moved{quotedPath(planned.path) +
                            " was changed while its bytes were read, in the batch."};
            // Left open: the next piece's open, or the thread's end, closes it, and a read-only
            // file loses nothing by a failing close.
        } catch (...) {
            run.failedPiece = i;
            run.failure = std::current_exception();
            return;
        }
    }
}

} // namespace wendlow::engine
