#include "mod_folder.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <unordered_map>

#include "archive/archive_sets.h"
#include "archive/import.h"
#include "folder_import.h"
#include "manifest.h"
#include "pending_manifest.h"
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

// Lines for a message, each on a line of its own.
std::string listed(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += "\n  " + line;
    return out;
}

// Everything below dir's subfolder sub (a path from dir), by paths from dir, without following
// a link: none of it is imported, and the question says so.
void listBelow(const fs::path& dir, const std::string& sub, std::vector<std::string>& out) {
    std::vector<File::FolderItem> items;
    try {
        items = File::listFolder(dir / utf8Path(sub));
    } catch (const FileError&) {
        out.push_back(escapedName(sub) + "/");
        return;
    }
    for (const File::FolderItem& item : items) {
        const std::string path = sub + "/" + item.name;
        if (item.folder)
            listBelow(dir, path, out);
        else
            out.push_back(escapedName(path));
    }
}

// Refuses dir unless it is a folder, or a link to one.
void checkIsFolder(const fs::path& dir) {
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    if (error && status.type() != fs::file_type::not_found)
        throw RoundTripError(quotedPath(dir) + " cannot be read: " + error.message() +
                             ". Nothing was changed.");
    if (!fs::is_directory(status))
        throw RoundTripError(quotedPath(dir) + " is not a folder that can be read. Nothing was "
                                               "changed.");
}

// The set's entries by the names export --all gives them, letter case folded. A folded name
// that several entries share before their suffixes leads to all of them.
struct EntryNames {
    explicit EntryNames(const std::vector<ListedEntry>& entries) {
        std::vector<NamedEntry> named;
        named.reserve(entries.size());
        for (const ListedEntry& entry : entries)
            named.push_back({entry.name, entry.index});
        names = safeFileNames(named);
        byName.reserve(names.size());
        for (size_t position = 0; position < names.size(); ++position) {
            byName.emplace(folded(names[position]), position);
            if (names[position].find('~') != std::string::npos)
                shared[folded(withoutSuffix(names[position]))].push_back(position);
        }
    }

    // Whether file is named for one of the entries, whole or without its suffix.
    bool holds(const std::string& file) const {
        const std::string key = folded(file);
        return byName.count(key) != 0 || shared.count(key) != 0;
    }

    // The line that names the entries a shared name could mean.
    std::string sharedLine(const std::string& shown, const std::vector<size_t>& positions) const {
        std::string line =
            shown + " is shared by " + std::to_string(positions.size()) + " entries; name the file";
        for (size_t i = 0; i < positions.size(); ++i)
            line += (i == 0                      ? " "
                     : i + 1 == positions.size() ? " or "
                                                 : ", ") +
                    names[positions[i]];
        return line;
    }

    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> byName;
    std::unordered_map<std::string, std::vector<size_t>> shared;
};

// A file that names an entry.
struct Found {
    std::string file;
    fs::path::string_type path;
    std::optional<FileIdentity> identity;
    File::Stamp stamp;
    bool operator<(const Found& other) const { return file < other.file; }
};

// What one pass over the folder found.
struct FolderMatches {
    // Each matched position and the files that name it, in list order.
    std::map<size_t, std::vector<Found>> found;
    // Links, FIFOs and devices, and files whose names several entries share, as lines to show.
    std::vector<std::string> others;
    std::vector<std::string> sharedNames;
    std::vector<std::string> unmatched;
    // Links, FIFOs and devices that name no entry, and what lies in subfolders: left alone.
    std::vector<std::string> otherKinds;
    std::vector<std::string> inSubfolders;
};

FolderMatches matchFolder(const fs::path& dir, const EntryNames& entries) {
    FolderMatches matches;
    const std::string manifestNew = pathText(pendingManifestPath(dir).filename());
    try {
        for (const File::FolderItem& item : File::listFolder(dir)) {
            const std::string& file = item.name;
            // Names from the folder go into messages; a control byte in one must not reach a
            // terminal or a message box as it is.
            const std::string shown = escapedName(file);
            if (item.folder) {
                listBelow(dir, file, matches.inSubfolders);
                continue;
            }
            // A link, FIFO or device named as an entry would be taken for the file the player
            // meant; any other is no one's and stays where it is.
            if (item.entry.type == File::Entry::Type::Other) {
                if (entries.holds(file))
                    matches.others.push_back(shown);
                else
                    matches.otherKinds.push_back(file);
                continue;
            }
            if (file == kManifestName || file == manifestNew)
                continue;
            const std::string key = folded(file);
            if (auto match = entries.byName.find(key); match != entries.byName.end()) {
                const fs::path path = dir / utf8Path(file);
                matches.found[match->second].push_back(
                    {file, path.native(),
                     item.entry.identity ? item.entry.identity : File::identityOfLink(path),
                     item.entry.stamp});
            } else if (auto several = entries.shared.find(key); several != entries.shared.end()) {
                matches.sharedNames.push_back(entries.sharedLine(shown, several->second));
            } else {
                matches.unmatched.push_back(file);
            }
        }
    } catch (const FileError& failure) {
        throw RoundTripError(quotedPath(dir) + " cannot be read: " + failure.systemMessage() +
                             ". Nothing was changed.");
    }
    return matches;
}

// Refuses what the folder holds that no import can take: a link, FIFO or device named as an
// entry, a name that several entries share, and two files that name one entry.
void refuseFaults(const fs::path& dir, FolderMatches& matches, const EntryNames& entries,
                  const RemedyWords& words) {
    std::sort(matches.others.begin(), matches.others.end());
    if (!matches.others.empty())
        throw RoundTripError("These are named as entries of the set in " + quotedPath(dir) +
                             " but are not regular files:" + listed(matches.others) +
                             "\nLinks, FIFOs and devices are not imported. Nothing was changed.");
    std::sort(matches.sharedNames.begin(), matches.sharedNames.end());
    if (!matches.sharedNames.empty())
        throw RoundTripError("These files in " + quotedPath(dir) +
                             " name more than one entry of the set:" + listed(matches.sharedNames) +
                             "\n" + words.remedyText(Remedy::NameFilesAsExported) +
                             " Nothing was changed.");
    std::vector<std::string> twice;
    for (auto& [position, files] : matches.found)
        if (files.size() > 1) {
            std::sort(files.begin(), files.end());
            std::string line = entries.names[position] + ":";
            for (const auto& file : files) {
                line += ' ';
                line += escapedName(file.file);
            }
            twice.push_back(line);
        }
    if (!twice.empty())
        throw RoundTripError("Several files in " + quotedPath(dir) +
                             " differ only in letter case and replace the same entry:" +
                             listed(twice) + "\nKeep one of each. Nothing was changed.");
}

} // namespace

ModFolderPlan planModFolderImport(const ScanResult& listing, const fs::path& dir,
                                  const RemedyWords& words) {
    checkIsFolder(dir);
    const EntryNames entries(listing.entries);
    FolderMatches matches = matchFolder(dir, entries);
    refuseFaults(dir, matches, entries, words);
    ModFolderPlan plan{dir, {}, std::move(matches.unmatched)};
    std::sort(plan.unmatched.begin(), plan.unmatched.end());
    plan.otherKinds = std::move(matches.otherKinds);
    plan.inSubfolders = std::move(matches.inSubfolders);
    std::sort(plan.otherKinds.begin(), plan.otherKinds.end());
    std::sort(plan.inSubfolders.begin(), plan.inSubfolders.end());
    plan.matches.reserve(matches.found.size());
    for (const auto& [position, files] : matches.found) {
        const ListedEntry& entry = listing.entries[position];
        plan.matches.push_back({static_cast<int>(position), entry.index, entry.name, files[0].file,
                                files[0].path, files[0].identity, files[0].stamp});
        plan.bytes += files[0].stamp.length;
    }
    return plan;
}

std::optional<std::string> setTheFilesAreNamedFor(const ArchiveState& state,
                                                  const ModFolderPlan& plan) {
    const ArchiveSet* loaded = state.openedSet();
    if (!plan.matches.empty() || plan.unmatched.empty())
        return std::nullopt;
    std::optional<std::string> best;
    size_t bestCount = 0;
    for (const ArchiveSet& set : kArchiveSets) {
        if (&set == loaded)
            continue;
        File nameTable;
        if (!nameTable.open(state.resolve(set.nameTablePath), OpenMode::ReadOnly))
            continue;
        ScanResult listing;
        try {
            SilentProgress quiet;
            listing = scanNameTable(nameTable, set.nameTableEnd, quiet);
        } catch (const FileError&) {
            continue;
        }
        const EntryNames names(listing.entries);
        const auto count = static_cast<size_t>(
            std::count_if(plan.unmatched.begin(), plan.unmatched.end(),
                          [&](const std::string& file) { return names.holds(file); }));
        if (count * 2 > plan.unmatched.size() && count > bestCount) {
            best = std::string(set.code);
            bestCount = count;
        }
    }
    return best;
}

std::vector<BatchItem> modFolderItems(const ModFolderPlan& plan) {
    std::vector<BatchItem> items;
    items.reserve(plan.matches.size());
    for (const ModFolderMatch& match : plan.matches)
        items.push_back({match.position, match.path, match.identity, std::nullopt, match.listed});
    return items;
}

std::vector<BatchItem> takeModFolderItems(ModFolderPlan& plan) {
    std::vector<BatchItem> items;
    items.reserve(plan.matches.size());
    for (ModFolderMatch& match : plan.matches)
        items.push_back(
            {match.position, std::move(match.path), match.identity, std::nullopt, match.listed});
    return items;
}

bool runModFolderImport(ArchiveState& state, const ModFolderPlan& plan, Progress& progress,
                        bool dryRun, const BatchOptions::BeforeWrite& beforeWrite,
                        const PlannedBatch* planned, bool wholeWorkingCopy) {
    if (plan.matches.empty())
        return false;
    // A batch planned before is written as it is: the plan's own batch is not needed.
    const std::vector<BatchItem> items =
        planned && !dryRun ? std::vector<BatchItem>() : modFolderItems(plan);
    return runModFolderImport(state, std::span<const BatchItem>(items), progress, dryRun,
                              beforeWrite, planned, wholeWorkingCopy);
}

bool runModFolderImport(ArchiveState& state, std::span<const BatchItem> items, Progress& progress,
                        bool dryRun, const BatchOptions::BeforeWrite& beforeWrite,
                        const PlannedBatch* planned, bool wholeWorkingCopy) {
    const BatchOptions options{.import = {.wholeWorkingCopy = wholeWorkingCopy},
                               .planOnly = dryRun,
                               .beforeWrite = beforeWrite};
    if (planned && !dryRun)
        return writePlannedBatch(state, *planned, progress, options).result.outcome ==
               ImportOutcome::Imported;
    if (items.empty())
        return false;
    MessagesOnly messages(progress);
    const BatchResult result = importBatch(state, items, dryRun ? messages : progress, options);
    return result.result.outcome == ImportOutcome::Imported;
}

} // namespace wendlow::roundtrip
