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

nlohmann::ordered_json stampJson(const FileStamp& stamp) {
    return {{"length", stamp.length}, {"modified", stamp.modified}, {"xxh3", stamp.hash}};
}

FileStamp stampFrom(const nlohmann::json& json) {
    return {json.at("length").get<int64_t>(), json.at("modified").get<int64_t>(),
            json.at("xxh3").get<std::string>()};
}

} // namespace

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
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

FileStamp stampOf(File& file) {
    const File::Stamp stamp = file.stamp();
    return {stamp.length, stamp.modified, hashFile(file)};
}

std::string writeManifestJson(const Manifest& manifest) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const ManifestRow& row : manifest.rows)
        rows.push_back({{"file", row.file},
                        {"position", row.position},
                        {"index", row.index},
                        {"name", row.name},
                        {"offset", row.offset},
                        {"size", row.size},
                        {"stamp", stampJson(row.stamp)}});
    nlohmann::ordered_json json = {{"format", kFormat},
                                   {"version", kVersion},
                                   {"set", manifest.set},
                                   {"sizeTable", stampJson(manifest.sizeTable)},
                                   {"entries", std::move(rows)}};
    return json.dump(1) + "\n";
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
        for (const nlohmann::json& row : json.at("entries"))
            manifest.rows.push_back({row.at("file").get<std::string>(),
                                     row.at("position").get<int>(), row.at("index").get<int32_t>(),
                                     row.at("name").get<std::string>(),
                                     row.at("offset").get<int32_t>(), row.at("size").get<int32_t>(),
                                     stampFrom(row.at("stamp"))});
        return manifest;
    } catch (const nlohmann::json::exception& error) {
        throw CommandError("\"" + path.string() + "\" is not a readable manifest: " + error.what());
    }
}

} // namespace wendlow::cli
