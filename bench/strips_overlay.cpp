// One redraw of the level and RF history overlay with 64 display positions at the grid's
// full size (1024 x 1024), offscreen: the history step of the 50 ms tick (polylines from
// the histories, one new value per curve) and the painting of its 128 polylines. Reports
// the median and its share of the 50 ms redraw period. A second benchmark paints the
// grid (64 strips with the overlay over them) for comparison: all of it, and only the part
// the overlay marks as changed, which is what a redraw costs on screen, where the strips
// under a transparent overlay repaint with it.

#include "strips/ChannelStripManager.h"
#include "strips/EAGLView.h"
#include "strips/ui/ChannelStripGridView.h"
#include "strips/ui/StripOverlayView.h"
#include "support/strips/StripFakes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The 64 positions of a full grid, each with a receiver, with level and RF bytes that vary
// from update to update so the curves are not straight lines.
struct FullGrid {
    StripRig rig;
    QScrollArea scroll;
    std::unique_ptr<ChannelStripGridView> grid;
    std::array<std::int8_t, 64> levels{};
    int update = 0;

    FullGrid()
    {
        scroll.resize(1039, 1024);
        rig.manager.setDelegate(&rig.delegate);
        grid = std::make_unique<ChannelStripGridView>(scroll, rig.manager);
        scroll.show();
        Value::List list;
        for (int c = 0; c < 64; ++c) {
            Value e = Value::dictionary({{"channelName", Value("Ch " + std::to_string(c + 1))}}, true);
            e.set("deviceName", "RX" + std::to_string(c));
            list.push_back(e);
            rig.sets.enabled.push_back(c);
        }
        rig.manager.updateChannels(list);
        for (int i = 0; i < EAGLView::kHistory; ++i) {  // full histories
            nextLevels();
            rig.manager.drawChannels();
        }
    }
    // New level and RF bytes, as the engine's sender hands them over every 0.1 s: every
    // other redraw. They jump across the whole band, the worst case for the repaint.
    void nextLevels()
    {
        for (int p = 0; p < 64; ++p) {
            levels[static_cast<std::size_t>(p)] = static_cast<std::int8_t>((p * 7 + update * 13) % 111);
            rig.receivers.records["RX" + std::to_string(p)] =
                ReceiverReading{rig.clock.now(), (p * 5 + update * 3) % 101, 50, true, false};
        }
        rig.manager.updateLevels(levels.data());
        ++update;
    }
};

void report(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty()) return;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    const double median = samples[samples.size() / 2];
    state.counters["median_us"] = median * 1e6;
    state.counters["period_percent"] = 100.0 * median / ChannelStripManager::kRedrawPeriod;
}

// One redraw tick (the history step and the overlay's rasterisation) followed by `paint`,
// timed together; new bytes arrive every other tick, untimed, as from the 100 ms sender.
template <typename Paint> void timeRedraws(benchmark::State& state, FullGrid& g, Paint paint)
{
    std::vector<double> samples;
    for (auto _ : state) {
        if (samples.size() % 2 == 0) g.nextLevels();
        const auto t0 = std::chrono::steady_clock::now();
        g.rig.manager.drawChannels();
        paint();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        samples.push_back(s);
    }
    report(state, samples);
}

void BM_OverlayRedraw64(benchmark::State& state)
{
    FullGrid g;
    StripOverlayView& overlay = *g.grid->overlay();
    QImage target(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    timeRedraws(state, g, [&] {
        overlay.render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
        benchmark::DoNotOptimize(target.constBits());
    });
}
BENCHMARK(BM_OverlayRedraw64)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GridWithOverlay64(benchmark::State& state)
{
    // range(0): 0 repaints the whole grid, 1 only what the overlay marks as changed.
    const bool onlyChanged = state.range(0) == 1;
    FullGrid g;
    QWidget& document = *g.grid->documentView();
    StripOverlayView& overlay = *g.grid->overlay();
    QImage target(document.size(), QImage::Format_ARGB32_Premultiplied);
    timeRedraws(state, g, [&] {
        document.render(&target, QPoint(), onlyChanged ? overlay.dirtyRegion() : QRegion());
        benchmark::DoNotOptimize(target.constBits());
    });
}
BENCHMARK(BM_GridWithOverlay64)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
