#include "index_tables.h"

namespace wendlow {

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

} // namespace wendlow
