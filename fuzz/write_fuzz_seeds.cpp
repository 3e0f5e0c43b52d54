// Writes the seed corpora of the fuzz targets: the demo installation's small tables, and the
// hand-made tables of the cases the listing and the details must get right. The seeds are
// committed under fuzz/corpus; run this again only when the input formats change.
//
// Usage: write_fuzz_seeds CORPUS_FOLDER

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "archive/archive_sets.h"
#include "demo/demo_installation.h"

using namespace wendlow;

namespace {

using Bytes = std::vector<uint8_t>;

void putLe32(Bytes& bytes, int32_t value) {
    for (int j = 0; j < 4; ++j)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * j)));
}

void setLe32(Bytes& bytes, size_t at, int32_t value) {
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, 0);
    for (size_t j = 0; j < 4; ++j)
        bytes[at + j] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * j));
}

Bytes concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + (folder / name).string());
}

// A name table record at cursor c of the given type, name length and entry index.
void putRecord(Bytes& table, size_t c, uint8_t type, const std::string& name = {},
               int32_t index = 0) {
    if (table.size() < c + 10 + name.size())
        table.resize(c + 10 + name.size(), 0);
    table[c + 2] = type;
    if (type == 0)
        return;
    table[c + 4] = static_cast<uint8_t>(name.size());
    if (type == 1)
        setLe32(table, c + 6, index);
    std::copy(name.begin(), name.end(), table.begin() + static_cast<std::ptrdiff_t>(c + 10));
}

Bytes scanSeed(int32_t nameTableEnd, const Bytes& table) {
    Bytes seed;
    putLe32(seed, nameTableEnd);
    return concat(seed, table);
}

Bytes detailsSeed(int32_t entryIndex, int position, const Bytes& table) {
    Bytes seed;
    putLe32(seed, entryIndex);
    seed.push_back(static_cast<uint8_t>(position + 1));
    return concat(seed, table);
}

void writeScanSeeds(const std::filesystem::path& folder) {
    for (int position : {3, 5, 2}) {
        const ArchiveSet& set = kArchiveSets[static_cast<size_t>(position)];
        demo::DemoSetLayout layout = demo::planDemoSet(set);
        write(folder, "demo_" + std::string(set.code),
              scanSeed(set.nameTableEnd, demo::nameTableBytes(layout)));
    }

    // A type 0 record, a type 1 record (ABC, index 7) and a type 0 record whose first byte is
    // the entry's last name byte.
    Bytes listing(40, 0);
    putRecord(listing, 14, 0);
    putRecord(listing, 22, 1, "ABC", 7);
    putRecord(listing, 34, 0);
    write(folder, "three_records", scanSeed(39, listing));
    Bytes zeroInName = listing;
    zeroInName[34] = 0;
    write(folder, "zero_in_name", scanSeed(39, zeroInName));

    // A named skip record, an empty name with index -1, a high name byte, then a record of an
    // unknown type.
    Bytes damaged;
    putRecord(damaged, 14, 2, "GRP");
    putRecord(damaged, 26, 1, "", -1);
    putRecord(damaged, 35, 1, "\xE9X", 123456789);
    putRecord(damaged, 46, 7);
    write(folder, "unknown_type", scanSeed(200, damaged));

    // A 100-byte name, then a 255-byte name that runs past the file's end, and an end far
    // beyond the file.
    Bytes longNames;
    putRecord(longNames, 14, 1, std::string(100, 'N'), 1000);
    putRecord(longNames, 123, 1, std::string(255, 'L'), 2);
    longNames.resize(200);
    write(folder, "long_names_short_file", scanSeed(2147483647, longNames));
}

void writeDetailsSeeds(const std::filesystem::path& folder) {
    const ArchiveSet& mf = kArchiveSets[3];
    Bytes table = demo::sizeTableBytes(demo::planDemoSet(mf));
    write(folder, "demo_MF_first", detailsSeed(0, 0, table));
    write(folder, "demo_MF_last", detailsSeed((mf.sizeTableEnd - 16) / 12 - 1, 0, table));
    write(folder, "demo_MF_trailing", detailsSeed((mf.sizeTableEnd - 16) / 12, 0, table));
    write(folder, "index_minus_one", detailsSeed(-1, 0, table));
    write(folder, "index_minus_two", detailsSeed(-2, 0, table));
    write(folder, "index_max", detailsSeed(2147483647, 0, table));
    write(folder, "no_selection", detailsSeed(0, -1, table));
    Bytes allOnes(24, 0xFF);
    write(folder, "all_ones", detailsSeed(0, 0, allOnes));
    write(folder, "shorter_than_12", detailsSeed(0, 0, Bytes(11, 0x41)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_fuzz_seeds CORPUS_FOLDER\n";
        return 2;
    }
    std::filesystem::path root = argv[1];
    writeScanSeeds(root / "name_table_scan");
    writeDetailsSeeds(root / "entry_details");
    return 0;
}
