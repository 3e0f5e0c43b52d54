#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/file_access.h"
#include "archive/progress.h"
#include "manifest.h"

// What the export and the folder import share about the files of a round-trip folder.
namespace wendlow::roundtrip {

std::string inQuotes(const std::filesystem::path& path);

// What is at path without following a link: nothing, a regular file or something else.
enum class Kind { Missing, Regular, Other };
Kind kindAt(const std::filesystem::path& path);

// Creates path afresh: a regular file already there is removed first, and the new one is made
// where nothing is, so a link put there in the meantime is never written through.
File createFresh(const std::filesystem::path& path);

// Writes the manifest under a temporary name, flushes it and gives it the manifest's name: the
// old manifest stays whole until the new one replaces it.
void writeManifest(const std::filesystem::path& dir, const Manifest& manifest);

// An import writes the manifest that describes its result under this name, complete and on the
// disk, before it changes the set, and gives it the manifest's name once the set is changed.
std::filesystem::path pendingManifestPath(const std::filesystem::path& dir);

// Why the import's manifest could not be written into dir, found by making a file of the round
// trip's own there and removing it again; nullopt when it can. Asked before the user is asked,
// so that a Yes is not refused for it afterwards.
std::optional<std::string> manifestFolderRefusal(const std::filesystem::path& dir);
// Where such an import writes the new bytes of the file at a list position (one that shares its
// entry with a file that changed) until it takes that file's place.
std::filesystem::path pendingFilePath(const std::filesystem::path& dir, int position);
// The pending files in dir, by list position.
std::vector<std::pair<int, std::filesystem::path>> pendingFiles(const std::filesystem::path& dir);

// Writes the manifest to pendingManifestPath and flushes it and the folder.
void writePendingManifest(const std::filesystem::path& dir, const Manifest& manifest);
// Gives each pending file (list position, file name) its file's name, then the pending manifest
// the manifest's name, each step durable before the next.
void putPendingManifestInPlace(const std::filesystem::path& dir,
                               const std::vector<std::pair<int, std::string>>& files);

// A name that stays inside the folder and means the same file on Linux and Windows: no
// separator, no "." or "..", no control byte, no character Windows forbids or drops at the end,
// no device name and none of the round trip's own names.
bool isPlainFileName(std::string_view file);

// A file name from a folder or a manifest as a message shows it: in quotes, with control bytes
// as \xNN and a quote or backslash after a backslash, so that no byte can cut or hide the text.
std::string shownName(std::string_view name);
// The same without the quotes, for a name on a line of its own in a list.
std::string escapedName(std::string_view name);

// What a dry run prints: the reason for a refusal, but no status line or bar.
class MessagesOnly : public Progress {
public:
    explicit MessagesOnly(Progress& target) : m_target(target) {}
    void setStatus(std::string_view) override {}
    void setRange(int32_t, int32_t) override {}
    void setPosition(int32_t) override {}
    void showMessage(std::string_view text) override { m_target.showMessage(text); }

private:
    Progress& m_target;
};

} // namespace wendlow::roundtrip
