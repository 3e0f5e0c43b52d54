#include "index_tables.h"

namespace wendlow {

std::array<uint8_t, 4> splitValue(int32_t value) {
    std::array<int32_t, 8> nibbles{};
    for (size_t i = 0; value > 0 && i < nibbles.size(); ++i) {
        nibbles[i] = value % 16;
        value /= 16;
    }
    std::array<uint8_t, 4> bytes{};
    for (size_t j = 0; j < 4; ++j)
        bytes[j] = static_cast<uint8_t>(nibbles[2 * j + 1] * 16 + nibbles[2 * j]);
    return bytes;
}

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

std::array<uint8_t, 4> encodeThroughByteTable(int32_t value, const ByteMap& map) {
    std::array<uint8_t, 4> bytes = splitValue(value);
    for (uint8_t& byte : bytes)
        byte = map[byte];
    return bytes;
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
