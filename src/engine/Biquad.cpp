#include "engine/Biquad.h"

#include "engine/SimdLanes.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <complex>
#include <numbers>

namespace {

// At the end of each call a state word smaller than this is set to exactly zero. From
// there even the fastest-decaying section used here cannot reach the denormal range
// within one call of a thousand samples, and after silence the state is plain zero.
// Values above the threshold are never touched, so a stream filtered in several calls
// gives bit for bit what one call gives, unless the state passes this threshold at a
// call boundary.
constexpr double kFlushBelow = 1e-25;

struct Prototype {
    double cosW0;
    double alpha;
};

Prototype prototype(double sampleRate, double frequency, double q)
{
    const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
    return {std::cos(w0), std::sin(w0) / (2.0 * q)};
}

}  // namespace

Biquad Biquad::highPass(double sampleRate, double frequency, double q)
{
    const Prototype p = prototype(sampleRate, frequency, q);
    const double a0 = 1.0 + p.alpha;
    Biquad f;
    f.b0_ = (1.0 + p.cosW0) / 2.0 / a0;
    f.b1_ = -(1.0 + p.cosW0) / a0;
    f.b2_ = (1.0 + p.cosW0) / 2.0 / a0;
    f.a1_ = -2.0 * p.cosW0 / a0;
    f.a2_ = (1.0 - p.alpha) / a0;
    return f;
}

Biquad Biquad::lowPass(double sampleRate, double frequency, double q)
{
    const Prototype p = prototype(sampleRate, frequency, q);
    const double a0 = 1.0 + p.alpha;
    Biquad f;
    f.b0_ = (1.0 - p.cosW0) / 2.0 / a0;
    f.b1_ = (1.0 - p.cosW0) / a0;
    f.b2_ = (1.0 - p.cosW0) / 2.0 / a0;
    f.a1_ = -2.0 * p.cosW0 / a0;
    f.a2_ = (1.0 - p.alpha) / a0;
    return f;
}

void Biquad::process(float* samples, int n)
{
    double z1 = z1_;
    double z2 = z2_;
    for (int i = 0; i < n; ++i) {
        const double x = samples[i];
        const double y = b0_ * x + z1;
        z1 = b1_ * x - a1_ * y + z2;
        z2 = b2_ * x - a2_ * y;
        samples[i] = static_cast<float>(y);
    }
    store(z1, z2);
}

void Biquad::processSplit(Biquad& first, float* firstOut, Biquad& second, float* samples, int n)
{
    const Biquad f = first;
    const Biquad s = second;
    double fz1 = f.z1_, fz2 = f.z2_;
    double sz1 = s.z1_, sz2 = s.z2_;
    for (int i = 0; i < n; ++i) {
        const double x = samples[i];
        const double fy = f.b0_ * x + fz1;
        fz1 = f.b1_ * x - f.a1_ * fy + fz2;
        fz2 = f.b2_ * x - f.a2_ * fy;
        const double sy = s.b0_ * x + sz1;
        sz1 = s.b1_ * x - s.a1_ * sy + sz2;
        sz2 = s.b2_ * x - s.a2_ * sy;
        firstOut[i] = static_cast<float>(fy);
        samples[i] = static_cast<float>(sy);
    }
    first.store(fz1, fz2);
    second.store(sz1, sz2);
}

namespace {

// The group runs hold four channels per vector: samples as four floats, filter words as
// four doubles. The arithmetic is the same lane for lane in the portable and the AVX2 code
// and neither uses fused multiply-adds, so both give exactly what processSplit gives.
using simd::V4d;
using simd::V4f;
using simd::V4i;

constexpr int kLanes = Biquad::kGroup;
static_assert(kLanes == 4, "one vector of four doubles per filter word");

// Everything one group run needs, laid out by lane so that four lanes load as a vector.
struct GroupJob {
    int n = 0;
    int segment = 1;
    const float* in[kLanes] = {};
    float* firstOut[kLanes] = {};
    float* secondOut[kLanes] = {};
    // 4 per block for a channel; 0 keeps a spare lane, or an output not wanted, on a
    // scratch row.
    int advance[kLanes] = {};
    int firstAdvance[kLanes] = {};
    int secondAdvance[kLanes] = {};
    alignas(32) double coef[10][kLanes] = {};  // first's b0 b1 b2 a1 a2, then second's
    alignas(32) double state[4][kLanes] = {};  // first's z1 z2, then second's
    alignas(32) double firstSum[kLanes] = {};
    alignas(32) double secondSums[Biquad::kMaxSegments][kLanes] = {};
};

namespace portable {
using simd::portable::widen;
#include "engine/BiquadGroupKernel.inc"
}  // namespace portable

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
using simd::avx2::widen;
#include "engine/BiquadGroupKernel.inc"
}  // namespace avx2
#pragma GCC pop_options

std::atomic<Biquad::GroupCode> gGroupCode{simd::hasAvx2() ? Biquad::GroupCode::Avx2 : Biquad::GroupCode::Portable};

}  // namespace

bool simd::hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool Biquad::selectGroupCode(GroupCode code)
{
    if (code == GroupCode::Avx2 && !simd::hasAvx2()) return false;
    gGroupCode.store(code, std::memory_order_relaxed);
    return true;
}

Biquad::GroupCode Biquad::groupCode() { return gGroupCode.load(std::memory_order_relaxed); }

void Biquad::processSplitGroup(Biquad* const* first, float* const* firstOut, Biquad* const* second,
                               float* const* samples, int count, int n)
{
    const float* in[kGroup];
    for (int c = 0; c < count && c < kGroup; ++c) in[c] = samples[c];
    runSplitGroup(first, second, in, firstOut, samples, count, n, nullptr, 1);
}

void Biquad::runSplitGroup(Biquad* const* first, Biquad* const* second, const float* const* in, float* const* firstOut,
                           float* const* secondOut, int count, int n, SplitSquares* squares, int segment)
{
    if (count <= 0 || n <= 0) return;
    if (count > kGroup) count = kGroup;
    // Lanes past `count` filter silence through pass-through sections on scratch rows;
    // nothing of theirs is kept.
    static constexpr float kSilence[4] = {};
    float scratch[4];
    GroupJob job;
    job.n = n;
    job.segment = segment > 0 ? segment : 1;
    for (int c = 0; c < kGroup; ++c) {
        const bool live = c < count;
        const Biquad f = live ? *first[c] : Biquad();
        const Biquad g = live ? *second[c] : Biquad();
        job.in[c] = live ? in[c] : kSilence;
        job.firstOut[c] = live && firstOut ? firstOut[c] : scratch;
        job.secondOut[c] = live && secondOut ? secondOut[c] : scratch;
        job.advance[c] = live ? 4 : 0;
        job.firstAdvance[c] = live && firstOut ? 4 : 0;
        job.secondAdvance[c] = live && secondOut ? 4 : 0;
        const double words[10] = {f.b0_, f.b1_, f.b2_, f.a1_, f.a2_, g.b0_, g.b1_, g.b2_, g.a1_, g.a2_};
        for (int w = 0; w < 10; ++w) job.coef[w][c] = words[w];
        job.state[0][c] = f.z1_, job.state[1][c] = f.z2_, job.state[2][c] = g.z1_, job.state[3][c] = g.z2_;
    }
    const bool store = firstOut || secondOut;
    if (groupCode() == GroupCode::Avx2) {
        store ? avx2::runGroup<true>(job) : avx2::runGroup<false>(job);
    } else {
        store ? portable::runGroup<true>(job) : portable::runGroup<false>(job);
    }
    for (int c = 0; c < count; ++c) {
        first[c]->store(job.state[0][c], job.state[1][c]);
        second[c]->store(job.state[2][c], job.state[3][c]);
        if (squares) {
            squares[c].first = job.firstSum[c];
            for (int s = 0; s < kMaxSegments; ++s) squares[c].second[s] = job.secondSums[s][c];
        }
    }
}

void Biquad::store(double z1, double z2)
{
    // A non-finite input sample (a NaN or an infinity from a faulty source) would leave
    // the state non-finite for good and blind every later window; start afresh instead.
    if (!std::isfinite(z1) || !std::isfinite(z2)) {
        z1 = 0.0;
        z2 = 0.0;
    }
    z1_ = std::fabs(z1) < kFlushBelow ? 0.0 : z1;
    z2_ = std::fabs(z2) < kFlushBelow ? 0.0 : z2;
}

void Biquad::reset()
{
    z1_ = 0.0;
    z2_ = 0.0;
}

double Biquad::magnitudeAt(double frequency, double sampleRate) const
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b0_ + b1_ * z1 + b2_ * z2) / (1.0 + a1_ * z1 + a2_ * z2);
    return std::abs(h);
}
