#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/file_access.h"

namespace wendlow::testing {

// What a command run in this process returned and printed.
struct InProcessResult {
    // -1 when the command threw; its text is then at the end of err.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs command in this process with std::cout and std::cerr captured, so that a test can put a
// fault injector around one command of the program.
InProcessResult inProcess(const std::function<int()>& command);

// Runs one command line of wendlow-cli in this process on the installation in game, as main()
// does, and returns its exit code.
int runCommandLine(const std::vector<std::string>& args, const std::filesystem::path& game);

// Calls an action before the first file operation of a kind on a path for which match holds; the
// action's result is what the operation then fails with (0: it goes ahead).
class BeforeOperation : public FileFaultInjector {
public:
    BeforeOperation(FileOp op, std::function<bool(const std::filesystem::path&)> match,
                    std::function<int()> action)
        : m_op(op), m_match(std::move(match)), m_action(std::move(action)) {}
    int before(FileOp op, const std::filesystem::path& path) override {
        if (m_done || op != m_op || !m_match(path))
            return 0;
        m_done = true;
        return m_action();
    }

private:
    FileOp m_op;
    std::function<bool(const std::filesystem::path&)> m_match;
    std::function<int()> m_action;
    bool m_done = false;
};

} // namespace wendlow::testing
