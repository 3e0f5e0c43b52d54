#pragma once

#include <filesystem>

#include "archive/file_access.h"

namespace wendlow::roundtrip {

// Creates path afresh: a regular file already there is removed first, and the new one is made
// where nothing is, so a link put there in the meantime is never written through. Throws
// RoundTripError when something else is in the way, FileError when the system refuses.
File createFresh(const std::filesystem::path& path);

} // namespace wendlow::roundtrip
