#include "safe_names.h"

#include <algorithm>
#include <unordered_map>

namespace wendlow::roundtrip {

namespace {

// Windows refuses these in a file name, and '%' and '~' are ours: the escape and the suffix.
constexpr std::string_view kEscaped = "<>:\"/\\|?*%~";
// Longer names are cut: a suffix must still fit the 255 bytes a file name may have.
constexpr size_t kLongestBase = 200;

void appendEscape(std::string& out, uint8_t byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// Windows takes the part before the first dot, less trailing spaces, for a device: "CON .txt"
// is the console. The superscript digits that also name ports arrive escaped, from one byte or
// from their two UTF-8 bytes.
bool isDeviceName(std::string_view name) {
    std::string stem = lower(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
        stem == "conout$")
        return true;
    if (!stem.starts_with("com") && !stem.starts_with("lpt"))
        return false;
    const std::string_view port = std::string_view(stem).substr(3);
    if (port.size() == 1)
        return port[0] >= '1' && port[0] <= '9';
    for (std::string_view superscript : {"%b9", "%b2", "%b3", "%c2%b9", "%c2%b2", "%c2%b3"})
        if (port == superscript)
            return true;
    return false;
}

bool isReservedName(std::string_view name) {
    return lower(name).starts_with(kReservedPrefix);
}

namespace {

// A name must not end in a dot or a space once it is cut: Windows would drop them. What is
// left after them never ends in one, since the name's own trailing ones are escaped.
void dropTrailingDotsAndSpaces(std::string& out) {
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
}

// Takes the last character or escape off.
void dropLast(std::string& out) {
    out.resize(out.size() >= 3 && out[out.size() - 3] == '%' ? out.size() - 3 : out.size() - 1);
}

// The name with every unsafe byte escaped, cut to kLongestBase bytes between escapes.
std::string baseName(std::string_view name) {
    if (name.empty())
        return "%";
    // Windows drops trailing dots and spaces, and "." and ".." are not files at all.
    size_t kept = name.size();
    while (kept > 0 && (name[kept - 1] == '.' || name[kept - 1] == ' '))
        --kept;
    std::string out;
    out.reserve(std::min(name.size(), kLongestBase));
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<uint8_t>(name[i]);
        const bool escaped = i >= kept || byte < 0x20 || byte > 0x7E ||
                             kEscaped.find(name[i]) != std::string_view::npos;
        if (out.size() + (escaped ? 3 : 1) > kLongestBase)
            break;
        if (escaped)
            appendEscape(out, byte);
        else
            out += name[i];
    }
    dropTrailingDotsAndSpaces(out);
    if (out.empty()) {
        appendEscape(out, static_cast<uint8_t>(name[0]));
        return out;
    }
    // A device, or a name the round trip keeps for its own files, loses its meaning once its
    // first letter is escaped.
    if (isDeviceName(out) || isReservedName(out)) {
        std::string first;
        appendEscape(first, static_cast<uint8_t>(out[0]));
        out = first + out.substr(1);
        while (out.size() > kLongestBase)
            dropLast(out);
        dropTrailingDotsAndSpaces(out);
    }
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
    std::vector<std::string> folded;
    folded.reserve(names.size());
    std::unordered_map<std::string_view, int> counts;
    counts.reserve(names.size());
    for (const std::string& name : names)
        folded.push_back(lower(name));
    for (const std::string& name : folded)
        ++counts[name];
    std::vector<bool> out;
    out.reserve(names.size());
    for (const std::string& name : folded)
        out.push_back(counts[name] > 1);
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

bool isPlainFileName(std::string_view file) {
    if (file.empty() || file == "." || file == ".." || file.back() == '.' || file.back() == ' ' ||
        isDeviceName(file) || isReservedName(file))
        return false;
    for (char c : file) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F ||
            std::string_view("/\\<>:\"|?*").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string shownName(std::string_view name) {
    return '"' + escapedName(name) + '"';
}

std::string escapedName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace wendlow::roundtrip
