#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "archive/file_access.h"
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

// A name that stays inside the folder: no separator, no "." or "..".
bool isPlainFileName(std::string_view file);

} // namespace wendlow::roundtrip
