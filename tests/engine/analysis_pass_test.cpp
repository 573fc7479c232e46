// The analysis pass over the engine's analysis ring: one window per tick, counters raised
// on the strip of the channel at each display position, state kept by position.

#include "engine/AnalysisPass.h"
#include "engine/EngineStripAccess.h"
#include "engine/KALAudioEngineDelegate.h"
#include "engine/RingBuffer.h"
#include "findings_match.h"
#include "senders_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

namespace {

using Counter = EngineStripAccess::WarningCounter;

using Signal = std::function<float(int frame)>;

// Fixture that drives the pass by hand: feed() queues synthetic audio in the ring and run() makes
// one pass call with the fake strips and delegate. Each test calls pass_.initialize() before its
// first run(), since the rate decides the window length and the filters.
class AnalysisPassTest : public ::testing::Test {
protected:
    // 64 channels by 2560 frames: five windows of 512, or two and a half of 1024.
    AnalysisPassTest() : ring_(64, 2560) {}

    // Appends `frames` frames in blocks of 128; position p carries signals[p] (silence beyond).
    void feed(int frames, const std::vector<Signal>& signals)
    {
        // Takes at most 64 signals. Positions without one keep these zeros, so the ring always
        // gets 64 channels.
        std::vector<std::vector<float>> data(64, std::vector<float>(128, 0.0f));
        std::vector<const float*> ptrs(64);
        for (int c = 0; c < 64; ++c) ptrs[c] = data[c].data();
        for (int done = 0; done < frames; done += 128) {
            // The last block may be short: 1000 frames go in as seven blocks of 128 and one of
            // 104.
            const int len = std::min(128, frames - done);
            // Signals are sampled at the running clock, so a wave goes on without a phase jump
            // across blocks and across calls.
            for (std::size_t p = 0; p < signals.size(); ++p)
                for (int i = 0; i < len; ++i) data[p][i] = signals[p](clock_ + i);
            ring_.produce(ptrs.data(), len, 64);
            clock_ += len;
        }
    }
    // Returns the frames the pass consumed: one window length, or 0 when it did nothing. A
    // channel's index in `enabled` is its display position, so {3, 7} reads channel 3 from
    // signals[0].
    int run(const ChannelSet& enabled, const ChannelSet& disabled = {}, AnalysisSettings settings = {})
    {
        return pass_.run(ring_, enabled, disabled, settings, &strips_, &delegate_);
    }

    static Signal dc(float v)
    {
        return [v](int) { return v; };
    }
    // Half periods of 24 frames give 21 sign changes in the first 512 frames, well over the 6 up
    // to which a window counts as flat-topped. So the square raises Peak and Mean but not Clip.
    static Signal square()
    {
        return [](int i) { return (i / 24) % 2 ? -1.0f : 1.0f; };
    }
    // A tone above the 18 kHz high-pass corner. The rate is read when the signal is made, so
    // initialize() must come first, and a signal made before a rate change keeps the old rate.
    Signal hfBurst() const
    {
        const double rate = pass_.sampleRate();
        return [rate](int i) { return static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 20000 * i / rate)); };
    }

    RingBuffer ring_;
    AnalysisPass pass_;
    FakeStrips strips_;
    SymmetryDelegate delegate_;
    // Frames fed since the fixture was made; ring_.reset() does not rewind it.
    long clock_ = 0;
};

}  // namespace

TEST_F(AnalysisPassTest, WaitsForAWholeWindowAndNeverCatchesUp)
{
    pass_.initialize(48000);
    feed(384, {dc(0.5f)});
    EXPECT_EQ(run({0}), 0);
    EXPECT_EQ(ring_.dataInBuffer(), 384);
    EXPECT_EQ(strips_.total(), 0);

    // 384 left over plus 1024 new. The two runs that follow take 512 each and leave 384, too few
    // for a third.
    feed(128 * 8, {dc(0.5f)});  // 1408 queued: two whole windows and more
    EXPECT_EQ(run({0}), 512);
    EXPECT_EQ(ring_.dataInBuffer(), 1408 - 512);
    EXPECT_EQ(strips_.count(0, Counter::Clip), 1);
    EXPECT_EQ(run({0}), 512);
    EXPECT_EQ(run({0}), 0);
    EXPECT_EQ(ring_.dataInBuffer(), 384);
    EXPECT_EQ(strips_.count(0, Counter::Clip), 2);
}

TEST_F(AnalysisPassTest, RaisesCountersOfTheChannelAtEachPosition)
{
    pass_.initialize(48000);
    feed(512, {dc(0.5f), square(), dc(0.0f)});
    EXPECT_EQ(run({3, 7, 12}), 512);
    // A DC offset: symmetry (through the delegate), level step, flat top, and low
    // frequency content at -6 dB.
    EXPECT_EQ(delegate_.symmetry, std::vector<int>{3});
    EXPECT_EQ(strips_.count(3, Counter::Mean), 1);
    EXPECT_EQ(strips_.count(3, Counter::Clip), 1);
    EXPECT_EQ(strips_.count(3, Counter::LPF), 1);
    // A full-scale square: full scale and level step.
    EXPECT_EQ(strips_.count(7, Counter::Peak), 1);
    EXPECT_EQ(strips_.count(7, Counter::Mean), 1);
    // Three from channel 3 and two from channel 7, so the silent channel 12 raised nothing.
    EXPECT_EQ(strips_.total(), 5);
}

TEST_F(AnalysisPassTest, DetectionSwitchesSilenceChannelsAndKeepTheirState)
{
    pass_.initialize(48000);
    // One short of the three bursts in a row that warn: if detection were not off, the next window
    // would raise HF.
    pass_.positionState(1).hitCounter = 2;
    feed(512, {dc(1.5f), hfBurst()});
    // Channel 40 is switched off but not enabled, so it has no position; it must not disturb the
    // others.
    run({3, 7}, {7, 40});
    EXPECT_EQ(strips_.count(3, Counter::Peak), 1);
    EXPECT_EQ(strips_.count(7, Counter::HF), 0);
    EXPECT_EQ(pass_.positionState(1).hitCounter, 2);
    EXPECT_FALSE(pass_.lastFindings(1).analysed);

    strips_.counts.clear();
    feed(512, {dc(1.5f), hfBurst()});
    run({3, 7}, {}, AnalysisSettings{true, 2});
    EXPECT_EQ(strips_.total(), 0);
    // The delegate is not cleared between the runs. It is empty after both because 1.5 lies above
    // the 0.1 to 1.0 band of the symmetry test.
    EXPECT_TRUE(delegate_.symmetry.empty());
    EXPECT_EQ(pass_.positionState(1).hitCounter, 2);
}

TEST_F(AnalysisPassTest, BurstCounterBelongsToThePositionNotTheChannel)
{
    pass_.initialize(48000);
    for (int i = 0; i < 2; ++i) {
        feed(512, {hfBurst()});
        run({5});
    }
    EXPECT_EQ(strips_.count(5, Counter::HF), 0);
    // A push puts channel 9 at position 0; it carries on with the run channel 5 left.
    feed(512, {hfBurst()});
    // Channel 5 moves to position 1, which carries silence, while position 0 gets its third burst
    // in a row.
    run({9, 5});
    EXPECT_EQ(strips_.count(9, Counter::HF), 1);
    EXPECT_EQ(strips_.count(5, Counter::HF), 0);
    // A new initialisation makes new filters but keeps the run.
    pass_.initialize(48000);
    feed(512, {hfBurst()});
    run({9});
    EXPECT_EQ(pass_.positionState(0).hitCounter, 4);
    EXPECT_EQ(strips_.count(9, Counter::HF), 2);
}

TEST_F(AnalysisPassTest, WithoutStripsOrDelegateNothingBreaks)
{
    pass_.initialize(48000);
    feed(512, {dc(0.5f)});
    EXPECT_EQ(pass_.run(ring_, {0}, {}, {}, nullptr, &delegate_), 512);
    // The symmetry message still goes to the delegate.
    EXPECT_EQ(delegate_.symmetry, std::vector<int>{0});
    feed(512, {dc(0.5f)});
    EXPECT_EQ(pass_.run(ring_, {0}, {}, {}, &strips_, nullptr), 512);
    EXPECT_EQ(strips_.count(0, Counter::Clip), 1);
}

TEST_F(AnalysisPassTest, NinetySixKilohertzTakesTwiceTheWindow)
{
    pass_.initialize(96000);
    feed(1000, {dc(0.5f)});
    EXPECT_EQ(run({0}), 0);
    feed(128, {dc(0.5f)});
    // 1000 + 128 = 1128 frames queued, enough for one window of 1024.
    EXPECT_EQ(run({0}), 1024);
    EXPECT_EQ(strips_.count(0, Counter::Clip), 1);
}

TEST_F(AnalysisPassTest, UnusableRateTurnsThePassOff)
{
    for (double rate : {0.0, 192000.0}) {
        pass_.initialize(rate);
        feed(2048, {dc(0.5f)});
        EXPECT_EQ(run({0}), 0);
        EXPECT_EQ(strips_.total(), 0);
        // Starts the second rate with an empty ring; two feeds of 2048 would exceed its 2560
        // frames if nothing were consumed.
        ring_.reset();
    }
}

// The window is consumed even with nobody to analyse, so old audio does not pile up and reach
// channels enabled later.
TEST_F(AnalysisPassTest, NoEnabledChannelsStillDrainsOneWindow)
{
    pass_.initialize(48000);
    feed(640, {});
    EXPECT_EQ(run({}), 512);
    EXPECT_EQ(ring_.dataInBuffer(), 128);
}

TEST_F(AnalysisPassTest, SixtyFourFullScaleChannels)
{
    pass_.initialize(48000);
    std::vector<Signal> all(64, square());
    ChannelSet enabled;
    // Reversed, so that no channel number equals its position.
    for (int c = 0; c < 64; ++c) enabled.push_back(63 - c);
    feed(512, all);
    run(enabled);
    for (int c = 0; c < 64; ++c) EXPECT_EQ(strips_.count(c, Counter::Peak), 1) << c;
}

TEST_F(AnalysisPassTest, InitialisationMakesFreshFiltersAtTheNewRateAndKeepsTheRun)
{
    pass_.initialize(48000);
    for (int i = 0; i < 2; ++i) {
        feed(512, {hfBurst()});
        run({0});
    }
    // The filters must hold something first, or the zero checks after the second initialize()
    // would prove nothing.
    ASSERT_NE(pass_.positionState(0).highPass.state1(), 0.0);
    ASSERT_NE(pass_.positionState(0).lowPass.state1(), 0.0);
    pass_.initialize(96000);
    const AnalysisPositionState& s = pass_.positionState(0);
    const Biquad hp = Biquad::highPass(96000, 18000, 8), lp = Biquad::lowPass(96000, 50, 8);
    EXPECT_EQ(s.highPass.b0(), hp.b0());
    EXPECT_EQ(s.highPass.a1(), hp.a1());
    EXPECT_EQ(s.lowPass.b0(), lp.b0());
    EXPECT_EQ(s.lowPass.a2(), lp.a2());
    EXPECT_EQ(s.highPass.state1(), 0.0);
    EXPECT_EQ(s.lowPass.state2(), 0.0);
    EXPECT_EQ(s.hitCounter, 2);
}

// The pass filters its positions a group at a time; every position, whichever group and
// lane it lands in and with detection off at others in between, finds exactly what the
// window analysed alone with that position's own state finds, window after window.
TEST_F(AnalysisPassTest, EveryPositionFindsWhatItsWindowAloneFinds)
{
    pass_.initialize(96000);
    const int n = pass_.windowLength();
    const int segment = analysisSegmentLength(96000);
    std::vector<Signal> signals;
    ChannelSet enabled, disabled;
    for (int p = 0; p < 64; ++p) {
        // Tones climb from 20 Hz to 19550 Hz, reaching the 18 kHz corner at position 58.
        const double rate = 96000, f = 20 + 310 * p, amp = 0.02 + 0.015 * (p % 7);
        signals.push_back([=](int i) {
            return static_cast<float>(
                amp * std::sin(2 * std::numbers::pi * f * i / rate) + (p % 5 == 1 ? 0.3 : 0.0) +
                ((i / 128) % 3 == 1 && p % 4 == 2 ? 0.06 * std::sin(2 * std::numbers::pi * 20000 * i / rate) : 0.0));
        });
        enabled.push_back(63 - p);
        // Channel 63 - p sits at position p, so detection is off at positions 4, 13, 22 and so on
        // up to 58.
        if (p % 9 == 4) disabled.push_back(63 - p);
    }
    // One reference state per position, kept through all the windows just as the pass keeps its
    // own.
    std::vector<AnalysisPositionState> alone(64);
    for (AnalysisPositionState& s : alone) s.makeFilters(96000);
    std::vector<float> window(n), scratch(n);
    // HF needs three windows in a row, so fewer than three could not show that warning. The third
    // window, frames 2048 to 3071, also runs across the end of the 2560-frame ring.
    for (int pass = 0; pass < 4; ++pass) {
        // Taken before feed() moves the clock, so the same samples can be made again below.
        const long start = clock_;
        feed(n, signals);
        ASSERT_EQ(run(enabled, disabled), n);
        for (int p = 0; p < 64; ++p) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", position " << p);
            // Filled afresh for each position, as analyseWindow() high-passes the window in place.
            for (int i = 0; i < n; ++i) window[i] = signals[p](static_cast<int>(start + i));
            // Must mirror what run() was given: the same positions off, and sensitivity 2 to match
            // the default settings.
            const AnalysisSwitches sw{p % 9 == 4, false, 2};
            const WindowFindings want = analyseWindow(window.data(), n, segment, alone[p], scratch.data(), sw);
            const WindowFindings& got = pass_.lastFindings(p);
            expectSameFindings(got, want);
            // Comparing state as well as findings catches a filter that drifts before any warning
            // changes, or one that moves while its detection is off.
            EXPECT_EQ(pass_.positionState(p).hitCounter, alone[p].hitCounter);
            EXPECT_EQ(pass_.positionState(p).lowPass.state1(), alone[p].lowPass.state1());
            EXPECT_EQ(pass_.positionState(p).highPass.state2(), alone[p].highPass.state2());
        }
    }
    // The test saw both outcomes of the filtered tests.
    int hf = 0, lpf = 0;
    // Counts the last window only; the bounds below keep the comparison from passing on windows
    // that all warn or all stay quiet.
    for (int p = 0; p < 64; ++p) hf += pass_.lastFindings(p).hfWarning, lpf += pass_.lastFindings(p).lpfWarning;
    EXPECT_GT(hf, 0);
    EXPECT_LT(hf, 64);
    EXPECT_GT(lpf, 0);
    EXPECT_LT(lpf, 64);
}
