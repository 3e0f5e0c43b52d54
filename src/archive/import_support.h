#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "file_access.h"

// What the single import and the batch share to check and tell: internal to the core.
namespace wendlow::import_support {

inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Whether a number fits a size-table word: the game's writer stores nothing outside 0 to
// 2147483647 faithfully.
inline bool fitsTable(int64_t value) {
    return value >= 0 && value <= kInt32Max;
}

inline std::string inQuotes(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

// A check before the first write failed; reason is what the user is told.
struct Refusal {
    std::string reason;
};

// The name a message gives a size-table offset word.
inline std::string offsetName(int64_t wordPosition, int32_t tableEnd) {
    if (wordPosition == tableEnd - 4)
        return "the trailing offset word";
    return "the offset of entry index " + std::to_string((wordPosition - 12) / 12);
}

// Closes an import source however the import ends. Sources are opened for reading only, so a
// failing close cannot lose anything.
class SourceCloser {
public:
    explicit SourceCloser(File& source) : m_source(source) {}
    ~SourceCloser() {
        try {
            m_source.close();
        } catch (const FileError&) {
        }
    }
    SourceCloser(const SourceCloser&) = delete;
    SourceCloser& operator=(const SourceCloser&) = delete;

private:
    File& m_source;
};

} // namespace wendlow::import_support
