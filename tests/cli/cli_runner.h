#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wendlow::testing {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs wendlow-cli with args in folder, its standard input empty, and collects what it prints.
CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& folder);

} // namespace wendlow::testing
