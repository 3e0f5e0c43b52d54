#pragma once

#include <filesystem>
#include <string_view>

#include "command.h"

namespace wendlow::cli {

// export SET --all DIR: every listed entry of the set into DIR, one file each, then the
// manifest. A folder that is not empty is refused unless force; then only regular files are
// replaced. The set is read under its import lock, as readSet takes it: an import under way
// is waited for or, with noWait, refused. Returns the exit status.
int exportAll(const GlobalOptions& options, std::string_view setText,
              const std::filesystem::path& dir, bool force, bool noWait);

struct ImportAllOptions {
    // Compare content hashes instead of lengths and modification times.
    bool checksum = false;
    bool dryRun = false;
    // Files in the folder that the manifest does not name are left alone instead of refused.
    bool ignoreExtra = false;
    // Accept a manifest of another set, or one whose size table has changed since.
    bool force = false;
    bool keepWorkingCopy = false;
};

// import SET --all DIR: every entry whose file in DIR changed since the export, in one batch;
// then the manifest is written again to match the set as it now is. The set is held from the
// start to the end, as import holds it; while another process holds it, nothing is changed.
int importAll(const GlobalOptions& options, std::string_view setText,
              const std::filesystem::path& dir, const ImportAllOptions& flags);

// import SET --matching DIR: every regular file directly in DIR whose name is the name export
// --all gives an entry (letter case ignored) replaces that entry, in one batch; files that
// match no entry are listed on stderr and left alone. A folder with a manifest of this set is
// refused: it is a round trip, for --all. The set is held as import holds it.
int importMatching(const GlobalOptions& options, std::string_view setText,
                   const std::filesystem::path& dir, bool dryRun, bool keepWorkingCopy);

} // namespace wendlow::cli
