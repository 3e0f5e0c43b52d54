#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "import_fixture.h"

// Failures that need a child process under POSIX limits; built on Linux only.
namespace wendlow {
namespace {

using testing::Bytes;
using testing::ImportFixture;

// A real failure: the archive may not grow past a file size limit, so moving its later bytes
// up fails half-way with EFBIG, in a child process that lives under that limit.
TEST(ImportFailure, FileSizeLimitHalfWayThroughTheMoveRollsBack) {
    ImportFixture fixture;
    ArchiveState& state = fixture.load();
    const Bytes table = testing::readBytes(fixture.sizeTablePath());
    const Bytes archive = testing::readBytes(fixture.archivePath());
    const int32_t oldSize = testing::le32At(table, 12 * 1 + 16);
    fixture.source(testing::patternBytes(static_cast<size_t>(oldSize) + 40000, 0x66));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlim_t limit = archive.size() + 20000;
        rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            _exit(90);
        SilentProgress silent;
        ImportResult result = fixture.import(1, silent, {.transferBytes = 10000});
        bool efbig = result.message.find(std::strerror(EFBIG)) != std::string::npos;
        _exit(result.outcome == ImportOutcome::RolledBack && efbig
                  ? 0
                  : 10 + static_cast<int>(result.outcome));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::readBytes(fixture.archivePath()), archive);
    EXPECT_EQ(testing::readBytes(fixture.sizeTablePath()), table);
    (void)state;
}

} // namespace
} // namespace wendlow
