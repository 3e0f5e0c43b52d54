#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlow::testing {

struct CliResult {
    int status = -1;
    // The signal that ended the process, 0 when it exited.
    int signal = 0;
    std::string out;
    std::string err;
};

// What a started wendlow-cli inherits besides its arguments.
struct CliSetup {
    // RLIMIT_FSIZE for the process, in bytes.
    std::optional<uint64_t> fileSizeLimit;
};

// A wendlow-cli running in folder, its standard input empty; what it prints is collected when
// it has ended. Killed and reaped if still running when destroyed.
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const std::filesystem::path& folder,
               const CliSetup& setup = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether it has ended, without waiting.
    bool ended();
    // What it has printed on stderr so far.
    std::string errSoFar() const;
    CliResult wait();
    // SIGKILL, then wait().
    CliResult kill();
    // SIGSTOP and SIGCONT: a test holds the process still at a moment it has seen. pause returns
    // once the process has stopped (or ended).
    void pause();
    void resume();

private:
    std::filesystem::path m_capture;
    pid_t m_pid = -1;
    std::optional<int> m_waitStatus;
};

// Runs wendlow-cli with args in folder, its standard input empty, and collects what it prints.
CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 const CliSetup& setup = {});

// The bytes of each entry of the MF set in game, by list position, as wendlow-cli list finds
// them in the archive; a failure is added for a list that fails or an entry outside the archive.
std::vector<std::vector<uint8_t>> listedEntryBytes(const std::filesystem::path& game);

} // namespace wendlow::testing
