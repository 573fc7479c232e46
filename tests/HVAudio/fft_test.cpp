/*
 * Checks the forward transform, its packed spectrum, the inverse and the strongest-bin search
 * against values worked out by hand or by a direct DFT. Most inputs come from one cosine
 * generator, and a recording delegate shows when a computation reported back. State that lasts
 * between calls gets as much attention as the numbers: a refused buffer must leave the previous
 * results standing, a new sample rate waits for the next computation, and bin frequencies follow
 * the size last computed. The rolling variant is held to the same results while its time-domain
 * history must stay untouched.
 */
#include "HVAudio/HVAudioFFT.h"
#include "HVAudio/HVAudioUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Keeps the data pointer itself and copies no samples, so a test can require that the delegate was
// handed the very array `fftData()` returns.
struct RecordingDelegate : HVAudioFFTDelegate {
    void fft(HVAudioFFT* f, float* data, std::uint64_t size) override
    {
        ++calls;
        from = f;
        lastData = data;
        lastSize = size;
    }
    int calls = 0;
    HVAudioFFT* from = nullptr;
    float* lastData = nullptr;
    std::uint64_t lastSize = 0;
};

// `bin` is the number of cycles across the `n` samples. A whole number puts the tone exactly on
// one bin with nothing leaking into its neighbours, and a phase of -pi/2 turns the cosine into a
// sine.
std::vector<float> tone(std::uint32_t n, double bin, double amplitude, double phase)
{
    std::vector<float> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        v[i] = float(amplitude * std::cos(2 * std::numbers::pi * bin * i / n + phase));
    }
    return v;
}

}  // namespace

// The spectrum is 10/N of the plain DFT, packed: bin 0 holds DC (real) and Nyquist (imaginary).
TEST(HVAudioFFT, SpectrumMatchesTheScaledDftOfKnownSignals)
{
    constexpr std::uint32_t N = 1024;
    struct Row {
        const char* name;
        std::vector<float> samples;
        std::uint64_t bin;
        float magnitude;  // squared
        float phase;
        std::uint64_t strongest;
    };
    std::vector<float> dc(N, 0.5f);
    std::vector<float> nyquist(N);
    // Alternating signs are the fastest signal the samples can hold. Multiplied by the same
    // alternation they sum to N, while the plain sum is 0, so only the imaginary half of bin 0
    // fills.
    for (std::uint32_t i = 0; i < N; ++i) nyquist[i] = (i % 2) ? -1.0f : 1.0f;
    const Row rows[] = {
        // 0.5 * N * 10 / N = 5 -> 25
        {"DC lands in bin 0", dc, 0, 25.0f, 0.0f, 0},
        // N/2 * 10/N = 5 -> 25, cosine phase 0
        {"cosine at bin 10", tone(N, 10, 1.0, 0.0), 10, 25.0f, 0.0f, 10},
        {"sine at bin 100", tone(N, 100, 1.0, -std::numbers::pi / 2), 100, 25.0f, float(-std::numbers::pi / 2), 100},
        {"half amplitude at bin 256", tone(N, 256, 0.5, 0.0), 256, 6.25f, 0.0f, 256},
        // N * 10/N = 10 in the imaginary half of bin 0 -> 100, phase pi/2
        {"Nyquist rides in bin 0", nyquist, 0, 100.0f, float(std::numbers::pi / 2), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        HVAudioFFT fft(N, 48000.0f);
        float* mags = fft.computeFFTWithBuffer(r.samples.data(), N);
        ASSERT_EQ(mags, fft.fftData());
        EXPECT_NEAR(mags[r.bin], r.magnitude, r.magnitude * 1e-4);
        EXPECT_NEAR(fft.phaseData()[r.bin], r.phase, 1e-3);
        EXPECT_EQ(fft.maxFrequencyIndex(), r.strongest);
        EXPECT_FLOAT_EQ(fft.maxFrequencyMagnitude(), mags[r.strongest]);
        // Half the rate is spread over N/2 = 512 bins: bin 10 gives 48000 * 0.5 * 10 / 512 =
        // 468.75 Hz.
        EXPECT_FLOAT_EQ(fft.maxFrequency(), 48000.0f * 0.5f * float(r.strongest) / 512.0f);
        EXPECT_EQ(fft.outputLength(), N / 2);
        // Every other bin is empty.
        for (std::uint64_t k = 0; k < N / 2; ++k) {
            if (k != r.bin) {
                EXPECT_NEAR(mags[k], 0.0f, 1e-6) << "bin " << k;
            }
        }
    }
}

// Random input against a direct DFT in double precision, at every size a caller may use, and
// the inverse of the scaled spectrum is ten times the input.
TEST(HVAudioFFT, EverySizeAgreesWithADirectDftAndTheInverseIsTenTimesTheInput)
{
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // One object set up for 256 serves all the sizes in turn, so each smaller transform also has
    // to work within the larger set-up.
    HVAudioFFT fft(256, 1000.0f);
    for (std::uint32_t n : {2u, 4u, 8u, 64u, 256u}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n);
        for (auto& v : x) v = dist(rng);
        ASSERT_NE(fft.computeFFTWithBuffer(x.data(), n), nullptr);
        const double scale = 10.0 / n;
        // With n = 2 only k = 0 is visited, and that one bin carries the whole result: for samples
        // a and b, re = 5(a + b) and im = 5(a - b).
        for (std::uint32_t k = 0; k < n / 2; ++k) {
            double re = 0, im = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                re += x[i] * std::cos(2 * std::numbers::pi * k * i / n);
                im -= x[i] * std::sin(2 * std::numbers::pi * k * i / n);
            }
            // The sine sum is zero at k = 0, which leaves the imaginary slot free for the Nyquist
            // sum.
            if (k == 0) {
                im = 0;
                for (std::uint32_t i = 0; i < n; ++i) im += (i % 2 ? -x[i] : x[i]);  // Nyquist
            }
            re *= scale;
            im *= scale;
            EXPECT_NEAR(fft.fftData()[k], re * re + im * im, 1e-3) << "bin " << k;
            EXPECT_NEAR(fft.phaseData()[k], std::atan2(im, re), 1e-3) << "bin " << k;
        }
        // The forward result carries 10/n and an unscaled inverse multiplies by n, which leaves
        // the factor 10 whatever the size.
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_NEAR(fft.inversedFFTData()[i], 10.0f * x[i], 1e-4) << i;
        // The working pair holds the inverse afterwards: even samples real, odd imaginary.
        EXPECT_FLOAT_EQ(fft.complexSplit().realp[0], fft.inversedFFTData()[0]);
        EXPECT_FLOAT_EQ(fft.complexSplit().imagp[0], fft.inversedFFTData()[1]);
    }
}

TEST(HVAudioFFT, BuffersItCannotTransformChangeNothing)
{
    struct Row {
        const char* name;
        bool null;
        std::uint32_t size;
    };
    const Row rows[] = {
        {"null buffer", true, 1024},
        {"not a power of two", false, 1000},
        {"larger than the set-up", false, 2048},
        {"one sample", false, 1},
        {"no samples", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingDelegate d;
        HVAudioFFT fft(1024, 48000.0f, &d);
        std::vector<float> x = tone(1024, 3, 1.0, 0.0);
        ASSERT_NE(fft.computeFFTWithBuffer(x.data(), 1024), nullptr);
        const float mag3 = fft.fftData()[3];
        // A constant signal would move the strongest bin from 3 to 0 if it were transformed, so
        // the checks below would notice a refused buffer that was used after all.
        std::vector<float> other(2048, 0.25f);
        EXPECT_EQ(fft.computeFFTWithBuffer(r.null ? nullptr : other.data(), r.size), nullptr);
        // The one call belongs to the valid computation above; a refused buffer must not reach the
        // delegate.
        EXPECT_EQ(d.calls, 1);
        EXPECT_EQ(fft.outputLength(), 512u);
        EXPECT_EQ(fft.maxFrequencyIndex(), 3u);
        EXPECT_EQ(fft.fftData()[3], mag3);
    }
}

TEST(HVAudioFFT, RateZeroKeepsTheStrongestBinButStillCallsTheDelegate)
{
    RecordingDelegate d;
    HVAudioFFT fft(1024, 0.0f, &d);
    const auto x = tone(1024, 40, 1.0, 0.0);
    ASSERT_NE(fft.computeFFTWithBuffer(x.data(), 1024), nullptr);
    EXPECT_EQ(fft.maxFrequencyIndex(), 0u);
    EXPECT_EQ(fft.maxFrequencyMagnitude(), 0.0f);
    EXPECT_EQ(fft.maxFrequency(), 0.0f);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.from, &fft);
    EXPECT_EQ(d.lastData, fft.fftData());
    EXPECT_EQ(d.lastSize, 512u);
    // Bin 40 exists here, so it is the zero rate that yields `kNotFound`. That value is a large
    // finite number, not a NaN, so callers have to compare against it.
    EXPECT_EQ(fft.frequencyAtIndex(40), HVAudioFFT::kNotFound);
    EXPECT_FLOAT_EQ(HVAudioFFT::kNotFound, 9.223372e18f);
    // A rate set later is used from the next computation on; the old fields stay until then.
    fft.setSampleRate(48000.0f);
    EXPECT_EQ(fft.maxFrequencyIndex(), 0u);
    ASSERT_NE(fft.computeFFTWithBuffer(x.data(), 1024), nullptr);
    EXPECT_EQ(fft.maxFrequencyIndex(), 40u);
    // 48000 * 0.5 * 40 / 512 = 1875.
    EXPECT_FLOAT_EQ(fft.maxFrequency(), 1875.0f);
}

TEST(HVAudioFFT, FrequencyOfABin)
{
    HVAudioFFT fft(4096, 48000.0f);
    // Before the first computation there are no bins: i / 0 in float.
    EXPECT_TRUE(std::isnan(fft.frequencyAtIndex(0)));
    EXPECT_TRUE(std::isinf(fft.frequencyAtIndex(1)));
    EXPECT_EQ(fft.frequencyMagnitudeAtIndex(0), HVAudioFFT::kNotFound);

    // Silence is enough, since a bin's frequency depends on the rate and size alone. Computing
    // 1024 samples on a 4096 set-up makes the spacing 24000 / 512 = 46.875 Hz; the set-up size
    // would give 24000 / 2048.
    std::vector<float> x(1024, 0.0f);
    ASSERT_NE(fft.computeFFTWithBuffer(x.data(), 1024), nullptr);
    struct Row {
        std::uint64_t index;
        float hz;
    };
    for (const Row r : {Row{0, 0.0f}, Row{1, 46.875f}, Row{256, 12000.0f}, Row{511, 23953.125f}}) {
        EXPECT_FLOAT_EQ(fft.frequencyAtIndex(r.index), r.hz) << r.index;
    }
    EXPECT_EQ(fft.frequencyMagnitudeAtIndex(511), 0.0f);
    // 1024 samples give bins 0 to 511, so 512 is the first index out of range.
    EXPECT_EQ(fft.frequencyMagnitudeAtIndex(512), HVAudioFFT::kNotFound);
}

TEST(HVAudioFFTRolling, SizesAndAHistoryThatComputingLeavesAlone)
{
    struct Row {
        const char* name;
        std::unique_ptr<HVAudioFFTRolling> fft;
        std::uint64_t maximum, window;
    };
    RecordingDelegate d;
    // Without an explicit history length the maximum is eight times the window: 512 gives 4096 and
    // 256 gives 2048.
    Row rows[] = {
        {"window only (the engine's)", HVAudioFFTRolling::fftWithWindowSize(512, 48000.0f), 4096, 512},
        {"window and delegate", HVAudioFFTRolling::fftWithWindowSize(256, 44100.0f, &d), 2048, 256},
        {"window and history", HVAudioFFTRolling::fftWithWindowSize(512, 1024, 96000.0f, &d), 1024, 512},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        HVAudioFFTRolling& f = *r.fft;
        EXPECT_EQ(f.maximumBufferSize(), r.maximum);
        EXPECT_EQ(f.windowSize(), r.window);
        EXPECT_EQ(f.timeDomainBufferSize(), std::int32_t(r.window));
        ASSERT_NE(f.timeDomainData(), nullptr);
        const float* history = f.timeDomainData();
        // Copies the full maximum, not just the window, so a write anywhere in the history shows
        // up in the last check.
        const std::vector<float> before(history, history + r.maximum);

        // Two rows share the delegate, so calls are counted from here and not from zero.
        const int callsBefore = d.calls;
        const auto x = tone(std::uint32_t(r.maximum), 5, 1.0, 0.0);
        EXPECT_EQ(f.computeFFTWithBuffer(nullptr, 512), nullptr);
        EXPECT_EQ(d.calls, callsBefore);
        ASSERT_NE(f.computeFFTWithBuffer(x.data(), std::uint32_t(r.maximum)), nullptr);
        EXPECT_EQ(f.outputLength(), r.maximum / 2);
        EXPECT_EQ(f.maxFrequencyIndex(), 5u);
        EXPECT_EQ(d.calls, callsBefore + (f.delegate() ? 1 : 0));

        // The same address means the buffer was neither replaced nor reallocated, which also keeps
        // `history` valid for the comparison below.
        EXPECT_EQ(f.timeDomainData(), history);
        EXPECT_EQ(f.timeDomainBufferSize(), std::int32_t(r.window));
        EXPECT_EQ(std::vector<float>(history, history + r.maximum), before);
    }
}
