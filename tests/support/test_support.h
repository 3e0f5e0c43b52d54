#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/progress.h"

namespace wendlow::testing {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

using Bytes = std::vector<uint8_t>;

// count bytes in a pattern that seed shifts and that repeats only after many kilobytes.
inline Bytes patternBytes(size_t count, uint8_t seed) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes readBytes(const std::filesystem::path& path);
void putLe32(Bytes& bytes, size_t at, int32_t value);

// Whether a message says part anywhere.
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Every file below folder (by path relative to it, '/' separators) with its bytes.
std::map<std::string, Bytes> snapshotFolder(const std::filesystem::path& folder);

// How the recorder words a remedy: a mark that names it, so a test sees which remedy a message
// offers and where, whoever's words it would be in.
inline std::string remedyMark(Remedy remedy) {
    return "<remedy " + std::to_string(static_cast<int>(remedy)) + ">";
}

// Keeps every call an operation makes, in order, so tests can assert exact texts and positions.
class RecordingProgress : public Progress {
public:
    struct Call {
        enum Kind { Status, Range, Position, Message } kind;
        std::string text;
        int32_t first = 0;
        int32_t second = 0;
        friend bool operator==(const Call&, const Call&) = default;
    };

    void setStatus(std::string_view text) override {
        m_calls.push_back({Call::Status, std::string(text)});
    }
    void setRange(int32_t lower, int32_t upper) override {
        m_calls.push_back({Call::Range, {}, lower, upper});
    }
    void setPosition(int32_t position) override {
        m_calls.push_back({Call::Position, {}, position});
    }
    void showMessage(std::string_view text) override {
        m_calls.push_back({Call::Message, std::string(text)});
    }
    std::string remedyText(Remedy remedy) const override { return remedyMark(remedy); }

    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<int32_t> positions() const;
    std::vector<std::string> statuses() const;
    std::vector<std::string> messages() const;
    std::string lastStatus() const;
    void clear() { m_calls.clear(); }

private:
    std::vector<Call> m_calls;
};

} // namespace wendlow::testing
