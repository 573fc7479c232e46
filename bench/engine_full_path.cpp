// The whole audio path of one server cycle as the program runs it: the shared client's
// process callback drives the input unit (64 channels), the engine (meters, analysis ring,
// monitor mix and stream of some active and soloed channels) and the monitor output unit,
// at 96 kHz and 128 frames (a 1.333 ms period). Beside it, in the same process, the copy
// floor: 64 x 128 floats in and 2 x 128 out. Every cycle is timed on its own; the median
// ratio of the two and the 99.9th percentile are reported as counters.

#include "engine/HVAudioEngineUnits.h"
#include "engine/KALAudioEngine.h"
#include "support/HVAudio/FakeAudioBackend.h"

#include "HVAudio/AudioClientGroup.h"
#include "HVAudio/HVMicrophone.h"
#include "base/Log.h"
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

Stats gPath, gCopy;

template <class F> double timeOnce(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_FullPathAndCopyFloor(benchmark::State& state)
{
    setLogSink([](const std::string&) {});
    FakeAudioBackend backend;
    backend.addDevice("system", kChannels, 2, 96000);
    backend.sampleRate = 96000;
    AudioClientGroup group(backend);
    HVMicrophone microphone(group);
    HVAudioEngineUnits units(group, microphone, nullptr, &group);
    NullScheduler scheduler;
    KALAudioEngine engine(units, scheduler);
    engine.initializeEngineWithCurrentDevices();
    engine.updateEnabledChannels(channelEntries());
    engine.setActiveChannels({0, 5, 9, 17, 33, 48});
    engine.setSoloedChannels({5, 60});
    engine.setStreamingMode(1);
    FakeAudioClient* client = backend.clients().at(0);
    AudioProcessHandler* cycle = client->handler();

    auto in = makeInput();
    std::vector<const float*> inPtrs;
    for (auto& c : in) inPtrs.push_back(c.data());
    std::vector<float> outL(kFrames), outR(kFrames);
    float* const outPtrs[2] = {outL.data(), outR.data()};
    // The copy floor's destinations move like a ring's.
    std::vector<std::vector<float>> ring(kChannels, std::vector<float>(2560));
    std::vector<float> fromL(kFrames, 0.25f), fromR(kFrames, 0.5f);
    std::size_t pos = 0;
    std::vector<float> streamL(KALAudioEngine::kStreamRingMaxFrames), streamR(streamL.size());
    float* const stream[2] = {streamL.data(), streamR.data()};

    std::vector<double> path, copy;
    path.reserve(1 << 20);
    copy.reserve(1 << 20);
    int k = 0;
    for (auto _ : state) {
        path.push_back(timeOnce([&] {
            cycle->process(inPtrs.data(), kChannels, outPtrs, 2, kFrames);
            benchmark::ClobberMemory();
        }));
        copy.push_back(timeOnce([&] {
            for (int c = 0; c < kChannels; ++c)
                std::memcpy(ring[static_cast<std::size_t>(c)].data() + pos, in[static_cast<std::size_t>(c)].data(),
                            kFrames * sizeof(float));
            std::memcpy(outL.data(), fromL.data(), kFrames * sizeof(float));
            std::memcpy(outR.data(), fromR.data(), kFrames * sizeof(float));
            benchmark::ClobberMemory();
        }));
        pos = (pos + kFrames) % (2560 - kFrames);
        // The main thread's consumers, as the timers drain the rings.
        if (++k % 4 == 0) {
            engine.streamBuffer().consume(stream, engine.streamBuffer().dataInBuffer(), 2);
            engine.ringBuffer().consume(nullptr, 512, 0);
            engine.clearLevels();
            drainAudioLog();
        }
    }
    gPath = summarise(path);
    gCopy = summarise(copy);
    state.counters["path_median_us"] = gPath.median * 1e6;
    state.counters["path_p999_us"] = gPath.p999 * 1e6;
    state.counters["path_p999_of_period_pct"] = 100.0 * gPath.p999 / kPeriod;
    state.counters["copy_median_us"] = gCopy.median * 1e6;
    state.counters["ratio_median"] = gPath.median / gCopy.median;
    state.counters["ratio_p999"] = gPath.p999 / gCopy.p999;
    setLogSink({});
}
BENCHMARK(BM_FullPathAndCopyFloor)->Iterations(200000);

}  // namespace

int main(int argc, char** argv)
{
    runBenchmarks(argc, argv);
    if (gPath.median > 0 && gCopy.median > 0) {
        std::printf("full path:  median %.2f us (%.2f %% of %.3f ms), p99.9 %.2f us (%.2f %%)\n", gPath.median * 1e6,
                    100 * gPath.median / kPeriod, kPeriod * 1e3, gPath.p999 * 1e6, 100 * gPath.p999 / kPeriod);
        std::printf("copy floor: median %.2f us, p99.9 %.2f us\n", gCopy.median * 1e6, gCopy.p999 * 1e6);
        std::printf("ratio path / copy: median %.1f, p99.9 %.1f\n", gPath.median / gCopy.median,
                    gPath.p999 / gCopy.p999);
    }
    return 0;
}
