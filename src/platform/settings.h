#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::platform {

// The few values the program remembers from one start to the next, kept per user in the
// desktop's usual place for settings (with Qt: ~/.config/Wendlow/wendlow.conf).
std::optional<std::string> readSetting(std::string_view key);
// Written through at once, so a run that ends by exitProcess keeps it.
void writeSetting(std::string_view key, std::string_view value);

// Keeps the settings in folder instead, for this process; tests point it at a temporary folder
// so that they never touch the user's own.
void setSettingsFolder(const std::filesystem::path& folder);

} // namespace wendlow::platform
