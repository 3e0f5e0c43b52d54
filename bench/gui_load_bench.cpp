// Pressing LOAD on the demo's TEX set (36227 entries) in the main dialog, up to an entry list
// that is filled and scrolls, next to the core's own load of the same set in the same run.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>

#include "app.h"
#include "archive/entry_listing.h"
#include "bench_support.h"
#include "main_dialog.h"
#include "platform/qt/qt_native.h"
#include "platform/qt/widgets.h"
#include "res/resource_ids.h"

namespace {

constexpr int kTEX = 1;

wendlow::bench::DemoFolder& demoFolder() {
    static wendlow::bench::DemoFolder folder(1.0, {0, kTEX});
    return folder;
}

void guiLoadTex(benchmark::State& state) {
    CWendlowDlg dialog(demoFolder().path());
    dialog.create();
    using wendlow::platform::qt::SimpleComboBox;
    using wendlow::platform::qt::widget;
    auto* sets = widget<SimpleComboBox>(dialog.item(wendlow::res::kIdcSetList));
    auto* entries = widget<SimpleComboBox>(dialog.item(wendlow::res::kIdcEntryList));
    auto* load = widget<QPushButton>(dialog.item(wendlow::res::kIdcLoad));
    sets->setCurSel(kTEX);
    dialog.dispatch(wendlow::platform::Event::SelChange, wendlow::res::kIdcSetList);
    QApplication::processEvents();
    QScrollBar* scrollBar = entries->list()->verticalScrollBar();
    for (auto _ : state) {
        // Start each LOAD from an empty list that no longer scrolls, so that the wait below
        // really waits for the new list's layout.
        state.PauseTiming();
        entries->resetContent();
        while (scrollBar->maximum() != 0)
            QApplication::processEvents();
        state.ResumeTiming();

        load->click();
        // The list lays itself out and paints once the handler has returned to the event loop.
        while (scrollBar->maximum() == 0)
            QApplication::processEvents();
        QApplication::processEvents();
        if (entries->count() != 36227) {
            state.SkipWithError("the entry list is not filled");
            break;
        }
    }
    state.counters["entries"] = entries->count();
}
BENCHMARK(guiLoadTex)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void coreLoadTex(benchmark::State& state) {
    wendlow::ArchiveState archive(demoFolder().path());
    wendlow::SilentProgress progress;
    for (auto _ : state)
        benchmark::DoNotOptimize(wendlow::loadSet(archive, kTEX, progress));
}
BENCHMARK(coreLoadTex)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    // The work is measured, not the screen: without a display the offscreen platform will do.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    CWendlowApp::installResources();
    auto times = wendlow::bench::runBenchmarks(argc, argv);
    // Runs are named with their options ("guiLoadTex/min_time:2.000").
    auto timeOf = [&times](const std::string& name) -> std::optional<double> {
        for (const auto& [run, milliseconds] : times) {
            if (run == name || run.rfind(name + "/", 0) == 0)
                return milliseconds;
        }
        return std::nullopt;
    };
    if (auto gui = timeOf("guiLoadTex"), core = timeOf("coreLoadTex"); gui && core) {
        std::printf("\nLOAD of TEX in the dialog, to a filled and scrollable list: %.1f ms "
                    "(budget 100 ms); the core's load of TEX in the same run: %.1f ms\n",
                    *gui, *core);
    }
    return 0;
}
