/*
 * Starts wendlow-cli with fork and execv, its output going to files in a temporary folder, and
 * turns its end into a CliResult. The wait status is kept in m_waitStatus once the process is
 * reaped, and the methods that wait or send signals test it first: a reaped process cannot be
 * waited for again, and its number may pass to another process.
 */
#include "cli_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace wendlow::testing {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::filesystem::path& folder,
                       const CliSetup& setup) {
    std::random_device random;
    m_capture = std::filesystem::temp_directory_path() /
                ("wendlow-cli-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(m_capture);
    std::filesystem::path outPath = m_capture / "out", errPath = m_capture / "err";
    std::vector<std::string> argv{WENDLOW_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = fork();
    // A failed setup ends the child with 126 and a failed execv with 127, which tests see as
    // ordinary exit statuses. chdir comes before execv, so a relative WENDLOW_CLI_PATH would be
    // looked up from folder.
    if (m_pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        if (setup.fileSizeLimit) {
            rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> raw;
        for (std::string& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
}

// The process is ended before its capture folder goes, since it writes there. The error_code form
// keeps a failed removal from throwing.
CliProcess::~CliProcess() {
    if (m_pid > 0 && !m_waitStatus)
        kill();
    std::error_code ignored;
    std::filesystem::remove_all(m_capture, ignored);
}

bool CliProcess::ended() {
    if (m_waitStatus)
        return true;
    int status = 0;
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_waitStatus = status;
    return m_waitStatus.has_value();
}

std::string CliProcess::errSoFar() const {
    return slurp(m_capture / "err");
}

// An exit with 2 gives status 2 and signal 0; an end by SIGKILL gives status -1 and signal 9.
// While the process is paused, this keeps waiting.
CliResult CliProcess::wait() {
    int status = 0;
    if (!m_waitStatus && m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid)
        m_waitStatus = status;
    CliResult result;
    if (m_waitStatus && WIFEXITED(*m_waitStatus))
        result.status = WEXITSTATUS(*m_waitStatus);
    if (m_waitStatus && WIFSIGNALED(*m_waitStatus))
        result.signal = WTERMSIG(*m_waitStatus);
    result.out = slurp(m_capture / "out");
    result.err = slurp(m_capture / "err");
    return result;
}

// After a failed fork m_pid is -1, and a signal sent to -1 would go to every process the user may
// signal, hence the test for m_pid > 0.
CliResult CliProcess::kill() {
    if (m_pid > 0 && !m_waitStatus)
        ::kill(m_pid, SIGKILL);
    return wait();
}

void CliProcess::pause() {
    if (m_pid <= 0 || m_waitStatus)
        return;
    ::kill(m_pid, SIGSTOP);
    // The signal only becomes pending: the process runs on until the kernel stops it, one
    // system call further perhaps. What a test looks at next must be what a still process left.
    int status = 0;
    pid_t seen = -1;
    do
        seen = waitpid(m_pid, &status, WUNTRACED);
    while (seen < 0 && errno == EINTR);
    // If the process ended instead of stopping, waitpid has just reaped it, so its status must be
    // kept here for wait().
    if (seen == m_pid && !WIFSTOPPED(status))
        m_waitStatus = status;
}

void CliProcess::resume() {
    if (m_pid > 0 && !m_waitStatus)
        ::kill(m_pid, SIGCONT);
}

CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 const CliSetup& setup) {
    return CliProcess(args, folder, setup).wait();
}

} // namespace wendlow::testing
