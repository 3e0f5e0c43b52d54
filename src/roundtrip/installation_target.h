#pragma once

#include <filesystem>

namespace wendlow::roundtrip {

// Refuses target (a file to write) when it is one of the game's own files, or when it lies
// directly in the installation's KRV, KRVT or KRVP DATA folder, where a file could take the place
// of a working copy, a journal or a lock file. Throws RoundTripError.
void refuseInstallationTarget(const std::filesystem::path& gameFolder,
                              const std::filesystem::path& target);

} // namespace wendlow::roundtrip
