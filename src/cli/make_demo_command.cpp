/*
 * Writes a demo installation: run copies the parsed scale and sets into DemoOptions and leaves the
 * writing to the demo library.
 */
#include <iostream>

#include "cli_common.h"
#include "demo/demo_installation.h"

namespace wendlow::cli {

namespace {

class MakeDemoCommand : public Command {
public:
    CLI::App* define(CLI::App& parent) override {
        CLI::App* sub = parent.add_subcommand(
            "make-demo", "Write a demo game installation with all seven archive sets");
        sub->add_option("DIR", m_folder, "Folder to write it to (created if missing)")->required();
        // The check runs while parsing, so a scale of 0 or below ends as a usage error before run
        // is called.
        sub->add_option("--scale", m_scale,
                        "Multiply every entry's size (64 makes TEX's archive about 1 GiB)")
            ->check(CLI::PositiveNumber);
        // The delimiter splits one argument into several values: TEX,FF becomes two strings, which
        // run parses one by one.
        sub->add_option("--sets", m_sets, "Only these sets (codes), e.g. --sets TEX,FF")
            ->delimiter(',');
        return sub;
    }

    int run(const GlobalOptions& options) override {
        demo::DemoOptions demo;
        demo.scale = m_scale;
        for (const std::string& set : m_sets)
            demo.sets.push_back(parseSet(set));
        // The local variable demo does not hide the namespace here, because a name before :: is
        // looked up only among namespaces and types.
        demo::writeDemoInstallation(userPath(options, utf8Path(m_folder)), demo);
        return 0;
    }

private:
    std::string m_folder;
    double m_scale = 1.0;
    std::vector<std::string> m_sets;
};

} // namespace

std::unique_ptr<Command> makeMakeDemoCommand() {
    return std::make_unique<MakeDemoCommand>();
}

} // namespace wendlow::cli
