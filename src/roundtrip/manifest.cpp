#include "manifest.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "round_trip_error.h"
#include "safe_names.h"

namespace wendlow::roundtrip {

namespace fs = std::filesystem;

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

// A manifest needs three levels (the document, the entries, a row); nesting beyond this is
// refused before the JSON library or the handler keeps anything for it.
constexpr size_t kMostNesting = 64;
// No value of a manifest of ours comes near this: a name with every byte escaped takes a few
// kilobytes. The JSON library holds a whole value while it reads it, so a longer one is cut
// off before it can cost memory.
constexpr int64_t kMostValueBytes = 64 * 1024;

// The manifest's bytes for the JSON library, read a block at a time from a file or from memory.
// On the way it counts lines, so that a refusal can say where it is, and it ends the input at a
// value longer than kMostValueBytes.
class ManifestInput {
public:
    explicit ManifestInput(std::string_view text)
        : m_at(text.data()), m_end(text.data() + text.size()) {}
    explicit ManifestInput(File& file) : m_file(&file), m_block(kBlock) {}

    // What the JSON library reads through: an input iterator over the bytes.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        explicit Iterator(ManifestInput* input) : m_input(input) {}
        reference operator*() const { return *m_input->m_at; }
        Iterator& operator++() {
            m_input->advance();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            m_input->advance();
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.ended() == b.ended();
        }

    private:
        bool ended() const { return !m_input || m_input->ended(); }
        ManifestInput* m_input = nullptr;
    };

    Iterator begin() { return Iterator(this); }
    Iterator end() { return Iterator(); }

    // The line, counted from 1, where the last token read began: the JSON library reads a
    // byte past a number before it tells the number.
    int64_t line() const { return m_tokenLine; }
    // Set when the input was ended at a value that is too long: the line it began on.
    int64_t longValueLine() const { return m_longValueLine; }

private:
    static constexpr size_t kBlock = size_t{1} << 20;

    bool ended() {
        if (m_at != m_end)
            return false;
        if (!m_file || m_longValueLine)
            return true;
        const size_t got = m_file->readAt(m_read, m_block.data(), m_block.size());
        m_read += static_cast<int64_t>(got);
        m_at = m_block.data();
        m_end = m_at + got;
        return got == 0;
    }

    void advance() {
        const char c = *m_at++;
        if (c == '\n')
            ++m_line;
        bool inValue;
        if (m_inText) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inText = false;
            inValue = true;
        } else if (c == '"') {
            m_inText = true;
            m_valueBytes = 0;
            m_tokenLine = m_line;
            inValue = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            inValue = false;
        } else {
            inValue = std::string_view("[]{},:").find(c) == std::string_view::npos;
            if (!inValue || m_valueBytes == 0)
                m_tokenLine = m_line;
        }
        if (!inValue) {
            m_valueBytes = 0;
        } else if (++m_valueBytes > kMostValueBytes) {
            m_longValueLine = m_tokenLine;
            m_at = m_end;
        }
    }

    File* m_file = nullptr;
    std::vector<char> m_block;
    int64_t m_read = 0;
    const char* m_at = nullptr;
    const char* m_end = nullptr;
    int64_t m_line = 1;
    bool m_inText = false;
    bool m_escaped = false;
    int64_t m_valueBytes = 0;
    int64_t m_tokenLine = 1;
    int64_t m_longValueLine = 0;
};

// Takes the manifest from the JSON library's events: the rows of a large set go straight into
// their structs, without a document tree in between. Keys may come in any order, and keys it
// does not know are skipped, their values never built. What is wrong is collected and reported
// after the parse, in the order the checks are made: format and version first.
class ManifestReader {
public:
    ManifestReader(const ManifestInput& input, size_t expectedRows, size_t mostRows)
        : m_input(input), m_expectedRows(std::min(expectedRows, mostRows)), m_mostRows(mostRows) {}

    // The JSON library's SAX interface.
    bool null() { return scalar(Cell{Cell::Kind::Other}); }
    bool boolean(bool) { return scalar(Cell{Cell::Kind::Other}); }
    bool number_integer(int64_t value) { return scalar(Cell{Cell::Kind::Integer, value}); }
    bool number_unsigned(uint64_t value) {
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return scalar(Cell{Cell::Kind::Other});
        return scalar(Cell{Cell::Kind::Integer, static_cast<int64_t>(value)});
    }
    bool number_float(double, const std::string&) { return scalar(Cell{Cell::Kind::Other}); }
    bool string(std::string& value) { return scalar(Cell{Cell::Kind::Text, 0, std::move(value)}); }
    bool binary(nlohmann::json::binary_t&) { return scalar(Cell{Cell::Kind::Other}); }
    bool key(std::string& key) {
        top().key = std::move(key);
        return true;
    }
    bool end_object() {
        m_frames.pop_back();
        return true;
    }
    bool end_array() {
        if (top().role == Role::Row)
            endRow();
        m_frames.pop_back();
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::json::exception& error) {
        // The library's words begin with its own tag: "[json.exception.parse_error.101] parse
        // error at line 1, column 2: ...".
        std::string_view what = error.what();
        if (const size_t tag = what.find("] "); tag != std::string_view::npos)
            what.remove_prefix(tag + 2);
        m_parseError = what;
        // A number past the range of a double is the library's range error, which names no
        // place: the line of the token it was reading does.
        if (m_parseError.find(" at line ") == std::string::npos &&
            m_parseError.find("parse error") == std::string::npos)
            m_parseError += " at line " + std::to_string(m_input.line());
        return false;
    }

    bool start_object(size_t) {
        if (!enter())
            return false;
        if (m_frames.empty()) {
            m_frames.push_back({Role::Root});
            m_isObject = true;
            return true;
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
        return true;
    }
    bool start_array(size_t) {
        if (!enter())
            return false;
        if (m_frames.empty()) {
            m_frames.push_back({Role::Skipped});
            return true;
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
        return true;
    }

    // The manifest read, or throws RoundTripError naming what is wrong with it.
    Manifest finish(bool parsed, const fs::path& path, const RemedyWords& words) {
        const std::string quoted = quotedPath(path);
        auto unreadable = [&](const std::string& why) {
            return RoundTripError(quoted + " is not a readable manifest: " + why);
        };
        if (m_input.longValueLine())
            throw unreadable("a value longer than " + std::to_string(kMostValueBytes) +
                             " bytes begins at line " + std::to_string(m_input.longValueLine()) +
                             ".");
        if (m_tooDeep)
            throw unreadable("it nests more than " + std::to_string(kMostNesting) +
                             " levels deep at line " + std::to_string(m_tooDeepLine) + ".");
        if (!parsed)
            throw unreadable(m_parseError + ".");
        if (!m_isObject || m_format.kind != Cell::Kind::Text || m_format.text != kFormat ||
            m_version.kind != Cell::Kind::Integer || m_version.number != kVersion)
            throw RoundTripError(quoted + " is not a manifest that " +
                                 words.remedyText(Remedy::SetExport) + " of this version wrote.");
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
            throw unreadable(m_entriesLine
                                 ? "\"entries\" is missing: the last \"entries\", at "
                                   "line " +
                                       std::to_string(m_entriesLine) + ", is not an array."
                                 : std::string("\"entries\" is missing."));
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

    // One level deeper; false, which ends the parse, past the manifest's nesting limit.
    bool enter() {
        if (m_frames.size() < kMostNesting)
            return true;
        m_tooDeep = true;
        m_tooDeepLine = m_input.line();
        return false;
    }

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
            m_entriesLine = m_input.line();
            m_rows.clear();
            m_rowError.clear();
        }
    }

    bool scalar(Cell cell) {
        if (m_frames.empty())
            return true;
        newValue();
        if (Cell* slot = slotHere()) {
            *slot = std::move(cell);
            return true;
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
        return true;
    }

    // The first row that is wrong, and the line where that was found.
    void rowError(std::string_view what) {
        if (m_rowError.empty())
            m_rowError = "entry " + std::to_string(m_rows.size()) + " " + std::string(what) +
                         " (line " + std::to_string(m_input.line()) + ").";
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

    const ManifestInput& m_input;
    size_t m_expectedRows;
    size_t m_mostRows;
    std::vector<Frame> m_frames;
    bool m_tooDeep = false;
    int64_t m_tooDeepLine = 0;
    std::string m_parseError;
    bool m_isObject = false;
    Cell m_format, m_version, m_set;
    Cell m_sizeTable[3];
    bool m_sizeTableSeen = false;
    std::vector<std::string> m_columns;
    bool m_columnsSeen = false;
    bool m_columnsValid = false;
    bool m_entriesSeen = false;
    int64_t m_entriesLine = 0;
    std::vector<ManifestRow> m_rows;
    std::vector<Cell> m_cells;
    std::string m_rowError;
};

// A row takes at least this many bytes: ["",0,0,"",0,0,0,0,""] and a comma.
constexpr int64_t kLeastRowBytes = 26;

Manifest readManifest(ManifestInput& input, int64_t bytes, const fs::path& path,
                      const RemedyWords& words, size_t mostRows) {
    ManifestReader reader(input, static_cast<size_t>(bytes / kLeastRowBytes), mostRows);
    const bool parsed = nlohmann::json::sax_parse(input.begin(), input.end(), &reader);
    return reader.finish(parsed, path, words);
}

} // namespace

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

Manifest readManifestJson(std::string_view text, const fs::path& path, const RemedyWords& words,
                          size_t mostRows) {
    ManifestInput input(text);
    return readManifest(input, static_cast<int64_t>(text.size()), path, words, mostRows);
}

Manifest readManifestFile(File& file, const RemedyWords& words, size_t mostRows) {
    ManifestInput input(file);
    return readManifest(input, file.length(), file.path(), words, mostRows);
}

Manifest readFolderManifest(const fs::path& dir, const RemedyWords& words, size_t entryCount) {
    const fs::path path = dir / kManifestName;
    // Only a manifest that is not there is missing: one that cannot be reached or read is
    // reported with the system's reason.
    std::error_code looked;
    const fs::file_type type = fs::symlink_status(path, looked).type();
    if (type == fs::file_type::not_found)
        throw RoundTripError("There is no manifest " + quotedPath(path) + "; " +
                             words.remedyText(Remedy::FolderImport) + " reads a folder that " +
                             words.remedyText(Remedy::SetExport) + " wrote.");
    if (type == fs::file_type::none || type == fs::file_type::unknown)
        throw RoundTripError("The manifest " + quotedPath(path) +
                             " cannot be read: " + looked.message() + ". Nothing was changed.");
    if (type != fs::file_type::regular)
        throw RoundTripError("The manifest " + quotedPath(path) +
                             " is not a regular file. Nothing was changed.");
    File file;
    if (!file.open(path, OpenMode::ReadOnly))
        throw RoundTripError("The manifest " + quotedPath(path) + " cannot be read: " +
                             FileError(FileOp::Open, path, file.openError()).systemMessage() +
                             ". Nothing was changed.");
    const int64_t length = file.length();
    if (length > mostManifestBytes(entryCount))
        throw RoundTripError(quotedPath(path) + " is " + std::to_string(length) +
                             " bytes long, more than the manifest of a set of " +
                             std::to_string(entryCount) + " entries can be (" +
                             std::to_string(mostManifestBytes(entryCount)) +
                             " bytes). Nothing was changed.");
    return readManifestFile(file, words, entryCount);
}

std::optional<Manifest> roundTripManifest(const fs::path& dir, std::string_view setCode,
                                          const RemedyWords& words) {
    // A manifest that cannot even be looked at is not taken for none: reading it says why.
    std::error_code looked;
    if (fs::symlink_status(dir / kManifestName, looked).type() == fs::file_type::not_found)
        return std::nullopt;
    Manifest manifest;
    try {
        manifest = readFolderManifest(dir, words);
    } catch (const RoundTripError& error) {
        throw RoundTripError(std::string(error.what()) +
                             " A folder with a manifest is a round trip; remove the manifest to "
                             "import the folder as a mod folder. Nothing was changed.");
    }
    if (manifest.set != setCode)
        return std::nullopt;
    return manifest;
}

} // namespace wendlow::roundtrip
