#pragma once

#include <string>

namespace wendlow {

// What the user can do about a refusal or a failure. The core, the round trip and the history
// name it; whoever runs them words it: the dialog names its buttons and menu commands, the
// command line its commands and options. Most are a whole sentence; NextFolderImport, SetExport
// and FolderImport are noun phrases inside one, and DryRunFirst an aside.
enum class Remedy {
    None,
    // No set is loaded for a single import.
    LoadSetFirst,
    // The set's files or the plan changed under the import.
    RunAgain,
    // A set file that did not open when the set was loaded.
    CheckWritableRunAgain,
    // Something is in the way of the working copy.
    MoveAsideRunAgain,
    // The working copy has a second name.
    RemoveNameRunAgain,
    // A set file was replaced, moved or removed after a single import's set was loaded.
    ReloadSet,
    // A folder's manifest was written for another set.
    ImportAnyway,
    // A folder's manifest was written before the size table last changed.
    ExportAgain,
    // A folder holds files its manifest does not name.
    IgnoreExtra,
    // A mod folder's file names more than one entry.
    NameFilesAsExported,
    // The next import of the same folder, which settles what this one left.
    NextFolderImport,
    // Before that next import: how to see what it would do without doing it.
    DryRunFirst,
    // An export into a folder that is not empty.
    EmptyFolder,
    // An export over an earlier one, where a name is not a regular file.
    RegularFilesOnly,
    // The command that exports a whole set with its manifest: a folder's manifest is not one it
    // wrote, or the folder has none.
    SetExport,
    // The command that imports such a folder again.
    FolderImport,
};

inline constexpr Remedy kEveryRemedy[] = {
    Remedy::None,
    Remedy::LoadSetFirst,
    Remedy::RunAgain,
    Remedy::CheckWritableRunAgain,
    Remedy::MoveAsideRunAgain,
    Remedy::RemoveNameRunAgain,
    Remedy::ReloadSet,
    Remedy::ImportAnyway,
    Remedy::ExportAgain,
    Remedy::IgnoreExtra,
    Remedy::NameFilesAsExported,
    Remedy::NextFolderImport,
    Remedy::DryRunFirst,
    Remedy::EmptyFolder,
    Remedy::RegularFilesOnly,
    Remedy::SetExport,
    Remedy::FolderImport,
};

// How whoever runs an operation words a remedy; empty where it has nothing to offer.
class RemedyWords {
public:
    virtual ~RemedyWords() = default;
    virtual std::string remedyText(Remedy remedy) const = 0;
};

// text, then a space and the words for remedy where there are any.
inline std::string withRemedy(std::string text, Remedy remedy, const RemedyWords& words) {
    if (remedy == Remedy::None)
        return text;
    const std::string said = words.remedyText(remedy);
    if (!said.empty())
        text += " " + said;
    return text;
}

} // namespace wendlow
