#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/file_access.h"
#include "byte_copy.h"

// How the round trip tells that a file changed: its length, its time and the XXH3 64-bit hash of
// its bytes, in hexadecimal.
namespace wendlow::roundtrip {

// What tells whether a file changed: its length and modification time, and its content hash.
struct FileStamp {
    int64_t length = 0;
    int64_t modified = 0;
    std::string hash;
};

// The hash of bytes that arrive piece by piece.
class ContentHash : public ByteSink {
public:
    ContentHash();
    ~ContentHash() override;
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void update(const void* data, size_t count) override;
    // The hash of every byte given so far.
    std::string digest() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The same hash of bytes in memory.
std::string hashBytes(const void* data, size_t count);
// The hash of a whole file.
std::string hashFile(File& file);
// The stamp of an open file, hash included.
FileStamp stampOf(File& file);

} // namespace wendlow::roundtrip
