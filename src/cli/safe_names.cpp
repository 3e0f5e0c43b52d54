#include "safe_names.h"

#include <algorithm>
#include <map>

namespace wendlow::cli {

namespace {

// Windows refuses these in a file name, and '%' and '~' are ours: the escape and the suffix.
constexpr std::string_view kEscaped = "<>:\"/\\|?*%~";
// Longer names are cut: a suffix must still fit the 255 bytes a file name may have.
constexpr size_t kLongestBase = 200;

std::string escapeByte(uint8_t byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    return {'%', kHex[byte >> 4], kHex[byte & 15]};
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isDeviceName(std::string_view name) {
    const std::string stem = lower(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// The name with every unsafe byte escaped, cut to kLongestBase bytes between escapes.
std::string baseName(std::string_view name) {
    std::vector<std::string> pieces;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte > 0x7E || kEscaped.find(c) != std::string_view::npos)
            pieces.push_back(escapeByte(byte));
        else
            pieces.emplace_back(1, c);
    }
    // Windows drops trailing dots and spaces, and "." and ".." are not files at all.
    for (auto it = pieces.rbegin(); it != pieces.rend() && (*it == "." || *it == " "); ++it)
        *it = escapeByte(static_cast<uint8_t>((*it)[0]));
    if (pieces.empty())
        return "%";
    std::string out;
    for (const std::string& piece : pieces) {
        if (out.size() + piece.size() > kLongestBase)
            break;
        out += piece;
    }
    if (isDeviceName(out))
        out = escapeByte(static_cast<uint8_t>(out[0])) + out.substr(1);
    return out;
}

// "name~suffix.ext": the extension stays last so that programs still know the file.
std::string withSuffix(const std::string& base, const std::string& suffix) {
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return base + "~" + suffix;
    return base.substr(0, dot) + "~" + suffix + base.substr(dot);
}

// The positions whose names equal another's when letter case is ignored.
std::vector<bool> collisions(const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    for (const std::string& name : names)
        ++counts[lower(name)];
    std::vector<bool> out;
    for (const std::string& name : names)
        out.push_back(counts[lower(name)] > 1);
    return out;
}

} // namespace

std::vector<std::string> safeFileNames(const std::vector<NamedEntry>& entries) {
    std::vector<std::string> bases, names;
    for (const NamedEntry& entry : entries)
        bases.push_back(baseName(entry.name));
    names = bases;
    // A base never holds '~', so a name with a suffix never equals one without.
    std::vector<bool> clash = collisions(bases);
    for (size_t i = 0; i < names.size(); ++i)
        if (clash[i])
            names[i] = withSuffix(bases[i], std::to_string(entries[i].index));
    clash = collisions(names);
    for (size_t i = 0; i < names.size(); ++i)
        if (clash[i])
            names[i] =
                withSuffix(bases[i], std::to_string(entries[i].index) + "~" + std::to_string(i));
    return names;
}

} // namespace wendlow::cli
