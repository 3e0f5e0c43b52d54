/*
 * Turns an export manifest into JSON text and back, and makes the file stamps it holds. stampOf
 * joins a file's length and modification time with the content hash from hashFile.
 * writeManifestJson and readManifestJson must agree on the header keys and on the order of the
 * values in a row, because rows carry no key names. Whatever does not fit on reading is reported
 * as a CommandError that names the manifest's path.
 */
#include "manifest.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "command.h"

namespace wendlow::cli {

namespace {

constexpr std::string_view kFormat = "wendlow-export";
constexpr int kVersion = 1;
// Each entry is one row of these, in this order: an array per entry keeps the manifest of a
// large set small to read back.
const std::vector<std::string> kColumns = {"file", "position", "index",    "name", "offset",
                                           "size", "length",   "modified", "xxh3"};

// These key names are the ones stampFrom asks for, so a name changed in one has to change in the
// other.
nlohmann::ordered_json stampJson(const FileStamp& stamp) {
    return {{"length", stamp.length}, {"modified", stamp.modified}, {"xxh3", stamp.hash}};
}

// at throws when a key is missing and get when a value has the wrong type; readManifestJson turns
// both into a CommandError.
FileStamp stampFrom(const nlohmann::json& json) {
    return {json.at("length").get<int64_t>(), json.at("modified").get<int64_t>(),
            json.at("xxh3").get<std::string>()};
}

} // namespace

// Feeds the file to XXH3 in pieces of up to 1 MiB, so memory use does not grow with the file. A
// read of 0 bytes marks the end; a short read only moves the offset on by what came.
std::string hashFile(File& file) {
    XXH3_state_t* state = XXH3_createState();
    if (!state)
        throw std::bad_alloc();
    XXH3_64bits_reset(state);
    std::vector<char> buffer(1 << 20);
    for (int64_t at = 0;;) {
        const size_t got = file.readAt(at, buffer.data(), buffer.size());
        if (got == 0)
            break;
        XXH3_64bits_update(state, buffer.data(), got);
        at += static_cast<int64_t>(got);
    }
    const XXH64_hash_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    // Sixteen hex digits and the closing null. Zero padding keeps the text's length fixed: a hash
    // of 0xab becomes fourteen zeros followed by "ab", so equal hashes always give equal strings.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

FileStamp stampOf(File& file) {
    const File::Stamp stamp = file.stamp();
    return {stamp.length, stamp.modified, hashFile(file)};
}

std::string writeManifestJson(const Manifest& manifest) {
    // Written row by row, one line each, so that a set of tens of thousands of entries never
    // stands in memory as a document tree.
    auto text = [](const std::string& value) { return nlohmann::json(value).dump(); };
    std::string out = "{\n \"format\": " + text(std::string(kFormat)) +
                      ",\n \"version\": " + std::to_string(kVersion) +
                      ",\n \"set\": " + text(manifest.set) +
                      ",\n \"sizeTable\": " + stampJson(manifest.sizeTable).dump() +
                      ",\n \"columns\": " + nlohmann::json(kColumns).dump() + ",\n \"entries\": [";
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        const ManifestRow& row = manifest.rows[i];
        // The comma goes before each row but the first, so none trails after the last, which JSON
        // would not allow. The values must follow the order of kColumns.
        out += (i ? ",\n  [" : "\n  [") + text(row.file) + ", " + std::to_string(row.position) +
               ", " + std::to_string(row.index) + ", " + text(row.name) + ", " +
               std::to_string(row.offset) + ", " + std::to_string(row.size) + ", " +
               std::to_string(row.stamp.length) + ", " + std::to_string(row.stamp.modified) + ", " +
               text(row.stamp.hash) + "]";
    }
    out += "\n ]\n}\n";
    return out;
}

Manifest readManifestJson(std::string_view text, const std::filesystem::path& path) {
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        if (json.at("format").get<std::string>() != kFormat ||
            json.at("version").get<int>() != kVersion)
            throw CommandError("\"" + path.string() + "\" is not a manifest that export --all " +
                               "of this version wrote.");
        Manifest manifest;
        manifest.set = json.at("set").get<std::string>();
        manifest.sizeTable = stampFrom(json.at("sizeTable"));
        // The rows are read by number below, so the column list has to match exactly; with two
        // columns swapped, values would land in the wrong fields.
        if (json.at("columns") != nlohmann::json(kColumns))
            throw CommandError("\"" + path.string() + "\" does not have the columns " +
                               nlohmann::json(kColumns).dump() + ".");
        for (const nlohmann::json& row : json.at("entries"))
            manifest.rows.push_back({row.at(0).get<std::string>(),
                                     row.at(1).get<int>(),
                                     row.at(2).get<int32_t>(),
                                     row.at(3).get<std::string>(),
                                     row.at(4).get<int32_t>(),
                                     row.at(5).get<int32_t>(),
                                     {row.at(6).get<int64_t>(), row.at(7).get<int64_t>(),
                                      row.at(8).get<std::string>()}});
        return manifest;
    } catch (const nlohmann::json::exception& error) {
        throw CommandError("\"" + path.string() + "\" is not a readable manifest: " + error.what());
    }
}

} // namespace wendlow::cli
