#include "engine/Biquad.h"

#include <cmath>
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

void Biquad::processSplitGroup(Biquad* const* first, float* const* firstOut, Biquad* const* second,
                               float* const* samples, int count, int n)
{
    constexpr int K = kGroup;
    if (count <= 0) return;
    if (count > K) count = K;
    // Lanes past `count` filter silence through pass-through sections into a scratch row;
    // their results are never stored.
    float spareIn[K][1] = {};
    float spareOut[K][1] = {};
    const float* in[K];
    float* fOut[K];
    float* sOut[K];
    int stride[K];
    double fb0[K], fb1[K], fb2[K], fa1[K], fa2[K], fz1[K], fz2[K];
    double sb0[K], sb1[K], sb2[K], sa1[K], sa2[K], sz1[K], sz2[K];
    for (int c = 0; c < K; ++c) {
        const bool live = c < count;
        const Biquad f = live ? *first[c] : Biquad();
        const Biquad g = live ? *second[c] : Biquad();
        in[c] = live ? samples[c] : spareIn[c];
        fOut[c] = live ? firstOut[c] : spareOut[c];
        sOut[c] = live ? samples[c] : spareOut[c];
        stride[c] = live ? 1 : 0;
        fb0[c] = f.b0_, fb1[c] = f.b1_, fb2[c] = f.b2_, fa1[c] = f.a1_, fa2[c] = f.a2_, fz1[c] = f.z1_, fz2[c] = f.z2_;
        sb0[c] = g.b0_, sb1[c] = g.b1_, sb2[c] = g.b2_, sa1[c] = g.a1_, sa2[c] = g.a2_, sz1[c] = g.z1_, sz2[c] = g.z2_;
    }
    for (int i = 0; i < n; ++i) {
        double x[K], fy[K], sy[K];
        for (int c = 0; c < K; ++c) x[c] = in[c][i * stride[c]];
        for (int c = 0; c < K; ++c) {
            fy[c] = fb0[c] * x[c] + fz1[c];
            fz1[c] = fb1[c] * x[c] - fa1[c] * fy[c] + fz2[c];
            fz2[c] = fb2[c] * x[c] - fa2[c] * fy[c];
            sy[c] = sb0[c] * x[c] + sz1[c];
            sz1[c] = sb1[c] * x[c] - sa1[c] * sy[c] + sz2[c];
            sz2[c] = sb2[c] * x[c] - sa2[c] * sy[c];
        }
        for (int c = 0; c < K; ++c) {
            fOut[c][i * stride[c]] = static_cast<float>(fy[c]);
            sOut[c][i * stride[c]] = static_cast<float>(sy[c]);
        }
    }
    for (int c = 0; c < count; ++c) {
        first[c]->store(fz1[c], fz2[c]);
        second[c]->store(sz1[c], sz2[c]);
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
