/*
 * Creates, names and replaces the files of a round-trip folder, and checks and escapes names for
 * it. New content is first written under a pending name built from kManifestName and flushed, then
 * renamed into place, with the manifest last. New files here go through createFresh, which relies
 * on kindAt to see links as links.
 */
#include "folder_files.h"

#include "round_trip_error.h"
#include "safe_names.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

std::string inQuotes(const fs::path& path) {
    // In UTF-8 on every system, as the program holds names: Windows' own code page may lack a
    // name's characters.
    const std::u8string text = path.u8string();
    return "\"" + std::string(text.begin(), text.end()) + "\"";
}

Kind kindAt(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // An error also counts as Missing, so Missing does not prove that the path is free;
    // createFresh still depends on CreateNew to refuse what is there.
    if (error || status.type() == fs::file_type::not_found)
        return Kind::Missing;
    return status.type() == fs::file_type::regular ? Kind::Regular : Kind::Other;
}

File createFresh(const fs::path& path) {
    // Only a regular file is removed. A link or a folder stays, makes CreateNew fail and ends in
    // the RoundTripError below.
    if (kindAt(path) == Kind::Regular)
        File::remove(path);
    File file;
    if (file.open(path, OpenMode::CreateNew))
        return file;
    // With nothing in the way, the system itself refused: a full disk, a folder without rights.
    if (kindAt(path) == Kind::Missing && file.openError() != 0)
        throw FileError(FileOp::Open, path, file.openError());
    throw RoundTripError(inQuotes(path) + " cannot be created; nothing is written through "
                                          "a link or over anything but a regular file.");
}

fs::path pendingManifestPath(const fs::path& dir) {
    return dir / (std::string(kManifestName) + ".new");
}

fs::path pendingFilePath(const fs::path& dir, int position) {
    return dir / (std::string(kManifestName) + ".new." + std::to_string(position));
}

// The pairs come in the directory's own order, not sorted by position.
std::vector<std::pair<int, fs::path>> pendingFiles(const fs::path& dir) {
    const std::string prefix = std::string(kManifestName) + ".new.";
    std::vector<std::pair<int, fs::path>> found;
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        // At least one and at most nine digits may follow the prefix: 999999999 still fits a
        // 32-bit int, so std::stoi cannot overflow. A suffix of 12 gives position 12; the pending
        // manifest itself lacks the last dot and is passed over.
        if (!name.starts_with(prefix) || name.size() == prefix.size() ||
            name.size() > prefix.size() + 9 ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
            continue;
        found.emplace_back(std::stoi(name.substr(prefix.size())), item.path());
    }
    return found;
}

std::optional<std::string> manifestFolderRefusal(const fs::path& dir) {
    const fs::path probe = dir / (std::string(kManifestName) + ".probe");
    try {
        File file = createFresh(probe);
        file.removeAndClose();
    } catch (const std::exception& error) {
        return "the manifest that describes the import cannot be written to " + inQuotes(dir) +
               ": " + error.what();
    }
    return std::nullopt;
}

void writePendingManifest(const fs::path& dir, const Manifest& manifest) {
    const std::string text = writeManifestJson(manifest);
    File file = createFresh(pendingManifestPath(dir));
    file.writeAt(0, text.data(), text.size());
    // The bytes must be on the disk before the later rename, or a power cut could leave the
    // manifest's name on an empty or short file.
    file.sync();
    file.close();
    File::syncDirectory(dir);
}

void putPendingManifestInPlace(const fs::path& dir,
                               const std::vector<std::pair<int, std::string>>& files) {
    // The files first, and durably: a manifest in place vouches for them.
    for (const auto& [position, file] : files)
        File::rename(pendingFilePath(dir, position), dir / file);
    if (!files.empty())
        File::syncDirectory(dir);
    // Comes last, so an interruption before it leaves the pending manifest there to show that the
    // work is unfinished.
    File::rename(pendingManifestPath(dir), dir / kManifestName);
    File::syncDirectory(dir);
}

void writeManifest(const fs::path& dir, const Manifest& manifest) {
    writePendingManifest(dir, manifest);
    // No files wait here, so only the manifest is renamed.
    putPendingManifestInPlace(dir, {});
}

bool isPlainFileName(std::string_view file) {
    if (file.empty() || file == "." || file == ".." || file.back() == '.' || file.back() == ' ' ||
        isDeviceName(file) || isReservedName(file))
        return false;
    for (char c : file) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte;
        // unsigned, the bytes of UTF-8 letters are accepted.
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F ||
            std::string_view("/\\<>:\"|?*").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string shownName(std::string_view name) {
    return '"' + escapedName(name) + '"';
}

std::string escapedName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        // The backslash is escaped too, so a name that really contains the text \x1b is shown
        // differently from one with that control byte.
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            // High half first: 0x1B gives 1 and then 11, which is written as \x1b.
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace wendlow::roundtrip
