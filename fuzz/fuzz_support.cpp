#include "fuzz_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace wendlow::fuzz {

namespace {

std::filesystem::path makeScratchFolder() {
    // Memory-backed when the system has it: every run rewrites the files, and a disk would make
    // the fuzzer wait for writeback instead of running.
    std::error_code ec;
    std::filesystem::path base =
        std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ec)
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "wendlow-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

} // namespace

const std::filesystem::path& scratchFolder() {
    // mkdtemp reserves a name no other process holds; each run then makes the folder again.
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = makeScratchFolder();
        std::filesystem::remove(made);
        return made;
    }();
    return folder;
}

ScratchRun::ScratchRun() {
    std::filesystem::create_directories(scratchFolder());
}

ScratchRun::~ScratchRun() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
}

void writeBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Written in place and then cut to length, not emptied first: file systems that flush a
    // file emptied and rewritten on close would make every run wait for the disk.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        // The harness cannot judge anything if its own fixture did not land.
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0);
    FUZZ_CHECK(::close(fd) == 0);
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int32_t le32At(std::span<const uint8_t> bytes, int64_t position) {
    uint32_t word = 0;
    for (int64_t j = 0; j < 4; ++j) {
        int64_t at = position + j;
        uint32_t byte =
            at >= 0 && at < static_cast<int64_t>(bytes.size()) ? bytes[static_cast<size_t>(at)] : 0;
        word |= byte << (8 * j);
    }
    return static_cast<int32_t>(word);
}

uint8_t InputReader::u8() {
    std::span<const uint8_t> field = take(1);
    return field.empty() ? 0 : field[0];
}

uint16_t InputReader::u16() {
    return static_cast<uint16_t>(u8() | u8() << 8);
}

int32_t InputReader::i32() {
    std::span<const uint8_t> field = take(4);
    return le32At(field, 0);
}

std::span<const uint8_t> InputReader::take(size_t count) {
    size_t n = std::min(count, m_input.size());
    std::span<const uint8_t> field = m_input.first(n);
    m_input = m_input.subspan(n);
    return field;
}

std::span<const uint8_t> InputReader::rest() {
    return take(m_input.size());
}

bool holdsOldTail(const std::vector<uint8_t>& workingCopy, const std::vector<uint8_t>& before,
                  const std::vector<uint8_t>& after) {
    if (workingCopy.empty())
        return true;
    if (workingCopy.size() != before.size())
        return false;
    const size_t common = std::min(before.size(), after.size());
    const auto from = std::mismatch(before.begin(), before.begin() + static_cast<ptrdiff_t>(common),
                                    after.begin())
                          .first -
                      before.begin();
    return std::equal(before.begin() + from, before.end(), workingCopy.begin() + from);
}

bool holdsOnlyOldBytes(const std::vector<uint8_t>& workingCopy, const std::vector<uint8_t>& before) {
    if (workingCopy.empty())
        return true;
    if (workingCopy.size() != before.size())
        return false;
    for (size_t i = 0; i < before.size(); ++i)
        if (workingCopy[i] != before[i] && workingCopy[i] != 0)
            return false;
    return true;
}

} // namespace wendlow::fuzz
