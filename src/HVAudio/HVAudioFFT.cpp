/*
 * Computes power spectra of real sample blocks with kiss_fftr and keeps the phase, the strongest
 * bin and the inverse transform beside them. The constructor allocates plans and buffers for a
 * maximum size; each compute call then picks the plan for its block length, fills the shared
 * buffers in info_ and tells the delegate. The frequency and magnitude queries read the results of
 * the latest successful call. The rolling variant sizes the base for its history length and owns a
 * separate time-domain history, which its accessors expose.
 */
#include "HVAudio/HVAudioFFT.h"

#include "HVAudio/HVAudioUtilities.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// One forward and one inverse plan per power of two 2^1 .. 2^order, and the half-spectrum
// scratch the plans work through.
struct HVAudioFFTPlans {
    std::vector<kiss_fftr_cfg> forward;  // index k: 2^k points (index 0 unused)
    std::vector<kiss_fftr_cfg> inverse;
    std::vector<kiss_fft_cpx> spectrum;
};

namespace {

// log2 of a power of two, or -1 for anything else.
int exactLog2(std::uint64_t n)
{
    // A power of two has a single bit set, so n & (n - 1) is 0: 512 & 511 gives 0 and the result
    // is 9, while 500 is refused. 0 and 1 are refused as well.
    if (n < 2 || (n & (n - 1)) != 0) return -1;
    int k = 0;
    while ((std::uint64_t(1) << k) != n) ++k;
    return k;
}

float* newZeroedFloats(std::uint64_t count) { return static_cast<float*>(std::calloc(count, sizeof(float))); }

}  // namespace

std::unique_ptr<HVAudioFFT> HVAudioFFT::fftWithMaximumBufferSize(std::uint64_t maximumBufferSize, float sampleRate,
                                                                 HVAudioFFTDelegate* delegate)
{
    return std::make_unique<HVAudioFFT>(maximumBufferSize, sampleRate, delegate);
}

HVAudioFFT::HVAudioFFT(std::uint64_t maximumBufferSize, float sampleRate, HVAudioFFTDelegate* delegate)
    : maximumBufferSize_(maximumBufferSize),
      sampleRate_(sampleRate),
      delegate_(delegate)
{
    setup();
}

HVAudioFFT::~HVAudioFFT()
{
    if (info_.fftSetup) {
        // Entry 0 of both lists is null, and freeing null does nothing.
        for (kiss_fftr_cfg c : info_.fftSetup->forward) kiss_fftr_free(c);
        for (kiss_fftr_cfg c : info_.fftSetup->inverse) kiss_fftr_free(c);
        delete info_.fftSetup;
    }
    std::free(info_.complexSplit.realp);
    std::free(info_.complexSplit.imagp);
    std::free(info_.fftData);
    std::free(info_.phaseData);
    std::free(info_.inversedFFTData);
}

void HVAudioFFT::setup()
{
    // Drops whatever info_ pointed to without freeing it, so this must run only while the object
    // owns nothing, as in the constructor.
    info_ = HVAudioFFTInfo{};
    // The order of the largest transform: log2 of the maximum size, truncated.
    int order = 0;
    while (order < 62 && (std::uint64_t(2) << order) <= maximumBufferSize_) ++order;
    auto* plans = new HVAudioFFTPlans;
    // Index equals order, hence one extra entry. A maximum of 1000 gives order 9, so the largest
    // plan has 512 points.
    plans->forward.assign(static_cast<std::size_t>(order) + 1, nullptr);
    plans->inverse.assign(static_cast<std::size_t>(order) + 1, nullptr);
    for (int k = 1; k <= order; ++k) {
        plans->forward[k] = kiss_fftr_alloc(1 << k, 0, nullptr, nullptr);
        plans->inverse[k] = kiss_fftr_alloc(1 << k, 1, nullptr, nullptr);
    }
    // A real transform of 2^order points yields half as many bins plus one: order 9 needs 257.
    // Smaller plans use the front of the same scratch.
    plans->spectrum.resize(order > 0 ? (std::size_t(1) << (order - 1)) + 1 : 1);
    info_.fftSetup = plans;

    const std::uint64_t n = 2 * maximumBufferSize_;
    info_.complexSplit.realp = newZeroedFloats(n);
    info_.complexSplit.imagp = newZeroedFloats(n);
    info_.fftData = newZeroedFloats(n);
    info_.phaseData = newZeroedFloats(n);
    info_.inversedFFTData = newZeroedFloats(n);
}

float* HVAudioFFT::computeFFTWithBuffer(const float* buffer, std::uint32_t bufferSize)
{
    if (!buffer) return nullptr;
    const int order = exactLog2(bufferSize);
    HVAudioFFTPlans* plans = info_.fftSetup;
    // Refuses lengths that are not a power of two, are below 2 or exceed the largest plan. The
    // previous results stay as they were and the delegate is not called.
    if (order < 0 || static_cast<std::size_t>(order) >= plans->forward.size() || !plans->forward[order]) {
        return nullptr;
    }
    const std::uint32_t half = bufferSize / 2;
    const auto scale = static_cast<float>(10.0 / (2.0 * bufferSize));
    // The plain DFT is half of the packed convention's forward transform, so the convention's
    // 10/(2N) becomes 10/N here.
    const float dftScale = 2.0f * scale;
    kiss_fft_cpx* spectrum = plans->spectrum.data();
    kiss_fftr(plans->forward[order], buffer, spectrum);

    float* re = info_.complexSplit.realp;
    float* im = info_.complexSplit.imagp;
    // DC and Nyquist are purely real for real input, so the two share bin 0 and the output has
    // exactly `half` bins.
    re[0] = spectrum[0].r * dftScale;
    im[0] = spectrum[half].r * dftScale;  // the Nyquist term rides in bin 0
    for (std::uint32_t k = 1; k < half; ++k) {
        re[k] = spectrum[k].r * dftScale;
        im[k] = spectrum[k].i * dftScale;
    }
    for (std::uint32_t k = 0; k < half; ++k) {
        // This is squared magnitude, without a root. A full-scale cosine centred on bin k has a
        // DFT magnitude of N/2, which the 10/N factor turns into 5, so the bin reads 25. Bin 0
        // holds the DC and Nyquist powers added together.
        info_.fftData[k] = re[k] * re[k] + im[k] * im[k];
        info_.phaseData[k] = std::atan2(im[k], re[k]);
    }

    // Inverse of the scaled spectrum, unscaled: the input times 10.
    spectrum[0] = {re[0], 0.0f};
    spectrum[half] = {im[0], 0.0f};
    for (std::uint32_t k = 1; k < half; ++k) spectrum[k] = {re[k], im[k]};
    kiss_fftri(plans->inverse[order], spectrum, info_.inversedFFTData);
    // The working pair now holds the inverse result, even samples in the real half.
    for (std::uint32_t k = 0; k < half; ++k) {
        // Overwrites the scaled spectrum, so power and phase have to be taken before this point.
        re[k] = info_.inversedFFTData[2 * k];
        im[k] = info_.inversedFFTData[2 * k + 1];
    }

    // Must be set before the peak search, since frequencyAtIndex divides by it.
    info_.outputLength = half;
    if (sampleRate_ > 0) {
        std::uint64_t best = 0;
        for (std::uint32_t k = 1; k < half; ++k) {
            // The strict comparison keeps the lowest bin on a tie, so silence reports bin 0 and 0
            // Hz. Bin 0 takes part in the search and can win.
            if (info_.fftData[k] > info_.fftData[best]) best = k;
        }
        info_.maxFrequencyIndex = best;
        info_.maxFrequencyMagnitude = info_.fftData[best];
        info_.maxFrequency = frequencyAtIndex(best);
    }
    if (delegate_) delegate_->fft(this, info_.fftData, half);
    // The array belongs to this object: the next successful call overwrites it and the destructor
    // frees it.
    return info_.fftData;
}

float HVAudioFFT::frequencyAtIndex(std::uint64_t index) const
{
    if (!info_.fftData || sampleRate_ == 0) return kNotFound;
    if (info_.outputLength == 0) {
        // i / 0 in float, spelled out.
        return index == 0 ? std::nanf("") : sampleRate_ * 0.5f * std::numeric_limits<float>::infinity();
    }
    // Bins spread evenly from 0 to half the sample rate. At 44100 Hz with 256 bins, index 10 gives
    // 22050 * 10 / 256, about 861.3 Hz. The index is not checked against the bin count.
    return sampleRate_ * 0.5f * (static_cast<float>(index) / static_cast<float>(info_.outputLength));
}

float HVAudioFFT::frequencyMagnitudeAtIndex(std::uint64_t index) const
{
    if (!info_.fftData || index >= info_.outputLength) return kNotFound;
    return info_.fftData[index];
}

// --- Rolling -------------------------------------------------------------------------------

std::unique_ptr<HVAudioFFTRolling> HVAudioFFTRolling::fftWithWindowSize(std::uint64_t windowSize, float sampleRate,
                                                                        HVAudioFFTDelegate* delegate)
{
    // The history defaults to eight windows: a window of 1024 gives 8192, which is also the
    // largest transform.
    return std::make_unique<HVAudioFFTRolling>(windowSize, 8 * windowSize, sampleRate, delegate);
}

std::unique_ptr<HVAudioFFTRolling> HVAudioFFTRolling::fftWithWindowSize(std::uint64_t windowSize,
                                                                        std::uint64_t historyBufferSize,
                                                                        float sampleRate, HVAudioFFTDelegate* delegate)
{
    return std::make_unique<HVAudioFFTRolling>(windowSize, historyBufferSize, sampleRate, delegate);
}

HVAudioFFTRolling::HVAudioFFTRolling(std::uint64_t windowSize, std::uint64_t historyBufferSize, float sampleRate,
                                     HVAudioFFTDelegate* delegate)
    : HVAudioFFT(historyBufferSize, sampleRate, nullptr),
      windowSize_(windowSize)
{
    setDelegate(delegate);
    // Both sizes are narrowed to signed 32 bits here, so they must stay below 2^31.
    historyInfo_ = HVAudioUtilities::historyInfoWithDefaultLength(static_cast<std::int32_t>(windowSize),
                                                                  static_cast<std::int32_t>(historyBufferSize));
}

HVAudioFFTRolling::~HVAudioFFTRolling() { HVAudioUtilities::freeHistoryInfo(historyInfo_); }

float* HVAudioFFTRolling::computeFFTWithBuffer(const float* buffer, std::uint32_t bufferSize)
{
    if (!buffer) return nullptr;
    return HVAudioFFT::computeFFTWithBuffer(buffer, bufferSize);
}

const float* HVAudioFFTRolling::timeDomainData() const { return historyInfo_ ? historyInfo_->buffer : nullptr; }

std::int32_t HVAudioFFTRolling::timeDomainBufferSize() const { return historyInfo_ ? historyInfo_->length : 0; }
