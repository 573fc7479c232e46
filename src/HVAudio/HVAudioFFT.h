#pragma once
// Spectrum of a block of float samples: squared magnitudes and phases per bin, the strongest
// bin and its frequency, and the inverse transform of the scaled spectrum.
//
// The numbers follow the packed real-FFT convention callers of this package expect: the
// forward transform is scaled to 10/N of the plain DFT (that convention's forward transform
// is twice the DFT, scaled by 10/(2N)), bin 0 carries the DC term in its real part and the
// Nyquist term in its imaginary part, and the inverse of that scaled spectrum comes out at
// 10 times the input. No window function is applied.
//
// All memory is made at set-up (one real-FFT plan per power of two up to the maximum buffer
// size); a computation allocates nothing. One thread at a time; the delegate is called on the
// thread that computes.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class HVAudioFFT;
struct HVAudioHistoryInfo;

class HVAudioFFTDelegate {
public:
    virtual ~HVAudioFFTDelegate() = default;
    // The magnitude array and the number of bins of the computation that just ended.
    virtual void fft(HVAudioFFT* fft, float* updatedWithFFTData, std::uint64_t bufferSize)
    {
        (void)fft, (void)updatedWithFFTData, (void)bufferSize;
    }
};

// The two halves of a packed complex spectrum.
struct DSPSplitComplex {
    float* realp = nullptr;
    float* imagp = nullptr;
};

struct HVAudioFFTPlans;

struct HVAudioFFTInfo {
    HVAudioFFTPlans* fftSetup = nullptr;
    DSPSplitComplex complexSplit;
    float* fftData = nullptr;        // squared magnitudes
    float* phaseData = nullptr;      // phases in radians
    std::uint64_t outputLength = 0;  // bins of the last computation; 0 before the first
    float* inversedFFTData = nullptr;
    std::uint64_t maxFrequencyIndex = 0;
    float maxFrequencyMagnitude = 0;
    float maxFrequency = 0;
};

class HVAudioFFT {
public:
    // What frequencyAtIndex and frequencyMagnitudeAtIndex answer when there is nothing to
    // answer: the largest signed 64-bit integer as a float (about 9.223372e18).
    static constexpr float kNotFound = static_cast<float>(std::numeric_limits<std::int64_t>::max());

    static std::unique_ptr<HVAudioFFT> fftWithMaximumBufferSize(std::uint64_t maximumBufferSize, float sampleRate,
                                                                HVAudioFFTDelegate* delegate = nullptr);
    HVAudioFFT(std::uint64_t maximumBufferSize, float sampleRate, HVAudioFFTDelegate* delegate = nullptr);
    virtual ~HVAudioFFT();
    HVAudioFFT(const HVAudioFFT&) = delete;
    HVAudioFFT& operator=(const HVAudioFFT&) = delete;

    // Transforms `bufferSize` samples and returns the magnitude array (bufferSize / 2 bins), or
    // null for a null buffer. A size that is not a power of two from 2 to maximumBufferSize is
    // not transformed either: it returns null and changes nothing.
    virtual float* computeFFTWithBuffer(const float* buffer, std::uint32_t bufferSize);

    // sampleRate x 0.5 x i / bins of the last computation; kNotFound while the rate is 0.
    // Before the first computation there are no bins: infinity (NaN for index 0).
    float frequencyAtIndex(std::uint64_t index) const;
    // Squared magnitude of bin i of the last computation; kNotFound past its last bin.
    float frequencyMagnitudeAtIndex(std::uint64_t index) const;

    std::uint64_t maximumBufferSize() const { return maximumBufferSize_; }
    void setMaximumBufferSize(std::uint64_t v) { maximumBufferSize_ = v; }  // after set-up changes nothing
    float sampleRate() const { return sampleRate_; }
    void setSampleRate(float rate) { sampleRate_ = rate; }
    HVAudioFFTDelegate* delegate() const { return delegate_; }
    void setDelegate(HVAudioFFTDelegate* d) { delegate_ = d; }
    const HVAudioFFTInfo* info() const { return &info_; }

    const HVAudioFFTPlans* fftSetup() const { return info_.fftSetup; }
    DSPSplitComplex complexSplit() const { return info_.complexSplit; }
    float* fftData() const { return info_.fftData; }
    const float* phaseData() const { return info_.phaseData; }
    std::uint64_t outputLength() const { return info_.outputLength; }
    float* inversedFFTData() const { return info_.inversedFFTData; }
    std::uint64_t maxFrequencyIndex() const { return info_.maxFrequencyIndex; }
    float maxFrequencyMagnitude() const { return info_.maxFrequencyMagnitude; }
    float maxFrequency() const { return info_.maxFrequency; }

private:
    void setup();

    std::uint64_t maximumBufferSize_ = 0;
    float sampleRate_ = 0;
    HVAudioFFTDelegate* delegate_ = nullptr;
    HVAudioFFTInfo info_;
};

// An FFT that also carries a rolling time-domain history (window size as its shown length,
// the history buffer size as its capacity). Computing does not write the history.
class HVAudioFFTRolling : public HVAudioFFT {
public:
    // Without a history buffer size the history holds 8 x the window size.
    static std::unique_ptr<HVAudioFFTRolling> fftWithWindowSize(std::uint64_t windowSize, float sampleRate,
                                                                HVAudioFFTDelegate* delegate = nullptr);
    static std::unique_ptr<HVAudioFFTRolling> fftWithWindowSize(std::uint64_t windowSize,
                                                                std::uint64_t historyBufferSize, float sampleRate,
                                                                HVAudioFFTDelegate* delegate = nullptr);
    HVAudioFFTRolling(std::uint64_t windowSize, std::uint64_t historyBufferSize, float sampleRate,
                      HVAudioFFTDelegate* delegate = nullptr);
    ~HVAudioFFTRolling() override;

    float* computeFFTWithBuffer(const float* buffer, std::uint32_t bufferSize) override;

    std::uint64_t windowSize() const { return windowSize_; }
    void setWindowSize(std::uint64_t v) { windowSize_ = v; }
    HVAudioHistoryInfo* historyInfo() const { return historyInfo_; }
    const float* timeDomainData() const;
    std::int32_t timeDomainBufferSize() const;

private:
    std::uint64_t windowSize_ = 0;
    HVAudioHistoryInfo* historyInfo_ = nullptr;
};
