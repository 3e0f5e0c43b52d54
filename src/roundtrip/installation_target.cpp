#include "installation_target.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "round_trip_error.h"

namespace wendlow::roundtrip {

// Writing over one of the game's own files would destroy it, whatever it is called, and
// nothing of the user's belongs in the installation's own folders: a file there could take
// the place of a working copy, a journal or a lock file.
void refuseInstallationTarget(const std::filesystem::path& folder,
                              const std::filesystem::path& target) {
    std::vector<std::string_view> own{kByteTablePath};
    for (const ArchiveSet& set : kArchiveSets)
        own.insert(own.end(),
                   {set.archivePath, set.workingCopyPath, set.sizeTablePath, set.nameTablePath});
    std::optional<FileIdentity> id = File::identityOf(target);
    for (std::string_view gamePath : own) {
        std::filesystem::path path = resolveGamePath(folder, gamePath);
        if (id && File::identityOf(path) == id)
            throw RoundTripError(quotedPath(target) + " is the game's own file " +
                                 quotedPath(path) + "; choose another file to write.");
    }
    std::error_code error;
    std::filesystem::path real = std::filesystem::weakly_canonical(target, error);
    if (std::optional<FileIdentity> parent =
            File::identityOf(error ? target.parent_path() : real.parent_path()))
        for (std::string_view gameFolder : {"KRV", "KRVT", "KRVP DATA"}) {
            std::filesystem::path path = resolveGamePath(folder, gameFolder);
            if (File::identityOf(path) == parent)
                throw RoundTripError(quotedPath(target) + " is inside the game's folder " +
                                     quotedPath(path) +
                                     "; choose a file outside KRV, KRVT and KRVP DATA.");
        }
}

} // namespace wendlow::roundtrip
