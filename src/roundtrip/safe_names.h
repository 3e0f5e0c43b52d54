#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::roundtrip {

// An entry as export --all names it.
struct NamedEntry {
    std::string name;
    int32_t index = 0;
};

// Every name the round trip gives its own files in a folder starts so, in any letter case: the
// manifest, its temporary files and any that come later. No exported file is named so.
inline constexpr std::string_view kReservedPrefix = "wendlow-manifest";
bool isReservedName(std::string_view file);

// A name Windows takes for a device whatever follows its first dot: CON, CONIN$, COM1, LPT3,
// COM followed by a superscript digit, ... (the superscript as safeFileNames escapes it).
bool isDeviceName(std::string_view file);

// One file name per entry, in list order, that is safe on Linux and Windows alike: no path
// separator, no "." or "..", no control byte, no character Windows forbids, no device name, no name
// the round trip keeps for itself, no trailing dot or space (also where a name is cut), at most 200
// bytes. Bytes that cannot stay are written as %XX, and '%' and '~' are always escaped. Names that
// would collide, also when letter case is ignored, get
// "~INDEX" added before the extension, and "~POSITION" as well where the index does not part
// them. The same entries always give the same names.
std::vector<std::string> safeFileNames(const std::vector<NamedEntry>& entries);

// A name that stays inside the folder and means the same file on Linux and Windows: no
// separator, no "." or "..", no control byte, no character Windows forbids or drops at the end,
// no device name and none of the round trip's own names.
bool isPlainFileName(std::string_view file);

// A file name from a folder or a manifest as a message shows it: in quotes, with control bytes
// as \xNN and a quote or backslash after a backslash, so that no byte can cut or hide the text.
std::string shownName(std::string_view name);
// The same without the quotes, for a name on a line of its own in a list.
std::string escapedName(std::string_view name);

} // namespace wendlow::roundtrip
