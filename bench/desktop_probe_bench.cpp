// One tick of the selection probe on a selected entry beside one bare round trip to the same
// entry over the accessibility bus (its name, asked afresh): what a tick costs in round trips.
// The same tick through a probe process (this program started again in that mode), as the agent
// makes it: what the process's socket adds to a tick.
// Runs on the test desktop (Xvfb, openbox, the accessibility bus, a GTK test window).

#include <benchmark/benchmark.h>
#include <glib.h>

#include <memory>

#include "atspi_selection_probe.hpp"
#include "desktop/foreground_window.hpp"
#include "desktop/probe_process.hpp"
#include "test_desktop.hpp"

namespace {

using namespace velmir;

struct ProbeScene {
    ProbeScene()
        : desktop(test::TestDesktop::shared()),
          context(g_main_context_new()),
          display(desktop::DesktopDisplay::open()),
          foreground(desktop::make_x11_foreground_window(*display)) {
        auto made = desktop::make_atspi_selection_probe(*foreground, context, [](auto) {});
        probe.reset(dynamic_cast<desktop::AtspiSelectionProbe*>(made.release()));
        window.focus("entry");
        window.set_text("entry", "Please: Meet at 10:00 sharp");
        window.select("entry", 8, 21);
        test::eventually([&] {
            while (g_main_context_iteration(context, FALSE)) {
            }
            return probe->probe_focused_selection({}).has_value();
        });
        process = desktop::make_probe_process(context, [](auto) {});
    }

    test::TestDesktop& desktop;
    GMainContext* context;
    std::unique_ptr<desktop::DesktopDisplay> display;
    std::unique_ptr<desktop::ForegroundWindow> foreground;
    std::unique_ptr<desktop::AtspiSelectionProbe> probe;
    std::unique_ptr<desktop::SelectionProbe> process;
    test::TestWindow window;
};

ProbeScene& scene() {
    static ProbeScene shared;
    return shared;
}

void BM_ProbeTick(benchmark::State& state) {
    ProbeScene& s = scene();
    const auto before = s.probe->counters().calls;
    for (auto _ : state) {
        auto target = s.probe->probe_focused_selection({});
        if (!target) {
            state.SkipWithError("no selection found");
            break;
        }
        benchmark::DoNotOptimize(target);
    }
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(s.probe->counters().calls - before),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProbeTick)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_BareRoundTrip(benchmark::State& state) {
    ProbeScene& s = scene();
    auto target = s.probe->probe_focused_selection({});
    if (!target) {
        state.SkipWithError("no selection found");
        return;
    }
    auto* entry = static_cast<AtspiAccessible*>(target->element.reference());
    for (auto _ : state) {
        // Asked afresh each time: the library would otherwise answer from its cache.
        atspi_accessible_clear_cache(entry);
        gchar* name = atspi_accessible_get_name(entry, nullptr);
        benchmark::DoNotOptimize(name);
        g_free(name);
    }
}
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ProcessProbeTick(benchmark::State& state) {
    ProbeScene& s = scene();
    for (auto _ : state) {
        auto target = s.process ? s.process->probe_focused_selection({}) : std::nullopt;
        if (!target) {
            state.SkipWithError("no selection found");
            break;
        }
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_ProcessProbeTick)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (velmir::desktop::is_probe_process(argc, argv))
        velmir::desktop::run_probe_process(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
