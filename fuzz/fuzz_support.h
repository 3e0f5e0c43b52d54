#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "archive/progress.h"

namespace wendlow::fuzz {

// Stops the run the way libFuzzer recognises as a crash, so a wrong answer is kept as an
// artifact just like a sanitizer report would be.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// A folder that belongs to this process alone (parallel fuzzing jobs each get their own), there
// only while a ScratchRun is.
const std::filesystem::path& scratchFolder();

// Makes the scratch folder for one run and removes it with everything in it when the run ends.
// libFuzzer leaves the process without running exit handlers, so nothing may wait for those.
class ScratchRun {
public:
    ScratchRun();
    ~ScratchRun();
    ScratchRun(const ScratchRun&) = delete;
    ScratchRun& operator=(const ScratchRun&) = delete;
};

void writeBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// What an import leaves in the working copy: nothing, where the journal held the overwritten
// bytes and nothing moved, or the archive as it was (before) from the first byte the import
// changed on, at the bytes' own positions; beside, the whole old archive.
bool holdsOldTail(const std::vector<uint8_t>& workingCopy, const std::vector<uint8_t>& before,
                  const std::vector<uint8_t>& after);

// A batch keeps only the stretches it displaces: the working copy is empty, or holds nothing
// but the old archive's bytes at their own positions, with holes (read as zeros) between them.
bool holdsOnlyOldBytes(const std::vector<uint8_t>& workingCopy, const std::vector<uint8_t>& before);

std::vector<uint8_t> readBytes(const std::filesystem::path& path);

// The signed LE32 at position, with bytes outside the buffer reading as zero, as the file layer
// reads them past a file's end.
int32_t le32At(std::span<const uint8_t> bytes, int64_t position);

// Cuts a fuzz input into fields from the front; a field past the input's end reads as zeros, so
// every input, however short, means something.
class InputReader {
public:
    explicit InputReader(std::span<const uint8_t> input) : m_input(input) {}
    uint8_t u8();
    uint16_t u16();
    int32_t i32();
    // The next count bytes (fewer at the end of the input).
    std::span<const uint8_t> take(size_t count);
    std::span<const uint8_t> rest();

private:
    std::span<const uint8_t> m_input;
};

// Keeps every call, so a harness can hold the operation to what it reported.
class RecordingProgress : public Progress {
public:
    void setStatus(std::string_view text) override { statuses.emplace_back(text); }
    void setRange(int32_t lower, int32_t upper) override { ranges.emplace_back(lower, upper); }
    void setPosition(int32_t position) override { positions.push_back(position); }
    void showMessage(std::string_view text) override { messages.emplace_back(text); }
    std::string remedyText(Remedy) const override { return "(remedy)"; }

    std::vector<std::string> statuses;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<int32_t> positions;
    std::vector<std::string> messages;
};

} // namespace wendlow::fuzz
