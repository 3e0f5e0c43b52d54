/*
 * Decodes integers and the 256-byte table from the index files and converts entry names between
 * raw bytes and UTF-8, keeping no state between calls.
 */
#include "index_tables.h"

namespace wendlow {

int32_t readLe32(File& file, int64_t position) {
    // Zeroed so that a read cut short by the end of the file still decodes.
    uint8_t bytes[4] = {};
    file.seek(position);
    file.read(bytes, sizeof bytes);
    return decodeLe32(bytes);
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Byte 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::optional<std::string> utf8ToLatin1(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // 0xC3 0xA9 gives (3 << 6) | 0x29, which is 0xE9.
            bytes += static_cast<char>(((c & 0x03) << 6) | (text[i + 1] & 0x3F));
            ++i;
        } else {
            // The overlong leads 0xC0 and 0xC1 end here too, as does a lead byte at the very end.
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<ByteMap> readByteTable(File& byteTable) {
    ByteMap map{};
    if (byteTable.readAt(0, map.data(), map.size()) < map.size())
        return std::nullopt;
    return map;
}

} // namespace wendlow
