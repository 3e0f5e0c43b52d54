#include <gtest/gtest.h>

#include <unistd.h>

#include "archive/archive_sets.h"
#include "archive/file_access.h"
#include "archive/import.h"
#include "demo/demo_installation.h"
#include "roundtrip/content_hash.h"
#include "roundtrip/export_set.h"
#include "roundtrip/manifest.h"
#include "support/crash_support.h"
#include "support/test_support.h"

namespace wendlow {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr int kMf = 3;

// A power cut at any point of an export, into an empty folder and with force over an earlier
// export: a manifest that survives describes every file it names byte for byte. Otherwise the
// next folder import would take a file that came back empty for a changed one and import it.
TEST(ExportCrash, APowerCutNeverLeavesAManifestAheadOfItsFiles) {
    testing::TempDir game, work, store;
    demo::writeDemoInstallation(game.path(), {.scale = 1.0, .sets = {kMf}});
    const fs::path dir = work / "mf";
    const auto exportSet = [&](bool force) {
        ArchiveState state(game.path());
        SilentProgress silent;
        const ScanResult listing = loadSet(state, kMf, silent);
        roundtrip::exportSet(state, listing, dir, force, silent);
    };
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "with force over an earlier export" : "into a new folder");
        fs::remove_all(dir);
        if (over)
            exportSet(false);
        const fs::path saved = store / "saved";
        fs::remove_all(saved);
        if (over)
            fs::copy(dir, saved, fs::copy_options::recursive);
        int crashes = 0;
        for (int n = 1;; ++n) {
            fs::remove_all(dir);
            if (over)
                fs::copy(saved, dir, fs::copy_options::recursive);
            testing::DurableState durable(work.path(), store / "durable");
            durable.captureAll();
            testing::CrashAt crash(n, &durable);
            const int status = testing::runInChild(crash, [&] {
                try {
                    exportSet(over);
                } catch (const std::exception&) {
                    _exit(1);
                }
            });
            ASSERT_TRUE(status == testing::kCrashed || status == 0) << "operation " << n;
            // The cut comes at operation n, or, when the export got that far, just after it.
            durable.powerCut();
            if (status == 0)
                ASSERT_TRUE(fs::exists(dir / roundtrip::kManifestName));
            else
                ++crashes;
            if (!fs::exists(dir / roundtrip::kManifestName))
                continue;
            SilentProgress silent;
            const roundtrip::Manifest manifest = roundtrip::readFolderManifest(dir, silent);
            ASSERT_EQ(manifest.rows.size(), 15u) << "operation " << n;
            for (const roundtrip::ManifestRow& row : manifest.rows) {
                const Bytes bytes = testing::readBytes(dir / row.file);
                ASSERT_EQ(bytes.size(), static_cast<size_t>(row.size))
                    << row.file << " after a crash at operation " << n;
                ASSERT_EQ(roundtrip::hashBytes(bytes.data(), bytes.size()), row.stamp.hash)
                    << row.file << " after a crash at operation " << n;
            }
            if (status == 0)
                break;
        }
        EXPECT_GT(crashes, 30);
    }
}

} // namespace
} // namespace wendlow
