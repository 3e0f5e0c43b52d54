#include "mod_folder.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>

#include "archive/import.h"
#include "folder_files.h"
#include "folder_import.h"
#include "round_trip_error.h"
#include "safe_names.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

namespace {

// Safe names hold ASCII only, and export --all tells them apart by ASCII letter case alone.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The name a suffixed safe name had before its "~INDEX" (or "~INDEX~POSITION"): what a player
// would call the file. A base never holds '~', and the suffix holds no '.'.
std::string withoutSuffix(const std::string& name) {
    const size_t tilde = name.find('~');
    if (tilde == std::string::npos)
        return name;
    const size_t dot = name.find('.', tilde);
    return name.substr(0, tilde) + (dot == std::string::npos ? "" : name.substr(dot));
}

// A folder entry's name in UTF-8, whatever the system's code page: only for matching, in
// which a name outside ASCII never equals a safe name, and for messages.
std::string listed(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\n  " + line;
    return out;
}

} // namespace

std::optional<Manifest> roundTripManifest(const fs::path& dir, std::string_view setCode) {
    // A manifest that cannot even be looked at is not taken for none: reading it says why.
    std::error_code looked;
    if (fs::symlink_status(dir / kManifestName, looked).type() == fs::file_type::not_found)
        return std::nullopt;
    Manifest manifest;
    try {
        manifest = readFolderManifest(dir);
    } catch (const RoundTripError& error) {
        throw RoundTripError(std::string(error.what()) +
                             " A folder with a manifest is a round trip; remove the manifest to "
                             "import the folder as a mod folder. Nothing was changed.");
    }
    if (manifest.set != setCode)
        return std::nullopt;
    return manifest;
}

ModFolderPlan planModFolderImport(const ScanResult& listing, const fs::path& dir,
                                  FrontEnd frontEnd) {
    ModFolderPlan plan{dir, {}, {}};
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    if (error && status.type() != fs::file_type::not_found)
        throw RoundTripError(inQuotes(dir) + " cannot be read: " + error.message() +
                             ". Nothing was changed.");
    if (!fs::is_directory(status))
        throw RoundTripError(inQuotes(dir) + " is not a folder that can be read. Nothing was "
                                             "changed.");

    std::vector<NamedEntry> named;
    named.reserve(listing.entries.size());
    for (const ListedEntry& entry : listing.entries)
        named.push_back({entry.name, entry.index});
    const std::vector<std::string> names = safeFileNames(named);
    // A folded safe name leads to its entry; a folded name that several entries share before
    // their suffixes leads to all of them.
    std::unordered_map<std::string, size_t> byName;
    std::unordered_map<std::string, std::vector<size_t>> shared;
    byName.reserve(names.size());
    for (size_t position = 0; position < names.size(); ++position) {
        byName.emplace(folded(names[position]), position);
        if (names[position].find('~') != std::string::npos)
            shared[folded(withoutSuffix(names[position]))].push_back(position);
    }

    std::vector<std::string> others, sharedNames;
    // Each matched position and the files that name it, in list order.
    struct Found {
        std::string file;
        fs::path path;
        std::optional<FileIdentity> identity;
        bool operator<(const Found& other) const { return file < other.file; }
    };
    std::map<size_t, std::vector<Found>> found;
    const std::string manifestNew = std::string(kManifestName) + ".new";
    try {
        for (const File::FolderItem& item : File::listFolder(dir)) {
            const std::string& file = item.name;
            // Names from the folder go into messages; a control byte in one must not reach a
            // terminal or a message box as it is.
            const std::string shown = escapedName(file);
            if (item.folder)
                continue;
            if (item.entry.type == File::Entry::Type::Other) {
                others.push_back(shown);
                continue;
            }
            if (file == kManifestName || file == manifestNew)
                continue;
            const std::string key = folded(file);
            if (auto match = byName.find(key); match != byName.end()) {
                const fs::path path = dir / utf8Path(file);
                found[match->second].push_back({file, path, File::identityOfLink(path)});
            } else if (auto several = shared.find(key); several != shared.end()) {
                std::string line = shown + " is shared by " +
                                   std::to_string(several->second.size()) +
                                   " entries; name the file";
                for (size_t i = 0; i < several->second.size(); ++i)
                    line += (i == 0                            ? " "
                             : i + 1 == several->second.size() ? " or "
                                                               : ", ") +
                            names[several->second[i]];
                sharedNames.push_back(line);
            } else {
                plan.unmatched.push_back(file);
            }
        }
    } catch (const FileError& failure) {
        throw RoundTripError(inQuotes(dir) + " cannot be read: " + failure.systemMessage() +
                             ". Nothing was changed.");
    }

    std::sort(others.begin(), others.end());
    if (!others.empty())
        throw RoundTripError("These are not regular files or folders in " + inQuotes(dir) + ":" +
                             listed(others) +
                             "\nLinks, FIFOs and devices are not imported. Nothing was changed.");
    std::sort(sharedNames.begin(), sharedNames.end());
    if (!sharedNames.empty())
        throw RoundTripError("These files in " + inQuotes(dir) +
                             " name more than one entry of the set:" + listed(sharedNames) +
                             "\nGive each file the name of the one entry it replaces, as " +
                             (frontEnd == FrontEnd::Dialog ? "Export Set..." : "export --all") +
                             " names it. Nothing was changed.");
    std::vector<std::string> twice;
    for (auto& [position, files] : found)
        if (files.size() > 1) {
            std::sort(files.begin(), files.end());
            std::string line = names[position] + ":";
            for (const auto& file : files) {
                line += ' ';
                line += escapedName(file.file);
            }
            twice.push_back(line);
        }
    if (!twice.empty())
        throw RoundTripError("Several files in " + inQuotes(dir) +
                             " differ only in letter case and replace the same entry:" +
                             listed(twice) + "\nKeep one of each. Nothing was changed.");

    std::sort(plan.unmatched.begin(), plan.unmatched.end());
    plan.matches.reserve(found.size());
    for (const auto& [position, files] : found) {
        const ListedEntry& entry = listing.entries[position];
        plan.matches.push_back({static_cast<int>(position), entry.index, entry.name,
                                files[0].file, files[0].path, files[0].identity});
    }
    return plan;
}

bool runModFolderImport(ArchiveState& state, const ModFolderPlan& plan, Progress& progress,
                        bool dryRun, FrontEnd frontEnd,
                        const BatchOptions::BeforeWrite& beforeWrite, bool wholeWorkingCopy) {
    if (plan.matches.empty())
        return false;
    std::vector<BatchItem> items;
    items.reserve(plan.matches.size());
    for (const ModFolderMatch& match : plan.matches)
        items.push_back({match.position, match.path, match.identity});
    MessagesOnly messages(progress);
    const BatchResult result =
        importBatch(state, items, dryRun ? messages : progress,
                    {.import = {.wholeWorkingCopy = wholeWorkingCopy, .frontEnd = frontEnd},
                     .planOnly = dryRun,
                     .beforeWrite = beforeWrite});
    return result.result.outcome == ImportOutcome::Imported;
}

} // namespace wendlow::roundtrip
