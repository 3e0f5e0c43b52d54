#include "fresh_file.h"

#include "round_trip_error.h"

namespace wendlow::roundtrip {

File createFresh(const std::filesystem::path& path) {
    if (File::entryAt(path).type == File::Entry::Type::Regular)
        File::remove(path);
    File file;
    if (file.open(path, OpenMode::CreateNew))
        return file;
    // With nothing in the way, the system itself refused: a full disk, a folder without rights.
    if (File::entryAt(path).type == File::Entry::Type::Missing && file.openError() != 0)
        throw FileError(FileOp::Open, path, file.openError());
    throw RoundTripError(quotedPath(path) + " cannot be created; nothing is written through "
                                            "a link or over anything but a regular file.");
}

} // namespace wendlow::roundtrip
