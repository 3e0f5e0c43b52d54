#pragma once

#include <cstddef>
#include <functional>

namespace wendlow {

// Files one thread reads in a row before it takes the next block.
inline constexpr size_t kReadBlock = 64;
// The most threads that read files at once, where the machine has the cores: a whole set's files
// are mostly read from the system's cache, where hashing and copying them is the processor's
// work, and more than this only wait for one another.
inline constexpr size_t kMostReaders = 8;

// Runs work(i, thread) for every i below count, on up to kMostReaders threads where there are
// more than kReadBlock: a whole-set change reads a gigabyte or more before its first write, from
// the archive and from tens of thousands of files. thread is 0 on the calling thread and below
// kMostReaders on the others; work must touch nothing that another i or another thread touches.
// A failure is thrown once every i has been tried, the first in order, so that the same one is
// told however the threads ran. With a test's fault injector installed, which counts file
// operations in their order, all runs on the calling thread.
void forEachOnThreads(size_t count, const std::function<void(size_t i, size_t thread)>& work);

} // namespace wendlow
