// Pressing LOAD on the demo's TEX set (36227 entries) in the Win32 dialog, up to the filled entry
// list painted, next to the core's own load of the same set in the same run: the figure a
// player sees under Wine. Prints the best of a few runs of each, in milliseconds.
//   dialog_load_bench [RUNS [SET]]   (SET: 0 for FF, 1 for TEX, the default)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app.h"
#include "archive/archive_state.h"
#include "archive/entry_listing.h"
#include "demo/demo_installation.h"
#include "main_dialog.h"
#include "platform/application.h"
#include "platform/win32/win32_native.h"
#include "res/resource_ids.h"

namespace {

constexpr int kTEX = 1;
constexpr int kTexEntries = 36227;

using Clock = std::chrono::steady_clock;

template <class C> C control(const wendlow::platform::Dialog& dialog, int id) {
    C bound;
    static_cast<wendlow::platform::Control&>(bound) = dialog.item(id);
    return bound;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Lets the window handle what is queued, paints included, until nothing is left.
void settle() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int set = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, kTEX) : kTEX;
    wendlow::platform::Application application(argc, argv);
    CWendlowApp::installResources();

    const fs::path folder =
        fs::temp_directory_path() / ("wendlow-load-bench-" + std::to_string(GetCurrentProcessId()));
    wendlow::demo::writeDemoInstallation(folder, {.scale = 1.0, .sets = {0, kTEX}});

    double core = 1e300;
    {
        wendlow::ArchiveState state(folder);
        wendlow::SilentProgress progress;
        for (int run = 0; run < runs; ++run) {
            const Clock::time_point start = Clock::now();
            wendlow::loadSet(state, set, progress);
            core = std::min(core, millisecondsSince(start));
        }
    }

    double dialogTime = 1e300;
    double handler = 1e300;
    int listed = 0;
    {
        CWendlowDlg dialog(folder);
        dialog.create();
        settle();
        auto sets = control<wendlow::platform::ComboBox>(dialog, wendlow::res::kIdcSetList);
        auto entries = control<wendlow::platform::ComboBox>(dialog, wendlow::res::kIdcEntryList);
        sets.setCurSel(set);
        dialog.dispatch(wendlow::platform::Event::SelChange, wendlow::res::kIdcSetList);
        settle();
        for (int run = 0; run < runs; ++run) {
            const Clock::time_point start = Clock::now();
            dialog.dispatch(wendlow::platform::Event::Clicked, wendlow::res::kIdcLoad);
            handler = std::min(handler, millisecondsSince(start));
            // The list paints once the handler has returned to the message loop.
            UpdateWindow(dialog.window()->hwnd());
            settle();
            dialogTime = std::min(dialogTime, millisecondsSince(start));
            listed = entries.count();
        }
        dialog.dispatch(wendlow::platform::Event::Close, 0);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);

    const char* name = set == kTEX ? "TEX" : "FF";
    std::printf("LOAD of %s in the dialog, to a filled and painted list: %.0f ms (%d entries%s; "
                "the handler itself %.0f ms); the core's load of %s in the same run: %.0f ms\n",
                name, dialogTime, listed, set == kTEX ? "; goal under 3000 ms" : "", handler, name,
                core);
    return listed > 0 && (set != kTEX || listed == kTexEntries) ? 0 : 1;
}
