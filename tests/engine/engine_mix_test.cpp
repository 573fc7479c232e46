// The input callback and the output source: mix by gain and pan, stream content by mode,
// level bytes with max-hold, dropped buffers, mute.

#include "support/engine/EngineTestKit.h"

#include "base/Defaults.h"
#include "base/UserSettingsManager.h"
#include "engine/Analysis.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Feeds sample blocks to the engine's input callback through an EngineHarness and checks the
// results where they leave: the client stream, the monitor render, the analysis ring and the level
// bytes. An entry's number counts from 1, while the active and soloed sets hold that number minus
// 1. The input block is laid out by position in the enabled list, so its channel count has to
// match that list. A test therefore pushes entries first, then picks the listened channels, feeds,
// and reads. Draining the stream and rendering take frames away, so the order of reads matters
// too.
constexpr float kTol = 1e-6f;

// Gain is 10^(dB/20), so 12 dB gives 3.981, and a NaN or infinite gain counts as unity. Pan lowers
// the opposite side linearly and leaves the near side at 1: pan 50 gives left 1 - 50/100 = 0.5.
// Pan is not clamped, so 150 gives left -0.5, an inverted signal.
TEST(EngineFactors, GainAndPan)
{
    struct GainCase {
        float db, factor;
    };
    for (const GainCase& c : {GainCase{0, 1.0f},
                              {-6, 0.501187f},
                              {12, 3.981072f},
                              {-48, 0.003981f},
                              {std::numeric_limits<float>::quiet_NaN(), 1.0f},
                              {std::numeric_limits<float>::infinity(), 1.0f}})
        EXPECT_NEAR(KALAudioEngine::gainFactor(c.db), c.factor, 1e-5) << c.db;

    struct PanCase {
        float pan, left, right;
    };
    for (const PanCase& c : {PanCase{0, 1, 1},
                             {50, 0.5f, 1},
                             {-50, 1, 0.5f},
                             {100, 0, 1},
                             {-100, 1, 0},
                             {150, -0.5f, 1},
                             {std::numeric_limits<float>::quiet_NaN(), 1, 1}}) {
        // Both start at -9, which no case expects, so a factor that panFactors leaves unwritten
        // fails the check.
        float l = -9, r = -9;
        KALAudioEngine::panFactors(c.pan, l, r);
        EXPECT_NEAR(l, c.left, kTol) << c.pan;
        EXPECT_NEAR(r, c.right, kTol) << c.pan;
    }
}

TEST(EngineFactors, RmsAndStatisticsHelpers)
{
    const float v[] = {3, -4, 0, 1, 2, 6};
    struct Case {
        const char* name;
        double got, expected;
    };
    // Worked values: the first two samples give sqrt((9 + 16) / 2); start 3 with length 2 reads 1
    // and 2, giving sqrt(2.5), whatever the sample count of 99 says. The deviation divides by n: 3
    // and -4 lie 3.5 from their mean of -0.5. getDistance shifts by pi and not by a full turn, so
    // 4 becomes 0.858.
    const Case cases[] = {
        {"rms of the first numSamples, the rest unused", KALAudioEngine::calcAudioRMS(v, 2, 4, 1, 7), std::sqrt(12.5)},
        {"rms of nothing", KALAudioEngine::calcAudioRMS(v, 0), 0},
        {"short rms of len values from start", KALAudioEngine::calcShortAudioRMS(v, 99, 3, 2), std::sqrt(2.5)},
        {"short rms from before the array", KALAudioEngine::calcShortAudioRMS(v, 6, -1, 2), 0},
        {"mean", KALAudioEngine::meanOf(v, 6), 8.0 / 6},
        {"population standard deviation", KALAudioEngine::standardDeviationOf(v, 2), 3.5},
        {"distance inside pi", KALAudioEngine::getDistance(1.0f, 0.5f), 0.5},
        {"distance above pi is reduced by pi", KALAudioEngine::getDistance(4.0f, 0.0f), 4.0 - std::numbers::pi},
        {"distance below -pi is raised by pi", KALAudioEngine::getDistance(0.0f, 4.0f), std::numbers::pi - 4.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-6) << c.name;
}

// Four enabled channels carrying DC 0.1, 0.2, 0.3, 0.4 at positions 0..3.
struct MixFixture : ::testing::Test {
    EngineHarness h;
    AudioBlock block{4, 128};
    void SetUp() override
    {
        for (int c = 0; c < 4; ++c) block.fillChannel(c, 0.1f * static_cast<float>(c + 1));
    }
    // Channel n, counted from 0, lands at position n and carries 0.1 * (n + 1), so a mixed value
    // tells which channels went into it. Nothing is active or soloed yet.
    void pushPlain() { h.push({{.number = 1}, {.number = 2}, {.number = 3}, {.number = 4}}); }
};

TEST_F(MixFixture, MixesByGainAndPanIntoTheStereoStream)
{
    struct Case {
        const char* name;
        std::vector<EntrySpec> entries;
        ChannelSet active, soloed;
        float left, right, mono;
    };
    // The stereo sides apply gain and pan, the mono sum applies gain alone. With channel 0 at the
    // centre and channel 1 panned to 100, left is 0.1 + 0 and right is 0.1 + 0.2, and mono is also
    // 0.3. In the last case channel 0 is listed second, so its samples are the 0.2 at position 1,
    // raised by 6 dB to about 0.399.
    const Case cases[] = {
        {"nothing listened", {{.number = 1}}, {}, {}, 0, 0, 0},
        {"pan +50", {{.number = 1, .pan = Value("50")}}, {0}, {}, 0.05f, 0.1f, 0.1f},
        {"pan -100", {{.number = 1, .pan = Value(-100)}}, {0}, {}, 0.1f, 0.0f, 0.1f},
        {"gain -6 dB", {{.number = 1, .gain = Value("-6")}}, {0}, {}, 0.0501187f, 0.0501187f, 0.0501187f},
        {"active and soloed is mixed once", {{.number = 1}}, {0}, {0}, 0.1f, 0.1f, 0.1f},
        {"active plus another soloed", {{.number = 1}, {.number = 2, .pan = Value("100")}}, {0}, {1}, 0.1f, 0.3f, 0.3f},
        {"not enabled is not heard", {{.number = 1}, {.number = 2, .enabled = false}}, {1, 0}, {}, 0.1f, 0.1f, 0.1f},
        {"position follows the enabled list",
         {{.number = 3}, {.number = 1, .gain = Value("6")}},
         {0},
         {},
         0.2f * 1.995262f,
         0.2f * 1.995262f,
         0.2f * 1.995262f},
    };
    for (const Case& c : cases) {
        // A new harness for each case keeps queued frames and channel sets of the previous case
        // out of the result.
        EngineHarness h2;
        h2.push(c.entries);
        h2.engine.setActiveChannels(c.active);
        h2.engine.setSoloedChannels(c.soloed);
        // Sized from the enabled list and not from the entries, because a disabled entry takes no
        // position and a buffer with the wrong channel count would be dropped.
        AudioBlock in(static_cast<int>(h2.engine.enabledChannels().size()), 128);
        for (std::uint32_t k = 0; k < in.channels(); ++k)
            in.fillChannel(static_cast<int>(k), 0.1f * static_cast<float>(k + 1));

        h2.streamingMode = 1;
        h2.feed(in);
        // This drain also removes the stereo block, so the drain after the mode change sees the
        // mono block alone.
        auto [l, r] = h2.drainStream();
        ASSERT_EQ(l.size(), 128u) << c.name;
        EXPECT_NEAR(l[0], c.left, kTol) << c.name;
        EXPECT_NEAR(l[127], c.left, kTol) << c.name;
        EXPECT_NEAR(r[64], c.right, kTol) << c.name;

        h2.streamingMode = 0;
        h2.feed(in);
        auto [m, zero] = h2.drainStream();
        EXPECT_NEAR(m[5], c.mono, kTol) << c.name;
        EXPECT_EQ(zero[5], 0.0f) << c.name << ": mono mode writes zeros on the second channel";
    }
}

TEST_F(MixFixture, StreamingModeComesFromTheUserSettings)
{
    Defaults defaults((std::filesystem::temp_directory_path() / "lumvara-engine-settings-none.plist").string());
    UserSettingsManager settings(defaults);
    h.engine.setUserSettings(&settings);
    h.streamingMode = 0;  // the settings win over the test's own atomic
    pushPlain();
    h.engine.setActiveChannels({0});
    settings.setStreamingMode(1);
    h.engine.setSoloedChannels({});
    // The active set chosen earlier survives this push, so channel 0 is still heard, now panned
    // hard right. That tells the modes apart: stereo gives 0 and 0.1, mono would give 0.1 and 0.
    h.engine.updateEnabledChannels(
        channelList({{.number = 1, .pan = Value("100")}, {.number = 2}, {.number = 3}, {.number = 4}}));
    h.feed(block);
    auto [l, r] = h.drainStream();
    ASSERT_EQ(l.size(), 128u);
    EXPECT_NEAR(l[0], 0.0f, kTol) << "left of the panned mix, not the mono sum";
    EXPECT_NEAR(r[0], 0.1f, kTol);
}

TEST_F(MixFixture, MonitorPairGetsTheMixAfterTheRingFilled)
{
    pushPlain();
    h.engine.setActiveChannels({1});
    h.engine.setSoloedChannels({3});
    // The monitor stays silent until five blocks of 128 frames are queued. These four renders take
    // nothing from the queue, so the fifth feed completes it.
    for (int k = 0; k < 4; ++k) {
        h.feed(block);
        auto [l, r] = h.render();
        EXPECT_EQ(l[0], 0.0f) << "filling";
    }
    h.feed(block);
    auto [l, r] = h.render();
    // Active channel 1 and soloed channel 3 are added: 0.2 + 0.4. Once playing has begun, the next
    // render goes on although fewer than five blocks remain.
    EXPECT_NEAR(l[0], 0.6f, kTol);
    EXPECT_NEAR(r[127], 0.6f, kTol);
    auto [l2, r2] = h.render(64);  // a short render cycle takes the head of a block
    EXPECT_NEAR(l2[63], 0.6f, kTol);
}

TEST_F(MixFixture, NewSetsTakeEffectAtTheNextBuffer)
{
    pushPlain();
    h.streamingMode = 1;
    h.engine.setActiveChannels({0});
    h.feed(block);
    // Frames already mixed keep the old set: the first 128 stream frames carry channel 0 at 0.1,
    // and the next 128 carry channel 2 at 0.3.
    h.engine.setActiveChannels({2});
    h.feed(block);
    auto [l, r] = h.drainStream();
    ASSERT_EQ(l.size(), 256u);
    EXPECT_NEAR(l[0], 0.1f, kTol);
    EXPECT_NEAR(l[128], 0.3f, kTol);
}

TEST_F(MixFixture, LongerBufferIsMixedBlockByBlock)
{
    pushPlain();
    h.streamingMode = 1;
    h.engine.setActiveChannels({1});
    AudioBlock big(4, 128 * 5 + 64, 0.0f);
    // A ramp in which sample i is 0.001 * i, so an output value names the input frame it came
    // from.
    for (int i = 0; i < 128 * 5 + 64; ++i) big.data[1][static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i);
    h.feed(big);
    auto [l, r] = h.drainStream();
    ASSERT_EQ(l.size(), 704u);
    EXPECT_NEAR(l[703], 0.703f, kTol);
    // The analysis ring and the stream take all 704 frames, while the monitor queue, checked
    // below, keeps the newest five blocks.
    EXPECT_EQ(h.engine.ringBuffer().dataInBuffer(), 704);
    // Six blocks went into a ring that holds five: the first was dropped.
    auto [b2, b2r] = h.render();
    EXPECT_NEAR(b2[0], 0.128f, kTol);
    EXPECT_NEAR(b2r[127], 0.255f, kTol);
    // Passes over frames 256 to 639, so the next render reaches the 64 frames left over from 640
    // on.
    for (int k = 0; k < 3; ++k) h.render();
    auto [b6, b6r] = h.render();  // the partial block, padded with silence
    EXPECT_NEAR(b6[63], 0.703f, kTol);
    EXPECT_EQ(b6[64], 0.0f);
}

TEST_F(MixFixture, AnalysisRingGetsEveryChannelWhateverIsListened)
{
    // No channel is active or soloed here, yet all four reach the ring. The values are compared
    // exactly because gain and pan are not applied on this path.
    pushPlain();
    h.feed(block);
    RingBuffer& ring = h.engine.ringBuffer();
    ASSERT_EQ(ring.dataInBuffer(), 128);
    std::vector<std::vector<float>> out(4, std::vector<float>(128));
    float* dst[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    ring.consume(dst, 128, 4);
    EXPECT_EQ(out[3][100], 0.4f);
    EXPECT_EQ(out[0][0], 0.1f);
}

TEST_F(MixFixture, PushClearsLevelsAndTheAnalysisRing)
{
    pushPlain();
    h.feed(block);
    EXPECT_GT(h.levels()[3], 0);
    // Positions change meaning with a new list, so levels and analysis frames gathered under the
    // old one must not remain.
    h.engine.updateEnabledChannels(channelList({{.number = 2}, {.number = 1}}));
    EXPECT_EQ(h.engine.ringBuffer().dataInBuffer(), 0);
    EXPECT_EQ(h.levels(), std::vector<std::int8_t>(64, 0));
}

// The expected bytes follow 100 + 2 * dBFS with the fraction cut off, held between 0 and 110. So
// -10.3 gives 79.4 and then 79, and a full-scale sine at about -3.01 gives 93.98 and then 93. A
// single NaN or infinite sample in the block puts the channel at 110.
TEST(EngineLevels, LevelBytes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<float(int)> sample;
        std::int8_t byte;
    };
    // A constant signal has an RMS equal to its amplitude, so 10^(db/20) gives exactly the wanted
    // level.
    auto dc = [](double db) { return [v = static_cast<float>(std::pow(10.0, db / 20.0))](int) { return v; }; };
    const Case cases[] = {
        {"silence", [](int) { return 0.0f; }, 0},
        {"-60 dBFS", dc(-60), 0},
        {"-10 dBFS", dc(-10), 80},
        {"-10.3 dBFS", dc(-10.3), 79},
        {"full-scale sine, 4 whole periods",
         [](int i) { return static_cast<float>(std::sin(2 * std::numbers::pi * i / 32.0)); }, 93},
        {"full-scale square", [](int i) { return (i / 16) % 2 ? -1.0f : 1.0f; }, 100},
        {"+5 dBFS", dc(5), 110},
        {"NaN", [nan](int i) { return i == 3 ? nan : 0.1f; }, 110},
        {"+inf", [inf](int i) { return i == 3 ? inf : 0.1f; }, 110},
        {"-inf", [inf](int i) { return i == 3 ? -inf : 0.1f; }, 110},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        // The signal goes to the second channel while the first stays silent, so a level written
        // to the wrong position shows up.
        h.push({{.number = 1}, {.number = 2}});
        AudioBlock in(2, 128);
        for (int i = 0; i < 128; ++i) in.data[1][static_cast<std::size_t>(i)] = c.sample(i);
        h.feed(in);
        EXPECT_EQ(h.levels()[1], c.byte) << c.name;
        EXPECT_EQ(h.levels()[0], 0) << c.name;
    }
}

// Levels are summed several channels side by side: every channel still gets its own
// block's byte, at a period that is not a multiple of four samples too, with capped
// channels left out of the groups.
TEST(EngineLevels, EveryChannelOfAWideInputGetsItsOwnByte)
{
    // Nine channels make two groups of four and one left over.
    const double dbs[] = {-10, -20, -30, -15, -25, -35, -5, -40, -12};
    const int channels = static_cast<int>(std::size(dbs));
    for (const int frames : {128, 130}) {
        EngineHarness h;
        std::vector<EntrySpec> specs;
        for (int c = 0; c < channels; ++c) specs.push_back({.number = c + 1});
        h.push(specs);
        AudioBlock capped(channels, frames);
        capped.fillChannel(1, std::numeric_limits<float>::quiet_NaN());  // 110: no longer summed
        // Channel 1 reaches 110 here and holds it through the second feed, where its -20 dBFS
        // alone would give 60.
        h.feed(capped);
        AudioBlock in(channels, frames);
        for (int c = 0; c < channels; ++c) in.fillChannel(c, static_cast<float>(std::pow(10.0, dbs[c] / 20.0)));
        // The last channel's loudest samples are the last two, past the last whole four at 130.
        auto& last = in.data[static_cast<std::size_t>(channels - 1)];
        // At 130 frames the last whole four ends at sample 128, so the two full-scale samples lie
        // in the remainder. Their RMS is sqrt(2 / 130), about -18.1 dBFS, which gives 63; a sum
        // that skipped the remainder would give 0.
        std::fill(last.begin(), last.end() - 2, 0.0f);
        last[last.size() - 2] = last[last.size() - 1] = 1.0f;
        h.feed(in);
        const std::vector<std::int8_t> levels = h.levels();
        for (int c = 0; c < channels; ++c) {
            const double meanSquare =
                analysisSumOfSquares(in.data[static_cast<std::size_t>(c)].data(), frames) * (1.0 / frames);
            const std::int8_t expected = c == 1 ? 110 : KALAudioEngine::levelByteForRMS(std::sqrt(meanSquare));
            EXPECT_GT(expected, 0);
            EXPECT_EQ(levels[static_cast<std::size_t>(c)], expected) << "channel " << c << " at " << frames;
        }
        EXPECT_EQ(levels[static_cast<std::size_t>(channels)], 0);
    }
}

TEST(EngineLevels, HoldsTheHighestUntilCleared)
{
    EngineHarness h;
    h.push({{.number = 1}});
    AudioBlock loud(1, 128, static_cast<float>(std::pow(10.0, -10 / 20.0)));
    AudioBlock quiet(1, 128, static_cast<float>(std::pow(10.0, -20 / 20.0)));
    h.feed(loud);
    // The quieter block, worth 60, must not lower the held 80. After clearLevels the same block
    // does set 60.
    h.feed(quiet);
    EXPECT_EQ(h.levels()[0], 80);
    h.engine.clearLevels();
    h.feed(quiet);
    EXPECT_EQ(h.levels()[0], 60);
}

TEST(EngineInput, WrongChannelCountIsDropped)
{
    EngineHarness h;
    h.push({{.number = 1}, {.number = 2}, {.number = 3}, {.number = 4}});
    AudioBlock in(4, 128, 0.5f);
    h.feed(in);
    LogLines log;
    AudioBlock three(3, 128, 1.0f);
    // Full scale would read 100 and add 128 frames, so the unchanged 87 and 128 show that the
    // buffer is dropped whole and not mixed for the three channels it has.
    h.feed(three);
    EXPECT_EQ(log.take(), std::vector<std::string>{"Got 3 channels...should've got 4"});
    EXPECT_EQ(h.levels()[0], 87) << "levels stay as they were (0.5 is -6 dBFS)";
    EXPECT_EQ(h.engine.ringBuffer().dataInBuffer(), 128);
}

TEST(EngineInput, NotListeningIsDropped)
{
    EngineHarness h;
    h.push({{.number = 1}});
    h.engine.stopListening();
    LogLines log;
    AudioBlock in(1, 128, 0.5f);
    h.feed(in);
    EXPECT_EQ(log.take(), std::vector<std::string>{"Not ready"});
    EXPECT_EQ(h.levels()[0], 0);
}

// The time lives in a static because the engine is given a plain function pointer. Differences
// between readings matter, not the starting value.
double slowClock()
{
    static double t = 0;
    return t += 0.01;  // every reading 10 ms later: any buffer takes too long
}

TEST(EngineInput, SlowProcessingIsLoggedAndTheBufferKept)
{
    EngineHarness h;
    h.push({{.number = 1}});
    h.engine.setAudioClock(&slowClock);
    LogLines log;
    AudioBlock in(1, 128, 0.5f);
    // A buffer of 128 frames at 48000 Hz lasts 0.002667 s, which is the limit in the message. The
    // clock's 10 ms step exceeds it, yet the frames still reach the analysis ring.
    h.feed(in);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("WARNING: PROCESSING TOOK TOO LONG: Took 0.01", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("max was 0.002667"), std::string::npos) << lines[0];
    EXPECT_EQ(h.engine.ringBuffer().dataInBuffer(), 128);
}

TEST(EngineOutput, MuteGivesSilenceAndLeavesTheRing)
{
    EngineHarness h;
    h.push({{.number = 1}});
    h.engine.setActiveChannels({0});
    h.engine.setMute(true);
    // Muted renders give silence without consuming, so eight blocks pile up in a queue that holds
    // five and the oldest three are dropped. After unmuting, playback starts at block 4 with 0.04
    // and ends at block 8 with 0.08.
    for (int k = 1; k <= 8; ++k) {
        AudioBlock in(1, 128, 0.01f * static_cast<float>(k));
        h.feed(in);
        auto [l, r] = h.render();
        EXPECT_EQ(l[0], 0.0f);
        EXPECT_EQ(r[0], 0.0f);
    }
    h.engine.setMute(false);
    for (int k = 4; k <= 8; ++k) {
        auto [l, r] = h.render();
        EXPECT_NEAR(l[0], 0.01f * static_cast<float>(k), kTol) << "newest five blocks play";
    }
    auto [l, r] = h.render();
    EXPECT_EQ(l[0], 0.0f) << "ran dry";
}

}  // namespace
