#pragma once

#include <filesystem>

namespace wendlow {

// File::rename for a name that may hold a whole archive: whatever was at to is replaced in one
// step, as rename does. Where the system frees the replaced file's space inside the rename (a
// second or so for a large archive on some file systems), that freeing is left to the
// background instead, as removeAndClose leaves it.
void renameReplacingLarge(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace wendlow
