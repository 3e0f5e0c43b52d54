// The settings under the user's part of the registry, or in a folder that tests choose.
#include "win32_native.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/settings.h"

namespace wendlow::platform {

namespace {

// Stores string settings by key, in one of two places. While settingsFolder is empty, reads and
// writes go to values under this key of HKEY_CURRENT_USER; otherwise they go to one file in that
// folder, which is read again on each call. setSettingsFolder therefore has to run before the
// calls it should redirect, and it carries no settings across.
constexpr wchar_t kKey[] = L"Software\\Wendlow\\wendlow";

std::filesystem::path& settingsFolder() {
    static std::filesystem::path folder;
    return folder;
}

// In a chosen folder the settings are one file of key=value lines, UTF-8.
std::filesystem::path settingsFile() {
    return settingsFolder() / "wendlow.conf";
}

// A file that cannot be opened gives an empty map. Lines split at the first '=', so "a=b=c" is key
// "a" with value "b=c"; of duplicate keys the last wins.
std::map<std::string, std::string> readFile() {
    std::map<std::string, std::string> values;
    std::ifstream in(settingsFile(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (size_t equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

} // namespace

std::optional<std::string> readSetting(std::string_view key) {
    if (!settingsFolder().empty()) {
        std::map<std::string, std::string> values = readFile();
        auto found = values.find(std::string(key));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    }
    std::wstring name = win32::toWide(key);
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes and counts the ending zero: "abc" reports 8, which makes 5 characters
    // here, and the resize below cuts them back to 3.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcslen(value.c_str()));
    return win32::toUtf8(value);
}

void writeSetting(std::string_view key, std::string_view value) {
    if (!settingsFolder().empty()) {
        // The other settings must be read before the stream opens, because trunc empties the file.
        std::map<std::string, std::string> values = readFile();
        values[std::string(key)] = std::string(value);
        std::filesystem::create_directories(settingsFolder());
        std::ofstream out(settingsFile(), std::ios::binary | std::ios::trunc);
        for (const auto& [name, text] : values)
            out << name << '=' << text << '\n';
        return;
    }
    std::wstring wide = win32::toWide(value);
    // The registry wants bytes with the ending zero included: "on" is stored as 6.
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, win32::toWide(key).c_str(), REG_SZ, wide.c_str(),
                    static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

void setSettingsFolder(const std::filesystem::path& folder) {
    settingsFolder() = folder;
}

} // namespace wendlow::platform
