/*
 * Hands out the indices below count in blocks from one shared atomic counter, so a thread that
 * finishes early simply takes the next block.
 */
#include "work_on_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "file_access.h"

namespace wendlow {

void forEachOnThreads(size_t count, const std::function<void(size_t, size_t)>& work) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<size_t> next{0};
    auto run = [&](size_t thread) {
        // With count 130 the blocks cover 0-63, 64-127 and 128-129; block 3 would start at 192,
        // which ends the loop.
        for (size_t block = next.fetch_add(1); block * kReadBlock < count;
             block = next.fetch_add(1))
            for (size_t i = block * kReadBlock; i < std::min(count, (block + 1) * kReadBlock); ++i)
                try {
                    work(i, thread);
                } catch (...) {
                    // Each index has its own slot, so no lock is needed; an exception leaving a
                    // helper thread would end the program.
                    failures[i] = std::current_exception();
                }
    };
    const size_t cores = std::thread::hardware_concurrency();
    // The calling thread counts as one reader: 16 cores give 7 helpers, and an unknown core count,
    // reported as 0, gives none.
    const size_t helpers = fileFaultInjectorInstalled() || count <= kReadBlock
                               ? 0
                               : std::min(kMostReaders, std::max<size_t>(cores, 1)) - 1;
    std::vector<std::thread> threads;
    for (size_t t = 1; t <= helpers; ++t)
        try {
            threads.emplace_back(run, t);
        } catch (const std::system_error&) {
            // The threads there are read them all.
            break;
        }
    run(0);
    // The helpers use this function's locals by reference, so they must end before failures is
    // read or anything is thrown.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace wendlow
