/*
 * Checks the fixed table of archive sets: each row's paths are rebuilt from its code, and the
 * lookups and the clean-up order must agree with the rows' positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "archive/archive_sets.h"

namespace wendlow {
namespace {

// The pattern must hold an '@': without one, find gives npos and replace throws std::out_of_range.
std::string withCode(std::string_view pattern, std::string_view code) {
    std::string text(pattern);
    text.replace(text.find('@'), 1, code);
    return text;
}

TEST(ArchiveSets, RowsDifferOnlyInTheirCode) {
    for (const ArchiveSet& set : kArchiveSets) {
        SCOPED_TRACE(set.code);
        EXPECT_EQ(findSet(set.position), &set);
        EXPECT_EQ(set.listText, withCode("@.KRV", set.code));
        EXPECT_EQ(set.archivePath, withCode("KRV\\@.KRV", set.code));
        EXPECT_EQ(set.workingCopyPath, withCode("KRV\\@_BAK.KRV", set.code));
        EXPECT_EQ(set.sizeTablePath, withCode("KRVT\\@_F.BIN", set.code));
        EXPECT_EQ(set.nameTablePath, withCode("KRVT\\@_D.BIN", set.code));
        // An end of 196 fits, for example: 180 is 15 times 12.
        EXPECT_EQ((set.sizeTableEnd - 16) % 12, 0);
    }
    EXPECT_EQ(findSet(-1), nullptr);
    EXPECT_EQ(findSet(kSetCount), nullptr);
}

TEST(ArchiveSets, CleanupOrderVisitsEverySetOnce) {
    std::set<int> seen(kCleanupOrder.begin(), kCleanupOrder.end());
    // The set drops duplicates, so this size with the ends 0 and kSetCount - 1 proves that no
    // position is missing; a repeated one shows in the codes below.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kSetCount));
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kSetCount - 1);
    std::string codes;
    for (int position : kCleanupOrder)
        codes += std::string(findSet(position)->code) + " ";
    EXPECT_EQ(codes, "FF TF SF MF WF IF TEX ");
}

TEST(ArchiveSets, FindsSetsByCodeOrListTextIgnoringCase) {
    struct Case {
        const char* name;
        std::optional<int> position;
    };
    // The whole name must match: "TEX." is neither code nor list text, and a path is not cut down
    // to its file name.
    for (const Case& c :
         {Case{"tex", 1}, Case{"TEX.KRV", 1}, Case{"Sf.krv", 6}, Case{"FF", 0},
          Case{"TEX.", std::nullopt}, Case{"", std::nullopt}, Case{"KRV\\TEX.KRV", std::nullopt}}) {
        EXPECT_EQ(findSetByName(c.name), c.position) << c.name;
    }
}

} // namespace
} // namespace wendlow
