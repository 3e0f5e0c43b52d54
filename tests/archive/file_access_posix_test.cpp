#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "archive/file_access.h"
#include "support/test_support.h"

// What only POSIX file systems have: FIFOs, symbolic links anyone may make, and files that can be
// removed or renamed over while they are open. Built on Linux only.
namespace wendlow {
namespace {

TEST(FileAccessPosix, FifosAndLinksAreRefused) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", {1, 2, 3});
    std::filesystem::create_symlink(dir / "game.bin", dir / "link.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        OpenMode mode;
    };
    // A FIFO is refused at once, not waited on for a writer; an own file is never reached
    // through a link.
    for (const Case& c : {Case{"fifo", OpenMode::ReadOnly}, Case{"fifo", OpenMode::ReadWrite},
                          Case{"link.bin", OpenMode::OwnFile}}) {
        SCOPED_TRACE(c.name);
        File file;
        EXPECT_FALSE(file.open(dir / c.name, c.mode));
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "game.bin"), 3u);
}

// createNew makes a file only where nothing is: never through a link, not even one that points
// at nothing yet, and never over a file or a FIFO.
TEST(FileAccessPosix, CreateNewMakesOnlyNewFiles) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", {1, 2, 3});
    std::filesystem::create_symlink(dir / "game.bin", dir / "link.bin");
    std::filesystem::create_symlink(dir / "target.bin", dir / "dangling.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"game.bin", "link.bin", "dangling.bin", "fifo"}) {
        SCOPED_TRACE(name);
        File file;
        EXPECT_FALSE(file.createNew(dir / name));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.openError(), EEXIST);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "target.bin")));
    EXPECT_EQ(testing::readBytes(dir / "game.bin"), (testing::Bytes{1, 2, 3}));

    File file;
    ASSERT_TRUE(file.createNew(dir / "new.bin"));
    file.writeAt(0, "ab", 2);
    EXPECT_EQ(file.length(), 2);
    EXPECT_EQ(file.path(), dir / "new.bin");
}

TEST(FileAccessPosix, LinksAndReplacedFilesAreToldApart) {
    testing::TempDir dir;
    testing::writeBytes(dir / "a.bin", {1});
    File file;
    ASSERT_TRUE(file.open(dir / "a.bin", OpenMode::ReadWrite));
    EXPECT_EQ(file.linkCount(), 1);
    EXPECT_TRUE(file.isStillAtPath());

    std::filesystem::create_hard_link(dir / "a.bin", dir / "hard.bin");
    std::filesystem::create_symlink(dir / "a.bin", dir / "soft.bin");
    EXPECT_EQ(file.linkCount(), 2);
    EXPECT_EQ(File::identityOfLink(dir / "hard.bin"), file.identity());
    EXPECT_EQ(File::identityOf(dir / "soft.bin"), file.identity());
    EXPECT_NE(File::identityOfLink(dir / "soft.bin"), file.identity());
    EXPECT_EQ(File::identityOfLink(dir / "missing.bin"), std::nullopt);

    // Replaced as copy tools do: a new file renamed over the old name.
    testing::writeBytes(dir / "new.bin", {1});
    std::filesystem::rename(dir / "new.bin", dir / "a.bin");
    EXPECT_FALSE(file.isStillAtPath());
    std::filesystem::remove(dir / "a.bin");
    EXPECT_FALSE(file.isStillAtPath());
    std::filesystem::remove(dir / "hard.bin");
    EXPECT_EQ(file.linkCount(), 0);
}

} // namespace
} // namespace wendlow
