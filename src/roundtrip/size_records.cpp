/*
 * Looks up entries' offset and size words, turns name bytes into UTF-8 and guards the installation
 * against being written over. A lookup reads two words from the file, or from an image loaded
 * once; both take the position from sizeFieldPosition and give nullopt when the offset word would
 * lie before byte 0.
 */
#include "size_records.h"

#include "archive/archive_sets.h"
#include "archive/index_tables.h"
#include "round_trip_error.h"

namespace wendlow::roundtrip {

std::string latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Two bytes hold the code point: 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::optional<SizeRecord> readSizeRecord(File& sizeTable, int32_t entryIndex) {
    int64_t sizeAt = sizeFieldPosition(entryIndex);
    if (sizeAt + kOffsetFieldDelta < 0)
        return std::nullopt;
    return SizeRecord{readLe32(sizeTable, sizeAt + kOffsetFieldDelta), readLe32(sizeTable, sizeAt)};
}

SizeTableImage::SizeTableImage(File& sizeTable) : m_bytes(static_cast<size_t>(sizeTable.length())) {
    // The count readAt returns becomes the size, so bytes it did not deliver are not kept as part
    // of the table.
    m_bytes.resize(sizeTable.readAt(0, m_bytes.data(), m_bytes.size()));
}

std::optional<SizeRecord> SizeTableImage::record(int32_t entryIndex) const {
    int64_t sizeAt = sizeFieldPosition(entryIndex);
    if (sizeAt + kOffsetFieldDelta < 0)
        return std::nullopt;
    return SizeRecord{wordAt(sizeAt + kOffsetFieldDelta), wordAt(sizeAt)};
}

// Only the table's end is checked here, so position must not be negative. With 10 bytes, a word at
// 8 takes two from the table and two zeros.
int32_t SizeTableImage::wordAt(int64_t position) const {
    uint8_t bytes[4] = {};
    for (int64_t i = 0; i < 4; ++i)
        if (position + i < static_cast<int64_t>(m_bytes.size()))
            bytes[i] = m_bytes[static_cast<size_t>(position + i)];
    return decodeLe32(bytes);
}

// Writing over one of the game's own files would destroy it, whatever it is called, and
// nothing of the user's belongs in the installation's own folders: a file there could take
// the place of a working copy, a journal or a lock file.
void refuseInstallationTarget(const std::filesystem::path& folder,
                              const std::filesystem::path& target) {
    std::vector<std::string_view> own{kByteTablePath};
    for (const ArchiveSet& set : kArchiveSets)
        own.insert(own.end(),
                   {set.archivePath, set.workingCopyPath, set.sizeTablePath, set.nameTablePath});
    // Files are compared by identity, not by path text, so another spelling of the same path is
    // refused too. Two empty optionals compare equal, hence the test of id before the comparison.
    std::optional<FileIdentity> id = File::identityOf(target);
    for (std::string_view gamePath : own) {
        std::filesystem::path path = resolveGamePath(folder, gamePath);
        if (id && File::identityOf(path) == id)
            throw RoundTripError("\"" + target.string() + "\" is the game's own file \"" +
                               path.string() + "\"; choose another file to write.");
    }
    // Resolves links and ".." first, so the folder checked is the one the write would reach; if
    // that fails, the parent as given is used.
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(target, error);
    if (std::optional<FileIdentity> parent =
            File::identityOf(error ? target.parent_path() : real.parent_path()))
        for (std::string_view gameFolder : {"KRV", "KRVT", "KRVP DATA"}) {
            std::filesystem::path path = resolveGamePath(folder, gameFolder);
            if (File::identityOf(path) == parent)
                throw RoundTripError("\"" + target.string() + "\" is inside the game's folder \"" +
                                   path.string() +
                                   "\"; choose a file outside KRV, KRVT and KRVP DATA.");
        }
}

} // namespace wendlow::roundtrip
