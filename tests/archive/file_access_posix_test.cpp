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

// What a folder's listing and a look at a name say is the name itself, a link not followed: the
// identity a file opened there must have. An open file keeps its identity and the stamp its open
// found; a reopened or moved-to object tells its new file's, never the one before.
TEST(FileAccessPosix, TheListingAndTheOpenTellEachFileAsItWas) {
    testing::TempDir dir;
    testing::writeBytes(dir / "a.bin", {1, 2, 3});
    testing::writeBytes(dir / "b.bin", {1, 2, 3, 4, 5, 6, 7});
    std::filesystem::create_symlink(dir / "a.bin", dir / "link.bin");
    for (const File::FolderItem& item : File::listFolder(dir.path())) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(item.entry.identity);
        EXPECT_EQ(item.entry.identity, File::identityOfLink(dir / item.name));
        EXPECT_EQ(File::entryAt(dir / item.name).identity, item.entry.identity);
    }
    EXPECT_NE(File::entryAt(dir / "link.bin").identity, File::identityOf(dir / "a.bin"));

    File file;
    ASSERT_TRUE(file.open(dir / "a.bin", OpenMode::ReadOnlyNoLink));
    const FileIdentity a = file.identity();
    ASSERT_TRUE(file.open(dir / "b.bin", OpenMode::ReadOnlyNoLink));
    EXPECT_EQ(file.identity(), File::identityOf(dir / "b.bin"));
    EXPECT_EQ(file.stampAtOpen(), File::entryAt(dir / "b.bin").stamp);
    // Written to and renamed over since: the open's stamp stays, stamp() tells the file now, and
    // the identity is still the open file's.
    const File::Stamp opened = file.stampAtOpen();
    File writer;
    ASSERT_TRUE(writer.open(dir / "b.bin", OpenMode::ReadWrite));
    writer.writeAt(7, "xyz", 3);
    std::filesystem::rename(dir / "a.bin", dir / "b.bin");
    EXPECT_EQ(file.stampAtOpen(), opened);
    EXPECT_EQ(file.stamp().length, 10);
    EXPECT_NE(file.identity(), a);
    EXPECT_EQ(File::identityOf(dir / "b.bin"), a);

    File moved(std::move(file));
    EXPECT_EQ(moved.stampAtOpen(), opened);
    File created;
    ASSERT_TRUE(created.createNew(dir / "c.bin"));
    created.writeAt(0, "ab", 2);
    EXPECT_EQ(created.stampAtOpen().length, 2);
    created = std::move(moved);
    EXPECT_EQ(created.stampAtOpen(), opened);
    EXPECT_NE(created.identity(), a);
    created.close();
    EXPECT_THROW(created.identity(), FileError);
    EXPECT_THROW(created.stampAtOpen(), FileError);
}

} // namespace
} // namespace wendlow
