#pragma once
// Turns a buffer list of linear PCM (float or signed integer, 16/24/32 bits, interleaved or
// not, either byte order; unsigned 8-bit) into one float array per channel. Conversion
// allocates nothing and writes straight into the caller's arrays.

#include "HVAudio/HVAudioUtilities.h"

#include <cstdint>
#include <memory>

class HVAudioFloatConverter {
public:
    explicit HVAudioFloatConverter(const AudioStreamBasicDescription& inputFormat);  // initWithInputFormat:
    static std::unique_ptr<HVAudioFloatConverter> converterWithInputFormat(const AudioStreamBasicDescription& f);
    ~HVAudioFloatConverter();
    HVAudioFloatConverter(const HVAudioFloatConverter&) = delete;
    HVAudioFloatConverter& operator=(const HVAudioFloatConverter&) = delete;

    // Converts `frames` frames into floatBuffers (one array of at least `frames` floats per
    // channel of the input format). Frames the list does not hold read as 0. 0 frames does
    // nothing. Audio-thread safe.
    void convertDataFromAudioBufferList(const AudioBufferList* list, std::uint32_t frames, float** floatBuffers);
    // Packet descriptions do not apply to linear PCM; the argument is accepted and ignored.
    void convertDataFromAudioBufferList(const AudioBufferList* list, std::uint32_t frames, float** floatBuffers,
                                        const void* packetDescriptions);

    const AudioStreamBasicDescription& inputFormat() const { return inputFormat_; }
    const AudioStreamBasicDescription& floatFormat() const { return floatFormat_; }
    std::uint32_t packetsPerBuffer() const { return packetsPerBuffer_; }
    // False when the input format is not one this converter understands; the setup then
    // went through the error policy with "Failed to create new audio converter".
    bool isValid() const { return valid_; }

private:
    AudioStreamBasicDescription inputFormat_;
    AudioStreamBasicDescription floatFormat_;
    std::uint32_t packetsPerBuffer_ = 0;
    bool valid_ = false;
};
