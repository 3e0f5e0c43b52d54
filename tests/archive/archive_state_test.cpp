/*
 * Runs ArchiveState against real files in temporary folders, from the start-up check through
 * opening sets to the clean-up on closing. The demo installation writes the sets a test names, so
 * the files of the others are missing. For the clean-up, InjectorScope hooks in a recorder that
 * sees the removals in order and can make one fail.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "archive/archive_state.h"
#include "demo/demo_installation.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kFF = 0, kTEX = 1, kMF = 3, kTF = 4, kSF = 6;

// Records every remove and can fail the removal of one path.
struct RemoveRecorder : FileFaultInjector {
    std::vector<fs::path> removed;
    fs::path failing;
    int before(FileOp op, const fs::path& path) override {
        if (op != FileOp::Remove)
            return 0;
        // Noted before the answer, so a refused removal is listed too. Zero lets the operation go
        // ahead; an errno value makes it fail.
        removed.push_back(path);
        return path == failing ? EBUSY : 0;
    }
};

// Clears the hook when the block is left, by a throw as well. It resets to nullptr, not to an
// earlier injector, so scopes must not be nested.
struct InjectorScope {
    explicit InjectorScope(FileFaultInjector* injector) { setFileFaultInjector(injector); }
    ~InjectorScope() { setFileFaultInjector(nullptr); }
};

fs::path workingCopyOf(const testing::TempDir& dir, int position) {
    return resolveGamePath(dir.path(), findSet(position)->workingCopyPath);
}

TEST(ArchiveState, StartupCheckNeedsOnlyTheProbe) {
    testing::TempDir dir;
    ArchiveState empty(dir.path());
    EXPECT_FALSE(empty.startupCheck());

    // This one-byte file alone turns the answer to true, so a passed check does not mean that any
    // set can be opened.
    testing::writeBytes(dir / "KRVT" / "FF_D.BIN", {0});
    ArchiveState state(dir.path());
    EXPECT_TRUE(state.startupCheck());
    EXPECT_EQ(state.entryCount(), 0);
    EXPECT_FALSE(state.isSetOpen());
    EXPECT_FALSE(state.isLoaded());
    EXPECT_FALSE(state.sizeTable().isOpen());
}

TEST(ArchiveState, OpenSetCreatesOrEmptiesTheWorkingCopyAndRemembersFailedOpens) {
    testing::TempDir dir;
    demo::writeDemoInstallation(dir.path(), {.sets = {kMF}});
    testing::writeBytes(workingCopyOf(dir, kMF), Bytes(50, 7));

    ArchiveState state(dir.path());
    state.openSet(kMF);
    EXPECT_TRUE(state.isSetOpen());
    EXPECT_EQ(state.openedSet(), findSet(kMF));
    EXPECT_EQ(state.nameTableEnd(), 394);
    EXPECT_EQ(state.sizeTableEnd(), 196);
    EXPECT_TRUE(state.failedOpens().empty());
    // The 50 leftover bytes are gone: opening empties an existing working copy.
    EXPECT_EQ(fs::file_size(workingCopyOf(dir, kMF)), 0u);

    // TF was not written: its working copy is still created, the rest fail quietly.
    state.openSet(kTF);
    EXPECT_TRUE(fs::exists(workingCopyOf(dir, kTF)));
    EXPECT_EQ(state.failedOpens(),
              (std::vector<std::string_view>{"KRV\\TF.KRV", "KRVT\\TF_F.BIN", "KRVT\\TF_D.BIN"}));
    EXPECT_THROW(state.sizeTable().length(), FileError);
    // The end is known although TF_F.BIN is missing, so it cannot have been read from the file.
    EXPECT_EQ(state.sizeTableEnd(), 1324);
    EXPECT_TRUE(fs::exists(workingCopyOf(dir, kMF)));
}

TEST(ArchiveState, CloseCleanupRemovesEveryWorkingCopyInItsOrder) {
    testing::TempDir dir;
    demo::writeDemoInstallation(dir.path(), {.sets = {kMF}});
    for (int position : {kTEX, kSF, kFF})
        testing::writeBytes(workingCopyOf(dir, position), {1});

    ArchiveState state(dir.path());
    state.beginLoad();
    state.openSet(kMF);
    RemoveRecorder recorder;
    {
        InjectorScope scope(&recorder);
        state.closeCleanup();
    }
    // The full order is FF TF SF MF WF IF TEX; TF, WF and IF have no working copy here, and no
    // removal is tried for them.
    EXPECT_EQ(recorder.removed,
              (std::vector<fs::path>{workingCopyOf(dir, kFF), workingCopyOf(dir, kSF),
                                     workingCopyOf(dir, kMF), workingCopyOf(dir, kTEX)}));
    for (int position = 0; position < kSetCount; ++position)
        EXPECT_FALSE(fs::exists(workingCopyOf(dir, position))) << position;
}

TEST(ArchiveState, ARemovalThatFailsStopsTheCleanupThere) {
    testing::TempDir dir;
    for (int position : {kFF, kTF, kSF, kTEX})
        testing::writeBytes(workingCopyOf(dir, position), {1});
    ArchiveState state(dir.path());
    RemoveRecorder recorder;
    recorder.failing = workingCopyOf(dir, kTF);
    {
        InjectorScope scope(&recorder);
        EXPECT_THROW(state.closeCleanup(), FileError);
    }
    // FF comes before TF in the clean-up order and is already gone; SF and TEX come after the
    // refused removal and are not reached.
    EXPECT_FALSE(fs::exists(workingCopyOf(dir, kFF)));
    for (int position : {kTF, kSF, kTEX})
        EXPECT_TRUE(fs::exists(workingCopyOf(dir, position))) << position;
}

} // namespace
} // namespace wendlow
