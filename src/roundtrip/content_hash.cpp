/*
 * Feeds bytes to xxHash's XXH3 state, either piece by piece as the sink of copyBytes or in one
 * call, and turns both results into the same text form, so they can be compared as strings.
 */
#include "content_hash.h"

#include <cstdio>
#include <new>

#include <xxhash.h>

#include "byte_copy.h"

namespace wendlow::roundtrip {

namespace {

std::string hexText(XXH64_hash_t hash) {
    // Sixteen zero-padded digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

struct ContentHash::State {
    XXH3_state_t* xxh3 = XXH3_createState();
};

ContentHash::ContentHash() : m_state(std::make_unique<State>()) {
    if (!m_state->xxh3)
        throw std::bad_alloc();
    XXH3_64bits_reset(m_state->xxh3);
}

ContentHash::~ContentHash() {
    XXH3_freeState(m_state->xxh3);
}

void ContentHash::update(const void* data, size_t count) {
    XXH3_64bits_update(m_state->xxh3, data, count);
}

// Taking the digest leaves the state as it was, so more bytes may follow.
std::string ContentHash::digest() const {
    return hexText(XXH3_64bits_digest(m_state->xxh3));
}

std::string hashBytes(const void* data, size_t count) {
    return hexText(XXH3_64bits(data, count));
}

std::string hashFile(File& file) {
    ContentHash hash;
    copyBytes(file, 0, kToTheEnd, {.sink = &hash});
    return hash.digest();
}

FileStamp stampOf(File& file) {
    // Taken before the hashing, so a write during it cannot put a newer time beside an older hash.
    const File::Stamp stamp = file.stamp();
    return {stamp.length, stamp.modified, hashFile(file)};
}

} // namespace wendlow::roundtrip
