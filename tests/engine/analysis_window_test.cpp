// The per-window fault tests on synthetic windows at 48 and 96 kHz, on both sides of
// each constant.

#include "engine/Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Window = std::vector<float>;

// Every test runs at each rate with the portable vector code and, where the processor has
// it, the AVX2 code.
class AnalysisWindow : public ::testing::TestWithParam<std::tuple<double, Biquad::GroupCode>> {
protected:
    void SetUp() override
    {
        saved_ = Biquad::groupCode();
        if (!Biquad::selectGroupCode(std::get<1>(GetParam()))) GTEST_SKIP() << "the processor lacks AVX2";
    }
    void TearDown() override { Biquad::selectGroupCode(saved_); }

    double rate() const { return std::get<0>(GetParam()); }
    int n() const { return analysisWindowLength(rate()); }
    int segment() const { return analysisSegmentLength(rate()); }

    AnalysisPositionState freshState() const
    {
        AnalysisPositionState s;
        s.makeFilters(rate());
        return s;
    }

    // Analyses a copy of w with a fresh position state unless one is given.
    WindowFindings analyse(Window w, AnalysisSwitches sw = {})
    {
        AnalysisPositionState s = freshState();
        return analyse(std::move(w), s, sw);
    }
    WindowFindings analyse(Window w, AnalysisPositionState& s, AnalysisSwitches sw = {})
    {
        EXPECT_EQ(static_cast<int>(w.size()), n());
        scratch_.assign(n(), 0.0f);
        return analyseWindow(w.data(), n(), segment(), s, scratch_.data(), sw);
    }

    Window constant(float v) const { return Window(n(), v); }
    Window sine(double freq, double amp, int offset = 0) const
    {
        Window w(n());
        for (int i = 0; i < n(); ++i)
            w[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * (i + offset) / rate()));
        return w;
    }

    Window scratch_;
    Biquad::GroupCode saved_ = Biquad::GroupCode::Portable;
};

INSTANTIATE_TEST_SUITE_P(Rates, AnalysisWindow,
                         ::testing::Combine(::testing::Values(44100.0, 48000.0, 96000.0),
                                            ::testing::Values(Biquad::GroupCode::Portable, Biquad::GroupCode::Avx2)),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(std::get<0>(info.param))) + "Hz_" +
                                    (std::get<1>(info.param) == Biquad::GroupCode::Avx2 ? "avx2" : "portable");
                         });

}  // namespace

TEST(AnalysisLengths, WindowAndSegmentFollowTheRate)
{
    EXPECT_EQ(analysisWindowLength(48000), 512);
    EXPECT_EQ(analysisSegmentLength(48000), 64);
    EXPECT_EQ(analysisWindowLength(96000), 1024);
    EXPECT_EQ(analysisSegmentLength(96000), 128);
    EXPECT_EQ(analysisWindowLength(44100), 470);
    EXPECT_EQ(analysisSegmentLength(44100), 58);
    // No device yet, or a rate whose window the buffers cannot hold: no pass at all.
    EXPECT_EQ(analysisWindowLength(0), 0);
    EXPECT_EQ(analysisWindowLength(192000), 0);
    EXPECT_EQ(analysisSegmentLength(192000), 0);
    EXPECT_EQ(analysisWindowLength(NAN), 0);
}

TEST_P(AnalysisWindow, FullScaleNeedsSixSamplesStrictlyAbove099)
{
    struct Case {
        int count;
        float value;
        bool fires;
    } cases[] = {
        {6, 0.995f, true},  {5, 0.995f, false}, {6, -0.995f, true},
        {20, 0.99f, false}, {6, 1.0f, true},    {6, 0.9900001f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.value));
        Window w(n(), 0.0f);
        for (int k = 0; k < c.count; ++k) w[10 + 23 * k] = c.value;
        const WindowFindings f = analyse(w);
        EXPECT_EQ(f.fullScaleCount, c.value > 0.99f || c.value < -0.99f ? c.count : 0);
        EXPECT_EQ(f.peakWarning, c.fires);
    }
}

TEST_P(AnalysisWindow, ConstantWindows)
{
    struct Case {
        float level;
        bool symmetry, mean, clip, peak;
    } cases[] = {
        {0.5f, true, true, true, false},  // a DC offset: all inner samples on one side, 0 dB steps
        {-0.5f, true, true, true, false},
        {1.0f, true, true, true, true},          // 1.0 is still inside the sign-balance band
        {1.5f, false, true, true, true},         // above 1.0 does not count for the balance
        {0.05f, false, true, true, false},       // below the band: no balance; level -26 dBFS
        {0.0005f, false, false, true, false},    // between the two silence floors
        {0.00005f, false, false, false, false},  // below both
        {0.0f, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const WindowFindings f = analyse(constant(c.level));
        EXPECT_TRUE(f.analysed);
        EXPECT_EQ(f.symmetryWarning, c.symmetry);
        EXPECT_EQ(f.meanWarning, c.mean);
        EXPECT_EQ(f.clipWarning, c.clip);
        EXPECT_EQ(f.peakWarning, c.peak);
        EXPECT_FALSE(f.hfWarning);
    }
    EXPECT_EQ(analyse(constant(0.5f)).signBalance, n() - 2);
    EXPECT_EQ(analyse(constant(-0.5f)).signBalance, -(n() - 2));
}

TEST_P(AnalysisWindow, SymmetryLooksAtInnerSamplesOnly)
{
    Window w = constant(0.5f);
    w.front() = -0.5f;
    w.back() = 0.0f;
    EXPECT_TRUE(analyse(w).symmetryWarning);
    // One inner sample out of the band, or on the other side, breaks it.
    for (float odd : {0.05f, -0.5f, 1.01f, 0.0f}) {
        Window v = constant(0.5f);
        v[n() / 2] = odd;
        EXPECT_FALSE(analyse(v).symmetryWarning) << odd;
    }
}

TEST_P(AnalysisWindow, LevelStepBoundaryAtTwoDecibels)
{
    struct Case {
        double stepDb;
        bool fires;
    } cases[] = {{0.0, true}, {1.9, true}, {1.99, true}, {2.01, false}, {2.1, false}, {6.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepDb);
        Window w(n());
        const float lo = static_cast<float>(0.5 * std::pow(10.0, -c.stepDb / 20));
        for (int i = 0; i < n(); ++i) w[i] = i % 2 ? 0.5f : lo;
        EXPECT_EQ(analyse(w).meanWarning, c.fires);
        // The same with alternating signs (steps compare magnitudes).
        for (int i = 0; i < n(); ++i) w[i] = i % 2 ? -0.5f : lo;
        EXPECT_EQ(analyse(w).meanWarning, c.fires);
    }
}

TEST_P(AnalysisWindow, LevelStepZerosAndTheUnscannedLastPair)
{
    // One zero among non-zero samples is an infinite step.
    Window w = constant(0.5f);
    w[n() / 2] = 0.0f;
    EXPECT_FALSE(analyse(w).meanWarning);
    // Pairs of two zeros make no step; the last pair is never scanned, so a window that is
    // zero but for its last sample (rms above -31 dBFS) has no step at all.
    Window z(n(), 0.0f);
    z.back() = 1.0f;
    const WindowFindings f = analyse(z);
    EXPECT_FALSE(f.levelStep);
    EXPECT_TRUE(f.meanWarning);
}

TEST_P(AnalysisWindow, LevelFloorIsTruncatedDecibels)
{
    struct Case {
        double dbfs;
        bool fires;
    } cases[] = {{-6.0, true}, {-31.0, true}, {-31.5, true}, {-31.9, true}, {-32.1, false}, {-40.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbfs);
        EXPECT_EQ(analyse(constant(static_cast<float>(std::pow(10.0, c.dbfs / 20)))).meanWarning, c.fires);
    }
}

TEST_P(AnalysisWindow, FlatTopCountsStrictPeaksAndZeroCrossings)
{
    // Positive window with k isolated spikes: k strict peaks, no crossings.
    for (int k : {0, 6, 7, 12}) {
        Window w = constant(0.5f);
        for (int i = 0; i < k; ++i) w[20 + 35 * i] = 0.6f;
        const WindowFindings f = analyse(w);
        EXPECT_EQ(f.peaks, k);
        EXPECT_EQ(f.zeroCrossings, 0);
        EXPECT_EQ(f.clipWarning, k < 7) << k;
    }
    // A flat-topped wave with k sign changes: k crossings and no strict peaks.
    for (int k : {6, 7, 20}) {
        Window w(n());
        const int run = n() / (k + 1);
        for (int i = 0; i < n(); ++i) w[i] = (std::min(i / run, k) % 2) ? -0.5f : 0.5f;
        const WindowFindings f = analyse(w);
        EXPECT_EQ(f.peaks, 0);
        EXPECT_EQ(f.zeroCrossings, k);
        EXPECT_EQ(f.clipWarning, k <= 6) << k;
    }
    // An exact zero between the two sides breaks the crossing.
    Window w = constant(0.5f);
    for (int i = n() / 2; i < n(); ++i) w[i] = -0.5f;
    EXPECT_EQ(analyse(w).zeroCrossings, 1);
    w[n() / 2] = 0.0f;
    EXPECT_EQ(analyse(w).zeroCrossings, 0);
}

TEST_P(AnalysisWindow, FullScaleSineAndSquare)
{
    const WindowFindings s = analyse(sine(1000, 1.0, 7));
    EXPECT_GE(s.peaks, 10);
    EXPECT_LE(s.peaks, 11);
    EXPECT_GE(s.zeroCrossings, 20);
    EXPECT_LE(s.zeroCrossings, 22);
    // Two or three samples per half period lie above 0.99 at 48 kHz, depending on phase.
    EXPECT_GE(s.fullScaleCount, 40 * n() / 512);
    EXPECT_LE(s.fullScaleCount, 70 * n() / 512);
    EXPECT_TRUE(s.peakWarning);
    EXPECT_FALSE(s.clipWarning);
    EXPECT_FALSE(s.meanWarning);
    EXPECT_FALSE(s.symmetryWarning);

    Window sq = sine(1000, 1.0, 7);
    for (float& x : sq) x = x >= 0 ? 1.0f : -1.0f;
    const WindowFindings q = analyse(sq);
    EXPECT_TRUE(q.peakWarning);
    EXPECT_TRUE(q.meanWarning);
    EXPECT_FALSE(q.clipWarning);
    EXPECT_FALSE(q.symmetryWarning);
}

TEST_P(AnalysisWindow, LowFrequencySensitivitySettings)
{
    struct Case {
        float dc;
        int setting;
        bool fires;
    } cases[] = {
        {0.1f, 0, false},   {0.1f, 1, false},  {0.1f, 2, true},   {0.1f, 3, true},  {0.1f, 4, true},
        {0.1f, -1, true},   {0.04f, 1, false}, {0.04f, 2, false}, {0.04f, 3, true}, {0.04f, 4, false},
        {0.04f, -7, false}, {0.6f, 1, true},   {0.6f, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dc) + " setting " + std::to_string(c.setting));
        AnalysisPositionState s = freshState();
        // Two seconds with the test switched off let the 50 Hz section settle; it must
        // keep running meanwhile, so the next window with the setting on sees the level.
        const int settle = static_cast<int>(2 * rate() / n());
        for (int i = 0; i < settle; ++i) EXPECT_FALSE(analyse(constant(c.dc), s, {false, false, 0}).lpfWarning);
        const WindowFindings f = analyse(constant(c.dc), s, {false, false, c.setting});
        EXPECT_NEAR(f.lowFrequencyDb, 20 * std::log10(c.dc), 0.1);
        EXPECT_EQ(f.lpfWarning, c.fires);
    }
}

namespace {
// A 20 kHz burst in the given segments of a window (zero elsewhere). The 18 kHz section
// rings on into the following segment; at this amplitude a burst segment measures well
// above 0.04 (about 0.06 at 48 kHz, 0.13 at 96 kHz) and the ringing well below it.
Window burst(int n, int segment, double rate, std::initializer_list<int> segments, double amp = 0.05)
{
    Window w(n, 0.0f);
    for (int k : segments) {
        for (int i = k * segment; i < (k + 1) * segment; ++i)
            w[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * 20000 * i / rate));
    }
    return w;
}
}  // namespace

TEST_P(AnalysisWindow, HighFrequencySegmentsOneToSevenCount)
{
    struct Case {
        std::initializer_list<int> segments;
        int expected;
    } cases[] = {{{}, 0}, {{0}, 0}, {{1}, 1}, {{1, 2}, 2}, {{3, 6}, 2}, {{0, 7}, 1}, {{1, 2, 3, 4, 5, 6, 7}, 7}};
    for (const Case& c : cases) {
        AnalysisPositionState s = freshState();
        EXPECT_EQ(analyse(burst(n(), segment(), rate(), c.segments), s).hfSegments, c.expected);
    }
    // Energy above 18 kHz only in the first segment never raises anything, however long.
    AnalysisPositionState s = freshState();
    for (int pass = 0; pass < 10; ++pass) {
        const WindowFindings f = analyse(burst(n(), segment(), rate(), {0}), s);
        EXPECT_EQ(f.hfSegments, 0);
        EXPECT_FALSE(f.hfWarning);
    }
    EXPECT_EQ(s.hitCounter, 0);
    // Content below the corner does not count either.
    EXPECT_EQ(analyse(sine(1000, 0.9)).hfSegments, 0);
}

TEST_P(AnalysisWindow, HighFrequencyBurstNeedsThreePassesInARow)
{
    // B: a pass with the burst in all counted segments; '.': a clean pass.
    struct Case {
        const char* passes;
        int warnings;
        int counterAfter;
    } cases[] = {
        {"BB", 0, 2}, {"BBB", 1, 3}, {"BBBBB", 3, 5}, {"BB.BB", 0, 2}, {"BBB.BBB", 2, 3}, {"BBBB.", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        AnalysisPositionState s = freshState();
        int warnings = 0;
        for (const char* p = c.passes; *p; ++p) {
            Window w = *p == 'B' ? burst(n(), segment(), rate(), {0, 1, 2, 3, 4, 5, 6, 7}) : Window(n(), 0.0f);
            warnings += analyse(w, s).hfWarning ? 1 : 0;
        }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(s.hitCounter, c.counterAfter);
    }
}

TEST_P(AnalysisWindow, DetectionOffSkipsEverythingAndKeepsState)
{
    for (AnalysisSwitches sw : {AnalysisSwitches{true, false, 2}, AnalysisSwitches{false, true, 2}}) {
        AnalysisPositionState s = freshState();
        s.hitCounter = 2;
        Window loud = burst(n(), segment(), rate(), {0, 1, 2, 3, 4, 5, 6, 7}, 1.5);
        const Window before = loud;
        scratch_.assign(n(), 0.0f);
        const WindowFindings f = analyseWindow(loud.data(), n(), segment(), s, scratch_.data(), sw);
        EXPECT_FALSE(f.analysed);
        EXPECT_FALSE(f.peakWarning || f.clipWarning || f.meanWarning || f.symmetryWarning || f.lpfWarning ||
                     f.hfWarning);
        EXPECT_EQ(s.hitCounter, 2);
        EXPECT_EQ(s.highPass.state1(), 0.0);
        EXPECT_EQ(s.lowPass.state1(), 0.0);
        EXPECT_EQ(loud, before);
    }
}

TEST_P(AnalysisWindow, WindowIsHighPassedInPlaceAndFiltersCarryOver)
{
    // Two windows analysed in turn leave the window high-passed exactly as filtering the
    // stream of both windows in one go would.
    Window a = sine(17000, 0.3), b = sine(17000, 0.3, n());
    Window joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    Biquad hp = Biquad::highPass(rate(), 18000, 8);
    hp.process(joined.data(), 2 * n());

    AnalysisPositionState s = freshState();
    scratch_.assign(n(), 0.0f);
    analyseWindow(a.data(), n(), segment(), s, scratch_.data(), {});
    analyseWindow(b.data(), n(), segment(), s, scratch_.data(), {});
    EXPECT_EQ(a, Window(joined.begin(), joined.begin() + n()));
    EXPECT_EQ(b, Window(joined.begin() + n(), joined.end()));
}

// The level-step test compares magnitude ratios instead of taking a logarithm of every
// sample; on windows away from the 2 dB boundary it must agree with the direct form.
TEST_P(AnalysisWindow, LevelStepAgreesWithLogarithmicForm)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> stepDb(-2.6, 2.6);
    std::uniform_int_distribution<int> flip(0, 9);
    int fired = 0, quiet = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Window w(n());
        double level = 0.3;
        for (int i = 0; i < n(); ++i) {
            double d = stepDb(rng);
            if (std::fabs(std::fabs(d) - 2.0) < 0.01) d = 0.0;
            // Mostly small steps, so that about half of the windows have no large one.
            if (trial % 2 && std::fabs(d) >= 2.0) d /= 2;
            level = std::clamp(level * std::pow(10.0, d / 20), 0.05, 0.9);
            w[i] = static_cast<float>(flip(rng) ? level : -level);
        }
        float D = 0;
        for (int j = 1; j <= n() - 2; ++j) {
            const float step = std::fabs(20 * std::log10(std::fabs(w[j - 1])) - 20 * std::log10(std::fabs(w[j])));
            if (step > D) D = step;
        }
        const WindowFindings f = analyse(w);
        EXPECT_EQ(f.levelStep, D >= 2.0f) << trial;
        (D >= 2.0f ? fired : quiet)++;
    }
    EXPECT_GT(fired, 50);
    EXPECT_GT(quiet, 50);
}

TEST_P(AnalysisWindow, NonFiniteSamplesDoNotBreakTheNextWindow)
{
    AnalysisPositionState s = freshState();
    Window bad = sine(1000, 0.5);
    bad[100] = NAN;
    bad[200] = INFINITY;
    analyse(bad, s);
    const WindowFindings f = analyse(burst(n(), segment(), rate(), {1, 2, 3}), s);
    EXPECT_EQ(f.hfSegments, 3);
}

// Steps between the tiniest (subnormal) samples are judged as for any others: a full-scale
// start that falls in steps below 2 dB down to 5 and then 4 times the smallest float.
TEST_P(AnalysisWindow, LevelStepBetweenSubnormalSamples)
{
    if (n() < 512) GTEST_SKIP() << "the falling run needs a window of 512 frames";
    const float ulp = std::numeric_limits<float>::denorm_min();
    std::vector<float> fall = {4 * ulp};  // built from the tail upwards; the last pair is never scanned
    for (float x = 4 * ulp; x < 0.5f;) {
        fall.push_back(x);
        const float k = x / ulp;
        x = x < 1e-30f ? std::max(k + 1, std::floor(k * 1.2445f)) * ulp : x * 1.2445f;
    }
    Window w(n(), 0.5f);
    ASSERT_LT(fall.size(), static_cast<std::size_t>(n()) - 40);
    std::copy(fall.rbegin(), fall.rend(), w.end() - static_cast<long>(fall.size()));
    float D = 0;
    for (int j = 1; j <= n() - 2; ++j)
        D = std::max(D, std::fabs(20 * std::log10(std::fabs(w[j - 1])) - 20 * std::log10(std::fabs(w[j]))));
    ASSERT_LT(D, 2.0f);
    ASSERT_GT(D, 1.9f);
    const WindowFindings f = analyse(w);
    EXPECT_FALSE(f.levelStep);
    EXPECT_TRUE(f.meanWarning);
}

namespace {
// The head's quantities counted one sample at a time, as the definitions read.
struct PlainHead {
    int fullScale = 0, balance = 0, crossings = 0, peaks = 0;
    bool step = false;
};
PlainHead plainHead(const Window& w)
{
    const int n = static_cast<int>(w.size());
    const float ratio = static_cast<float>(std::pow(10.0, 2.0 / 20.0));
    PlainHead r;
    for (float x : w) r.fullScale += std::fabs(x) > 0.99f;
    for (int j = 1; j <= n - 2; ++j) {
        const float p = w[j - 1], c = w[j], a = std::fabs(c);
        if (a >= 0.1f && a <= 1.0f) r.balance += c > 0 ? 1 : c < 0 ? -1 : 0;
        r.crossings += (p < 0 && c > 0) || (p > 0 && c < 0);
        r.peaks += c > p && c > w[j + 1];
        float hi = std::max(std::fabs(p), a), lo = std::min(std::fabs(p), a);
        if (hi < 0x1p-60f) hi *= 0x1p64f, lo *= 0x1p64f;
        r.step = r.step || (hi > 0 && lo <= std::numeric_limits<float>::max() && hi >= ratio * lo);
    }
    return r;
}

// What the inner scan found against the plain count.
void expectScansAsCounted(const WindowFindings& f, const PlainHead& p)
{
    EXPECT_EQ(f.signBalance, p.balance);
    EXPECT_EQ(f.zeroCrossings, p.crossings);
    EXPECT_EQ(f.peaks, p.peaks);
    EXPECT_EQ(f.levelStep, p.step);
}
}  // namespace

// The head walks the window in vectors with the samples that do not fill one walked
// singly; every length, and every kind of sample at every place, gives what the plain
// count gives, in the portable and the AVX2 code.
TEST(AnalysisHead, VectorWalkEqualsThePlainCountAtEveryLength)
{
    const Biquad::GroupCode saved = Biquad::groupCode();
    const float specials[] = {NAN,   INFINITY,  -INFINITY, 0.0f,       -0.0f, 1e-40f,        -3e-19f,
                              0.99f, 0.990001f, -1.0f,     1.0000001f, 0.1f,  -0.099999994f, 0.5f};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(specials)));
    for (Biquad::GroupCode code : {Biquad::GroupCode::Portable, Biquad::GroupCode::Avx2}) {
        if (!Biquad::selectGroupCode(code)) continue;
        for (int n : {3, 8, 9, 10, 11, 17, 18, 19, 20, 33, 470, 512, 1024}) {
            for (int trial = 0; trial < 40; ++trial) {
                SCOPED_TRACE(testing::Message() << (code == Biquad::GroupCode::Avx2 ? "avx2 " : "portable ") << n
                                                << " frames, trial " << trial);
                Window w(n);
                // Mostly loud samples (so that the scans run), some of them special,
                // and whole quiet runs in some trials.
                for (float& x : w) {
                    const int k = pick(rng);
                    x = k < static_cast<int>(std::size(specials)) && trial % 3 ? specials[k] : u(rng);
                }
                if (trial % 5 == 4) std::fill(w.begin(), w.begin() + n / 2, 2e-38f);
                if (trial % 7 == 6) std::fill(w.begin(), w.end(), trial % 2 ? 0.5f : -0.5f);
                const WindowFindings f = analyseWindowHead(w.data(), n, {});
                ASSERT_TRUE(f.analysed);
                const float rms = analysisRms(w.data(), n);
                EXPECT_TRUE(f.rms == rms || (std::isnan(f.rms) && std::isnan(rms))) << f.rms << " " << rms;
                const PlainHead p = plainHead(w);
                EXPECT_EQ(f.fullScaleCount, p.fullScale);
                if (!(double(f.rms) > 0.0001)) continue;  // NaN or quiet: the scans' results are not used
                expectScansAsCounted(f, p);
            }
        }
        // A step that comes late, or only at the end: the walk tests for steps until it
        // finds one and counts everything else to the end either way.
        for (int n : {512, 1024}) {
            for (int at : {1, 63, 64, 65, 200, n / 2 + 3, n - 3, n - 2}) {
                SCOPED_TRACE(testing::Message() << (code == Biquad::GroupCode::Avx2 ? "avx2 " : "portable ") << n
                                                << " frames, step at " << at);
                Window w(n);
                for (int j = 0; j < n; ++j) w[j] = 0.5f + 0.001f * static_cast<float>(j % 7);  // no step
                w[at] = -0.9f;
                for (int j = at + 40; j < n; j += 37) w[j] = j % 2 ? 0.95f : -0.2f;
                const WindowFindings f = analyseWindowHead(w.data(), n, {});
                const PlainHead p = plainHead(w);
                expectScansAsCounted(f, p);
                EXPECT_TRUE(p.step);
            }
        }
    }
    Biquad::selectGroupCode(saved);
}
