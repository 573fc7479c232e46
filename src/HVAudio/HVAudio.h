/*
 * Gives callers a second class name for the static audio helpers, from error checks and buffers to
 * stream formats, levels and scroll histories. The class holds no data, so a setting made or a
 * buffer obtained here is the same one that direct users of HVAudioUtilities see, and the two
 * names can be mixed. Each body is a single inline call without a check of its own for null, size
 * or range. Buffers, lists and circular buffers have to be released through the matching free
 * function.
 */
#pragma once
// The audio package's utilities under the package's own name: every function forwards to the
// HVAudioUtilities function of the same name with the same arguments.

#include "HVAudio/HVAudioUtilities.h"

class HVAudio {
public:
    // Stops anyone declaring an HVAudio variable; the class serves only as a scope for static
    // calls.
    HVAudio() = delete;

    // --- Error policy ---
    static void setShouldExitOnCheckResultFail(bool shouldExit)
    {
        // The switch reaches beyond users of this class: checks made directly through
        // HVAudioUtilities, such as those in the device listing, follow it too.
        HVAudioUtilities::setShouldExitOnCheckResultFail(shouldExit);
    }
    static bool shouldExitOnCheckResultFail() { return HVAudioUtilities::shouldExitOnCheckResultFail(); }
    // A return from here does not prove success. Callers that go on to use the result still test
    // the status, as HVAudioDevice::enumerateDevicesUsingBlock does.
    static void checkResult(OSStatus result, const char* operation)
    {
        HVAudioUtilities::checkResult(result, operation);
    }
    static std::string stringFromUInt32Code(std::uint32_t code) { return HVAudioUtilities::stringFromUInt32Code(code); }

    // --- Buffers ---
    static AudioBufferList* audioBufferListWithNumberOfFrames(std::uint32_t frames, std::uint32_t channels,
                                                              bool interleaved)
    {
        return HVAudioUtilities::audioBufferListWithNumberOfFrames(frames, channels, interleaved);
    }
    // The returned float** carries no count, so the caller has to keep `channels` for the later
    // freeFloatBuffers call.
    static float** floatBuffersWithNumberOfFrames(std::uint32_t frames, std::uint32_t channels)
    {
        return HVAudioUtilities::floatBuffersWithNumberOfFrames(frames, channels);
    }
    static void freeBufferList(AudioBufferList* list) { HVAudioUtilities::freeBufferList(list); }
    static void freeFloatBuffers(float** buffers, std::uint32_t channels)
    {
        // `channels` must be the count the buffers were made with, since the pointer array cannot
        // tell how many entries it has.
        HVAudioUtilities::freeFloatBuffers(buffers, channels);
    }

    // --- Formats ---
    static AudioStreamBasicDescription AIFFFormatWithNumberOfChannels(std::uint32_t channels, float sampleRate)
    {
        return HVAudioUtilities::AIFFFormatWithNumberOfChannels(channels, sampleRate);
    }
    static AudioStreamBasicDescription iLBCFormatWithSampleRate(float sampleRate)
    {
        return HVAudioUtilities::iLBCFormatWithSampleRate(sampleRate);
    }
    static AudioStreamBasicDescription floatFormatWithNumberOfChannels(std::uint32_t channels, float sampleRate)
    {
        return HVAudioUtilities::floatFormatWithNumberOfChannels(channels, sampleRate);
    }
    static AudioStreamBasicDescription M4AFormatWithNumberOfChannels(std::uint32_t channels, float sampleRate)
    {
        return HVAudioUtilities::M4AFormatWithNumberOfChannels(channels, sampleRate);
    }
    static AudioStreamBasicDescription monoFloatFormatWithSampleRate(float sampleRate)
    {
        return HVAudioUtilities::monoFloatFormatWithSampleRate(sampleRate);
    }
    static AudioStreamBasicDescription monoCanonicalFormatWithSampleRate(float sampleRate)
    {
        return HVAudioUtilities::monoCanonicalFormatWithSampleRate(sampleRate);
    }
    static AudioStreamBasicDescription stereoCanonicalNonInterleavedFormatWithSampleRate(float sampleRate)
    {
        return HVAudioUtilities::stereoCanonicalNonInterleavedFormatWithSampleRate(sampleRate);
    }
    static AudioStreamBasicDescription stereoFloatInterleavedFormatWithSampleRate(float sampleRate)
    {
        return HVAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(sampleRate);
    }
    static AudioStreamBasicDescription stereoFloatNonInterleavedFormatWithSampleRate(float sampleRate)
    {
        return HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(sampleRate);
    }
    static bool isFloatFormat(const AudioStreamBasicDescription& asbd) { return HVAudioUtilities::isFloatFormat(asbd); }
    static bool isInterleaved(const AudioStreamBasicDescription& asbd) { return HVAudioUtilities::isInterleaved(asbd); }
    static bool isLinearPCM(const AudioStreamBasicDescription& asbd) { return HVAudioUtilities::isLinearPCM(asbd); }
    static void printASBD(const AudioStreamBasicDescription& asbd) { HVAudioUtilities::printASBD(asbd); }
    static std::string stringForAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd)
    {
        return HVAudioUtilities::stringForAudioStreamBasicDescription(asbd);
    }
    // Changes the caller's description in place, unlike the format builders above, which return a
    // new one by value.
    static void setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription& asbd, std::uint32_t channels,
                                                        bool interleaved)
    {
        HVAudioUtilities::setCanonicalAudioStreamBasicDescription(asbd, channels, interleaved);
    }

    // --- Text and numbers ---
    static std::string displayTimeStringFromSeconds(double seconds)
    {
        return HVAudioUtilities::displayTimeStringFromSeconds(seconds);
    }
    // All five arguments are float, so the compiler accepts them in any order: the value comes
    // first, then the left range, then the right range, each with its minimum before its maximum.
    static float MAP(float value, float leftMin, float leftMax, float rightMin, float rightMax)
    {
        return HVAudioUtilities::MAP(value, leftMin, leftMax, rightMin, rightMax);
    }
    static float RMS(const float* buffer, std::uint32_t length) { return HVAudioUtilities::RMS(buffer, length); }
    static float SGN(float value) { return HVAudioUtilities::SGN(value); }

    // --- Scroll histories ---
    static void appendBufferAndShift(const float* buffer, std::int32_t bufferSize, float* scrollHistory,
                                     std::int32_t scrollHistorySize)
    {
        // Both sizes are signed here, whereas RMS takes an unsigned length, so callers with
        // unsigned counts convert them.
        HVAudioUtilities::appendBufferAndShift(buffer, bufferSize, scrollHistory, scrollHistorySize);
    }
    static void appendValue(float value, float* scrollHistory, std::int32_t scrollHistorySize)
    {
        HVAudioUtilities::appendValue(value, scrollHistory, scrollHistorySize);
    }
    static void updateScrollHistory(float** scrollHistory, std::int32_t length, std::int32_t* index,
                                    const float* buffer, std::int32_t bufferSize, bool isResolutionChanging)
    {
        // The history goes by address and the index by pointer, so the call can change both in the
        // caller. Keep the two together and pass the same pair on each call.
        HVAudioUtilities::updateScrollHistory(scrollHistory, length, index, buffer, bufferSize, isResolutionChanging);
    }

    // --- Circular byte buffer ---
    static void appendDataToCircularBuffer(HVAudioCircularBuffer* circularBuffer, const AudioBufferList* list)
    {
        HVAudioUtilities::appendDataToCircularBuffer(circularBuffer, list);
    }
    static void circularBuffer(HVAudioCircularBuffer* circularBuffer, std::int32_t size)
    {
        // The parameter has the same name as this function and hides it in the body; the qualified
        // name still reaches the utility.
        HVAudioUtilities::circularBuffer(circularBuffer, size);
    }
    static void freeCircularBuffer(HVAudioCircularBuffer* circularBuffer)
    {
        HVAudioUtilities::freeCircularBuffer(circularBuffer);
    }
};
