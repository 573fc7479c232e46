#include "engine/Biquad.h"

#include "engine/SimdLanes.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <complex>
#include <numbers>

// The portable kernel's helpers pass and return AVX-sized vectors without AVX. They are
// internal and inlined into the kernel (GCC reports the kernel's instances at the end of
// the file), so the ABI this warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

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
    // The group kernel with a pass-through second section whose output is not kept.
    Biquad* self = this;
    Biquad unused;
    Biquad* second = &unused;
    const float* in = samples;
    runSplitGroup(&self, &second, &in, &samples, nullptr, 1, n, nullptr, 1);
}

void Biquad::processSplit(Biquad& first, float* firstOut, Biquad& second, float* samples, int n)
{
    Biquad* f = &first;
    Biquad* s = &second;
    const float* in = samples;
    runSplitGroup(&f, &s, &in, &firstOut, &samples, 1, n, nullptr, 1);
}

namespace {

// Every run goes through the group kernel, one channel per lane: four channels per vector
// (a job), samples as four floats, filter words as four doubles, and a full group of two
// jobs (side by side where the registers allow). A lane's arithmetic does not depend on
// its neighbours, so a channel filtered alone (process, processSplit) gives bit for bit
// what it gives in a group. The portable code rounds each multiply and add; the AVX2 code
// fuses them, so the two differ in the last bits.
using simd::V4d;
using simd::V4f;
using simd::V4i;

constexpr int kLanes = 4;  // one vector of four doubles per filter word
constexpr int kJobs = Biquad::kGroup / kLanes;
static_assert(kJobs * kLanes == Biquad::kGroup && kJobs <= 2, "the kernel runs one or two jobs");

// Everything one group run needs, laid out by lane so that four lanes load as a vector.
struct GroupJob {
    int n = 0;
    int segment = 1;
    const float* in[kLanes] = {};
    float* firstOut[kLanes] = {};
    float* secondOut[kLanes] = {};
    // 4 per block for a channel's output; 0 keeps a spare lane, or an output not wanted,
    // on a scratch row.
    int firstAdvance[kLanes] = {};
    int secondAdvance[kLanes] = {};
    alignas(32) double coef[10][kLanes] = {};  // first's b0 b1 b2 a1 a2, then second's
    alignas(32) double state[4][kLanes] = {};  // first's z1 z2, then second's
    alignas(32) double firstSum[kLanes] = {};
    alignas(32) double secondSums[Biquad::kMaxSegments][kLanes] = {};
};

namespace portable {
using simd::portable::widen;
[[gnu::always_inline]] inline V4d madd(const V4d& a, const V4d& b, const V4d& c) { return a * b + c; }
// One job's filter state and sums already take twelve of SSE2's sixteen registers; a
// second job alongside would keep its state on the stack.
constexpr int kJobsSideBySide = 1;
#include "engine/BiquadGroupKernel.inc"
}  // namespace portable

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {
using simd::avx2::widen;
[[gnu::always_inline]] inline V4d madd(V4d a, V4d b, V4d c)
{
    return reinterpret_cast<V4d>(
        _mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
}
constexpr int kJobsSideBySide = 2;
#include "engine/BiquadGroupKernel.inc"
}  // namespace avx2
#pragma GCC pop_options

std::atomic<Biquad::GroupCode> gGroupCode{simd::hasAvx2() ? Biquad::GroupCode::Avx2 : Biquad::GroupCode::Portable};

}  // namespace

bool simd::hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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
    // Lanes past `count` in a job run the first channel's samples through pass-through
    // sections onto scratch rows; nothing of theirs is kept. A job with no channel at all is
    // not run.
    float scratch[4];
    const int jobs = (count + kLanes - 1) / kLanes;
    GroupJob job[kJobs];
    for (int j = 0; j < jobs; ++j) {
        job[j].n = n;
        // Without sums there are no segments to close.
        job[j].segment = squares == nullptr ? INT_MAX : segment > 0 ? segment : 1;
        for (int l = 0; l < kLanes; ++l) {
            const int c = j * kLanes + l;
            const bool live = c < count;
            const Biquad f = live ? *first[c] : Biquad();
            const Biquad g = live ? *second[c] : Biquad();
            job[j].in[l] = live ? in[c] : in[0];
            job[j].firstOut[l] = live && firstOut ? firstOut[c] : scratch;
            job[j].secondOut[l] = live && secondOut ? secondOut[c] : scratch;
            job[j].firstAdvance[l] = live && firstOut ? 4 : 0;
            job[j].secondAdvance[l] = live && secondOut ? 4 : 0;
            const double words[10] = {f.b0_, f.b1_, f.b2_, f.a1_, f.a2_, g.b0_, g.b1_, g.b2_, g.a1_, g.a2_};
            for (int w = 0; w < 10; ++w) job[j].coef[w][l] = words[w];
            job[j].state[0][l] = f.z1_, job[j].state[1][l] = f.z2_, job[j].state[2][l] = g.z1_,
            job[j].state[3][l] = g.z2_;
        }
    }
    const bool store = firstOut || secondOut;
    if (groupCode() == GroupCode::Avx2) {
        store ? avx2::runJobs<true>(job, jobs) : avx2::runJobs<false>(job, jobs);
    } else {
        store ? portable::runJobs<true>(job, jobs) : portable::runJobs<false>(job, jobs);
    }
    for (int c = 0; c < count; ++c) {
        const GroupJob& j = job[c / kLanes];
        const int l = c % kLanes;
        first[c]->store(j.state[0][l], j.state[1][l]);
        second[c]->store(j.state[2][l], j.state[3][l]);
        if (squares) {
            squares[c].first = j.firstSum[l];
            for (int s = 0; s < kMaxSegments; ++s) squares[c].second[s] = j.secondSums[s][l];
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
