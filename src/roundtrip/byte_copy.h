#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/file_access.h"

// The one loop by which the round trip reads a file's bytes a block at a time: to hash them, to
// copy them, or both.
namespace wendlow::roundtrip {

// Takes the bytes a copy reads, block by block, in order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void update(const void* data, size_t count) = 0;
};

// As a count: every byte up to the file's end.
inline constexpr int64_t kToTheEnd = -1;

// Where the bytes a copy reads go.
struct CopyTo {
    // Written from its first byte on; none: the bytes are only read.
    File* file = nullptr;
    // A content hash, say.
    ByteSink* sink = nullptr;
};

// Reads count bytes of from, starting at offset, into to. Returns how many it read: fewer
// than count only where from ends first. Throws FileError where a read or a write fails.
int64_t copyBytes(File& from, int64_t offset, int64_t count, const CopyTo& to);

} // namespace wendlow::roundtrip
