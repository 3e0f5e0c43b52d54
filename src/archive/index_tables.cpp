#include "index_tables.h"

namespace wendlow {

int readByteValue(File& file, int64_t position) {
    uint8_t byte = 0;
    file.seek(position);
    file.read(&byte, 1);
    return byte;
}

int32_t readLe32(File& file, int64_t position) {
    uint8_t bytes[4] = {};
    file.seek(position);
    file.read(bytes, sizeof bytes);
    return decodeLe32(bytes);
}

std::optional<ByteMap> readByteTable(File& byteTable) {
    ByteMap map{};
    if (byteTable.readAt(0, map.data(), map.size()) < map.size())
        return std::nullopt;
    return map;
}

void writeLe32ThroughByteTable(File& sizeTable, int64_t position, int32_t value, File& byteTable) {
    std::array<uint8_t, 4> bytes = splitValue(value);
    for (size_t j = 0; j < bytes.size(); ++j) {
        uint8_t mapped = 0;
        byteTable.seek(bytes[j]);
        byteTable.read(&mapped, 1);
        sizeTable.seek(position + static_cast<int64_t>(j));
        sizeTable.write(&mapped, 1);
    }
}

} // namespace wendlow
