#include "change_log.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "archive/index_tables.h"
#include "archive/work_on_threads.h"

namespace wendlow::history {

namespace {

using nlohmann::json;

constexpr std::string_view kKindNames[] = {"import",        "import --all", "import --matching",
                                           "folder import", "undo",         "restore"};

Hash fromXxh(XXH128_hash_t value) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, value);
    Hash hash;
    static_assert(sizeof canonical.digest == sizeof hash.bytes);
    std::memcpy(hash.bytes.data(), canonical.digest, hash.bytes.size());
    return hash;
}

void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getLe(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// A record: its payload's length (4 bytes), the XXH3-64 of the length and payload (8 bytes),
// and the payload, JSON text.
constexpr size_t kFrameHead = 12;

// A record's frame: its text's length, the checksum of that length word and the text, then the
// text. The frame is made in place behind room left for its head, and the checksum taken piece
// by piece, so that the text of a change of many entries is not held twice.
std::vector<uint8_t> framedHead(size_t textLength) {
    std::vector<uint8_t> out;
    out.reserve(kFrameHead + textLength);
    putLe(out, textLength, 4);
    out.resize(kFrameHead);
    return out;
}

// The checksum of a frame's length word and its text, wherever the two lie.
uint64_t frameChecksum(const uint8_t* lengthWord, const uint8_t* text, size_t textLength) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, lengthWord, 4);
    XXH3_64bits_update(state, text, textLength);
    const uint64_t checksum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return checksum;
}

void sealFrame(std::vector<uint8_t>& out) {
    const uint64_t checksum =
        frameChecksum(out.data(), out.data() + kFrameHead, out.size() - kFrameHead);
    for (size_t i = 0; i < 8; ++i)
        out[4 + i] = static_cast<uint8_t>(checksum >> (8 * i));
}

std::vector<uint8_t> frame(const json& payload) {
    const std::string text = payload.dump();
    std::vector<uint8_t> out = framedHead(text.size());
    out.insert(out.end(), text.begin(), text.end());
    sealFrame(out);
    return out;
}

json contentJson(const Content& content) {
    return json::array({content.size, content.hash.text()});
}

json layersJson(const std::vector<LayerRef>& layers) {
    json out = json::array();
    for (const LayerRef& layer : layers)
        out.push_back(json::array({layer.change, layer.index}));
    return out;
}

// Reads one record's fields; every fault is a text for the HistoryError.
class Fields {
public:
    Fields(const json& value, std::string& fault) : m_value(value), m_fault(fault) {}

    const json* member(const char* key) const {
        if (!m_value.is_object() || !m_value.contains(key))
            return nullptr;
        return &m_value.at(key);
    }
    int64_t number(const json& value, int64_t low, int64_t high, const char* what) const {
        if (!value.is_number_integer()) {
            fail(std::string(what) + " is not a whole number");
            return low;
        }
        const int64_t n = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                              ? INT64_MAX
                              : value.get<int64_t>();
        if (n < low || n > high) {
            fail(std::string(what) + " " + std::to_string(n) + " is out of range");
            return low;
        }
        return n;
    }
    int64_t number(const char* key, int64_t low, int64_t high) const {
        const json* value = member(key);
        if (!value) {
            fail(std::string("\"") + key + "\" is missing");
            return low;
        }
        return number(*value, low, high, key);
    }
    std::string text(const json& value, const char* what) const {
        if (!value.is_string()) {
            fail(std::string(what) + " is not text");
            return {};
        }
        return value.get<std::string>();
    }
    Content content(const json& value, const char* what) const {
        if (!value.is_array() || value.size() != 2) {
            fail(std::string(what) + " is not a size and a hash");
            return {};
        }
        Content content{number(value[0], 0, INT32_MAX, what), {}};
        hash(value[1], what, std::string(what) + " has no valid hash", content.hash);
        return content;
    }
    // Sets out to the hash value holds; a fault is said as invalid.
    void hash(const json& value, const char* what, std::string invalid, Hash& out) const {
        if (!value.is_string()) {
            fail(std::string(what) + " is not text");
            return;
        }
        const std::optional<Hash> read = Hash::fromText(value.get_ref<const std::string&>());
        if (!read)
            fail(std::move(invalid));
        out = read.value_or(Hash{});
    }
    std::vector<LayerRef> layers(const char* key) const {
        std::vector<LayerRef> out;
        const json* value = member(key);
        if (!value)
            return out;
        if (!value->is_array()) {
            fail(std::string("\"") + key + "\" is not a list");
            return out;
        }
        for (const json& item : *value) {
            if (!item.is_array() || item.size() != 2) {
                fail(std::string("\"") + key +
                     "\" holds an item that is not a change and an index");
                return out;
            }
            out.push_back({number(item[0], 1, INT64_MAX, key),
                           static_cast<int32_t>(number(item[1], 0, INT32_MAX, key))});
        }
        return out;
    }
    void fail(std::string why) const {
        if (m_fault.empty())
            m_fault = std::move(why);
    }

private:
    const json& m_value;
    std::string& m_fault;
};

// One entry of a change: its list position, index, name, and its bytes before and after. A
// fault is said in fault.
EntryChange entryFrom(const json& item, std::string& fault) {
    const Fields fields(item, fault);
    EntryChange entry;
    if (!item.is_array() || item.size() != 5) {
        fields.fail("an entry is not five fields");
        return entry;
    }
    entry.position = static_cast<int32_t>(fields.number(item[0], 0, INT32_MAX, "a position"));
    entry.index = static_cast<int32_t>(fields.number(item[1], 0, INT32_MAX, "an index"));
    const std::optional<std::string> name = utf8ToLatin1(fields.text(item[2], "a name"));
    if (!name)
        fields.fail("a name holds a character above U+00FF");
    entry.name = name.value_or("");
    entry.before = fields.content(item[3], "a size before");
    entry.after = fields.content(item[4], "a size after");
    return entry;
}

// Where an entry's bytes before are kept, as a pack and an offset; nullopt for anything else.
// Their ranges are judged once the change's number is known.
std::optional<KeptAt> placeFrom(const json& place) {
    if (!place.is_array() || place.size() != 2 || !place[0].is_number_integer() ||
        !place[1].is_number_integer())
        return std::nullopt;
    auto number = [](const json& value) {
        return value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                   ? INT64_MAX
                   : value.get<int64_t>();
    };
    return KeptAt{number(place[0]), number(place[1])};
}

} // namespace

HistoryError::HistoryError(const std::filesystem::path& file, const std::string& why)
    : std::runtime_error("The history file " + quotedPath(file) + " is damaged: " + why + "."),
      m_file(file) {}

std::string Hash::text() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * bytes.size(), '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}

std::optional<Hash> Hash::fromText(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    Hash hash;
    if (text.size() != 2 * hash.bytes.size())
        return std::nullopt;
    for (size_t i = 0; i < hash.bytes.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        hash.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return hash;
}

Hash hashBytes(const void* data, size_t count) {
    return fromXxh(XXH3_128bits(data, count));
}

struct ContentHasher::State {
    XXH3_state_t* xxh3 = XXH3_createState();
};

ContentHasher::ContentHasher() : m_state(new State) {
    XXH3_128bits_reset(m_state->xxh3);
}

ContentHasher::~ContentHasher() {
    XXH3_freeState(m_state->xxh3);
    delete m_state;
}

void ContentHasher::update(const void* data, size_t count) {
    XXH3_128bits_update(m_state->xxh3, data, count);
}

Hash ContentHasher::digest() const {
    return fromXxh(XXH3_128bits_digest(m_state->xxh3));
}

std::string_view kindName(ChangeKind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

std::vector<uint8_t> encodeChange(const Change& change) {
    json payload = {{"change", change.number},
                    {"time", change.time},
                    {"kind", kindName(change.kind)},
                    {"source", change.source},
                    {"entries", json::array()}};
    if (change.takesBack)
        payload["takesBack"] = change.takesBack;
    if (!change.turnedOff.empty())
        payload["off"] = layersJson(change.turnedOff);
    if (!change.turnedOn.empty())
        payload["on"] = layersJson(change.turnedOn);
    // Where each entry's bytes before are kept, [pack, offset] in the entries' order, is a list
    // of its own, which older builds pass over: they still read the log, and refuse to take
    // back from a pack they do not know. Left out where every content is in bytes/, as in their
    // own records.
    const bool packed = std::any_of(change.entries.begin(), change.entries.end(),
                                    [](const EntryChange& entry) { return entry.kept.pack != 0; });
    if (packed)
        payload["kept"] = json::array();
    // A whole-set import records tens of thousands of entries: each is written into the frame
    // as its own text, the same as the whole record's text would hold it, instead of as a tree
    // of them all. Inside a string a quote is escaped, so a key is found only as the key; the
    // keys come in sorted order, "entries" before "kept".
    const std::string outside = payload.dump();
    auto emptyList = [&](std::string_view key) { return outside.find(key) + key.size() - 1; };
    using EntryText = std::string (*)(const EntryChange&);
    const std::pair<size_t, EntryText> lists[] = {
        {emptyList("\"entries\":[]"),
         [](const EntryChange& entry) {
             return json::array({entry.position, entry.index, latin1ToUtf8(entry.name),
                                 contentJson(entry.before), contentJson(entry.after)})
                 .dump();
         }},
        {packed ? emptyList("\"kept\":[]") : std::string::npos,
         [](const EntryChange& entry) {
             return json::array({entry.kept.pack, entry.kept.offset}).dump();
         }},
    };
    // The entries' texts are made on a few threads where there are many: once for their
    // lengths, and once more straight into their places in the frame, so that the record is
    // never held twice. Each list goes in at its place in the outside's text.
    const size_t count = change.entries.size();
    std::vector<size_t> starts[2];
    size_t length = outside.size();
    for (size_t list = 0; list < 2; ++list) {
        const auto& [at, text] = lists[list];
        if (at == std::string::npos)
            continue;
        starts[list].resize(count);
        forEachOnThreads(count, [&, text = text](size_t i, size_t) {
            starts[list][i] = text(change.entries[i]).size();
        });
        for (const size_t size : starts[list])
            length += size + 1;
        if (count != 0)
            --length;
    }
    std::vector<uint8_t> out = framedHead(length);
    out.resize(kFrameHead + length);
    uint8_t* const text = out.data() + kFrameHead;
    size_t done = 0;
    size_t position = 0;
    for (size_t list = 0; list < 2; ++list) {
        const auto& [at, entryText] = lists[list];
        if (at == std::string::npos)
            continue;
        std::copy(outside.begin() + static_cast<ptrdiff_t>(done),
                  outside.begin() + static_cast<ptrdiff_t>(at), text + position);
        position += at - done;
        for (size_t& start : starts[list])
            position += std::exchange(start, position) + 1;
        if (count != 0)
            --position;
        forEachOnThreads(count, [&, entryText = entryText](size_t i, size_t) {
            const std::string item = entryText(change.entries[i]);
            std::copy(item.begin(), item.end(), text + starts[list][i]);
            if (i + 1 < count)
                text[starts[list][i] + item.size()] = ',';
        });
        done = at;
    }
    std::copy(outside.begin() + static_cast<ptrdiff_t>(done), outside.end(), text + position);
    sealFrame(out);
    return out;
}

std::vector<uint8_t> encodeDone(int64_t number, const SetState& state) {
    return frame({{"done", number},
                  {"table", json::array({state.tableLength, state.tableHash.text()})},
                  {"archive", state.archiveLength}});
}

namespace {

// The bytes of a log in memory.
class BytesInMemory : public LogBytes {
public:
    explicit BytesInMemory(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    size_t size() const override { return m_bytes.size(); }
    std::span<const uint8_t> read(size_t at, size_t count) override {
        return m_bytes.subspan(at, count);
    }

private:
    std::span<const uint8_t> m_bytes;
};

} // namespace

bool LogBytes::zeroFrom(size_t at) {
    constexpr size_t kStep = size_t{1} << 20;
    for (; at < size(); at += kStep) {
        const std::span<const uint8_t> part = read(at, std::min(kStep, size() - at));
        if (!std::all_of(part.begin(), part.end(), [](uint8_t b) { return b == 0; }))
            return false;
    }
    return true;
}

FileLogBytes::FileLogBytes(File& file, int64_t length)
    : m_file(file), m_size(static_cast<size_t>(length)) {}

std::span<const uint8_t> FileLogBytes::read(size_t at, size_t count) {
    // Each record is read over the last: a larger one is given new room without the old room
    // being copied into it, which held a long record twice.
    if (count > m_buffer.capacity())
        m_buffer = std::vector<uint8_t>();
    m_buffer.resize(count);
    const size_t got = m_file.readAt(static_cast<int64_t>(at), m_buffer.data(), count);
    // A log cut short meanwhile (a change's record taken out again) reads as the shorter file.
    if (got < count)
        m_size = at + got;
    return std::span<const uint8_t>(m_buffer).first(got);
}

ChangeLog parseLog(std::span<const uint8_t> bytes, const std::filesystem::path& file) {
    BytesInMemory inMemory(bytes);
    return parseLog(inMemory, file);
}

ChangeLog parseLog(LogBytes& bytes, const std::filesystem::path& file) {
    ChangeLog log;
    const size_t header = kLogHeader.size();
    const std::span<const uint8_t> begins = bytes.read(0, std::min(header, bytes.size()));
    if (begins.size() < header) {
        // A log whose creation a crash cut short holds nothing yet.
        log.fileLength = static_cast<int64_t>(begins.size());
        if (!std::equal(begins.begin(), begins.end(), kLogHeader.begin()))
            throw HistoryError(file, "it does not begin as a history does");
        return log;
    }
    if (!std::equal(kLogHeader.begin(), kLogHeader.end(), begins.begin()))
        throw HistoryError(file, "it does not begin as a history does");
    size_t at = header;
    log.goodLength = static_cast<int64_t>(at);
    // One record at a time: a long history of whole-set changes is tens of megabytes.
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        const std::span<const uint8_t> lengthWord = bytes.read(at, std::min<size_t>(left, 4));
        const uint64_t length = lengthWord.size() == 4 ? getLe(lengthWord.data(), 4) : 0;
        bool whole = left >= kFrameHead && length <= left - kFrameHead;
        bool sound = false;
        std::span<const uint8_t> record;
        if (whole && length <= kMostRecordBytes) {
            record = bytes.read(at, kFrameHead + static_cast<size_t>(length));
            whole = record.size() == kFrameHead + length;
            sound = whole && frameChecksum(record.data(), record.data() + kFrameHead, length) ==
                                 getLe(record.data() + 4, 8);
        }
        if (!sound) {
            // A record written only in part is the last thing in the file: its frame reaches the
            // end, or the file was lengthened and its bytes never arrived. A length that no
            // record of ours has is no torn write.
            if (bytes.zeroFrom(at))
                break;
            if (left >= 4 && length > kMostRecordBytes)
                throw HistoryError(file, "a record at byte " + std::to_string(at) + " claims " +
                                             std::to_string(length) + " bytes");
            if (!whole || at + kFrameHead + length == bytes.size())
                break;
            throw HistoryError(file, "the record at byte " + std::to_string(at) +
                                         " does not match its checksum");
        }
        const auto* text = reinterpret_cast<const char*>(record.data() + kFrameHead);
        // A change's entries are taken one by one as the parser meets them and dropped from its
        // tree: a whole-set change holds tens of thousands, and their tree would be the largest
        // thing a command holds.
        std::vector<EntryChange> entries;
        std::string entryFault;
        std::vector<std::optional<KeptAt>> places;
        // A change most often has as many entries as the one before it: a history of whole-set
        // changes then holds each list once, never at twice its room while it grows.
        if (!log.changes.empty()) {
            entries.reserve(log.changes.back().entries.size());
            places.reserve(log.changes.back().entries.size());
        }
        std::string key;
        const json value = json::parse(
            text, text + length,
            [&](int depth, json::parse_event_t event, json& parsed) {
                if (depth == 1 && event == json::parse_event_t::key) {
                    key = parsed.is_string() ? parsed.get<std::string>() : std::string();
                    return true;
                }
                if (depth != 2 || (key != "entries" && key != "kept") ||
                    (event != json::parse_event_t::value &&
                     event != json::parse_event_t::array_end &&
                     event != json::parse_event_t::object_end))
                    return true;
                if (key == "kept")
                    places.push_back(placeFrom(parsed));
                else if (entryFault.empty())
                    entries.push_back(entryFrom(parsed, entryFault));
                return false;
            },
            false);
        std::string fault;
        const Fields fields(value, fault);
        const std::string where = "the record at byte " + std::to_string(at);
        if (value.is_discarded() || !value.is_object())
            throw HistoryError(file, where + " is not a record");
        const int64_t expected =
            log.changes.empty() ? 1 : log.changes.back().number + (log.pending ? 0 : 1);
        if (fields.member("done")) {
            const int64_t number = fields.number("done", 1, INT64_MAX);
            const json* table = fields.member("table");
            SetState state;
            if (!table || !table->is_array() || table->size() != 2) {
                fields.fail("\"table\" is not a length and a hash");
            } else {
                state.tableLength = fields.number((*table)[0], 0, INT64_MAX, "table");
                fields.hash((*table)[1], "table", "the table has no valid hash", state.tableHash);
            }
            state.archiveLength = fields.number("archive", 0, INT64_MAX);
            if (!fault.empty())
                throw HistoryError(file, where + ": " + fault);
            if (!log.pending || number != expected)
                throw HistoryError(file, where + " ends change " + std::to_string(number) +
                                             ", which is not the change under way");
            log.pending = false;
            log.lastState = std::move(state);
        } else {
            if (log.pending)
                throw HistoryError(file, where + " follows change " +
                                             std::to_string(log.changes.back().number) +
                                             ", which never ended");
            Change change;
            change.number = fields.number("change", 1, INT64_MAX);
            change.time = fields.number("time", 0, INT64_MAX);
            const json* kind = fields.member("kind");
            const std::string kindText = kind ? fields.text(*kind, "kind") : std::string();
            const auto* found = std::find(std::begin(kKindNames), std::end(kKindNames), kindText);
            if (found == std::end(kKindNames))
                fields.fail("the kind \"" + kindText + "\" is not one of ours");
            else
                change.kind = static_cast<ChangeKind>(found - std::begin(kKindNames));
            const json* source = fields.member("source");
            change.source = source ? fields.text(*source, "source") : std::string();
            if (const json* takes = fields.member("takesBack"))
                change.takesBack = fields.number(*takes, 1, change.number - 1, "takesBack");
            const json* list = fields.member("entries");
            if (!list || !list->is_array()) {
                fields.fail("\"entries\" is not a list");
            } else {
                if (!entryFault.empty())
                    fields.fail(entryFault);
                change.entries = std::move(entries);
                // A list that grew by doubling, or that has fewer entries than the room made,
                // is not held at that room: a long history of whole-set changes would hold
                // nearly twice its entries'.
                change.entries.shrink_to_fit();
            }
            if (const json* kept = fields.member("kept")) {
                // A change keeps its bytes in its own pack or finds them in an earlier one, or
                // in bytes/ (pack 0).
                if (!kept->is_array() || places.size() != change.entries.size()) {
                    fields.fail("\"kept\" is not a place for each entry");
                } else {
                    for (size_t i = 0; i < change.entries.size(); ++i) {
                        if (!places[i]) {
                            fields.fail("a kept place is not a pack and an offset");
                            break;
                        }
                        change.entries[i].kept = {
                            fields.number(places[i]->pack, 0, change.number, "a pack"),
                            fields.number(places[i]->offset, 0, INT64_MAX, "a pack offset")};
                    }
                }
            }
            change.turnedOff = fields.layers("off");
            change.turnedOn = fields.layers("on");
            if (fault.empty() && change.number != expected)
                fault = "it is change " + std::to_string(change.number) + " where change " +
                        std::to_string(expected) + " belongs";
            if (!fault.empty())
                throw HistoryError(file, where + ": " + fault);
            log.pending = true;
            log.pendingAt = static_cast<int64_t>(at);
            log.changes.push_back(std::move(change));
        }
        at += kFrameHead + length;
        log.goodLength = static_cast<int64_t>(at);
    }
    log.fileLength = static_cast<int64_t>(bytes.size());
    return log;
}

} // namespace wendlow::history
