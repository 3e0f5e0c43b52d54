#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive_rewrite.h"

namespace wendlow::engine {

struct ImportPlan;

// The small sources of a batch, read a little ahead of the write on threads of their own: a
// whole-set batch copies tens of thousands of files of a few kilobytes, and copying each one
// through the kernel on the writing thread costs more than writing them does. The writing thread
// then only writes. Each source is opened and checked as the write itself would: the file the
// plan was made from, with the stamp it had then, before its bytes are read and after. What a
// read meets is thrown where the write reaches that piece, so a batch fails where it would have
// without the threads. The pieces are read in runs of up to kRunBytes, so that the threads meet
// the write once for a run rather than once for each file; a piece read ahead holds at most
// kPieceBytes, and the runs read and not yet written at most kWindowBytes.
class SourceReadAhead final : public rewrite::PiecesReadAhead {
public:
    static constexpr int64_t kPieceBytes = int64_t{1} << 20;
    static constexpr int64_t kRunBytes = int64_t{1} << 20;
    static constexpr size_t kRunPieces = 64;
    static constexpr int64_t kWindowBytes = int64_t{4} << 20;

    // For writeLayout's pass over plan.layout from `from` on, writing the kinds asked for. Reads
    // nothing, and starts no thread, where there are few such pieces or one core, or where a
    // test's fault injector counts the file operations in their order.
    SourceReadAhead(const ImportPlan& plan, int64_t from, unsigned kinds);
    // Stops the threads once each has finished the run it reads.
    ~SourceReadAhead() override;
    SourceReadAhead(const SourceReadAhead&) = delete;
    SourceReadAhead& operator=(const SourceReadAhead&) = delete;

    const char* take(size_t index) override;
    void release(size_t index) override;

private:
    // Pieces of the layout that follow one another among those read ahead, read into one buffer.
    struct Run {
        size_t firstPiece = 0;
        size_t lastPiece = 0;
        int64_t bytes = 0;
        // room bytes long, from the spares where one is long enough, given back once written.
        std::unique_ptr<char[]> read;
        int64_t room = 0;
        // Where reading failed: the pieces from that one on are not there.
        size_t failedPiece = 0;
        std::exception_ptr failure;
        std::atomic<bool> ready{false};
    };
    static constexpr size_t kNone = ~size_t{0};

    void readRuns();
    void readRun(File& file, Run& run);

    const ImportPlan& m_plan;
    // For each piece of the layout: its run, and where its bytes begin in the run's buffer.
    std::vector<size_t> m_runOf;
    std::vector<int64_t> m_offsetOf;
    std::unique_ptr<Run[]> m_runs;
    size_t m_runCount = 0;
    std::atomic<size_t> m_next{0};
    std::mutex m_mutex;
    std::condition_variable m_room;
    // Guarded by m_mutex: the bytes of the runs being read or waiting to be written, the runs
    // written, whether the threads are to stop, and the spare buffers.
    int64_t m_held = 0;
    size_t m_released = 0;
    bool m_stop = false;
    // Buffers of runs written, for the next runs: the few the window holds serve them all.
    struct Spare {
        std::unique_ptr<char[]> read;
        int64_t room = 0;
    };
    std::vector<Spare> m_spare;
    std::vector<std::thread> m_threads;
};

} // namespace wendlow::engine
