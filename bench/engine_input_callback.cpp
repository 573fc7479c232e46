// The engine's input callback at its heaviest: 64 channels, all active and all soloed,
// stereo streaming, 96 kHz, 128-frame buffers (a 1.333 ms period). Every buffer is timed on
// its own so the median and the 99.9th percentile can be reported as fractions of the
// period; the same is done for a plain copy of the buffer's 32 KiB, the memory floor.

#include "engine/EngineAudioUnits.h"
#include "engine/KALAudioEngine.h"

#include "base/Scheduler.h"

#include "EngineBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace enginebench;

class BenchUnits : public EngineAudioUnits {
public:
    BenchUnits()
    {
        device_.setUID("bench");
        device_.setName("bench");
        device_.setInputChannelCount(kChannels);
        device_.setOutputChannelCount(2);
        device_.setSampleRate(96000);
    }
    std::vector<HVAudioDevice> inputDevices() override { return {device_}; }
    std::vector<HVAudioDevice> outputDevices() override { return {device_}; }
    HVAudioDevice defaultInputDevice() override { return device_; }
    HVAudioDevice defaultOutputDevice() override { return device_; }
    void setInputDevice(const HVAudioDevice&) override {}
    void mapInputChannels(const std::vector<std::int32_t>&) override {}
    std::int32_t inputDeviceChannelCount() override { return kChannels; }
    double inputSampleRate() override { return 96000; }
    void setInputDelegate(HVMicrophoneDelegate*) override {}
    void startInput() override {}
    void stopInput() override {}
    void makeMonitorOutput(HVOutputDataSource*, float, const HVAudioDevice&) override {}
    std::int32_t monitorOutputChannelCount() override { return 2; }
    void setMonitorOutputChannel(std::int32_t) override {}
    void startMonitor() override {}
    void stopMonitor() override {}

private:
    HVAudioDevice device_;
};

Stats gCallback, gCopy;

void report(benchmark::State& state, const Stats& s)
{
    state.counters["median_us"] = s.median * 1e6;
    state.counters["p999_us"] = s.p999 * 1e6;
    state.counters["median_of_period_pct"] = 100.0 * s.median / kPeriod;
    state.counters["p999_of_period_pct"] = 100.0 * s.p999 / kPeriod;
}

void BM_InputCallback(benchmark::State& state)
{
    BenchUnits units;
    NullScheduler scheduler;
    KALAudioEngine engine(units, scheduler);
    engine.initializeEngineWithCurrentDevices();
    ChannelSet all;
    for (int c = 0; c < kChannels; ++c) all.push_back(c);
    engine.updateEnabledChannels(channelEntries());
    engine.setActiveChannels(all);
    engine.setSoloedChannels(all);
    engine.setStreamingMode(1);

    auto in = makeInput();
    std::vector<float*> ptrs;
    for (auto& c : in) ptrs.push_back(c.data());
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        engine.microphone(nullptr, ptrs.data(), kFrames, kChannels);
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    gCallback = summarise(times);
    report(state, gCallback);
}
BENCHMARK(BM_InputCallback)->Iterations(200000);

void BM_CopyFloor(benchmark::State& state)
{
    auto in = makeInput();
    // Copy into a ring-sized area so the destination moves like the analysis ring's.
    std::vector<std::vector<float>> ring(kChannels, std::vector<float>(2560));
    std::size_t pos = 0;
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(ring[static_cast<std::size_t>(c)].data() + pos, in[static_cast<std::size_t>(c)].data(),
                        kFrames * sizeof(float));
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        pos = (pos + kFrames) % (2560 - kFrames);
        if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    gCopy = summarise(times);
    report(state, gCopy);
}
BENCHMARK(BM_CopyFloor)->Iterations(200000);

}  // namespace

int main(int argc, char** argv)
{
    runBenchmarks(argc, argv);
    if (gCallback.median > 0 && gCopy.median > 0) {
        std::printf("input callback: median %.2f us (%.2f %% of %.3f ms), p99.9 %.2f us (%.2f %%)\n",
                    gCallback.median * 1e6, 100 * gCallback.median / kPeriod, kPeriod * 1e3, gCallback.p999 * 1e6,
                    100 * gCallback.p999 / kPeriod);
        std::printf("32 KiB copy:    median %.2f us (%.2f %%), p99.9 %.2f us (%.2f %%)\n", gCopy.median * 1e6,
                    100 * gCopy.median / kPeriod, gCopy.p999 * 1e6, 100 * gCopy.p999 / kPeriod);
        std::printf("ratio callback / copy: median %.1f, p99.9 %.1f\n", gCallback.median / gCopy.median,
                    gCallback.p999 / gCopy.p999);
    }
    return 0;
}
