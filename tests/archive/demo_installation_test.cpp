/*
 * Checks that the generated demo installation agrees with the plan it is built from. The first
 * test writes the sets to a temporary folder and holds the files on disk against a layout planned
 * anew, so writer and planner must come to the same result on separate runs. The second works on
 * plans alone and writes no files.
 */
#include <gtest/gtest.h>

#include "archive/index_tables.h"
#include "demo/demo_installation.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

TEST(DemoInstallation, EverySetFillsItsTablesToTheirLimits) {
    testing::TempDir dir;
    demo::writeDemoInstallation(dir.path());
    for (const ArchiveSet& set : kArchiveSets) {
        SCOPED_TRACE(set.code);
        demo::DemoSetLayout layout = demo::planDemoSet(set);
        auto nameTable = std::filesystem::file_size(resolveGamePath(dir.path(), set.nameTablePath));
        auto sizeTable = testing::readBytes(resolveGamePath(dir.path(), set.sizeTablePath));
        auto archive = testing::readBytes(resolveGamePath(dir.path(), set.archivePath));
        // The set's end is the offset of the table's last byte, hence one byte more.
        EXPECT_EQ(nameTable, static_cast<uintmax_t>(set.nameTableEnd) + 1);
        EXPECT_EQ(sizeTable.size(), static_cast<size_t>(set.sizeTableEnd) + 8);
        // The archive's length stands 4 bytes before the size table's end, which is 12 bytes
        // before the end of the file.
        EXPECT_EQ(decodeLe32(&sizeTable[static_cast<size_t>(set.sizeTableEnd) - 4]),
                  static_cast<int32_t>(archive.size()));

        int named = 0, skips = 0;
        for (const demo::DemoRecord& record : layout.records) {
            named += record.kind == demo::DemoRecordKind::NamedSkip;
            skips += record.kind == demo::DemoRecordKind::Skip;
            EXPECT_LE(record.name.size(), 12u);
        }
        EXPECT_GT(named, 0);
        EXPECT_GT(skips, 0);

        // Entries lie back to back and every byte tells whose it is.
        int64_t offset = 0;
        for (const demo::DemoEntry& entry : layout.entries) {
            ASSERT_EQ(entry.offset, offset);
            // Only the first and last bytes are compared; for an empty entry j would be -1, so it
            // is skipped.
            for (int64_t j : {int64_t{0}, int64_t{entry.size} - 1}) {
                if (entry.size > 0) {
                    ASSERT_EQ(archive[static_cast<size_t>(offset + j)],
                              demo::demoByte(entry.index, j));
                }
            }
            offset += entry.size;
        }
        EXPECT_EQ(offset, static_cast<int64_t>(archive.size()));
    }
    auto byteTable = testing::readBytes(resolveGamePath(dir.path(), kByteTablePath));
    ASSERT_EQ(byteTable.size(), 256u);
    for (size_t v = 0; v < 256; ++v)
        EXPECT_EQ(byteTable[v], v);
}

TEST(DemoInstallation, ScalesItsArchivesAndRefusesToPass2GiB) {
    demo::DemoSetLayout plain = demo::planDemoSet(*findSet(1));
    demo::DemoSetLayout scaled = demo::planDemoSet(*findSet(1), {.scale = 64});
    EXPECT_GT(scaled.archiveLength, int64_t{1} << 30);
    EXPECT_NEAR(static_cast<double>(scaled.archiveLength) /
                    static_cast<double>(plain.archiveLength),
                64.0, 0.1);
    // Scale 64 passes 1 GiB, so the plain archive is about 16 MiB or more, and 200 times that is
    // over 3 GiB.
    EXPECT_THROW(demo::planDemoSet(*findSet(1), {.scale = 200}), std::runtime_error);
}

} // namespace
} // namespace wendlow
