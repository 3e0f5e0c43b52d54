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

struct ImportSeed {
    uint8_t flags = 1;
    int32_t entryIndex = 0;
    int32_t tableEnd = 0;
    uint16_t sourceSize = 0;
    uint8_t scales = 0;
    uint16_t failAt = 0;
    uint8_t error = 0;
    Bytes sizeTable;
    Bytes byteTable;
    uint32_t archiveLength = 0;
    Bytes archiveHead;
};

void putLe16(Bytes& bytes, size_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

Bytes importSeed(const ImportSeed& s) {
    Bytes seed{s.flags};
    putLe32(seed, s.entryIndex);
    putLe32(seed, s.tableEnd);
    putLe16(seed, s.sourceSize);
    seed.push_back(s.scales);
    putLe16(seed, s.failAt);
    seed.push_back(s.error);
    putLe16(seed, s.sizeTable.size());
    seed = concat(seed, s.sizeTable);
    if (s.flags & 4) {
        putLe16(seed, s.byteTable.size());
        seed = concat(seed, s.byteTable);
    }
    putLe32(seed, static_cast<int32_t>(s.archiveLength));
    return concat(seed, s.archiveHead);
}

void writeImportSeeds(const std::filesystem::path& folder) {
    // Three entries: offsets 0, 5 and 12, sizes 5, 7 and 3, the trailing offset word 15; a
    // 15-byte archive; ten new bytes for entry index 1.
    ImportSeed worked;
    worked.entryIndex = 1;
    worked.tableEnd = 52;
    worked.sourceSize = 10;
    worked.sizeTable = Bytes(52, 0);
    const int32_t words[][2] = {{12, 0}, {16, 5}, {24, 5}, {28, 7}, {36, 12}, {40, 3}, {48, 15}};
    for (const auto& [at, value] : words)
        setLe32(worked.sizeTable, static_cast<size_t>(at), value);
    worked.archiveLength = 15;
    write(folder, "worked_case", importSeed(worked));

    ImportSeed sameSize = worked;
    sameSize.sourceSize = 7;
    write(folder, "same_size", importSeed(sameSize));
    ImportSeed empty = worked;
    empty.sourceSize = 0;
    write(folder, "empty_source", importSeed(empty));
    ImportSeed last = worked;
    last.entryIndex = 2;
    last.sourceSize = 6;
    write(folder, "last_entry", importSeed(last));
    ImportSeed reversed = worked;
    reversed.flags = 1 | 8;
    write(folder, "reversed_byte_table", importSeed(reversed));
    ImportSeed shortMap = worked;
    shortMap.flags = 1 | 4;
    shortMap.byteTable = Bytes(100, 7);
    write(folder, "short_byte_table", importSeed(shortMap));
    ImportSeed badEnd = worked;
    badEnd.tableEnd = 50;
    write(folder, "table_end_between_records", importSeed(badEnd));
    for (uint16_t failAt : {4, 12, 18}) {
        ImportSeed failing = worked;
        failing.failAt = failAt;
        write(folder, "worked_case_fault_" + std::to_string(failAt), importSeed(failing));
    }
    ImportSeed diskGone = worked;
    diskGone.failAt = 18;
    diskGone.error = 2;
    write(folder, "worked_case_every_operation_fails_from_18", importSeed(diskGone));

    // The demo's MF set: fifteen entries over about 60 KB, so moves and new bytes take several
    // 10000-byte chunks.
    const ArchiveSet& mf = kArchiveSets[3];
    demo::DemoSetLayout layout = demo::planDemoSet(mf);
    ImportSeed demoSet;
    demoSet.entryIndex = 7;
    demoSet.tableEnd = mf.sizeTableEnd;
    demoSet.sourceSize = 25000;
    demoSet.sizeTable = demo::sizeTableBytes(layout);
    demoSet.archiveLength = static_cast<uint32_t>(layout.archiveLength);
    write(folder, "demo_MF_larger", importSeed(demoSet));
    ImportSeed smaller = demoSet;
    smaller.entryIndex = 0;
    smaller.sourceSize = 100;
    smaller.scales = 1 << 2;
    write(folder, "demo_MF_smaller", importSeed(smaller));
    ImportSeed fullDisk = demoSet;
    fullDisk.flags = 1 | 16;
    write(folder, "demo_MF_full_disk", importSeed(fullDisk));
    ImportSeed demoFault = demoSet;
    demoFault.failAt = 40;
    write(folder, "demo_MF_fault", importSeed(demoFault));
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
    writeImportSeeds(root / "import");
    return 0;
}
