// The manifest reader on any text. Mod folders from elsewhere carry manifests nobody here wrote:
// whatever the reader accepts must be written back as a manifest it reads again to the same
// rows, and whatever it refuses must be refused with its own error, never a crash or a bad_alloc.
// The JSON library reads the text through the manifest's own input, which counts lines and cuts
// off values that are too long: a text is JSON to the reader exactly when it is to the library,
// unless it meets one of the manifest's limits, and the texts the manifest holds are the
// library's to the byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "roundtrip/manifest.h"
#include "roundtrip/round_trip_error.h"

using namespace wendlow;
using namespace wendlow::roundtrip;

namespace {

// A refusal's words are not what is checked here.
class NoWords : public RemedyWords {
public:
    std::string remedyText(Remedy) const override { return {}; }
};

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    return a.length == b.length && a.modified == b.modified && a.hash == b.hash;
}

bool sameRow(const ManifestRow& a, const ManifestRow& b) {
    return a.file == b.file && a.position == b.position && a.index == b.index && a.name == b.name &&
           a.offset == b.offset && a.size == b.size && sameStamp(a.stamp, b.stamp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A small set: the row limit is met as often as the rows themselves.
    constexpr size_t kEntries = 8;
    const bool json = nlohmann::json::accept(text);
    Manifest first;
    try {
        first = readManifestJson(text, "m.json", NoWords(), kEntries);
    } catch (const RoundTripError& error) {
        const std::string_view what = error.what();
        const bool notJson = what.find(": parse error at line ") != std::string_view::npos ||
                             what.find(": number overflow parsing ") != std::string_view::npos;
        const bool limit = what.find(" levels deep at line ") != std::string_view::npos ||
                           what.find(" bytes begins at line ") != std::string_view::npos;
        FUZZ_CHECK(json != notJson || limit);
        return 0;
    }
    FUZZ_CHECK(json);
    const nlohmann::json document = nlohmann::json::parse(text);
    FUZZ_CHECK(document.at("set") == first.set);
    FUZZ_CHECK(document.at("sizeTable").at("xxh3") == first.sizeTable.hash);
    const nlohmann::json& entries = document.at("entries");
    FUZZ_CHECK(entries.size() == first.rows.size());
    for (size_t i = 0; i < first.rows.size(); ++i)
        FUZZ_CHECK(entries[i][0] == first.rows[i].file && entries[i][3] == first.rows[i].name &&
                   entries[i][8] == first.rows[i].stamp.hash);
    FUZZ_CHECK(first.rows.size() <= kEntries);
    const std::string written = writeManifestJson(first);
    // What was read once is read again: an error here escapes and counts as a crash.
    const Manifest second = readManifestJson(written, "m.json", NoWords(), kEntries);
    FUZZ_CHECK(second.set == first.set);
    FUZZ_CHECK(sameStamp(second.sizeTable, first.sizeTable));
    FUZZ_CHECK(second.rows.size() == first.rows.size());
    for (size_t i = 0; i < first.rows.size(); ++i)
        FUZZ_CHECK(sameRow(second.rows[i], first.rows[i]));
    FUZZ_CHECK(writeManifestJson(second) == written);
    return 0;
}
