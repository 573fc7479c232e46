#pragma once
// What the engine benchmarks share: 64 channels of 128 frames at 96 kHz, all enabled, a
// scheduler whose timers never fire (the benchmarks drive the callbacks themselves), a test
// tone per channel, and the median and 99.9th percentile of a run's timings.

#include "base/Scheduler.h"
#include "base/Value.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace enginebench {

constexpr int kChannels = 64;
constexpr int kFrames = 128;
constexpr double kPeriod = kFrames / 96000.0;

class NullScheduler : public Scheduler {
public:
    TimerId scheduleRepeating(double, TimerMode, std::function<void()>) override { return ++next_; }
    TimerId scheduleOnce(double, TimerMode, std::function<void()>) override { return ++next_; }
    void cancel(TimerId) override {}
    bool isScheduled(TimerId) const override { return false; }
    void enterModal() override {}
    void leaveModal() override {}
    int modalDepth() const override { return 0; }

private:
    TimerId next_ = 0;
};

// The channel list of the show: every channel enabled at -3 dB, panned 25 to the left on
// odd channel numbers and to the right on even ones.
inline Value::List channelEntries()
{
    Value::List entries;
    for (int n = 1; n <= kChannels; ++n) {
        Value e = Value::dictionary();
        e.set("channelNumber", Value(std::to_string(n)));
        e.set("channelEnabled", Value(true));
        e.set("channelGain", Value("-3.0"));
        e.set("channelPan", Value(n % 2 ? "25" : "-25"));
        entries.push_back(e);
    }
    return entries;
}

struct Stats {
    double median = 0, p999 = 0;
};

// Sorts the timings (seconds) in place.
inline Stats summarise(std::vector<double>& t)
{
    std::sort(t.begin(), t.end());
    Stats s;
    if (t.empty()) return s;
    s.median = t[t.size() / 2];
    s.p999 = t[std::min(t.size() - 1, static_cast<std::size_t>(static_cast<double>(t.size()) * 0.999))];
    return s;
}

// One block of a different sine on every channel.
inline std::vector<std::vector<float>> makeInput()
{
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(kFrames));
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kFrames; ++i)
            in[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                0.5f * std::sin(0.013f * static_cast<float>((c + 1) * i));
    return in;
}

// Runs the benchmarks the command line selects; the caller prints its summary after.
inline void runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

}  // namespace enginebench
