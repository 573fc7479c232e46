// The analysis pass on a real engine: audio through the input callback, the engine's
// analysis timer, counters on the strips and the symmetry message to the delegate.

#include "engine/AnalysisTickTarget.h"
#include "engine/SendersTickTarget.h"

#include "base/Defaults.h"
#include "base/UserSettingsManager.h"
#include "engine/EngineStripAccess.h"
#include "engine/KALAudioEngineDelegate.h"
#include "findings_match.h"
#include "senders_fakes.h"
#include "support/engine/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>
#include <unistd.h>

namespace {

using Counter = EngineStripAccess::WarningCounter;

class AnalysisOnEngine : public ::testing::Test {
protected:
    AnalysisOnEngine()
        : defaults_("/tmp/lumvara-analysis-defaults-" + std::to_string(getpid()) + ".plist"),
          settings_(defaults_),
          target_(h_.engine, settings_)
    {
        h_.engine.addTickTarget(&target_);
        h_.engine.setStripAccess(&strips_);
        h_.engine.setDelegate(&delegate_);
    }

    // Four input buffers: channel at position 0 a DC offset of 0.5, position 1 a full-scale
    // square, the rest silence.
    void feedWindow(int channels)
    {
        for (int b = 0; b < 4; ++b) {
            AudioBlock block(channels, 128);
            block.fillChannel(0, 0.5f);
            for (int i = 0; i < 128; ++i) block.data[1][i] = (i / 16) % 2 ? -1.0f : 1.0f;
            h_.feed(block);
        }
    }

    LogLines log_;
    EngineHarness h_;
    Defaults defaults_;
    UserSettingsManager settings_;
    AnalysisTickTarget target_;
    FakeStrips strips_;
    SymmetryDelegate delegate_;
};

}  // namespace

TEST_F(AnalysisOnEngine, TickAnalysesTheWindowOfEveryEnabledChannel)
{
    h_.push({{2}, {5}, {9}});  // channel indices 1, 4, 8
    ASSERT_TRUE(h_.engine.isListening());
    EXPECT_EQ(target_.pass().windowLength(), 512);

    feedWindow(3);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(delegate_.symmetry, std::vector<int>{1});
    EXPECT_EQ(strips_.count(1, Counter::Mean), 1);
    EXPECT_EQ(strips_.count(1, Counter::Clip), 1);
    EXPECT_EQ(strips_.count(4, Counter::Peak), 1);
    EXPECT_EQ(strips_.count(4, Counter::Mean), 1);
    EXPECT_EQ(strips_.count(8, Counter::Clip), 0);  // silence raises nothing

    // Less than a window queued: the next tick does nothing.
    AudioBlock one(3, 128, 0.5f);
    h_.feed(one);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(strips_.count(1, Counter::Clip), 1);
}

TEST_F(AnalysisOnEngine, SettingsAndDetectionSwitchesAreReadEveryTick)
{
    EntrySpec off{5};
    off.detectionDisabled = true;
    h_.push({{2}, off});
    feedWindow(2);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(strips_.count(1, Counter::Clip), 1);
    EXPECT_EQ(strips_.count(4, Counter::Peak), 0);

    settings_.setDisableAllWarnings(true);
    feedWindow(2);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(strips_.count(1, Counter::Clip), 1);
    EXPECT_EQ(delegate_.symmetry.size(), 1u);

    settings_.setDisableAllWarnings(false);
    settings_.setLowSensitivity(1);  // -6 dB: a DC of 0.5 settles at about -6 dB
    for (int i = 0; i < 200; ++i) {
        feedWindow(2);
        h_.scheduler.advance(KALAudioEngine::kTickInterval);
    }
    const int sensitive = strips_.count(1, Counter::LPF);
    settings_.setLowSensitivity(0);
    feedWindow(2);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(strips_.count(1, Counter::LPF), sensitive);
    settings_.setLowSensitivity(3);
    feedWindow(2);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(strips_.count(1, Counter::LPF), sensitive + 1);
}

TEST_F(AnalysisOnEngine, StoppedEngineDoesNotAnalyse)
{
    h_.push({{2}, {5}});
    feedWindow(2);
    h_.engine.stopListening();
    h_.scheduler.advance(1.0);
    EXPECT_TRUE(strips_.counts.empty());
    EXPECT_TRUE(delegate_.symmetry.empty());
}

TEST_F(AnalysisOnEngine, NinetySixKilohertzDeviceUsesTheLongWindow)
{
    EngineHarness wide("wide", "system");
    AnalysisTickTarget target(wide.engine, settings_);
    wide.engine.addTickTarget(&target);
    wide.engine.setStripAccess(&strips_);
    wide.push({{1}});
    EXPECT_EQ(target.pass().windowLength(), 1024);
    for (int b = 0; b < 8; ++b) {
        AudioBlock block(1, 128, 0.5f);
        wide.feed(block);
    }
    wide.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_EQ(strips_.count(0, Counter::Clip), 1);
    EXPECT_EQ(wide.engine.ringBuffer().dataInBuffer(), 0);
}

// At a 2048-frame server period and 96 kHz, window after window: most windows are read
// where they lie in the analysis ring, those across its end are copied out; either way every
// tick finds exactly what analysing the same samples alone finds. The ring holds whole
// windows, so windows only cross its end once a channel change has left them off its grid:
// here one that comes part-way through a window.
TEST_F(AnalysisOnEngine, WindowsReadInPlaceOrAcrossTheRingsEndFindWhatTheSamplesShow)
{
    EngineHarness wide("wide", "system");
    AnalysisTickTarget target(wide.engine, settings_);
    wide.engine.addTickTarget(&target);
    wide.engine.setStripAccess(&strips_);
    wide.push({{1}, {2}});
    const int n = target.pass().windowLength();
    ASSERT_EQ(n, 1024);
    AudioBlock partial(2, n / 2 + 3);
    wide.feed(partial);
    wide.push({{1}, {2}});
    const int segment = analysisSegmentLength(96000.0);
    const int slots = wide.engine.ringBuffer().bufferLen();
    ASSERT_EQ(wide.engine.ringBuffer().dataInBuffer(), 0);
    ASSERT_EQ(slots % n, 0);

    // Position 0: a tone with bursts of noise every few windows; position 1: a louder tone
    // that clips now and then. Both change from window to window.
    std::uint32_t seed = 7;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    AnalysisPositionState alone[2];
    alone[0].makeFilters(96000.0);
    alone[1].makeFilters(96000.0);
    const int windows = 3 * slots / n;  // past the ring's end three times
    for (int w = 0; w < windows; w += 2) {
        AudioBlock block(2, 2 * n);
        for (int i = 0; i < 2 * n; ++i) {
            const double t = (static_cast<double>(w) * n + i) / 96000.0;
            const bool burst = (w / 2) % 3 == 0 && i % n > n / 2;
            block.data[0][i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t)) + (burst ? 0.2f * noise() : 0.0f);
            block.data[1][i] = std::clamp(
                static_cast<float>(1.2 * std::sin(2 * M_PI * 60 * t)) * ((w / 2) % 2 ? 1.0f : 0.5f), -1.0f, 1.0f);
        }
        wide.feed(block);
        for (int half = 0; half < 2; ++half) {
            wide.scheduler.advance(KALAudioEngine::kTickInterval);
            for (int p = 0; p < 2; ++p) {
                SCOPED_TRACE(testing::Message() << "window " << w + half << ", position " << p);
                std::vector<float> window(block.data[p].begin() + half * n, block.data[p].begin() + (half + 1) * n);
                std::vector<float> scratch(static_cast<std::size_t>(n));
                const AnalysisSwitches sw{false, settings_.disableAllWarnings(), settings_.lowSensitivity()};
                const WindowFindings expected = analyseWindow(window.data(), n, segment, alone[p], scratch.data(), sw);
                const WindowFindings& got = target.pass().lastFindings(p);
                ASSERT_TRUE(got.analysed);
                expectSameFindings(got, expected);
            }
        }
    }
    EXPECT_EQ(wide.engine.ringBuffer().dataInBuffer(), 0);
}

TEST_F(AnalysisOnEngine, DestroyedTickTargetsLeaveTheEngine)
{
    h_.push({{2}, {5}});
    ManualWallClock wall;
    {
        AnalysisTickTarget analysis(h_.engine, settings_);
        SendersTickTarget senders(h_.engine, nullptr, wall);
        h_.engine.addTickTarget(&analysis);
        h_.engine.addTickTarget(&senders);
    }
    ASSERT_EQ(h_.engine.tickTargets(), std::vector<EngineTickTarget*>{&target_});
    // The timers keep running and only reach the live target.
    feedWindow(2);
    h_.scheduler.advance(0.2);
    EXPECT_EQ(strips_.count(1, Counter::Clip), 1);
}
