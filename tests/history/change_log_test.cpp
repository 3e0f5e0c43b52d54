#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "history/change_log.h"
#include "support/test_support.h"

using namespace wendlow;
using namespace wendlow::history;

namespace {

Content contentOf(const std::string& bytes) {
    return {static_cast<int64_t>(bytes.size()), hashBytes(bytes.data(), bytes.size())};
}

// The two contents differ in size as well as hash, so a mix-up of before and after shows: "A.TEX"
// gives 12 and 11 bytes. The place in a pack keeps its default.
EntryChange entry(int32_t position, int32_t index, std::string name) {
    return {position, index, name, contentOf("before " + name), contentOf("after " + name)};
}

// The sizes are asserted before the lists are indexed. A failed ASSERT leaves only this helper, so
// the calling test goes on to its next change.
void expectSame(const Change& read, const Change& written) {
    EXPECT_EQ(read.number, written.number);
    EXPECT_EQ(read.time, written.time);
    EXPECT_EQ(read.kind, written.kind);
    EXPECT_EQ(read.source, written.source);
    EXPECT_EQ(read.takesBack, written.takesBack);
    ASSERT_EQ(read.entries.size(), written.entries.size());
    for (size_t i = 0; i < read.entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.entries[i].position, written.entries[i].position);
        EXPECT_EQ(read.entries[i].index, written.entries[i].index);
        EXPECT_EQ(read.entries[i].name, written.entries[i].name);
        EXPECT_EQ(read.entries[i].before, written.entries[i].before);
        EXPECT_EQ(read.entries[i].after, written.entries[i].after);
        EXPECT_EQ(read.entries[i].kept, written.entries[i].kept);
    }
    ASSERT_EQ(read.turnedOff.size(), written.turnedOff.size());
    for (size_t i = 0; i < read.turnedOff.size(); ++i) {
        EXPECT_EQ(read.turnedOff[i].change, written.turnedOff[i].change);
        EXPECT_EQ(read.turnedOff[i].index, written.turnedOff[i].index);
    }
}

} // namespace

// A change's record is read back as it was written, its checksum included, whatever its entries'
// names and its source hold: no entry, one, and many; names with quotes, backslashes, control
// and Latin-1 bytes, and the record's own key text.
TEST(ChangeLog, RecordsAreReadBackAsWritten) {
    Change none{.number = 1,
                .time = 1766000000,
                .kind = ChangeKind::Import,
                .source = "/mods/\"entries\":[]"};
    Change one = none;
    one.number = 2;
    one.entries = {entry(0, 7, "A\"B\\C.TEX")};
    Change many = none;
    many.number = 3;
    many.kind = ChangeKind::ImportMatching;
    many.source = "/packs/\"entries\":[1]";
    // Kept in bytes/ as older builds kept every content, in this change's pack, in an earlier.
    for (int32_t i = 0; i < 2000; ++i) {
        many.entries.push_back(entry(i, 4000 - i, "TX" + std::to_string(i) + ".TEX"));
        if (i % 3 != 0)
            many.entries.back().kept = {i % 3 == 1 ? 3 : 2, int64_t{1000} * i << 20};
    }
    many.entries[5].name = "\"entries\":[]";
    many.entries[6].name = std::string("\x01\t\n\xE9\xFF", 5);
    Change undo{.number = 4,
                .time = 1766000100,
                .kind = ChangeKind::Undo,
                .source = "",
                .takesBack = 3,
                .turnedOff = {{3, 4000}, {3, 3999}}};

    std::vector<uint8_t> log(kLogHeader.begin(), kLogHeader.end());
    const std::vector<Change> written = {none, one, many, undo};
    std::vector<size_t> at;
    for (const Change& change : written) {
        at.push_back(log.size());
        const std::vector<uint8_t> record = encodeChange(change);
        log.insert(log.end(), record.begin(), record.end());
        const std::vector<uint8_t> done = encodeDone(change.number, {1, hashBytes("t", 1), 2});
        log.insert(log.end(), done.begin(), done.end());
    }
    const ChangeLog read = parseLog(log, "log");
    EXPECT_FALSE(read.pending);
    EXPECT_EQ(read.goodLength, static_cast<int64_t>(log.size()));
    ASSERT_EQ(read.changes.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        expectSame(read.changes[i], written[i]);
    }

    // An older build reads each entry as five fields and passes over the places, so it still
    // reads this log.
    auto payloadAt = [&](size_t record) {
        const size_t length = log[record] | log[record + 1] << 8 | log[record + 2] << 16 |
                              static_cast<size_t>(log[record + 3]) << 24;
        const auto text = log.begin() + static_cast<ptrdiff_t>(record + 12);
        return nlohmann::json::parse(text, text + static_cast<ptrdiff_t>(length));
    };
    const nlohmann::json packed = payloadAt(at[2]);
    ASSERT_EQ(packed.at("kept").size(), many.entries.size());
    for (const nlohmann::json& item : packed.at("entries"))
        ASSERT_EQ(item.size(), 5u);
    EXPECT_FALSE(payloadAt(at[1]).contains("kept"));

    // A byte changed inside the entries is caught by the checksum.
    std::vector<uint8_t> damaged = log;
    damaged[at[2] + 12 + 200] ^= 1;
    EXPECT_THROW(parseLog(damaged, "log"), HistoryError);

    // The file is read a record at a time, and reads as its bytes do, also when it is cut short
    // while it is read (a change's record taken out again): as the shorter file.
    wendlow::testing::TempDir dir;
    const std::filesystem::path path = dir / "changes";
    for (const size_t cut : {log.size(), at[3] + 5, at[2] + 12 + 700, at[1], size_t{10}}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> shorter(log.begin(), log.begin() + static_cast<ptrdiff_t>(cut));
        const ChangeLog expected = parseLog(shorter, "log");
        wendlow::testing::writeBytes(path, log);
        File file;
        ASSERT_TRUE(file.open(path, OpenMode::ReadOnly));
        FileLogBytes bytes(file, file.length());
        std::filesystem::resize_file(path, cut);
        const ChangeLog fromFile = parseLog(bytes, "log");
        EXPECT_EQ(fromFile.changes.size(), expected.changes.size());
        EXPECT_EQ(fromFile.pending, expected.pending);
        EXPECT_EQ(fromFile.goodLength, expected.goodLength);
        EXPECT_EQ(fromFile.fileLength, static_cast<int64_t>(cut));
    }
}

namespace {

// A record framed as the log frames it, around any text.
std::vector<uint8_t> framed(const std::string& text) {
    // The checksum's bytes stay zero until the length and the text have been hashed.
    std::vector<uint8_t> out(12);
    const uint32_t length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    // The checksum covers the length as well as the text, so the length must already be in place
    // here. Feeding the two in turn gives the same hash as one joined buffer would.
    XXH3_64bits_update(state, out.data(), 4);
    XXH3_64bits_update(state, text.data(), text.size());
    const uint64_t checksum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    for (int i = 0; i < 8; ++i)
        out[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(checksum >> (8 * i));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

} // namespace

// A sound frame around a record that is not one of ours is refused with what is wrong with it,
// and a record's own fields are judged before its entries.
TEST(ChangeLog, AMalformedChangeIsRefusedForItsFirstFault) {
    const std::string hash(32, 'a');
    const std::string good = "[0,3,\"A.TEX\",[1,\"" + hash + "\"],[2,\"" + hash + "\"]]";
    const struct {
        std::string entries;
        std::string change;
        std::string fault;
    } cases[] = {
        {"[" + good + "]", "1", ""},
        {"[" + good + ",[0,3,\"A.TEX\",[1,\"" + hash + "\"]]]", "1", "an entry is not five fields"},
        {"[" + good + ",{\"a\":1}]", "1", "an entry is not five fields"},
        {"[7]", "1", "an entry is not five fields"},
        {"{\"a\":" + good + "}", "1", "\"entries\" is not a list"},
        {"[[0,3,\"\\u0100\",[1,\"" + hash + "\"],[2,\"" + hash + "\"]]]", "1",
         "a name holds a character above U+00FF"},
        {"[[0,3,\"A\",[1,\"x\"],[2,\"" + hash + "\"]]]", "1", "a size before has no valid hash"},
        {"[[0,3,\"A\",[1,\"" + hash + "\"],[2,\"" + std::string(32, 'A') + "\"]]]", "1",
         "a size after has no valid hash"},
        {"[[0,3,\"A\",[1,\"" + hash + "\"],[2,\"" + hash + "\"],5]]", "\"one\"",
         "change is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        std::vector<uint8_t> log(kLogHeader.begin(), kLogHeader.end());
        const std::vector<uint8_t> record =
            framed("{\"change\":" + c.change +
                   ",\"time\":1,\"kind\":\"import\",\"source\":\"s\","
                   "\"entries\":" +
                   c.entries + "}");
        log.insert(log.end(), record.begin(), record.end());
        if (c.fault.empty()) {
            const ChangeLog read = parseLog(log, "log");
            ASSERT_EQ(read.changes.size(), 1u);
            ASSERT_EQ(read.changes[0].entries.size(), 1u);
            EXPECT_EQ(read.changes[0].entries[0].index, 3);
            EXPECT_EQ(read.changes[0].entries[0].after.size, 2);
            EXPECT_EQ(read.changes[0].entries[0].after.hash.text(), hash);
            continue;
        }
        try {
            parseLog(log, "log");
            ADD_FAILURE() << "read without a fault";
        } catch (const HistoryError& error) {
            EXPECT_NE(std::string(error.what()).find(": " + c.fault + "."), std::string::npos)
                << error.what();
        }
    }
}

// A record that puts a content in a pack no change before it or itself can have written, or
// at no place, is refused.
TEST(ChangeLog, KeptPlacesOutsideTheChangesPacksAreRefused) {
    // Each place is a pack and an offset, given to change 2. Pack 3 is beyond it, while the second
    // case names its own pack, so only the offset can be at fault.
    const struct {
        const char* name;
        KeptAt kept;
        const char* says;
    } cases[] = {
        {"a later change's pack", {3, 0}, "a pack 3 is out of range"},
        {"a negative offset", {2, -5}, "a pack offset -5 is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Change first{.number = 1, .time = 1766000000, .kind = ChangeKind::Import, .source = "/m"};
        first.entries = {entry(0, 7, "A.TEX")};
        // The copy differs from the first change only in its number and its entry's place, so a
        // refusal can only come from that place.
        Change second = first;
        second.number = 2;
        second.entries[0].kept = c.kept;
        std::vector<uint8_t> log(kLogHeader.begin(), kLogHeader.end());
        // Both changes are complete, each with its done record, so the log has no other reason to
        // be refused.
        for (const Change& change : {first, second})
            for (const auto& record :
                 {encodeChange(change), encodeDone(change.number, {1, hashBytes("t", 1), 2})})
                log.insert(log.end(), record.begin(), record.end());
        try {
            parseLog(log, "log");
            ADD_FAILURE() << "not refused";
        } catch (const HistoryError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}
