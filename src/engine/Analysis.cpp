#include "engine/Analysis.h"

#include "engine/SimdLanes.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr double kHighPassHz = 18000.0;
constexpr double kLowPassHz = 50.0;
constexpr double kFilterQ = 8.0;

// Full scale: a sample counts when its magnitude is above 0.99. Samples are floats, and
// the float written as 0.99 (0.99000001) must not count, so the comparison is in float.
constexpr float kFullScale = 0.99f;
constexpr int kFullScaleCount = 6;

// Sign balance band 0.1 < |x| ≤ 1.0, with 0.1 taken as a double. For a float x,
// x > 0.1 (double) holds exactly when x ≥ 0.1f, which keeps the scan in float.
constexpr float kBalanceFloor = 0.1f;
constexpr float kBalanceCeiling = 1.0f;

constexpr double kQuietFloor = 0.0001;   // scans and the flat-top test
constexpr double kSilenceFloor = 0.001;  // symmetry and level-step tests
constexpr int kLevelFloorDb = -31;
// Two neighbouring samples differ by 2 dB or more exactly when the larger magnitude is
// at least 10^(2/20) times the smaller; comparing the ratio spares a logarithm per sample.
const float kStepRatio = static_cast<float>(std::pow(10.0, 2.0 / 20.0));
// Pairs whose larger magnitude is below 2^-60 are compared after scaling both by 2^64.
constexpr float kTinyMagnitude = 0x1p-60f;
constexpr float kTinyScale = 0x1p64f;
constexpr int kMaxPeaks = 7;      // fewer than this
constexpr int kMaxCrossings = 6;  // at most this
constexpr double kSegmentRms = 0.04;
constexpr int kSegmentsNeeded = 2;
constexpr int kPassesInARow = 3;

float lowFrequencyThreshold(int setting)
{
    switch (setting) {
    case 1:
        return -6.0f;
    case 3:
        return -30.0f;
    default:
        return -24.0f;  // 2, and anything unknown
    }
}

// A level in dB (20·log10 of the rms, as levelDb holds it) truncated toward zero as an
// int, without undefined behaviour for huge values.
int truncatedDb(float v)
{
    if (!(v > -1.0e9f)) return INT_MIN;
    if (!(v < 1.0e9f)) return INT_MAX;
    return static_cast<int>(v);
}

// The four quantities of the walk over the inner samples.
struct InnerScan {
    int balance = 0;    // sign balance of the samples in the band
    int crossings = 0;  // zero crossings
    int peaks = 0;      // strict local maxima
    int steps = 0;      // non-zero when some neighbouring pair differs by 2 dB or more
};

// The inner scan over samples first .. last one at a time: the samples the vector walk
// leaves over, and windows with tiny samples. ScaleTiny: the window
// holds samples below 2^-60, whose pairs are scaled up by 2^64 (exact for a power of two)
// before the ratio comparison, so that the product keeps full precision even for
// subnormal samples; other windows skip that work.
template <bool ScaleTiny> InnerScan scanInner(const float* w, int first, int last)
{
    int balance = 0, crossings = 0, peaks = 0, steps = 0;
    const float stepRatio = kStepRatio;
    for (int j = first; j <= last; ++j) {
        const float prev = w[j - 1];
        const float c = w[j];
        const float next = w[j + 1];
        const float a = std::fabs(c);
        const int inBand = (a >= kBalanceFloor) & (a <= kBalanceCeiling);
        balance += inBand * ((c > 0.0f) - (c < 0.0f));

        // Level step between prev and c. Two exact zeros make no step; one zero against a
        // non-zero sample is an infinite step; a pair involving NaN, or two infinities,
        // makes none (their logarithms differ by NaN).
        const float pa = std::fabs(prev);
        float hi = std::max(pa, a);
        float lo = std::min(pa, a);
        if constexpr (ScaleTiny) {
            const float scale = hi < kTinyMagnitude ? kTinyScale : 1.0f;
            hi *= scale;
            lo *= scale;
        }
        steps |= (hi > 0.0f) & (lo <= FLT_MAX) & (hi >= stepRatio * lo);

        crossings += ((prev < 0.0f) & (c > 0.0f)) | ((prev > 0.0f) & (c < 0.0f));
        peaks += (c > prev) & (c > next);
    }
    return {balance, crossings, peaks, steps};
}

InnerScan operator+(const InnerScan& a, const InnerScan& b)
{
    return {a.balance + b.balance, a.crossings + b.crossings, a.peaks + b.peaks, a.steps | b.steps};
}

// What the head needs from the window: the sum of squares (as analysisSumOfSquares adds
// them), the full-scale count, whether a tiny sample (non-zero, below 2^-60) occurs, and
// the inner scan without the tiny-sample scaling when innerDone.
struct HeadScan {
    double squares = 0.0;
    int fullScale = 0;
    bool tiny = false;
    bool innerDone = true;
    InnerScan inner;
};

// The portable walk: three plain loops, which GCC vectorises for SSE2 by itself (the
// walk in one loop needs more than the sixteen SSE2 registers). The inner scan is left to
// the caller, which needs it only for windows that are not quiet.
HeadScan scanHeadPortable(const float* w, int n)
{
    HeadScan r;
    r.squares = analysisSumOfSquares(w, n);
    int fullScale = 0, tiny = 0;
    for (int j = 0; j < n; ++j) {
        const float a = std::fabs(w[j]);
        fullScale += a > kFullScale ? 1 : 0;
        tiny |= (a > 0.0f) & (a < kTinyMagnitude);
    }
    r.fullScale = fullScale;
    r.tiny = tiny != 0;
    r.innerDone = false;
    return r;
}

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

using simd::V4d;
using simd::V4f;
using simd::V8f;
using simd::V8i;
using simd::avx2::widen;

template <typename V> [[gnu::always_inline]] inline void loadVector(V& v, const float* p)
{
    std::memcpy(&v, p, sizeof v);
}

// The walk eight samples at a time: samples b .. b+7 for the sums and counts, inner
// samples b+1 .. b+8 for the scan (their left neighbours are the same samples).
// Comparisons give -1 for true, hence the subtractions. The sums of squares are added in
// the order analysisSumOfSquares adds them.
HeadScan scanHead(const float* w, int n)
{
    V4d sq = {};
    V8i full = {}, balance = {}, crossings = {}, peaks = {}, steps = {};
    // A magnitude's bits less one, taken unsigned, are below the bits of 2^-60 less one
    // exactly when the magnitude is non-zero and below 2^-60 (zero wraps to the largest
    // value, NaN lies above): so the smallest of them says whether a tiny sample occurs.
    V8i tinyLeast = V8i{} - 1;
    const V8i one = V8i{} + 1;
    const V8f zero = {};
    const V8f fullScale = zero + kFullScale;
    const V8f bandFloor = zero + kBalanceFloor, bandCeiling = zero + kBalanceCeiling;
    const V8f maxFloat = zero + FLT_MAX, stepRatio = zero + kStepRatio;
    const V8i absMask = (V8i{} + 0x7fffffff);
    int b = 0;
    // Eight samples from b on; Steps: also the level-step test.
    const auto walk = [&]<bool Steps>() __attribute__((always_inline))
    {
        V8f prev, c, next;
        loadVector(prev, w + b);
        loadVector(c, w + b + 1);
        loadVector(next, w + b + 2);
        for (int h = 0; h < 8; h += 4) {
            V4f q;
            loadVector(q, w + b + h);
            V4d d;
            widen(d, q);
            sq += d * d;
        }

        const V8f pa = (V8f)((V8i)prev & absMask);
        full -= pa > fullScale;
        tinyLeast = (V8i)_mm256_min_epu32((__m256i)tinyLeast, (__m256i)((V8i)pa - one));

        const V8f a = (V8f)((V8i)c & absMask);
        const V8i inBand = (a >= bandFloor) & (a <= bandCeiling);
        const V8i pos = c > zero, neg = c < zero;
        balance += inBand & (neg - pos);

        if constexpr (Steps) {
            // max and min as std::max(pa, a) and std::min(pa, a) take them, NaN included:
            // the instructions give their second operand unless the first is strictly beyond it.
            const V8f hiMag = (V8f)_mm256_max_ps((__m256)a, (__m256)pa);
            const V8f loMag = (V8f)_mm256_min_ps((__m256)a, (__m256)pa);
            steps |= (hiMag > zero) & (loMag <= maxFloat) & (hiMag >= stepRatio * loMag);
        }

        crossings -= ((prev < zero) & pos) | ((prev > zero) & neg);
        peaks -= (c > prev) & (c > next);
    };
    // The level-step test only asks whether some pair steps, so once one has, the rest of
    // the window is walked without it (a fifth of the work): in sound the first step comes
    // within a few samples of the first zero crossing. Should the window hold a tiny
    // sample, the caller walks it again in full anyway.
    constexpr int kStepChunk = 64;
    while (b + 8 + 2 <= n) {
        for (int k = 0; k < kStepChunk && b + 8 + 2 <= n; k += 8, b += 8) walk.template operator()<true>();
        if (!_mm256_testz_si256((__m256i)steps, (__m256i)steps)) break;
    }
    for (; b + 8 + 2 <= n; b += 8) walk.template operator()<false>();
    HeadScan r;
    // Samples b.. for the sums, in the blocks of four and the single samples that
    // analysisSumOfSquares ends with.
    int i = b;
    for (; i + 4 <= n; i += 4) {
        V4f x;
        loadVector(x, w + i);
        V4d d;
        widen(d, x);
        sq += d * d;
    }
    for (; i < n; ++i) {
        const double x = w[i];
        sq[0] += x * x;
    }
    r.squares = sq[0] + sq[1] + sq[2] + sq[3];
    for (int k = 0; k < 8; ++k) {
        r.fullScale += full[k];
        r.tiny = r.tiny || static_cast<unsigned>(tinyLeast[k]) < std::bit_cast<unsigned>(kTinyMagnitude) - 1u;
        r.inner.balance += balance[k];
        r.inner.crossings += crossings[k];
        r.inner.peaks += peaks[k];
        r.inner.steps |= steps[k];
    }
    for (int j = b; j < n; ++j) {
        const float a = std::fabs(w[j]);
        r.fullScale += a > kFullScale ? 1 : 0;
        r.tiny = r.tiny || ((a > 0.0f) & (a < kTinyMagnitude));
    }
    // Inner samples b+1 .. n-2 one by one (b+1 = 1 when the window was too short for the
    // loop above; inner sample 0 does not exist).
    r.inner = r.inner + scanInner<false>(w, b + 1, n - 2);
    return r;
}

}  // namespace avx2
#pragma GCC pop_options

HeadScan scanHead(const float* w, int n)
{
    return Biquad::groupCode() == Biquad::GroupCode::Avx2 ? avx2::scanHead(w, n) : scanHeadPortable(w, n);
}

}  // namespace

int analysisWindowLength(double sampleRate)
{
    const double n = sampleRate / 48000.0 * 512.0;
    if (!(n >= 8.0) || n > kAnalysisMaxWindow) return 0;
    return static_cast<int>(n);
}

int analysisSegmentLength(double sampleRate)
{
    if (analysisWindowLength(sampleRate) == 0) return 0;
    return static_cast<int>(sampleRate / 48000.0 * 64.0);
}

void AnalysisPositionState::makeFilters(double sampleRate)
{
    highPass = Biquad::highPass(sampleRate, kHighPassHz, kFilterQ);
    lowPass = Biquad::lowPass(sampleRate, kLowPassHz, kFilterQ);
}

double analysisSumOfSquares(const float* samples, int n)
{
    // Four partial sums keep the adds independent; all of them are double.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const double x0 = samples[i], x1 = samples[i + 1], x2 = samples[i + 2], x3 = samples[i + 3];
        s0 += x0 * x0;
        s1 += x1 * x1;
        s2 += x2 * x2;
        s3 += x3 * x3;
    }
    for (; i < n; ++i) {
        const double x = samples[i];
        s0 += x * x;
    }
    return s0 + s1 + s2 + s3;
}

float analysisRms(const float* samples, int n)
{
    if (n <= 0) return 0.0f;
    return static_cast<float>(std::sqrt(analysisSumOfSquares(samples, n) / n));
}

WindowFindings analyseWindowHead(const float* w, int n, const AnalysisSwitches& switches)
{
    WindowFindings r;
    if (switches.detectionDisabled || switches.disableAllWarnings) {
        r.rms = analysisRms(w, n);
        r.levelDb = 20.0f * std::log10(r.rms);
        return r;
    }
    const HeadScan head = scanHead(w, n);
    r.rms = n > 0 ? static_cast<float>(std::sqrt(head.squares / n)) : 0.0f;
    r.levelDb = 20.0f * std::log10(r.rms);
    r.analysed = true;
    r.fullScaleCount = head.fullScale;

    const double rms = r.rms;
    if (rms > kQuietFloor) {
        // Pairs of tiny samples need the careful comparison; such windows are rare enough
        // to walk a second time.
        const InnerScan scan = head.tiny        ? scanInner<true>(w, 1, n - 2)
                               : head.innerDone ? head.inner
                                                : scanInner<false>(w, 1, n - 2);
        r.signBalance = scan.balance;
        r.levelStep = scan.steps != 0;
        r.zeroCrossings = scan.crossings;
        r.peaks = scan.peaks;

        if (rms > kSilenceFloor) {
            // |B| / (n − 2) truncated has magnitude 1 only when every inner sample counted
            // on the same side.
            r.symmetryWarning = scan.balance / (n - 2) != 0;
            r.meanWarning = truncatedDb(r.levelDb) >= kLevelFloorDb && !r.levelStep;
        }
        r.clipWarning = scan.peaks < kMaxPeaks && scan.crossings <= kMaxCrossings;
    }
    r.peakWarning = head.fullScale >= kFullScaleCount;
    return r;
}

void analyseWindowTail(WindowFindings& r, const Biquad::SplitSquares& squares, int n, int segment,
                       AnalysisPositionState& state, const AnalysisSwitches& switches)
{
    // Low-frequency content: the low-passed window against the sensitivity threshold. The
    // filter runs whatever the setting so that its state follows the signal.
    r.lowFrequencyDb = 20.0f * std::log10(static_cast<float>(std::sqrt(squares.first / n)));
    r.lpfWarning = switches.lowSensitivity != 0 && r.lowFrequencyDb > lowFrequencyThreshold(switches.lowSensitivity);

    // High-frequency bursts: segments 1..7 of the high-passed window.
    int hf = 0;
    for (int k = 1; k < 8; ++k) {
        const double segRms = static_cast<float>(std::sqrt(squares.second[k] / segment));
        hf += segRms > kSegmentRms ? 1 : 0;
    }
    r.hfSegments = hf;
    if (hf >= kSegmentsNeeded) {
        if (state.hitCounter < INT_MAX) ++state.hitCounter;
    } else {
        state.hitCounter = 0;
    }
    r.hfWarning = state.hitCounter >= kPassesInARow;
}

WindowFindings analyseWindow(float* w, int n, int segment, AnalysisPositionState& state, float* lowPassScratch,
                             const AnalysisSwitches& switches)
{
    WindowFindings r = analyseWindowHead(w, n, switches);
    if (!r.analysed) return r;
    Biquad* low = &state.lowPass;
    Biquad* high = &state.highPass;
    const float* in = w;
    Biquad::SplitSquares squares;
    Biquad::runSplitGroup(&low, &high, &in, &lowPassScratch, &w, 1, n, &squares, segment);
    analyseWindowTail(r, squares, n, segment, state, switches);
    return r;
}
