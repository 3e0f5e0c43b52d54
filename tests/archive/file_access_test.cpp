#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/file_access.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

using testing::Bytes;

TEST(FileAccess, OpenModes) {
    testing::TempDir dir;
    testing::writeBytes(dir / "game.bin", {1, 2, 3});
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* name;
        OpenMode mode;
        bool opens;
        std::optional<size_t> lengthAfter;
    };
    for (const Case& c :
         {Case{"game.bin", OpenMode::ReadWrite, true, 3},
          Case{"game.bin", OpenMode::ReadOnly, true, 3},
          Case{"missing.bin", OpenMode::ReadWrite, false, std::nullopt},
          Case{"missing.bin", OpenMode::ReadOnly, false, std::nullopt},
          Case{"folder", OpenMode::ReadOnly, false, std::nullopt},
          Case{"folder", OpenMode::ReadWrite, false, std::nullopt},
          // An own file is never emptied.
          Case{"game.bin", OpenMode::OwnFile, true, 3}, Case{"own.bin", OpenMode::OwnFile, true, 0},
          Case{"new.bin", OpenMode::Create, true, 0},
          Case{"game.bin", OpenMode::Create, true, 0}}) {
        SCOPED_TRACE(c.name);
        File file;
        EXPECT_EQ(file.open(dir / c.name, c.mode), c.opens);
        EXPECT_EQ(file.isOpen(), c.opens);
        if (c.lengthAfter) {
            EXPECT_EQ(std::filesystem::file_size(dir / c.name), *c.lengthAfter);
        }
    }
}

TEST(FileAccess, ReadsShortAtTheEndAndWritesExtend) {
    testing::TempDir dir;
    File file;
    ASSERT_TRUE(file.open(dir / "f.bin", OpenMode::Create));
    file.seek(4);
    file.write("ab", 2);
    EXPECT_EQ(file.position(), 6);
    EXPECT_EQ(file.length(), 6);
    EXPECT_EQ(testing::readBytes(dir / "f.bin"), (Bytes{0, 0, 0, 0, 'a', 'b'}));

    char buffer[8] = {};
    file.seek(5);
    EXPECT_EQ(file.read(buffer, 8), 1u);
    EXPECT_EQ(file.position(), 6);
    file.seek(100);
    EXPECT_EQ(file.read(buffer, 8), 0u);

    file.setLength(2);
    EXPECT_EQ(file.length(), 2);
    file.setLength(10);
    EXPECT_EQ(testing::readBytes(dir / "f.bin"), Bytes(10, 0));
}

TEST(FileAccess, EveryOperationOnAClosedFileRaisesAndCloseDoesNot) {
    testing::TempDir dir;
    File never;
    File failed;
    EXPECT_FALSE(failed.open(dir / "missing.bin", OpenMode::ReadWrite));
    for (File* file : {&never, &failed}) {
        char byte = 0;
        EXPECT_THROW(file->seek(0), FileError);
        EXPECT_THROW(file->read(&byte, 1), FileError);
        EXPECT_THROW(file->write(&byte, 1), FileError);
        EXPECT_THROW(file->length(), FileError);
        EXPECT_THROW(file->setLength(0), FileError);
        EXPECT_NO_THROW(file->close());
    }
}

TEST(FileAccess, FileErrorsNameTheOperationThePathAndTheReason) {
    testing::TempDir dir;
    File file;
    ASSERT_TRUE(file.open(dir / "f.bin", OpenMode::Create));
    try {
        file.seek(-8);
        FAIL() << "a negative position must raise";
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileOp::Seek);
        EXPECT_EQ(error.path(), dir / "f.bin");
        EXPECT_EQ(error.errorCode(), fileErrorCode(FileErrorKind::NegativePosition));
        EXPECT_NE(std::string(error.what()).find((dir / "f.bin").string()), std::string::npos);
    }
    try {
        File::remove(dir / "missing.bin");
        FAIL() << "removing a missing file must raise";
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileOp::Remove);
        EXPECT_EQ(error.errorCode(), fileErrorCode(FileErrorKind::NotFound));
    }
}

// LOAD ignores a failed open; the later use must still tell why the file is not there.
TEST(FileAccess, UsingAFileWhoseOpenFailedGivesTheOpensReason) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* name;
        // The system's reason, where every system gives the same one.
        std::optional<int> reason;
    };
    for (const Case& c : {Case{"missing.bin", fileErrorCode(FileErrorKind::NotFound)},
                          Case{"folder", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        File file;
        ASSERT_FALSE(file.open(dir / c.name, OpenMode::ReadWrite));
        ASSERT_NE(file.openError(), 0);
        if (c.reason) {
            EXPECT_EQ(file.openError(), *c.reason);
        }
        try {
            file.seek(0);
            FAIL() << "a file that did not open must raise";
        } catch (const FileError& error) {
            EXPECT_TRUE(error.isNotOpened());
            EXPECT_EQ(error.operation(), FileOp::Seek);
            EXPECT_EQ(error.errorCode(), file.openError());
            EXPECT_EQ(std::string(error.what()),
                      "\"" + (dir / c.name).string() +
                          "\" could not be opened when the set was loaded: " +
                          error.systemMessage() + ".");
        }
        // Closed on purpose, the object is an ordinary closed file again.
        file.close();
        try {
            file.length();
            FAIL() << "a closed file must raise";
        } catch (const FileError& error) {
            EXPECT_FALSE(error.isNotOpened());
            EXPECT_NE(error.errorCode(), 0);
        }
    }
}

TEST(FileAccess, TheFaultSeamFailsTheOperationsItIsAskedTo) {
    struct FailWrites : FileFaultInjector {
        int before(FileOp op, const std::filesystem::path&) override {
            return op == FileOp::Write ? ENOSPC : 0;
        }
    } injector;
    testing::TempDir dir;
    File file;
    ASSERT_TRUE(file.open(dir / "f.bin", OpenMode::Create));
    setFileFaultInjector(&injector);
    EXPECT_THROW(file.write("x", 1), FileError);
    EXPECT_NO_THROW(file.length());
    setFileFaultInjector(nullptr);
    EXPECT_EQ(file.length(), 0);
}

TEST(FileAccess, ByteRangeLocksConflictBetweenFileObjects) {
    testing::TempDir dir;
    File a, b;
    ASSERT_TRUE(a.open(dir / "lock", OpenMode::OwnFile));
    ASSERT_TRUE(b.open(dir / "lock", OpenMode::OwnFile));
    const int64_t at = int64_t{1} << 40;
    struct Case {
        LockMode first;
        LockMode second;
        bool secondGranted;
    };
    for (const Case& c : {Case{LockMode::Shared, LockMode::Shared, true},
                          Case{LockMode::Shared, LockMode::Exclusive, false},
                          Case{LockMode::Exclusive, LockMode::Shared, false},
                          Case{LockMode::Exclusive, LockMode::Exclusive, false}}) {
        ASSERT_TRUE(a.lockRange(at, 1, c.first, false));
        EXPECT_EQ(b.lockRange(at, 1, c.second, false), c.secondGranted);
        // The next byte is a lock of its own.
        EXPECT_TRUE(b.lockRange(at + 1, 1, LockMode::Exclusive, false));
        b.unlockRange(at + 1, 1);
        if (c.secondGranted)
            b.unlockRange(at, 1);
        a.unlockRange(at, 1);
        EXPECT_TRUE(b.lockRange(at, 1, c.second, true));
        b.unlockRange(at, 1);
    }
    // Closing the object drops its locks.
    ASSERT_TRUE(a.lockRange(at, 1, LockMode::Exclusive, false));
    a.close();
    EXPECT_TRUE(b.lockRange(at, 1, LockMode::Exclusive, false));
    EXPECT_THROW(a.lockRange(at, 1, LockMode::Shared, false), FileError);
}

// removeAndClose: the name is gone and the object closed when it returns, and a lock the caller
// gives up next is free at once: whatever frees the file's space later holds none of the
// caller's locks. Rounds, because a process that kept them would keep them only for a moment.
TEST(FileAccess, RemoveAndCloseTakesTheNameAtOnceAndKeepsNoLockOfTheCaller) {
    testing::TempDir dir;
    const int64_t at = int64_t{1} << 40;
    for (int round = 0; round < 20; ++round) {
        File held, big;
        ASSERT_TRUE(held.open(dir / "lock", OpenMode::OwnFile));
        ASSERT_TRUE(held.lockRange(at, 1, LockMode::Exclusive, false));
        ASSERT_TRUE(big.open(dir / "big", OpenMode::Create));
        big.writeAt(1 << 20, "x", 1);
        big.removeAndClose();
        EXPECT_FALSE(big.isOpen());
        EXPECT_FALSE(File::identityOfLink(dir / "big"));
        held.close();
        File other;
        ASSERT_TRUE(other.open(dir / "lock", OpenMode::OwnFile));
        ASSERT_TRUE(other.lockRange(at, 1, LockMode::Exclusive, false)) << "round " << round;
    }
    File closed;
    EXPECT_THROW(closed.removeAndClose(), FileError);
}

// One pass over a folder tells each name, in UTF-8, with what a look at the name would say: a
// regular file with the stamp its open file gives, a folder apart from the others, a link as
// no regular file. A folder that is not there cannot be read.
TEST(FileAccess, AFolderIsListedInOnePassWithWhatALookAtEachNameSays) {
    testing::TempDir dir;
    const std::string omega = "\xCE\xA9mega.bin";
    testing::writeBytes(dir / "plain.bin", Bytes(5, 'p'));
    testing::writeBytes(dir.path() / utf8Path(omega), Bytes(70000, 'o'));
    std::filesystem::create_directory(dir / "sub");
#ifndef _WIN32
    std::filesystem::create_symlink(dir / "plain.bin", dir / "link.bin");
#endif
    std::vector<File::FolderItem> items = File::listFolder(dir.path());
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::string> names;
    for (const File::FolderItem& item : items) {
        SCOPED_TRACE(item.name);
        names.push_back(item.name);
        const File::Entry look = File::entryAt(dir.path() / utf8Path(item.name));
        EXPECT_EQ(item.entry.type, look.type);
        EXPECT_EQ(item.folder, item.name == "sub");
        if (look.type == File::Entry::Type::Regular) {
            File file;
            ASSERT_TRUE(file.open(dir.path() / utf8Path(item.name), OpenMode::ReadOnly));
            EXPECT_EQ(item.entry.stamp, file.stamp());
        }
    }
    std::vector<std::string> expected{"plain.bin", "sub", omega};
#ifndef _WIN32
    expected.insert(expected.begin(), "link.bin");
#endif
    EXPECT_EQ(names, expected);
    EXPECT_EQ(items[names.size() - 1].entry.stamp.length, 70000);
    EXPECT_THROW(File::listFolder(dir / "not-there"), FileError);
}

// A folder's listing tells each name's identity as a look at the name itself does, and a file
// opened by that name, with or without links refused, is the file listed: the same identity,
// and the stamp the listing gave. A file put in a listed name's place afterwards is another
// file, whatever its name and length.
TEST(FileAccess, AListingTellsEachFileAsItsOpenFindsIt) {
    testing::TempDir dir;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        testing::writeBytes(dir / name, Bytes(std::strlen(name) * 100, 'x'));
    std::filesystem::create_directory(dir / "sub");
    const std::vector<File::FolderItem> items = File::listFolder(dir.path());
    ASSERT_EQ(items.size(), 4u);
    std::optional<FileIdentity> listedB;
    for (const File::FolderItem& item : items) {
        SCOPED_TRACE(item.name);
        const std::filesystem::path path = dir.path() / utf8Path(item.name);
        ASSERT_TRUE(item.entry.identity);
        EXPECT_EQ(item.entry.identity, File::identityOfLink(path));
        if (item.folder)
            continue;
        for (const OpenMode mode : {OpenMode::ReadOnly, OpenMode::ReadOnlyNoLink}) {
            File file;
            ASSERT_TRUE(file.open(path, mode));
            EXPECT_EQ(file.identity(), *item.entry.identity);
            EXPECT_EQ(file.stampAtOpen(), item.entry.stamp);
        }
        if (item.name == "b.bin")
            listedB = item.entry.identity;
    }
    ASSERT_TRUE(listedB);
    const File::Entry a = File::entryAt(dir / "a.bin");
    std::filesystem::rename(dir / "a.bin", dir / "b.bin");
    File file;
    ASSERT_TRUE(file.open(dir / "b.bin", OpenMode::ReadOnlyNoLink));
    EXPECT_NE(file.identity(), *listedB);
    EXPECT_EQ(file.identity(), File::identityOf(dir / "b.bin"));
    EXPECT_EQ(file.stampAtOpen(), a.stamp);
}

// The helper that flushes while a command writes many files: woken after every file, stopped by
// finish() or only by its end in the middle of the writing, and made for a folder that is not
// there, it never stands in the writer's way and leaves every file as written.
TEST(FileAccess, FileSystemWriteBackFlushesBesideTheWriterAndStopsCleanly) {
    testing::TempDir dir;
    for (const bool finished : {true, false}) {
        FileSystemWriteBack writeBack(dir.path(), 1);
        for (int i = 0; i < 40; ++i) {
            File file;
            ASSERT_TRUE(file.createNew(dir / (std::to_string(finished) + "-" + std::to_string(i))));
            const Bytes bytes(static_cast<size_t>(1000 + i), static_cast<uint8_t>(i));
            file.writeAt(0, bytes.data(), bytes.size());
            writeBack.written(static_cast<int64_t>(bytes.size()));
        }
        if (finished) {
            EXPECT_NO_THROW(writeBack.finish());
        }
    }
    for (const bool finished : {true, false})
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(testing::readBytes(dir / (std::to_string(finished) + "-" + std::to_string(i))),
                      Bytes(static_cast<size_t>(1000 + i), static_cast<uint8_t>(i)));
    FileSystemWriteBack nowhere(dir / "missing", 1);
    nowhere.written(10);
    EXPECT_NO_THROW(nowhere.finish());
}

TEST(FileAccess, GamePathsResolveWithoutRegardToCase) {
    testing::TempDir dir;
    testing::writeBytes(dir / "KRVT" / "FF_D.BIN", {1});
    std::filesystem::create_directories(dir / "KRVP DATA");
    struct Case {
        const char* gamePath;
        std::filesystem::path expected;
    };
    for (const Case& c : {Case{"KRVT\\FF_D.bin", dir / "KRVT" / "FF_D.BIN"},
                          Case{"krvt\\ff_d.BIN", dir / "KRVT" / "FF_D.BIN"},
                          Case{"KRVT\\FF_BAK.KRV", dir / "KRVT" / "FF_BAK.KRV"},
                          Case{"krvp data\\HEXINFO.bin", dir / "KRVP DATA" / "HEXINFO.bin"},
                          Case{"KRV\\TEX.KRV", dir / "KRV" / "TEX.KRV"}}) {
        // Where the file system ignores case itself the spelling may stay as given; the path
        // must name the expected file, or the expected name in the expected folder.
        std::filesystem::path resolved = resolveGamePath(dir.path(), c.gamePath);
        SCOPED_TRACE(c.gamePath);
        if (File::identityOf(c.expected)) {
            EXPECT_EQ(File::identityOf(resolved), File::identityOf(c.expected));
        } else if (File::identityOf(c.expected.parent_path())) {
            EXPECT_EQ(File::identityOf(resolved.parent_path()),
                      File::identityOf(c.expected.parent_path()));
            EXPECT_EQ(resolved.filename(), c.expected.filename());
        } else {
            EXPECT_EQ(resolved, c.expected);
        }
    }
}

} // namespace
} // namespace wendlow
