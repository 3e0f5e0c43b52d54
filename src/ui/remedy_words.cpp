#include "remedy_words.h"

using wendlow::Remedy;

std::string dialogRemedy(Remedy remedy) {
    switch (remedy) {
    case Remedy::None:
    // The dialog imports only an export of the loaded set, keeps a folder's other files out of
    // the import, and asks before it changes anything: these need no words of its own.
    case Remedy::ImportAnyway:
    case Remedy::IgnoreExtra:
    case Remedy::DryRunFirst:
        return {};
    case Remedy::LoadSetFirst:
        return "Select a set and press LOAD first.";
    case Remedy::RunAgain:
        return "Press LOAD again.";
    case Remedy::CheckWritableRunAgain:
        return "Check that it exists and may be written, then press LOAD again.";
    case Remedy::MoveAsideRunAgain:
        return "Move it out of the way, then press LOAD again.";
    case Remedy::RemoveNameRunAgain:
        return "Remove that name, then press LOAD again.";
    case Remedy::ReloadSet:
        return "Press LOAD again to load the set as it is now.";
    case Remedy::ExportAgain:
        return "Export the set again with Export Set... and make the changes in the new export.";
    case Remedy::NameFilesAsExported:
        return "Give each file the name of the one entry it replaces, as Export Set... names it.";
    case Remedy::NextFolderImport:
        return "the next Import Folder...";
    case Remedy::EmptyFolder:
        return "Choose an empty or a new folder.";
    case Remedy::RegularFilesOnly:
        return "only regular files are replaced.";
    case Remedy::SetExport:
        return "Export Set...";
    case Remedy::FolderImport:
        return "Import Folder...";
    }
    return {};
}
