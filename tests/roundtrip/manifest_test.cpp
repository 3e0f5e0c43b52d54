// The manifest that export --all writes and import --all reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "roundtrip/manifest.h"
#include "roundtrip/round_trip_error.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

using roundtrip::Manifest;
using roundtrip::readManifestJson;
using roundtrip::writeManifestJson;

// The commands a refusal names, as marks: each front end words them.
const testing::RecordingProgress words;
// What a text that is not a manifest of ours is told.
const std::string notOurs =
    "is not a manifest that " + testing::remedyMark(Remedy::SetExport) + " of this version wrote.";

// A manifest as export --all has always written it: names with a quote, a backslash, a control
// byte and bytes past ASCII, numbers at the ends of their ranges.
constexpr std::string_view kStored =
    R"({
 "format": "wendlow-export",
 "version": 1,
 "set": "MF",
 "sizeTable": {"length":1234,"modified":1700000000123456789,"xxh3":"0123456789abcdef"},
 "columns": ["file","position","index","name","offset","size","length","modified","xxh3"],
 "entries": [
  ["A.BIN", 0, 7, "A.BIN", 0, 10, 10, 1700000000000000001, "00000000000000aa"],
  ["%E9t%E9~3", 1, 3, "été", 10, 0, 0, -5, "2d06800538d394c2"],
  ["q%22%5C%01", 2, -1, "q\"\\\u0001", 2147483647, -2147483648, 9223372036854775807, 3, "ffffffffffffffff"]
 ]
}
)";

TEST(Manifest, AStoredManifestIsReadAndWrittenAgainByteForByte) {
    const Manifest manifest = readManifestJson(kStored, "m.json", words);
    EXPECT_EQ(manifest.set, "MF");
    EXPECT_EQ(manifest.sizeTable.length, 1234);
    EXPECT_EQ(manifest.sizeTable.modified, 1700000000123456789);
    EXPECT_EQ(manifest.sizeTable.hash, "0123456789abcdef");
    ASSERT_EQ(manifest.rows.size(), 3u);
    const roundtrip::ManifestRow& last = manifest.rows[2];
    EXPECT_EQ(last.file, "q%22%5C%01");
    EXPECT_EQ(last.position, 2);
    EXPECT_EQ(last.index, -1);
    EXPECT_EQ(last.name, "q\"\\\x01");
    EXPECT_EQ(last.offset, 2147483647);
    EXPECT_EQ(last.size, -2147483648);
    EXPECT_EQ(last.stamp.length, 9223372036854775807);
    EXPECT_EQ(last.stamp.modified, 3);
    EXPECT_EQ(last.stamp.hash, "ffffffffffffffff");
    EXPECT_EQ(manifest.rows[1].name, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(manifest.rows[1].stamp.modified, -5);
    EXPECT_EQ(writeManifestJson(manifest), kStored);

    // The same document as another JSON writer puts it: on one line, keys in another order,
    // and keys of its own.
    const std::string compact =
        R"({"columns":["file","position","index","name","offset","size","length","modified",)"
        R"("xxh3"],"entries":[["A.BIN",0,7,"A.BIN",0,10,10,1700000000000000001,)"
        R"("00000000000000aa"],["%E9t%E9~3",1,3,"\u00e9t\u00e9",10,0,0,-5,"2d06800538d394c2"],)"
        R"(["q%22%5C%01",2,-1,"q\"\\\u0001",2147483647,-2147483648,9223372036854775807,3,)"
        R"("ffffffffffffffff"]],"format":"wendlow-export","note":{"by":["x",{"y":[1]}]},)"
        R"("set":"MF","sizeTable":{"length":1234,"modified":1700000000123456789,)"
        R"("xxh3":"0123456789abcdef"},"version":1})";
    EXPECT_EQ(writeManifestJson(readManifestJson(compact, "m.json", words)), kStored);
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return out.replace(at, from.size(), to);
}

TEST(Manifest, WhatIsNotAManifestOfOursIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::string text;
        std::string says;
    };
    const std::string lastRow = R"(2147483647, -2147483648, 9223372036854775807, 3)";
    const Case cases[] = {
        {"NotJson", std::string(kStored.substr(0, 200)),
         "is not a readable manifest: parse error at line 6, column"},
        // Nesting that the manifest never needs, and values longer than any of its own, are
        // refused where they begin, before they cost memory; also under a key it does not know.
        {"NestedTooDeep",
         replaced(kStored, "\"version\": 1,",
                  "\"version\": 1,\n \"note\": " + std::string(65, '[')),
         "it nests more than 64 levels deep at line 4."},
        {"NestedToTheLimit",
         replaced(kStored, "\"version\": 1,",
                  "\"version\": 1,\n \"note\": " + std::string(63, '[') + std::string(63, ']') +
                      ",\n \"version\": 2,"),
         notOurs},
        {"LongText",
         replaced(kStored, "\"version\": 1,",
                  "\"version\": 1,\n \"note\":\n\"" + std::string(70000, 'x') + "\","),
         "a value longer than 65536 bytes begins at line 5."},
        {"LongNumber",
         replaced(kStored, "\"version\": 1,",
                  "\"version\": 1,\n \"note\": 1" + std::string(70000, '0') + ","),
         "a value longer than 65536 bytes begins at line 4."},
        {"NumberPastADouble",
         replaced(kStored, "\"version\": 1,", "\"version\": 1,\n \"note\": 1E789,"),
         "number overflow parsing '1E789' at line 4."},
        {"AnArray", "[1, 2]", notOurs},
        {"OtherFormat", replaced(kStored, "wendlow-export", "other"),
         notOurs},
        {"OtherVersion", replaced(kStored, "\"version\": 1", "\"version\": 2"),
         notOurs},
        {"SetNotAText", replaced(kStored, "\"MF\"", "7"), "\"set\" is not a text"},
        {"SizeTableWithoutHash", replaced(kStored, ",\"xxh3\":\"0123456789abcdef\"", ""),
         "\"sizeTable\""},
        {"OtherColumns", replaced(kStored, "\"xxh3\"]", "\"sha256\"]"),
         "does not have the columns"},
        {"NoEntries", replaced(kStored, "\"entries\"", "\"rows\""), "\"entries\" is missing"},
        // A key given again counts with its last value, as a document reader takes it.
        {"EntriesGivenAgain", replaced(kStored, "\n ]\n}", "\n ],\n \"entries\": 5\n}"),
         "\"entries\" is missing: the last \"entries\", at line 12, is not an array."},
        {"RowTooShort", replaced(kStored, ", \"00000000000000aa\"", ""),
         "entry 0 does not have 9 values (line 8)."},
        {"RowNotAnArray", replaced(kStored, "[\"A.BIN\"", "{\"a\": [\"A.BIN\"]}, [\"A.BIN\""),
         "entry 0 is not an array"},
        {"OffsetPastInt32", replaced(kStored, lastRow, "2147483648, 0, 0, 3"),
         "entry 2 does not hold a text, five numbers, a text and a hash text in the order of the "
         "columns (line 10)."},
        {"LengthPastInt64", replaced(kStored, lastRow, "0, 0, 9223372036854775808, 3"),
         "entry 2 does not"},
        {"FloatPosition", replaced(kStored, "\"A.BIN\", 0, 7", "\"A.BIN\", 0.5, 7"),
         "entry 0 does not"},
        {"NestedValue", replaced(kStored, "\"A.BIN\", 0, 7", "\"A.BIN\", [0], 7"),
         "entry 0 holds an array"},
        // A NUL would end the name where the system reads it; the message shows it escaped.
        {"NulInAFileName", replaced(kStored, "[\"A.BIN\"", "[\"REAL\\u0000junk\""),
         "entry 0 names the file \"REAL\\x00junk\", which is not a plain file name (line 8)."},
        {"ControlByteInAFileName", replaced(kStored, "[\"A.BIN\"", "[\"a\\u001bb\""),
         "\"a\\x1bb\""},
        {"APathOutsideTheFolder", replaced(kStored, "[\"A.BIN\"", "[\"../escape.bin\""),
         "entry 0 names the file \"../escape.bin\", which is not a plain file name"},
        {"TheManifestsOwnName", replaced(kStored, "[\"A.BIN\"", "[\"Wendlow-Manifest.json\""),
         "not a plain file name"},
        {"AStreamOnWindows", replaced(kStored, "[\"A.BIN\"", "[\"C:A.BIN\""),
         "not a plain file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readManifestJson(c.text, "m.json", words);
            ADD_FAILURE() << "read";
        } catch (const roundtrip::RoundTripError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("\"m.json\""), std::string::npos);
        }
    }
}

// A manifest never has more rows than the set has entries: one with more is refused as soon as
// the row past them begins, without room being made for the rest.
TEST(Manifest, MoreRowsThanTheSetHasEntriesAreRefused) {
    EXPECT_EQ(readManifestJson(kStored, "m.json", words, 3).rows.size(), 3u);
    try {
        readManifestJson(kStored, "m.json", words, 2);
        ADD_FAILURE() << "read";
    } catch (const roundtrip::RoundTripError& error) {
        EXPECT_NE(
            std::string(error.what()).find("entry 2 is one more than the set has entries (2)"),
            std::string::npos)
            << error.what();
    }
    // A text of newlines as long as the limit allows is refused for what it is, not for memory.
    const std::string newlines(static_cast<size_t>(roundtrip::mostManifestBytes(15)), '\n');
    EXPECT_THROW(readManifestJson(newlines, "m.json", words, 15), roundtrip::RoundTripError);
    // One byte longer, and the folder's manifest is refused before it is read at all.
    testing::TempDir dir;
    testing::writeBytes(dir / roundtrip::kManifestName,
                        testing::Bytes(newlines.size() + 1, '\n'));
    try {
        roundtrip::readFolderManifest(dir.path(), words, 15);
        ADD_FAILURE() << "read";
    } catch (const roundtrip::RoundTripError& error) {
        EXPECT_NE(std::string(error.what())
                      .find("more than the manifest of a set of 15 entries can be"),
                  std::string::npos)
            << error.what();
    }
}

#ifdef __linux__
// The most memory the process held at once since resetPeak: the kernel keeps the figure.
int64_t peakBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Manifests of tens of megabytes, as a mod folder from elsewhere may carry, read from a file:
// a deeply nested one once cost hundreds of megabytes (gigabytes at larger sizes) before it
// was refused, and one under a key the manifest does not know was built whole and accepted.
TEST(Manifest, AHostileManifestCostsLittleMemoryWhateverItsSize) {
    constexpr size_t kBytes = 20 << 20;
    struct Case {
        const char* name;
        std::function<void(std::ofstream&)> write;
        std::string says;
    };
    const Case cases[] = {
        {"NestingBomb", [](std::ofstream& out) { out << std::string(kBytes, '['); },
         "it nests more than 64 levels deep at line 1."},
        {"NestingUnderAnUnknownKey",
         [](std::ofstream& out) {
             out << "{\"format\": \"wendlow-export\",\n\"note\": " << std::string(kBytes, '[');
         },
         "it nests more than 64 levels deep at line 2."},
        {"LongText", [](std::ofstream& out) { out << "{\"x\":\n\"" << std::string(kBytes, 'x'); },
         "a value longer than 65536 bytes begins at line 2."},
        {"ManyValuesUnderAnUnknownKey",
         [](std::ofstream& out) {
             out << "{\"note\": [";
             const std::string values = [] {
                 std::string text;
                 for (int i = 0; i < 4096; ++i)
                     text += "[\"abcdefgh\", 1, {\"k\": 2}],\n";
                 return text;
             }();
             for (size_t written = 0; written < kBytes; written += values.size())
                 out << values;
             out << "0]}";
         },
         notOurs},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / c.name;
        {
            std::ofstream out(path, std::ios::binary);
            c.write(out);
        }
        File file;
        ASSERT_TRUE(file.open(path, OpenMode::ReadOnly));
        resetPeak();
        const int64_t before = peakBytes();
        try {
            roundtrip::readManifestFile(file, words);
            ADD_FAILURE() << "read";
        } catch (const roundtrip::RoundTripError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(path.filename().string()), std::string::npos);
        }
        const int64_t grown = peakBytes() - before;
        std::printf("%s, %zu MiB: peak memory %.1f MiB above the process's before it\n", c.name,
                    size_t{kBytes >> 20}, static_cast<double>(grown) / (1 << 20));
        EXPECT_LT(grown, int64_t{64} << 20);
        std::filesystem::remove(path);
    }
}
#endif

} // namespace
} // namespace wendlow
