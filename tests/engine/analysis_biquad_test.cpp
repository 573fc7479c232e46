// The cookbook biquads: analytic response, agreement with an independent implementation
// (sox), block independence and behaviour after long silence or a non-finite sample.

#include "engine/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// The phase comes from the index in double precision instead of a running sum, so rounding errors
// don't pile up over the 576000 samples of the longest run. Only the finished sample is rounded to
// float.
std::vector<float> sine(double freq, double rate, int n, double amp)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate));
    return v;
}

// Needs a tail no longer than the vector, because the loop starts at size minus tail and a larger
// value would give a negative index.
double peakOfTail(const std::vector<float>& v, int tail)
{
    double m = 0;
    for (int i = static_cast<int>(v.size()) - tail; i < static_cast<int>(v.size()); ++i)
        m = std::max(m, std::fabs(double(v[i])));
    return m;
}

// One row of the table the tests loop over. The name goes into the failure trace, and the rate and
// corner frequency are in Hz. Q is not stored here because make() fixes it.
struct Design {
    const char* name;
    bool highPass;
    double rate;
    double freq;
};

const Design kDesigns[] = {
    {"hp18k@48k", true, 48000, 18000},
    {"hp18k@96k", true, 96000, 18000},
    {"lp50@48k", false, 48000, 50},
    {"lp50@96k", false, 96000, 50},
};

// Every design gets Q 8 here. The corner gain of 8.0 expected below and the "8q" in the sox
// command rest on this number, so they must change together.
Biquad make(const Design& d)
{
    return d.highPass ? Biquad::highPass(d.rate, d.freq, 8.0) : Biquad::lowPass(d.rate, d.freq, 8.0);
}

}  // namespace

// At the corner frequency a cookbook section has a gain equal to its Q. This is checked first from
// the coefficients and then on filtered samples.
TEST(Biquad, GainAtCornerIsQAnalyticallyAndMeasured)
{
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(d.name);
        Biquad f = make(d);
        EXPECT_NEAR(f.magnitudeAt(d.freq, d.rate), 8.0, 1e-9);
        // Far in the pass band the gain is 1, far in the stop band it is small.
        const double pass = d.highPass ? d.rate * 0.499 : 1.0;
        // A second-order slope falls roughly with the square of the frequency ratio: the low-pass
        // at 5000 Hz gives about (50/5000)^2 = 0.0001, well under the limit of 0.01.
        const double stop = d.highPass ? 1000.0 : 5000.0;
        EXPECT_NEAR(f.magnitudeAt(pass, d.rate), 1.0, 0.01);
        EXPECT_LT(f.magnitudeAt(stop, d.rate), 0.01);

        // Steady state of a sine at the corner: amplitude times Q.
        const int n = static_cast<int>(d.rate * 6);  // the 50 Hz section needs a few seconds to settle
        // The amplitude of 0.01 times Q 8 gives the 0.08 expected from the tail.
        std::vector<float> x = sine(d.freq, d.rate, n, 0.01);
        f.process(x.data(), n);
        // Four periods of the corner are searched: 3840 samples for 50 Hz at 48000, but 10 for 18
        // kHz. There the sine's phases repeat every 8 samples, so the tail still holds a full set
        // of them, a crest included.
        EXPECT_NEAR(peakOfTail(x, static_cast<int>(d.rate / d.freq * 4)), 0.08, 0.08 * 0.01);
    }
}

TEST(Biquad, BlockFilteredWholeEqualsTwoHalves)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> in(1024);
    for (float& s : in) s = u(rng);
    for (const Design& d : kDesigns) {
        // The splits cover a single sample on either side, the exact middle, and an odd length
        // that leaves a remainder for any vector width.
        for (int split : {1, 333, 512, 1023}) {
            SCOPED_TRACE(std::string(d.name) + " split " + std::to_string(split));
            Biquad whole = make(d), halves = make(d);
            std::vector<float> a = in, b = in;
            whole.process(a.data(), 1024);
            halves.process(b.data(), split);
            halves.process(b.data() + split, 1024 - split);
            // Equality is exact, not within a tolerance: the second call must go on from the state
            // the first one left, with the same arithmetic for each sample.
            EXPECT_EQ(a, b);
            // The states are compared too, since a small difference there might not show yet in
            // outputs rounded to float.
            EXPECT_EQ(whole.state1(), halves.state1());
            EXPECT_EQ(whole.state2(), halves.state2());
        }
    }
}

// processSplit feeds one input to two filters: the low-pass result goes to its own buffer, while
// the high-pass overwrites the input block. The low-pass must therefore see the samples before
// they are overwritten.
TEST(Biquad, SplitRunEqualsTwoSeparateRuns)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Biquad lp = Biquad::lowPass(48000, 50, 8), hp = Biquad::highPass(48000, 18000, 8);
    // Copied before anything is filtered, so both pairs start from the same state. Over the four
    // blocks each pair carries its own state along.
    Biquad lp2 = lp, hp2 = hp;
    for (int block = 0; block < 4; ++block) {
        std::vector<float> in(512);
        for (float& s : in) s = u(rng);
        std::vector<float> low(512), w = in;
        Biquad::processSplit(lp, low.data(), hp, w.data(), 512);
        std::vector<float> low2 = in, w2 = in;
        lp2.process(low2.data(), 512);
        hp2.process(w2.data(), 512);
        EXPECT_EQ(low, low2);
        EXPECT_EQ(w, w2);
    }
    EXPECT_EQ(lp.state1(), lp2.state1());
    EXPECT_EQ(hp.state2(), hp2.state2());
}

// Several channels side by side give each channel exactly what it gets alone, whatever
// the group's fill and the block length, with a silent, a loud and a non-finite channel
// among them, in the portable and (where the processor has it) the AVX2 code; the sums of
// squares are those of the outputs before they are stored as floats (so within float
// rounding of the stored samples' sums), and come out the same when nothing is stored.
TEST(Biquad, GroupRunEqualsEachChannelAlone)
{
    // The chosen code is a static setting shared by all filters, so it is put back at the end. The
    // checks in between are EXPECTs, which don't leave the test early, so the restoring line is
    // reached.
    const Biquad::GroupCode saved = Biquad::groupCode();
    for (Biquad::GroupCode code : {Biquad::GroupCode::Portable, Biquad::GroupCode::Avx2}) {
        if (!Biquad::selectGroupCode(code)) continue;
        // Seeded anew for each code, so the portable and the AVX2 run get the same samples.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int count = 1; count <= Biquad::kGroup; ++count) {
            for (int n : {470, 512, 1024, 3}) {
                SCOPED_TRACE(testing::Message() << (code == Biquad::GroupCode::Avx2 ? "avx2 " : "portable ") << count
                                                << " channels, " << n << " frames");
                const double rate = n == 1024 ? 96000 : n == 470 ? 44100 : 48000;
                // The segment is about an eighth of the block: 512 gives 64. With 470 frames, 8
                // segments of 58 cover 464 and the last 6 frames belong to no whole segment. A
                // block of 3 uses segments of one frame.
                const int segment = n == 470 ? 58 : n == 3 ? 1 : n / 8;
                std::vector<Biquad> lows, highs, lowsAlone, highsAlone;
                // Each channel has corners of its own (channel 3 gets 80 Hz and 16500 Hz), so
                // coefficients applied to the wrong channel would change the result.
                for (int c = 0; c < count; ++c) {
                    lows.push_back(Biquad::lowPass(rate, 50 + 10 * c, 8));
                    highs.push_back(Biquad::highPass(rate, 18000 - 500 * c, 8));
                }
                lowsAlone = lows;
                highsAlone = highs;
                std::vector<Biquad> lowsQuiet = lows, highsQuiet = highs;
                // Three blocks let the state carry over. The NaN goes into the middle one, so the
                // last block also compares how the filters recover from it.
                for (int block = 0; block < 3; ++block) {
                    std::vector<std::vector<float>> in(count, std::vector<float>(n));
                    // Channel 1 is silent and channel 2 a million times louder than the rest, so
                    // anything leaking from one channel into another would stand out.
                    for (int c = 0; c < count; ++c)
                        for (float& x : in[c]) x = c == 1 ? 0.0f : u(rng) * (c == 2 ? 1e6f : 1.0f);
                    if (count >= 4 && block == 1) in[3][n / 2] = std::nanf("");
                    std::vector<std::vector<float>> w = in, low(count, std::vector<float>(n));
                    // Only the first count entries of these pointer arrays are filled in, and
                    // count is what the group call is given.
                    Biquad* lp[Biquad::kGroup];
                    Biquad* hp[Biquad::kGroup];
                    Biquad* lpQuiet[Biquad::kGroup];
                    Biquad* hpQuiet[Biquad::kGroup];
                    const float* src[Biquad::kGroup];
                    float* lo[Biquad::kGroup];
                    float* x[Biquad::kGroup];
                    for (int c = 0; c < count; ++c) {
                        lp[c] = &lows[c], hp[c] = &highs[c], lo[c] = low[c].data(), x[c] = w[c].data();
                        lpQuiet[c] = &lowsQuiet[c], hpQuiet[c] = &highsQuiet[c], src[c] = in[c].data();
                    }
                    Biquad::SplitSquares sums[Biquad::kGroup], quietSums[Biquad::kGroup];
                    Biquad::runSplitGroup(lp, hp, src, lo, x, count, n, sums, segment);
                    // Null output arrays ask for the sums and the state alone. This run has
                    // filters of its own, so it doesn't advance those of the storing run.
                    Biquad::runSplitGroup(lpQuiet, hpQuiet, src, nullptr, nullptr, count, n, quietSums, segment);
                    for (int c = 0; c < count; ++c) {
                        std::vector<float> lowAlone(n), wAlone = in[c];
                        Biquad::processSplit(lowsAlone[c], lowAlone.data(), highsAlone[c], wAlone.data(), n);
                        // Compared as bits: NaN samples must match too.
                        EXPECT_EQ(0, std::memcmp(low[c].data(), lowAlone.data(), n * sizeof(float))) << "channel " << c;
                        EXPECT_EQ(0, std::memcmp(w[c].data(), wAlone.data(), n * sizeof(float))) << "channel " << c;
                        EXPECT_EQ(lows[c].state1(), lowsAlone[c].state1());
                        EXPECT_EQ(highs[c].state2(), highsAlone[c].state2());
                        EXPECT_EQ(lowsQuiet[c].state1(), lowsAlone[c].state1());
                        EXPECT_EQ(highsQuiet[c].state2(), highsAlone[c].state2());

                        // NaN never equals itself, so a pair of NaNs has to be accepted
                        // explicitly.
                        const auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
                        // Each stored sample is within 2^-24 of the output, its square within
                        // about 2^-23 of the output's square.
                        const auto close = [](double a, double b) {
                            // The bound is relative to the recomputed sum, so for the silent
                            // channel, where that sum is 0, the group's sum must be exactly 0.
                            return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 3e-7 * std::fabs(b);
                        };
                        double first = 0.0;
                        for (float y : lowAlone) first += double(y) * y;
                        EXPECT_PRED2(close, sums[c].first, first) << "channel " << c;
                        EXPECT_PRED2(same, quietSums[c].first, sums[c].first) << "channel " << c;
                        for (int k = 0; k < Biquad::kMaxSegments; ++k) {
                            double second = 0.0;
                            // Segments past the end of the block run no iterations and expect 0.
                            // For 470 frames, segment 8 would span 464 to 521, so its partial sum
                            // is dropped below.
                            for (int i = k * segment; i < (k + 1) * segment && i < n; ++i)
                                second += double(wAlone[i]) * wAlone[i];
                            if ((k + 1) * segment > n) second = 0.0;  // only whole segments are summed
                            EXPECT_PRED2(close, sums[c].second[k], second) << "channel " << c << " segment " << k;
                            EXPECT_PRED2(same, quietSums[c].second[k], sums[c].second[k])
                                << "channel " << c << " segment " << k;
                        }
                    }
                }
            }
        }
        // The short form filters the second section's block in place.
        Biquad lp = Biquad::lowPass(48000, 50, 8), hp = Biquad::highPass(48000, 18000, 8);
        Biquad lp2 = lp, hp2 = hp;
        std::vector<float> a(512), low(512), low2(512);
        for (float& v : a) v = u(rng);
        std::vector<float> b = a;
        Biquad* lps[] = {&lp};
        Biquad* hps[] = {&hp};
        float* lows[] = {low.data()};
        float* as[] = {a.data()};
        Biquad::processSplitGroup(lps, lows, hps, as, 1, 512);
        Biquad::processSplit(lp2, low2.data(), hp2, b.data(), 512);
        EXPECT_EQ(a, b);
        EXPECT_EQ(low, low2);
        // One output alone: the other is neither written nor needed.
        for (int which = 0; which < 2; ++which) {
            Biquad lp3 = Biquad::lowPass(48000, 50, 8), hp3 = Biquad::highPass(48000, 18000, 8);
            Biquad lp4 = lp3, hp4 = hp3;
            // The output starts at 7.0 so that a sample left unwritten would fail the comparison.
            std::vector<float> src(1022), out(1022, 7.0f), first(1022), second = src;
            for (float& v : src) v = u(rng);
            // Taken again because the copy made at the declaration held zeros, before the random
            // samples were filled in.
            second = src;
            const std::vector<float> before = src;
            Biquad* l3[] = {&lp3};
            Biquad* h3[] = {&hp3};
            const float* s3[] = {src.data()};
            float* o3[] = {out.data()};
            // Pass 0 asks for the low-pass output alone and pass 1 for the high-pass alone. Null
            // sums with a segment of 0 ask for no sums.
            Biquad::runSplitGroup(l3, h3, s3, which == 0 ? o3 : nullptr, which == 1 ? o3 : nullptr, 1, 1022, nullptr,
                                  0);
            Biquad::processSplit(lp4, first.data(), hp4, second.data(), 1022);
            EXPECT_EQ(out, which == 0 ? first : second) << which;
            EXPECT_EQ(src, before);
        }
    }
    Biquad::selectGroupCode(saved);
}

// A recursive filter's state decays by a factor and would pass through denormal numbers, which are
// slow on many processors. The filter must go to exact zero before that.
TEST(Biquad, LongSilenceEndsInExactZeroState)
{
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(d.name);
        Biquad f = make(d);
        std::vector<float> loud = sine(d.freq, d.rate, 4096, 0.9);
        f.process(loud.data(), 4096);
        // Makes sure there is something to decay, as the zero checks at the end would otherwise
        // prove nothing.
        ASSERT_NE(f.state1(), 0.0);
        // 60 s of silence in windows; the state must never be denormal on the way.
        std::vector<float> quiet(1024);
        const int windows = static_cast<int>(d.rate * 60 / 1024);
        for (int i = 0; i < windows; ++i) {
            // The filter works in place, so the window holds its last output and must be cleared,
            // or the decaying tail would be fed back as input.
            std::fill(quiet.begin(), quiet.end(), 0.0f);
            f.process(quiet.data(), 1024);
            ASSERT_NE(std::fpclassify(f.state1()), FP_SUBNORMAL);
            ASSERT_NE(std::fpclassify(f.state2()), FP_SUBNORMAL);
        }
        EXPECT_EQ(f.state1(), 0.0);
        EXPECT_EQ(f.state2(), 0.0);
        for (float s : quiet) EXPECT_EQ(s, 0.0f);
    }
}

// NaN or infinity in a recursive state would otherwise stay there for good. The block after the
// bad one must equal that of a new filter, so the state has to restart from zero, not from its
// value before the bad sample.
TEST(Biquad, NonFiniteSampleDoesNotPoisonLaterBlocks)
{
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        Biquad f = Biquad::lowPass(48000, 50, 8);
        std::vector<float> x(512, 0.1f);
        x[100] = bad;
        f.process(x.data(), 512);
        std::vector<float> y(512, 0.1f);
        f.process(y.data(), 512);
        Biquad fresh = Biquad::lowPass(48000, 50, 8);
        std::vector<float> z(512, 0.1f);
        fresh.process(z.data(), 512);
        EXPECT_EQ(y, z);
    }
}

// The same input through sox's cookbook filters ("highpass"/"lowpass" with a Q width).
TEST(Biquad, MatchesSoxCookbookFilters)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // mkdtemp writes the final name into this array, so it can't be a string literal, and dir
    // points into it.
    char dirTemplate[] = "/tmp/lumvara-biquad-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    ASSERT_NE(dir, nullptr);
    const std::string inPath = std::string(dir) + "/in.f32";
    const std::string outPath = std::string(dir) + "/out.f32";

    std::mt19937 rng(11);
    // Noise and tone are kept small because the corner gain of 8 lifts the tone from 0.02 to 0.16,
    // which leaves room below full scale, where sox would clip.
    std::uniform_real_distribution<float> u(-0.02f, 0.02f);
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(d.name);
        const int n = static_cast<int>(d.rate / 2);
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) {
            x[i] = u(rng) + static_cast<float>(0.02 * std::sin(2.0 * std::numbers::pi * d.freq * i / d.rate));
        }
        {
            // The inner scope closes the file, so all samples are flushed before sox opens it.
            std::ofstream f(inPath, std::ios::binary);
            f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
        }
        char cmd[512];
        // The samples travel as headerless mono 32-bit floats, little-endian, to match the memory
        // dump written above. -D turns off dither, which would add noise to the comparison.
        std::snprintf(cmd, sizeof cmd,
                      "sox -D -t raw -e floating-point -b 32 -L -c 1 -r %d '%s' -t raw -e floating-point -b 32 -L '%s' "
                      "%s %g 8q 2>/dev/null",
                      static_cast<int>(d.rate), inPath.c_str(), outPath.c_str(), d.highPass ? "highpass" : "lowpass",
                      d.freq);
        ASSERT_EQ(std::system(cmd), 0) << cmd;
        std::vector<float> theirs(n);
        {
            std::ifstream f(outPath, std::ios::binary);
            f.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(n * sizeof(float)));
            ASSERT_EQ(f.gcount(), static_cast<std::streamsize>(n * sizeof(float)));
        }
        // Filter in windows, as the analysis does, with each vector code the processor has.
        const Biquad::GroupCode saved = Biquad::groupCode();
        for (Biquad::GroupCode code : {Biquad::GroupCode::Portable, Biquad::GroupCode::Avx2}) {
            if (!Biquad::selectGroupCode(code)) continue;
            SCOPED_TRACE(code == Biquad::GroupCode::Avx2 ? "avx2" : "portable");
            Biquad ours = make(d);
            std::vector<float> y = x;
            // State carries from window to window, and the last one may be short: 24000 samples
            // make 46 windows of 512 and one of 448.
            for (int i = 0; i < n; i += 512) ours.process(y.data() + i, std::min(512, n - i));
            double worst = 0;
            for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(double(y[i]) - theirs[i]));
            // A tolerance is needed here, as two separate implementations round differently.
            EXPECT_LT(worst, 1e-6);
        }
        Biquad::selectGroupCode(saved);
    }
    // rmdir removes only an empty directory, so both files go first.
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
    rmdir(dir);
}
