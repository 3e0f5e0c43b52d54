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

// One file name per entry, in list order, that is safe on Linux and Windows alike: no path
// separator, no "." or "..", no control byte, no character Windows forbids, no device name, no
// trailing dot or space, at most 200 bytes. Bytes that cannot stay are written as %XX, and '%'
// and '~' are always escaped. Names that would collide, also when letter case is ignored, get
// "~INDEX" added before the extension, and "~POSITION" as well where the index does not part
// them. The same entries always give the same names.
std::vector<std::string> safeFileNames(const std::vector<NamedEntry>& entries);

} // namespace wendlow::roundtrip
