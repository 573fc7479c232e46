// One analysis pass over 64 channels at 96 kHz (1024 frames each) on worst-case content:
// a full-scale square wave, so every test runs its full course. Reports the median pass
// time and what fraction of the 512/48000 s tick it takes, with the vector code the
// processor gets (AVX2 where present) and with the portable x86-64 code; and once more
// with the thread idle for a tick before each pass, as in the program, where a core that
// wakes from idle can run the pass several times slower than a busy one.

#include "engine/AnalysisPass.h"
#include "engine/Biquad.h"
#include "engine/RingBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr double kTickSeconds = 512.0 / 48000.0;

void runPass(benchmark::State& state, Biquad::GroupCode code, bool idleBetween = false)
{
    const Biquad::GroupCode saved = Biquad::groupCode();
    if (!Biquad::selectGroupCode(code)) {
        state.SkipWithError("the processor lacks this vector code");
        return;
    }
    constexpr int kChannels = 64;
    constexpr double kRate = 96000.0;
    const int n = analysisWindowLength(kRate);

    std::vector<std::vector<float>> source(kChannels, std::vector<float>(n));
    for (auto& ch : source)
        for (int i = 0; i < n; ++i) ch[i] = (i / 48) % 2 ? -1.0f : 1.0f;  // 1 kHz at 96 kHz
    std::vector<const float*> ptrs;
    for (auto& ch : source) ptrs.push_back(ch.data());

    RingBuffer ring(kChannels, 2560);
    AnalysisPass pass;
    pass.initialize(kRate);
    ChannelSet enabled;
    for (int c = 0; c < kChannels; ++c) enabled.push_back(c);
    const AnalysisSettings settings{false, 2};

    std::vector<double> samples;
    for (auto _ : state) {
        ring.produce(ptrs.data(), n, kChannels);
        if (idleBetween) std::this_thread::sleep_for(std::chrono::duration<double>(kTickSeconds));
        const auto t0 = std::chrono::steady_clock::now();
        const int taken = pass.run(ring, enabled, {}, settings, nullptr, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(taken);
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        samples.push_back(s);
    }
    if (!samples.empty()) {
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        const double median = samples[samples.size() / 2];
        state.counters["median_us"] = median * 1e6;
        state.counters["tick_percent"] = 100.0 * median / kTickSeconds;
    }
    Biquad::selectGroupCode(saved);
}

void BM_AnalysisPass64x96k(benchmark::State& state) { runPass(state, Biquad::groupCode()); }
void BM_AnalysisPass64x96kPortable(benchmark::State& state) { runPass(state, Biquad::GroupCode::Portable); }
BENCHMARK(BM_AnalysisPass64x96k)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalysisPass64x96kPortable)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_AnalysisPass64x96kIdleBetween(benchmark::State& state) { runPass(state, Biquad::groupCode(), true); }
BENCHMARK(BM_AnalysisPass64x96kIdleBetween)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
