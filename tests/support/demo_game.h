#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/demo_installation.h"
#include "support/test_support.h"

namespace wendlow::testing {

// The MF set: fifteen entries, small enough to rewrite hundreds of times in one test.
inline constexpr int kMf = 3;

// A mod folder's files for the MF set, by list position: what export --all names them (one in
// other letter case), and bytes of many sizes, empty and larger than the entry among them.
inline const std::vector<std::pair<int, std::string>> kModFiles = {
    {11, "MF000007.MID"}, {0, "MF000003.MID"}, {14, "MF000005.MUS"}, {3, "MF000000.MUS"},
    {7, "MF000008.MID"},  {1, "MF000006.MUS"}, {9, "MF000002.MUS"},  {5, "MF000012.MID"},
    {12, "MF000013.MID"}, {2, "MF000001.MID"}, {8, "mf000011.Mid"},  {6, "MF000014.MUS"},
};
inline Bytes modBytes(int position) {
    return Bytes(static_cast<size_t>(position * 997 % 9000), static_cast<uint8_t>('a' + position));
}

// Writes a demo installation into folder, and the start-up probe where the sets leave it out:
// the probe only has to open.
void writeDemoGame(const std::filesystem::path& folder,
                   const demo::DemoOptions& options = {.scale = 1.0, .sets = {kMf}});

// The game folder's files as the user sees them: a set's lock file and history are Wendlow's
// own.
std::map<std::string, Bytes> gameFiles(const std::filesystem::path& folder);

// A demo installation in a fresh folder of its own, as writeDemoGame writes it, removed with
// everything in it. A test fixture derives from it for the game folder's paths and files.
class DemoGame {
public:
    explicit DemoGame(const demo::DemoOptions& options = {.scale = 1.0, .sets = {kMf}}) {
        writeDemoGame(m_folder.path(), options);
    }

    const std::filesystem::path& gameFolder() const { return m_folder.path(); }
    // A path as the game names it, found as the game finds it.
    std::filesystem::path game(std::string_view gamePath) const;
    std::map<std::string, Bytes> gameFiles() const { return testing::gameFiles(gameFolder()); }

private:
    TempDir m_folder;
};

} // namespace wendlow::testing
