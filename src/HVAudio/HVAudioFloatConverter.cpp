/*
 * Decodes linear PCM into one float array per channel. The constructor decides once, through
 * supported(), whether the input layout can be read; conversion relies on that check for its byte
 * arithmetic and returns early when it failed. Each channel is then handled on its own: find its
 * buffer and first byte, work out how many frames are present, copy or decode() those, and fill
 * the rest of the request with zeros.
 */
#include "HVAudio/HVAudioFloatConverter.h"

#include <algorithm>
#include <cstring>

namespace {
// "fmt?": the status an audio converter gives for a format it cannot convert.
constexpr OSStatus kFormatNotSupported = static_cast<OSStatus>(0x666D743F);

bool supported(const AudioStreamBasicDescription& f)
{
    if (!HVAudioUtilities::isLinearPCM(f) || f.mChannelsPerFrame > 4096 || f.mFramesPerPacket > 1) return false;
    // Zero channels counts as supported, and conversion then loops over nothing. Returning here
    // also keeps the divisions below from dividing by zero.
    if (f.mChannelsPerFrame == 0) return true;
    const bool interleaved = HVAudioUtilities::isInterleaved(f);
    // In a non-interleaved format mBytesPerFrame covers one channel, so it is already the sample
    // size.
    const std::uint32_t sampleBytes = interleaved ? f.mBytesPerFrame / f.mChannelsPerFrame : f.mBytesPerFrame;
    if (interleaved && f.mBytesPerFrame % f.mChannelsPerFrame != 0) return false;
    // Only packed samples pass, because decode() takes its byte count from mBitsPerChannel. 24-bit
    // samples in 4-byte slots fail here, since 32 is not 24.
    if (sampleBytes * 8 != f.mBitsPerChannel) return false;
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) return f.mBitsPerChannel == 32 || f.mBitsPerChannel == 64;
    if (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
        return f.mBitsPerChannel == 16 || f.mBitsPerChannel == 24 || f.mBitsPerChannel == 32;
    }
    return f.mBitsPerChannel == 8;  // unsigned 8-bit
}

float decode(const std::uint8_t* p, const AudioStreamBasicDescription& f)
{
    const std::uint32_t bytes = f.mBitsPerChannel / 8;
    const bool big = f.mFormatFlags & kAudioFormatFlagIsBigEndian;
    std::uint64_t raw = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        // Big-endian bytes 12 34 56 (hex) get shifts 16, 8 and 0 and give 0x123456; little-endian
        // order uses 0, 8 and 16.
        const std::uint32_t shift = big ? 8 * (bytes - 1 - i) : 8 * i;
        raw |= std::uint64_t(p[i]) << shift;
    }
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (bytes == 4) {
            std::uint32_t u = static_cast<std::uint32_t>(raw);
            float v;
            std::memcpy(&v, &u, 4);
            return v;
        }
        double d;
        std::memcpy(&d, &raw, 8);
        return static_cast<float>(d);
    }
    if (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) {
        const unsigned bits = f.mBitsPerChannel;
        // Moves the sign bit up to bit 63 and back down so that it fills the upper bits: 24-bit
        // 0xFFFFFF becomes -1, not 16777215.
        const std::int64_t value = static_cast<std::int64_t>(raw << (64 - bits)) >> (64 - bits);
        // 16-bit -32768 gives -1.0 and 32767 just under 1.0. The division is done in double
        // because a float cannot hold every 32-bit sample exactly.
        return static_cast<float>(static_cast<double>(value) / static_cast<double>(std::int64_t(1) << (bits - 1)));
    }
    // 128 is the midpoint: 0 gives -1.0, 128 gives 0.0 and 255 about 0.992.
    return (static_cast<float>(raw) - 128.0f) / 128.0f;
}
}  // namespace

HVAudioFloatConverter::HVAudioFloatConverter(const AudioStreamBasicDescription& inputFormat) : inputFormat_(inputFormat)
{
    floatFormat_ = HVAudioUtilities::floatFormatWithNumberOfChannels(inputFormat.mChannelsPerFrame,
                                                                     static_cast<float>(inputFormat.mSampleRate));
    valid_ = supported(inputFormat);
    if (!valid_) {
        HVAudioUtilities::checkResult(kFormatNotSupported, "Failed to create new audio converter");
        return;
    }
    if (inputFormat.mBytesPerPacket != 0) {
        packetsPerBuffer_ = 4096 / inputFormat.mBytesPerPacket;
    } else {
        // No fixed input packet size: as many of the largest output packets (one float) as
        // fit in 4096 bytes, and at least one.
        const std::uint32_t maxOutputPacket = floatFormat_.mBytesPerPacket != 0 ? floatFormat_.mBytesPerPacket : 2048;
        packetsPerBuffer_ = std::max<std::uint32_t>(maxOutputPacket, 4096) / maxOutputPacket;
    }
    // An input packet larger than 4096 bytes divides to 0 above.
    if (packetsPerBuffer_ == 0) packetsPerBuffer_ = 1;
}

std::unique_ptr<HVAudioFloatConverter>
HVAudioFloatConverter::converterWithInputFormat(const AudioStreamBasicDescription& f)
{
    return std::make_unique<HVAudioFloatConverter>(f);
}

HVAudioFloatConverter::~HVAudioFloatConverter() = default;

void HVAudioFloatConverter::convertDataFromAudioBufferList(const AudioBufferList* list, std::uint32_t frames,
                                                           float** floatBuffers)
{
    convertDataFromAudioBufferList(list, frames, floatBuffers, nullptr);
}

void HVAudioFloatConverter::convertDataFromAudioBufferList(const AudioBufferList* list, std::uint32_t frames,
                                                           float** floatBuffers, const void*)
{
    // On these returns the caller's arrays keep their old contents; no silence is written.
    if (frames == 0 || !valid_ || !list || !floatBuffers) return;
    const AudioStreamBasicDescription& f = inputFormat_;
    const std::uint32_t channels = f.mChannelsPerFrame;
    const bool interleaved = HVAudioUtilities::isInterleaved(f);
    const std::uint32_t sampleBytes = f.mBitsPerChannel / 8;
    const bool nativeFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) && sampleBytes == 4 &&
                             !(f.mFormatFlags & kAudioFormatFlagIsBigEndian);
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* out = floatBuffers[c];
        if (!out) continue;
        const AudioBuffer* b = nullptr;
        std::uint32_t offset = 0;
        if (interleaved) {
            if (list->mNumberBuffers >= 1) b = &list->mBuffers[0];
            offset = c * sampleBytes;
        } else if (c < list->mNumberBuffers) {
            b = &list->mBuffers[c];
        }
        const std::uint32_t stride = f.mBytesPerFrame;
        // Frames the buffer really holds; the rest of the request reads as silence.
        std::uint32_t have = 0;
        if (b && b->mData && stride > 0 && b->mDataByteSize >= offset + sampleBytes) {
            // The size test above keeps this unsigned subtraction from wrapping. For 16-bit stereo
            // with 10 bytes, channel 0 has (10 - 0 - 2) / 4 + 1 = 3 frames and channel 1 has (10 -
            // 2 - 2) / 4 + 1 = 2.
            have = std::min(frames, (b->mDataByteSize - offset - sampleBytes) / stride + 1);
        }
        const auto* base = b ? static_cast<const std::uint8_t*>(b->mData) + offset : nullptr;
        // A block copy works only because supported() has made the stride equal to the sample size
        // for non-interleaved input.
        if (have > 0 && nativeFloat && !interleaved) {
            std::memcpy(out, base, sizeof(float) * have);
        } else {
            for (std::uint32_t i = 0; i < have; ++i) out[i] = decode(base + std::size_t(i) * stride, f);
        }
        std::fill(out + have, out + frames, 0.0f);
    }
}
