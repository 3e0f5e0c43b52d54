#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "roundtrip/safe_names.h"

namespace wendlow {
namespace {

// File names from hostile entry names: nothing climbs out of the folder or means something
// else on Windows, names equal but for case are parted, and the same table gives the same names.
TEST(SafeNames, HostileNamesBecomePlainDistinctFileNames) {
    using roundtrip::NamedEntry;
    const std::vector<NamedEntry> entries = {
        {"../x", 1},      {"/", 2},       {"a\\b", 3},       {std::string("n\0l", 3), 4},
        {"CON", 5},       {"aux.txt", 6}, {"Tex.TEX", 7},    {"tex.tex", 8},
        {"same", 9},      {"same", 9},    {"", 10},          {".", 11},
        {"..", 12},       {"end. ", 13},  {"\xE9t\xE9", 14}, {std::string(255, 'L'), 15},
        {"com1.dat", 16}, {"COM10", 17},  {"50%~off", 18},   {"a<b>c:d\"e|f?g*h", 19},
    };
    const std::vector<std::string> names = roundtrip::safeFileNames(entries);
    ASSERT_EQ(names.size(), entries.size());
    EXPECT_EQ(roundtrip::safeFileNames(entries), names);
    const std::vector<std::string> expected = {
        "..%2Fx",    "%2F",        "a%5Cb",     "n%00l",       "%43ON",
        "%61ux.txt", "Tex~7.TEX",  "tex~8.tex", "same~9~8",    "same~9~9",
        "%",         "%2E",        "%2E%2E",    "end%2E%20",   "%E9t%E9",
        "",          "%63om1.dat", "COM10",     "50%25%7Eoff", "a%3Cb%3Ec%3Ad%22e%7Cf%3Fg%2Ah"};
    for (size_t i = 0; i < names.size(); ++i) {
        if (i == 15) {
            EXPECT_EQ(names[i], std::string(200, 'L'));
            continue;
        }
        EXPECT_EQ(names[i], expected[i]) << "entry " << i;
    }
    std::set<std::string> folded;
    for (const std::string& name : names) {
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.find_first_of(std::string("/\\<>:\"|?*\0", 10)), std::string::npos) << name;
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(folded.insert(lower).second) << name;
    }
}

// Names Windows would read otherwise: a cut that ends in a dot or a space, devices spelled in
// ways the plain check missed, and names of the round trip's own files in any letter case.
TEST(SafeNames, CutNamesDevicesAndTheRoundTripsOwnNamesAreEscaped) {
    using roundtrip::NamedEntry;
    const std::string stem(199, 's');
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {stem + ".zzz", stem},
        {stem + " zzz", stem},
        {std::string(198, 's') + ". zzz", std::string(198, 's')},
        {"CON .txt", "%43ON .txt"},
        {"CONIN$", "%43ONIN$"},
        {"conout$.x", "%63onout$.x"},
        {"COM\xB9", "%43OM%B9"},
        {"lpt\xC2\xB3.dat", "%6Cpt%C2%B3.dat"},
        {"wendlow-manifest.json", "%77endlow-manifest.json"},
        {"wendlow-manifest.json.new", "%77endlow-manifest.json.new"},
        {"WENDLOW-Manifest.JSON", "%57ENDLOW-Manifest.JSON"},
        {"wendlow-manifest.json" + std::string(190, 'x'),
         "%77endlow-manifest.json" + std::string(177, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> names = roundtrip::safeFileNames({{c.name, 1}});
        EXPECT_EQ(names[0], c.file);
        EXPECT_LE(names[0].size(), 200u);
        EXPECT_NE(names[0].back(), '.');
        EXPECT_NE(names[0].back(), ' ');
    }
}

// A name from a manifest or a folder is used as a file name only when it stays in the folder and
// means the same file everywhere; every name safeFileNames gives is such a name.
TEST(SafeNames, OnlyPlainNamesAreTakenFromAManifest) {
    const struct {
        std::string file;
        bool plain;
    } cases[] = {
        {"MF000001.MID", true},
        {"%2E%2E", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"end.", false},
        {"end ", false},
        {"tab\tname", false},
        {"del\x7F", false},
        {"nul.txt", false},
        {"COM1", false},
        {"wendlow-manifest.json", false},
        {"Wendlow-Manifest.JSON.new", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundtrip::isPlainFileName(c.file), c.plain) << c.file;
    for (const std::string& name : roundtrip::safeFileNames(
             {{"../x", 1}, {"CON", 2}, {"wendlow-manifest.json", 3}, {".", 4}}))
        EXPECT_TRUE(roundtrip::isPlainFileName(name)) << name;
}

// A name shown in a message cannot end the quotes early or send a control byte to a terminal.
TEST(SafeNames, ShownNamesEscapeQuotesBackslashesAndControlBytes) {
    EXPECT_EQ(roundtrip::shownName("plain.txt"), "\"plain.txt\"");
    EXPECT_EQ(roundtrip::shownName("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(roundtrip::escapedName(std::string("\x1B[2J\n\x7F\0", 7)), "\\x1b[2J\\x0a\\x7f\\x00");
    EXPECT_EQ(roundtrip::escapedName("\xC3\xA9"), "\xC3\xA9");
}

} // namespace
} // namespace wendlow
