// The whole audio path (input unit, engine, output unit, sharing one server client as in the
// program) on the in-memory server at the periods people run and at odd ones: a ramp on one
// input must come out of the monitor pair and the client stream without a missing or
// repeated frame, once the output has filled.

#include "support/engine/EngineTestKit.h"
#include "support/engine/ProgramPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kRampChannel = 3;  // device input 3, enabled at display position 1

// Index of the first break in a run that must climb by exactly 1 from its first value, or
// -1 when there is none.
long firstBreak(const std::vector<float>& v, std::size_t from)
{
    for (std::size_t i = from + 1; i < v.size(); ++i)
        if (v[i] != v[i - 1] + 1.0f) return static_cast<long>(i);
    return -1;
}

struct PeriodCase {
    std::uint32_t period;
    double rate;
};

// What one run of the path gave: the monitor pair and the drained stream.
struct PathRun {
    std::vector<float> left, right, stream;
    std::uint64_t frames = 0;
    std::vector<std::string> log;
};

// Runs the ramp through the path with the server period of each cycle taken from
// `periodOf(cycle)`, until `totalFrames` have gone in.
template <class PeriodOf> PathRun runRamp(double rate, std::uint64_t totalFrames, PeriodOf periodOf)
{
    LogLines log;
    PathRun run;
    ProgramPath path(rate);
    FakeAudioBackend& backend = path.backend;
    KALAudioEngine& engine = path.engine;
    std::atomic<std::int32_t> mode{0};
    engine.setStreamingModeSource(&mode);
    engine.initializeEngineWithCurrentDevices();
    engine.resetChannels();
    engine.updateEnabledChannels(channelList({{.number = 1}, {.number = kRampChannel + 1}, {.number = 5}}));
    engine.setActiveChannels({kRampChannel});
    engine.setOutputChannel(0);
    EXPECT_TRUE(engine.isListening());
    EXPECT_EQ(backend.clients().size(), 1u) << "one client wakes the program once per period";

    std::vector<std::vector<float>> in(8);
    for (std::uint32_t k = 0; run.frames < totalFrames; ++k) {
        const std::uint32_t period = periodOf(k);
        backend.bufferSize = period;
        in[kRampChannel].resize(period);
        for (std::uint32_t i = 0; i < period; ++i) in[kRampChannel][i] = static_cast<float>(++run.frames);
        auto played = backend.runCycle(period, {{"system", in}});
        run.left.insert(run.left.end(), played["system"][0].begin(), played["system"][0].end());
        run.right.insert(run.right.end(), played["system"][1].begin(), played["system"][1].end());
        // The stream sender drains the stream ring on its own timer; once per cycle is the
        // hardest case at the long periods.
        RingBuffer& ring = engine.streamBuffer();
        const int n = ring.dataInBuffer();
        std::vector<float> a(static_cast<std::size_t>(n)), b(a.size());
        float* const dst[2] = {a.data(), b.data()};
        ring.consume(dst, n, 2);
        run.stream.insert(run.stream.end(), a.begin(), a.end());
    }
    run.log = log.take();
    return run;
}

// The checks every run must pass; `latency` is the most silence allowed before the ramp.
void expectWhole(const PathRun& run, std::size_t latency)
{
    // The stream carries every frame from the first on (the input unit still gathers the
    // last part block).
    ASSERT_LE(run.stream.size(), run.frames);
    ASSERT_GT(run.stream.size() + 128, run.frames);
    EXPECT_EQ(run.stream.front(), 1.0f);
    EXPECT_EQ(firstBreak(run.stream, 0), -1) << "gap or repeat in the stream";

    // The output is silent while the queue first fills, then plays the ramp without a break.
    std::size_t start = 0;
    while (start < run.left.size() && run.left[start] == 0.0f) ++start;
    ASSERT_LT(start, run.left.size());
    EXPECT_LE(start, latency);
    EXPECT_EQ(run.left[start], 1.0f) << "the first frame played is the first frame heard";
    EXPECT_EQ(firstBreak(run.left, start), -1) << "gap or repeat at the output";
    EXPECT_EQ(run.right, run.left);

    std::size_t refusals = 0;
    for (const auto& line : run.log) refusals += line == "Buffer empty, start filling!";
    EXPECT_LE(refusals * 128, start + 128) << "the output is refused only while it first fills";
}

class EnginePeriods : public testing::TestWithParam<PeriodCase> {};

TEST_P(EnginePeriods, RampArrivesWholeAtTheOutputAndInTheStream)
{
    const auto [period, rate] = GetParam();
    // Enough for several refills of the largest period.
    const PathRun run =
        runRamp(rate, std::max<std::uint64_t>(12000, 12ull * period), [&](std::uint32_t) { return period; });
    // Silence before the ramp: the refill count, or one period when that is longer.
    expectWhole(run, std::max<std::size_t>(5 * 128, period));
}

TEST(EnginePeriodChange, APeriodChangeWhileRunningLosesNothing)
{
    // As PipeWire does when another program asks for a shorter or longer period.
    const std::vector<std::uint32_t> periods = {128, 1024, 256, 4096, 64, 2048, 100, 768};
    const PathRun run = runRamp(48000, 60000, [&](std::uint32_t k) { return periods[(k / 6) % periods.size()]; });
    expectWhole(run, 5 * 128);
}

// With every channel disabled the input has nothing to deliver, yet the monitor keeps being
// driven: silence, and not a refused read (and a log line) at every render.
TEST(EnginePeriodChange, NoChannelEnabledPlaysSilenceWithoutALinePerCycle)
{
    for (std::uint32_t period : {128u, 1024u}) {
        SCOPED_TRACE(period);
        LogLines log;
        ProgramPath path;
        FakeAudioBackend& backend = path.backend;
        KALAudioEngine& engine = path.engine;
        engine.initializeEngineWithCurrentDevices();
        engine.resetChannels();
        engine.updateEnabledChannels(channelList({{.number = 1, .enabled = false}, {.number = 2, .enabled = false}}));
        engine.setActiveChannels({0, 1});
        ASSERT_TRUE(engine.isListening());
        std::vector<std::vector<float>> in(8, std::vector<float>(period, 0.5f));
        for (int k = 0; k < 200; ++k) {
            auto played = backend.runCycle(period, {{"system", in}});
            for (float v : played["system"][0]) ASSERT_EQ(v, 0.0f);
        }
        std::size_t refusals = 0;
        for (const auto& line : log.take()) refusals += line == "Buffer empty, start filling!";
        EXPECT_LE(refusals, 5u) << "only while the queue first fills";
    }
}

INSTANTIATE_TEST_SUITE_P(Periods, EnginePeriods,
                         testing::Values(PeriodCase{37, 48000}, PeriodCase{64, 48000}, PeriodCase{100, 48000},
                                         PeriodCase{128, 48000}, PeriodCase{128, 96000}, PeriodCase{256, 48000},
                                         PeriodCase{768, 48000}, PeriodCase{1024, 48000}, PeriodCase{1024, 96000},
                                         PeriodCase{2048, 48000}, PeriodCase{4096, 96000}),
                         [](const testing::TestParamInfo<PeriodCase>& info) {
                             return std::to_string(info.param.period) + "_at_" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

}  // namespace
