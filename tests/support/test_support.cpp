/*
 * Gives tests self-removing folders, whole-file reads and writes that throw on failure, and
 * filtered views of recorded progress calls. snapshotFolder reads through readBytes, so one file
 * that cannot be opened makes the whole snapshot throw. The recorder's filters copy from one
 * shared call list and keep its order.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace wendlow::testing {

TempDir::TempDir() {
    // A random name that nobody else has taken: create_directory reports whether it made it.
    static std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // A taken name makes create_directory return false and costs one attempt; other failures, such
    // as a missing base folder, throw at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("wendlow-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("Cannot create a temporary folder.");
}

TempDir::~TempDir() {
    // Windows does not delete a file that carries the read-only attribute.
    std::error_code ignored;
    // The error_code overloads keep the destructor from throwing. An iterator that fails becomes
    // the end iterator, so the loop stops and remove_all still runs.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this check also covers it.
    if (!out)
        throw std::runtime_error("Cannot write " + path.string());
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void putLe32(Bytes& bytes, size_t at, int32_t value) {
    // Grows only when needed and fills any gap with zeros: at 6 in a 4-byte buffer gives 10 bytes,
    // with 4 and 5 left zero.
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, 0);
    // Shifting the unsigned form gives the two's complement bytes, low byte first: -2 is stored as
    // FE FF FF FF.
    auto word = static_cast<uint32_t>(value);
    for (size_t j = 0; j < 4; ++j)
        bytes[at + j] = static_cast<uint8_t>(word >> (8 * j));
}

std::map<std::string, Bytes> snapshotFolder(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[item.path().lexically_relative(folder).generic_string()] = readBytes(item.path());
    return files;
}

std::vector<int32_t> RecordingProgress::positions() const {
    std::vector<int32_t> result;
    // setRange keeps its lower bound in first as well, so the kind check is what keeps ranges out.
    for (const Call& call : m_calls)
        if (call.kind == Call::Position)
            result.push_back(call.first);
    return result;
}

std::vector<std::string> RecordingProgress::statuses() const {
    std::vector<std::string> result;
    for (const Call& call : m_calls)
        if (call.kind == Call::Status)
            result.push_back(call.text);
    return result;
}

std::vector<std::string> RecordingProgress::messages() const {
    std::vector<std::string> result;
    for (const Call& call : m_calls)
        if (call.kind == Call::Message)
            result.push_back(call.text);
    return result;
}

std::string RecordingProgress::lastStatus() const {
    std::vector<std::string> all = statuses();
    // back() on an empty vector is undefined, so a recorder without any status yields an empty
    // string.
    return all.empty() ? std::string() : all.back();
}

} // namespace wendlow::testing
