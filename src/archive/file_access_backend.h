#pragma once

#include <filesystem>
#include <string>

#include "file_access.h"

// What the portable half of the file layer and each system's back end share.
namespace wendlow {

// The errno (or, on Windows, the system error code) that a test's injector asks the next
// operation on path to fail with; 0 lets it run.
int injectedError(FileOp op, const std::filesystem::path& path);
// Tells a test's injector that a rename succeeded.
void reportRename(const std::filesystem::path& from, const std::filesystem::path& to);

// The system's own words for an error code.
std::string systemErrorText(int errorCode);

// Closes an open file's handle, whatever the outcome: for a destructor or a move.
void closeHandle(NativeHandle handle) noexcept;

} // namespace wendlow
