/*
 * Moves a range of a file through one heap block of at most 1 MiB, giving each piece to the sink
 * first and then to the output file.
 */
#include "byte_copy.h"

#include <algorithm>
#include <memory>

namespace wendlow::roundtrip {

namespace {

constexpr int64_t kBlock = int64_t{1} << 20;

} // namespace

int64_t copyBytes(File& from, int64_t offset, int64_t count, const CopyTo& to) {
    const int64_t blockSize = count == kToTheEnd ? kBlock : std::min(count, kBlock);
    // Left uninitialised: it is only ever read where a read has just filled it.
    const std::unique_ptr<char[]> block(
        new char[static_cast<size_t>(std::max<int64_t>(blockSize, 1))]);
    int64_t done = 0;
    while (count == kToTheEnd || done < count) {
        const int64_t want = count == kToTheEnd ? blockSize : std::min(blockSize, count - done);
        const size_t got = from.readAt(offset + done, block.get(), static_cast<size_t>(want));
        // An empty read means the file has ended; with kToTheEnd this is the loop's only normal
        // exit.
        if (got == 0)
            break;
        if (to.sink)
            to.sink->update(block.get(), got);
        // Writes at done, without offset, so a range from the middle still starts at the output's
        // first byte.
        if (to.file)
            to.file->writeAt(done, block.get(), got);
        done += static_cast<int64_t>(got);
    }
    return done;
}

} // namespace wendlow::roundtrip
