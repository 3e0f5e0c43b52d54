#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/change_log.h"

using namespace wendlow;
using namespace wendlow::history;

namespace {

Content contentOf(const std::string& bytes) {
    return {static_cast<int64_t>(bytes.size()), hashBytes(bytes.data(), bytes.size())};
}

EntryChange entry(int32_t position, int32_t index, std::string name) {
    return {position, index, name, contentOf("before " + name), contentOf("after " + name)};
}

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
    Change none{.number = 1, .time = 1766000000, .kind = ChangeKind::Import,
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
    Change undo{.number = 4, .time = 1766000100, .kind = ChangeKind::Undo, .source = "",
                .takesBack = 3, .turnedOff = {{3, 4000}, {3, 3999}}};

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
}

// A record that puts a content in a pack no change before it or itself can have written, or
// at no place, is refused.
TEST(ChangeLog, KeptPlacesOutsideTheChangesPacksAreRefused) {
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
        Change second = first;
        second.number = 2;
        second.entries[0].kept = c.kept;
        std::vector<uint8_t> log(kLogHeader.begin(), kLogHeader.end());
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
