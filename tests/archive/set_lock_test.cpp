/*
 * Checks how SetLock keeps the holders, importers and readers of one archive set apart. Where a
 * second process matters, a test forks a LockingChild, checks ready(), and then tries the same
 * lock file itself. The child keeps its hold until it is killed; letImportEnd() ends the import
 * alone.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "archive/set_lock.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

// A child process that takes a set's lock as told, says so through a pipe, and then holds it
// until it is killed or its go pipe closes (then it ends the import it holds, and waits again).
class LockingChild {
public:
    // Returns once the child has written its byte or has exited. An exit closes the last write
    // end, so read gives 0 and m_ready is false; this works because the parent closes its own copy
    // of ready[1] before reading.
    LockingChild(const std::filesystem::path& lockFile, SetHolder who, bool import) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            SetLock lock(lockFile);
            if (!lock.tryHold(who))
                ::_exit(3);
            if (import)
                lock.beginImport();
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(4);
            // Nothing is written to this pipe, so read blocks until the parent closes go[1] and
            // then returns 0.
            while (::read(go[0], &byte, 1) > 0) {
            }
            lock.endImport();
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        ::close(go[0]);
        m_go = go[1];
        char byte = 0;
        m_ready = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockingChild() { kill(); }

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    void letImportEnd() {
        ::close(m_go);
        m_go = -1;
    }
    // May be called again, as the destructor does after a test's own call: the -1 in both fields
    // leaves nothing to do. Waiting for the process means its files are closed on return, so a
    // test can try the lock at once.
    void kill() {
        if (m_go >= 0)
            ::close(m_go);
        m_go = -1;
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
    bool m_ready = false;
};

TEST(SetLock, LivesInTheFolderOfTheWorkingCopy) {
    EXPECT_EQ(lockGamePath(*findSet(1)), "KRV\\TEX_BAK.KRV.wendlow-lock");
}

TEST(SetLock, ASecondHolderIsTurnedAwayAndToldWhoHoldsTheSet) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "TEX_BAK.KRV.wendlow-lock";
    struct Case {
        SetHolder who;
        std::string named;
    };
    for (const Case& c : {Case{SetHolder::DesktopProgram, "the desktop program"},
                          Case{SetHolder::CommandLineImport, "a command line import"},
                          Case{SetHolder::Housekeeping, "another Wendlow process"}}) {
        SCOPED_TRACE(c.named);
        LockingChild child(file, c.who, false);
        ASSERT_TRUE(child.ready());
        SetLock second(file);
        EXPECT_FALSE(second.tryHold(SetHolder::CommandLineImport));
        EXPECT_FALSE(second.holds());
        EXPECT_EQ(second.holderText(), c.named + " (process " + std::to_string(child.pid()) + ")");
        // A set that is held but idle may be read beside its holder.
        EXPECT_TRUE(second.beginRead(false));
        second.endRead();
    }
}

TEST(SetLock, AKilledHolderLeavesNoStaleLock) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "lock";
    LockingChild child(file, SetHolder::CommandLineImport, true);
    ASSERT_TRUE(child.ready());
    SetLock next(file);
    EXPECT_FALSE(next.beginRead(false));
    EXPECT_FALSE(next.tryHold(SetHolder::Housekeeping));
    child.kill();
    EXPECT_TRUE(next.tryHold(SetHolder::Housekeeping));
    next.beginImport();
    EXPECT_TRUE(next.importing());
}

TEST(SetLock, ReadersWaitForTheImportAndKeepItOut) {
    testing::TempDir dir;
    const std::filesystem::path file = dir / "lock";
    LockingChild child(file, SetHolder::DesktopProgram, true);
    ASSERT_TRUE(child.ready());
    SetLock reader(file);
    EXPECT_FALSE(reader.beginRead(false));
    child.letImportEnd();
    // letImportEnd() does not wait for the child, so the import may still be running when this
    // call starts.
    EXPECT_TRUE(reader.beginRead(true));
    EXPECT_TRUE(reader.reading());

    reader.endRead();
    // The child still holds the set after its import has ended, so tryHold below would fail while
    // it lives.
    child.kill();
    SetLock importer(file);
    ASSERT_TRUE(importer.tryHold(SetHolder::CommandLineImport));
    importer.beginImport();
    // Both locks are in this process, so the import must shut out another SetLock object too.
    // release() without endImport() ends the import as well.
    SetLock late(file);
    EXPECT_FALSE(late.beginRead(false));
    importer.release();
    EXPECT_FALSE(importer.importing());
    EXPECT_TRUE(late.beginRead(false));
}

TEST(SetLock, TheHoldersRecordNeverGoesThroughALink) {
    testing::TempDir dir;
    testing::writeBytes(dir / "archive", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    std::filesystem::create_symlink(dir / "archive", dir / "soft-lock");
    std::filesystem::create_hard_link(dir / "archive", dir / "hard-lock");
    SetLock soft(dir / "soft-lock");
    EXPECT_THROW(soft.tryHold(SetHolder::DesktopProgram), FileError);
    SetLock hard(dir / "hard-lock");
    EXPECT_TRUE(hard.tryHold(SetHolder::DesktopProgram));
    // The hard link is accepted as a lock, but the archive behind it must keep its length and its
    // first byte.
    EXPECT_EQ(testing::readBytes(dir / "archive").size(), 16u);
    EXPECT_EQ(testing::readBytes(dir / "archive")[0], 1);
}

} // namespace
} // namespace wendlow
