#include "manifest.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "archive/restrict_warning.h"
#include "folder_files.h"
#include "json_events.h"
#include "round_trip_error.h"

namespace wendlow::roundtrip {

namespace {

constexpr std::string_view kFormat = "wendlow-export";
constexpr int kVersion = 1;
// Each entry is one row of these, in this order: an array per entry keeps the manifest of a
// large set small to read back.
const std::vector<std::string> kColumns = {"file", "position", "index",    "name", "offset",
                                           "size", "length",   "modified", "xxh3"};

nlohmann::ordered_json stampJson(const FileStamp& stamp) {
    return {{"length", stamp.length}, {"modified", stamp.modified}, {"xxh3", stamp.hash}};
}

std::string hexText(XXH64_hash_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A JSON string. Names are mostly plain ASCII, which needs no escape: those skip the library's
// writer, whose output for them is the same.
void appendText(std::string& out, const std::string& value) {
    for (char c : value)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            out += nlohmann::json(value).dump();
            return;
        }
    out += '"';
    out += value;
    out += '"';
}

void appendNumber(std::string& out, int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// One value of the manifest where a text or a whole number belongs; anything else is kept as
// Other so that the check after the parse can name what is wrong.
struct Cell {
    enum class Kind { Missing, Other, Integer, Text };
    Kind kind = Kind::Missing;
    int64_t number = 0;
    std::string text;
};

// Reads the manifest as a stream of JSON events: the rows of a large set go straight into their
// structs, without a document tree in between. Keys may come in any order, and keys it does not
// know are skipped, as a document reader would. What is wrong is collected and reported after
// the parse, in the order the checks are made: format and version first.
class ManifestReader : public JsonEvents {
public:
    ManifestReader(size_t expectedRows, size_t mostRows)
        : m_expectedRows(std::min(expectedRows, mostRows)), m_mostRows(mostRows) {}

    void null() override { scalar(Cell{Cell::Kind::Other}); }
    void boolean(bool) override { scalar(Cell{Cell::Kind::Other}); }
    void integer(int64_t value) override { scalar(Cell{Cell::Kind::Integer, value}); }
    void otherNumber() override { scalar(Cell{Cell::Kind::Other}); }
    void string(std::string& value) override {
        scalar(Cell{Cell::Kind::Text, 0, std::move(value)});
    }

    void startObject() override {
        if (m_frames.empty()) {
            m_frames.push_back({Role::Root});
            m_isObject = true;
            return;
        }
        newValue();
        if (Cell* slot = slotHere())
            *slot = Cell{Cell::Kind::Other};
        Role role = Role::Skipped;
        if (top().role == Role::Root && top().key == "sizeTable") {
            std::fill(std::begin(m_sizeTable), std::end(m_sizeTable), Cell{});
            m_sizeTableSeen = true;
            role = Role::SizeTable;
        } else if (top().role == Role::Columns) {
            m_columnsValid = false;
        } else if (top().role == Role::Entries) {
            rowError("is not an array");
        } else if (top().role == Role::Row) {
            rowError("holds an object");
        }
        m_frames.push_back({role});
    }
    void key(std::string& key) override { top().key = std::move(key); }
    void endObject() override { m_frames.pop_back(); }
    void startArray() override {
        if (m_frames.empty()) {
            m_frames.push_back({Role::Skipped});
            return;
        }
        newValue();
        if (Cell* slot = slotHere())
            *slot = Cell{Cell::Kind::Other};
        Role role = Role::Skipped;
        if (top().role == Role::Root && top().key == "columns") {
            m_columns.clear();
            m_columnsSeen = true;
            m_columnsValid = true;
            role = Role::Columns;
        } else if (top().role == Role::Root && top().key == "entries") {
            m_rows.reserve(m_expectedRows);
            m_entriesSeen = true;
            role = Role::Entries;
        } else if (top().role == Role::Entries) {
            m_cells.clear();
            role = Role::Row;
            if (m_rows.size() >= m_mostRows)
                rowError("is one more than the set has entries (" + std::to_string(m_mostRows) +
                         ")");
        } else if (top().role == Role::Columns) {
            m_columnsValid = false;
        } else if (top().role == Role::Row) {
            rowError("holds an array");
        }
        m_frames.push_back({role});
    }
    void endArray() override {
        if (top().role == Role::Row)
            endRow();
        m_frames.pop_back();
    }

    // The manifest read, or throws RoundTripError naming what is wrong with it.
    Manifest finish(bool parsed, const std::string& parseError,
                    const std::filesystem::path& path) {
        WENDLOW_GCC12_RESTRICT_FALSE_POSITIVE_BEGIN
        const std::string quoted = "\"" + path.string() + "\"";
        WENDLOW_GCC12_RESTRICT_FALSE_POSITIVE_END
        if (!parsed) {
            std::string message = quoted + " is not a readable manifest: ";
            message += parseError;
            message += '.';
            throw RoundTripError(message);
        }
        if (!m_isObject || m_format.kind != Cell::Kind::Text || m_format.text != kFormat ||
            m_version.kind != Cell::Kind::Integer || m_version.number != kVersion)
            throw RoundTripError(quoted + " is not a manifest that export --all of this version " +
                                 "wrote.");
        auto unreadable = [&](const std::string& why) {
            return RoundTripError(quoted + " is not a readable manifest: " + why);
        };
        Manifest manifest;
        if (m_set.kind != Cell::Kind::Text)
            throw unreadable("\"set\" is not a text.");
        manifest.set = std::move(m_set.text);
        if (!m_sizeTableSeen ||
            !toStamp(m_sizeTable[0], m_sizeTable[1], m_sizeTable[2], manifest.sizeTable))
            throw unreadable("\"sizeTable\" is not an object of \"length\", \"modified\" and "
                             "\"xxh3\".");
        if (!m_columnsSeen || !m_columnsValid || m_columns != kColumns)
            throw RoundTripError(quoted + " does not have the columns " +
                                 nlohmann::json(kColumns).dump() + ".");
        if (!m_entriesSeen)
            throw unreadable("\"entries\" is missing.");
        if (!m_rowError.empty())
            throw unreadable(m_rowError);
        manifest.rows = std::move(m_rows);
        return manifest;
    }

private:
    enum class Role { Root, SizeTable, Columns, Entries, Row, Skipped };
    struct Frame {
        Role role;
        std::string key;
    };
    Frame& top() { return m_frames.back(); }

    // Where a value met now belongs, if it is one that is kept whole.
    Cell* slotHere() {
        if (m_frames.empty())
            return nullptr;
        Frame& frame = top();
        if (frame.role == Role::Root) {
            if (frame.key == "format")
                return &m_format;
            if (frame.key == "version")
                return &m_version;
            if (frame.key == "set")
                return &m_set;
            return nullptr;
        }
        if (frame.role == Role::SizeTable) {
            if (frame.key == "length")
                return &m_sizeTable[0];
            if (frame.key == "modified")
                return &m_sizeTable[1];
            if (frame.key == "xxh3")
                return &m_sizeTable[2];
        }
        return nullptr;
    }

    // A key given twice counts with its last value, as in a document reader: a value under
    // one of the manifest's keys forgets what an earlier one held.
    void newValue() {
        if (top().role != Role::Root)
            return;
        const std::string& key = top().key;
        if (key == "sizeTable") {
            m_sizeTableSeen = false;
        } else if (key == "columns") {
            m_columnsSeen = false;
        } else if (key == "entries") {
            m_entriesSeen = false;
            m_rows.clear();
            m_rowError.clear();
        }
    }

    void scalar(Cell cell) {
        if (m_frames.empty())
            return;
        newValue();
        if (Cell* slot = slotHere()) {
            *slot = std::move(cell);
            return;
        }
        switch (top().role) {
        case Role::Columns:
            if (cell.kind == Cell::Kind::Text)
                m_columns.push_back(std::move(cell.text));
            else
                m_columnsValid = false;
            break;
        case Role::Entries:
            rowError("is not an array");
            break;
        case Role::Row:
            if (m_rowError.empty())
                m_cells.push_back(std::move(cell));
            break;
        default:
            break;
        }
    }

    void rowError(std::string_view what) {
        if (m_rowError.empty())
            m_rowError = "entry " + std::to_string(m_rows.size()) + " " + std::string(what) + ".";
    }

    static bool toText(Cell& cell, std::string& out) {
        if (cell.kind != Cell::Kind::Text)
            return false;
        out = std::move(cell.text);
        return true;
    }
    template <typename T> static bool toNumber(const Cell& cell, T& out) {
        if (cell.kind != Cell::Kind::Integer || cell.number < std::numeric_limits<T>::min() ||
            cell.number > std::numeric_limits<T>::max())
            return false;
        out = static_cast<T>(cell.number);
        return true;
    }
    static bool toStamp(Cell& length, Cell& modified, Cell& hash, FileStamp& stamp) {
        return toNumber(length, stamp.length) && toNumber(modified, stamp.modified) &&
               toText(hash, stamp.hash);
    }

    void endRow() {
        if (!m_rowError.empty())
            return;
        if (m_cells.size() != kColumns.size()) {
            rowError("does not have " + std::to_string(kColumns.size()) + " values");
            return;
        }
        ManifestRow& row = m_rows.emplace_back();
        if (!toText(m_cells[0], row.file) || !toNumber(m_cells[1], row.position) ||
            !toNumber(m_cells[2], row.index) || !toText(m_cells[3], row.name) ||
            !toNumber(m_cells[4], row.offset) || !toNumber(m_cells[5], row.size) ||
            !toStamp(m_cells[6], m_cells[7], m_cells[8], row.stamp)) {
            m_rows.pop_back();
            rowError("does not hold a text, five numbers, a text and a hash text in the order "
                     "of the columns");
        } else if (!isPlainFileName(row.file)) {
            const std::string file = shownName(row.file);
            m_rows.pop_back();
            rowError("names the file " + file + ", which is not a plain file name");
        }
    }

    size_t m_expectedRows;
    size_t m_mostRows;
    std::vector<Frame> m_frames;
    bool m_isObject = false;
    Cell m_format, m_version, m_set;
    Cell m_sizeTable[3];
    bool m_sizeTableSeen = false;
    std::vector<std::string> m_columns;
    bool m_columnsSeen = false;
    bool m_columnsValid = false;
    bool m_entriesSeen = false;
    std::vector<ManifestRow> m_rows;
    std::vector<Cell> m_cells;
    std::string m_rowError;
};

} // namespace

struct ContentHash::State {
    XXH3_state_t* xxh3 = XXH3_createState();
};

ContentHash::ContentHash() : m_state(std::make_unique<State>()) {
    if (!m_state->xxh3)
        throw std::bad_alloc();
    XXH3_64bits_reset(m_state->xxh3);
}

ContentHash::~ContentHash() {
    XXH3_freeState(m_state->xxh3);
}

void ContentHash::update(const void* data, size_t count) {
    XXH3_64bits_update(m_state->xxh3, data, count);
}

std::string ContentHash::digest() const {
    return hexText(XXH3_64bits_digest(m_state->xxh3));
}

std::string hashBytes(const void* data, size_t count) {
    return hexText(XXH3_64bits(data, count));
}

std::string hashFile(File& file) {
    ContentHash hash;
    // Left uninitialised: it is only ever read where a read has just filled it.
    constexpr size_t kBlock = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (int64_t at = 0;;) {
        const size_t got = file.readAt(at, buffer.get(), kBlock);
        if (got == 0)
            break;
        hash.update(buffer.get(), got);
        at += static_cast<int64_t>(got);
    }
    return hash.digest();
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
    out.reserve(out.size() + manifest.rows.size() * 128);
    for (size_t i = 0; i < manifest.rows.size(); ++i) {
        const ManifestRow& row = manifest.rows[i];
        out += i ? ",\n  [" : "\n  [";
        appendText(out, row.file);
        for (int64_t number : {int64_t{row.position}, int64_t{row.index}}) {
            out += ", ";
            appendNumber(out, number);
        }
        out += ", ";
        appendText(out, row.name);
        for (int64_t number :
             {int64_t{row.offset}, int64_t{row.size}, row.stamp.length, row.stamp.modified}) {
            out += ", ";
            appendNumber(out, number);
        }
        out += ", ";
        appendText(out, row.stamp.hash);
        out += ']';
    }
    out += "\n ]\n}\n";
    return out;
}

int64_t mostManifestBytes(size_t entries) {
    return (int64_t{1} << 20) + static_cast<int64_t>(std::min(entries, kAnySetEntries)) * 4096;
}

Manifest readManifestJson(std::string_view text, const std::filesystem::path& path,
                          size_t mostRows) {
    // The manifest writes a row per line: the lines count the rows closely enough to make room
    // for them all at once, as long as there are no more than the set has entries.
    ManifestReader reader(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')),
                          mostRows);
    std::string error;
    const bool parsed = readJson(text, reader, error);
    return reader.finish(parsed, error, path);
}

} // namespace wendlow::roundtrip
