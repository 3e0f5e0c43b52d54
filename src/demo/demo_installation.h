#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_sets.h"

namespace wendlow::demo {

struct DemoOptions {
    // Multiplies every entry's size; 64 makes TEX's archive about 1 GiB.
    double scale = 1.0;
    // Set positions to write; empty means all seven. The byte table is always written.
    std::vector<int> sets;
};

struct DemoEntry {
    int32_t index = 0;
    std::string name;
    int32_t offset = 0;
    int32_t size = 0;
};

enum class DemoRecordKind : uint8_t { Skip = 0, Entry = 1, NamedSkip = 2 };

struct DemoRecord {
    DemoRecordKind kind = DemoRecordKind::Skip;
    // For Entry: the entry index; for NamedSkip: unused.
    int32_t index = 0;
    std::string name;
};

// Everything about one demo set, decided before a byte is written.
struct DemoSetLayout {
    const ArchiveSet* set = nullptr;
    // By entry index.
    std::vector<DemoEntry> entries;
    // Name table records in file order; their steps add up to the name table end exactly.
    std::vector<DemoRecord> records;
    int64_t archiveLength = 0;
};

DemoSetLayout planDemoSet(const ArchiveSet& set, const DemoOptions& options = {});

// The byte at offset within entry index's bytes: every four bytes spell the entry index's low
// 24 bits and a 'K', so a glance at any byte of an archive tells whose it is.
inline uint8_t demoByte(int32_t entryIndex, int64_t offsetInEntry) {
    uint32_t word = 0x4B000000u | (static_cast<uint32_t>(entryIndex) & 0xFFFFFFu);
    return static_cast<uint8_t>(word >> (8 * (offsetInEntry & 3)));
}

// The bytes of the name table, size table and archive of a planned set.
std::vector<uint8_t> nameTableBytes(const DemoSetLayout& layout);
std::vector<uint8_t> sizeTableBytes(const DemoSetLayout& layout);

// Writes a game installation below folder: KRV, KRVT and "KRVP DATA" with every chosen set's
// archive, name table and size table, and an identity byte table. Throws std::runtime_error
// naming the file that could not be written.
void writeDemoInstallation(const std::filesystem::path& folder, const DemoOptions& options = {});

} // namespace wendlow::demo
