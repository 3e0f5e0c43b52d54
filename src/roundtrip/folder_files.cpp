#include "folder_files.h"

#include "round_trip_error.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

std::string inQuotes(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

Kind kindAt(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found)
        return Kind::Missing;
    return status.type() == fs::file_type::regular ? Kind::Regular : Kind::Other;
}

File createFresh(const fs::path& path) {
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

void writeManifest(const fs::path& dir, const Manifest& manifest) {
    const std::string text = writeManifestJson(manifest);
    const fs::path path = dir / kManifestName;
    const fs::path fresh = dir / (std::string(kManifestName) + ".new");
    File file = createFresh(fresh);
    file.writeAt(0, text.data(), text.size());
    file.sync();
    file.close();
    File::rename(fresh, path);
    File::syncDirectory(dir);
}

bool isPlainFileName(std::string_view file) {
    return file.find('/') == std::string_view::npos && file.find('\\') == std::string_view::npos &&
           file != "." && file != "..";
}

} // namespace wendlow::roundtrip
