#pragma once
// Shared pieces of the audio package: the stream format record and its factories, buffer
// lists and float buffers, the error policy for failed audio-server calls, and the small
// numeric and history helpers the plot and analysis code uses.

#include <cstddef>
#include <cstdint>
#include <string>

using OSStatus = std::int32_t;

// Four-character codes as big-endian 32-bit numbers ('lpcm' == 0x6C70636D).
constexpr std::uint32_t fourCharCode(const char (&s)[5])
{
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

constexpr std::uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr std::uint32_t kAudioFormatiLBC = fourCharCode("ilbc");
constexpr std::uint32_t kAudioFormatMPEG4AAC = fourCharCode("aac ");

constexpr std::uint32_t kAudioFormatFlagIsFloat = 0x1;
constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 0x2;
constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 0x4;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 0x8;
constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;

// The stream format record (40 bytes).
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

bool operator==(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b);

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A buffer count followed by that many buffers (allocated with room for all of them by
// HVAudioUtilities::audioBufferListWithNumberOfFrames).
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

// Where a block sits on the audio clock. mSampleTime counts frames since the unit started.
struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;
    std::uint32_t mFlags = 0;
};

// A lock-free single-producer single-consumer byte ring. The capacity is rounded up to
// whole 4096-byte pages. head and tail count bytes written and read; they are accessed
// atomically.
struct HVAudioCircularBuffer {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
};

// History record for the plot utilities: a display buffer of maximumLength floats, the
// number of values shown, and a ring with room for twice maximumLength floats.
struct HVAudioHistoryInfo {
    float* buffer = nullptr;
    std::int32_t length = 0;
    HVAudioCircularBuffer circularBuffer;
    std::int32_t maximumLength = 0;  // size of the display buffer
};

class HVAudioUtilities {
public:
    HVAudioUtilities() = delete;

    // --- Buffers ---------------------------------------------------------------------
    // f frames of n channels (n >= 1), 4-byte samples, zero-filled. Interleaved: one buffer of
    // n channels; otherwise n buffers of one channel.
    static AudioBufferList* audioBufferListWithNumberOfFrames(std::uint32_t frames, std::uint32_t channels,
                                                              bool interleaved);
    // n arrays of f floats (not cleared).
    static float** floatBuffersWithNumberOfFrames(std::uint32_t frames, std::uint32_t channels);
    static void freeBufferList(AudioBufferList* list);
    static void freeFloatBuffers(float** buffers, std::uint32_t channels);

    // --- Formats -----------------------------------------------------------------------
    static AudioStreamBasicDescription floatFormatWithNumberOfChannels(std::uint32_t channels, float sampleRate);
    static AudioStreamBasicDescription stereoFloatNonInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoFloatInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription stereoCanonicalNonInterleavedFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription monoFloatFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription monoCanonicalFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription AIFFFormatWithNumberOfChannels(std::uint32_t channels, float sampleRate);
    // Compressed formats: there is no codec service here, so only id, channels and rate are
    // filled in; the rest stays zero.
    static AudioStreamBasicDescription iLBCFormatWithSampleRate(float sampleRate);
    static AudioStreamBasicDescription M4AFormatWithNumberOfChannels(std::uint32_t channels, float sampleRate);
    static void setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription& asbd, std::uint32_t channels,
                                                        bool interleaved);
    static bool isFloatFormat(const AudioStreamBasicDescription& asbd);
    static bool isInterleaved(const AudioStreamBasicDescription& asbd);
    static bool isLinearPCM(const AudioStreamBasicDescription& asbd);

    // --- Error policy ------------------------------------------------------------------
    // Status 0 does nothing. Otherwise prints "Error: <operation> (<status text>)" to
    // standard error and, while shouldExitOnCheckResultFail is set (the default), ends the
    // process with exit status -1. Any thread.
    static void checkResult(OSStatus result, const char* operation);
    static void setShouldExitOnCheckResultFail(bool shouldExit);
    static bool shouldExitOnCheckResultFail();
    // Four printable bytes give 'abcd' (between single quotes); anything else the signed number.
    static std::string stringFromUInt32Code(std::uint32_t code);

    // --- Text and numbers --------------------------------------------------------------
    static std::string displayTimeStringFromSeconds(double seconds);
    static void printASBD(const AudioStreamBasicDescription& asbd);
    static std::string stringForAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd);
    static float MAP(float value, float leftMin, float leftMax, float rightMin, float rightMax);
    static float RMS(const float* buffer, std::uint32_t length);
    static float SGN(float value);
    static std::string noteNameStringForFrequency(float frequency, bool includeOctave);
    // Copies the four components when exactly four are given; leaves the outputs alone otherwise.
    static void getColorComponentsFromCGColor(const float* components, std::size_t count, float* red, float* green,
                                              float* blue, float* alpha);

    // --- Scroll histories ----------------------------------------------------------------
    static void appendBufferAndShift(const float* buffer, std::int32_t bufferSize, float* scrollHistory,
                                     std::int32_t scrollHistorySize);
    static void appendValue(float value, float* scrollHistory, std::int32_t scrollHistorySize);
    // Allocates (on first use, *scrollHistory == nullptr) a zeroed history of 8192 floats;
    // free it with std::free.
    static void updateScrollHistory(float** scrollHistory, std::int32_t length, std::int32_t* index,
                                    const float* buffer, std::int32_t bufferSize, bool isResolutionChanging);

    // --- Circular byte buffer --------------------------------------------------------------
    static void circularBuffer(HVAudioCircularBuffer* circularBuffer, std::int32_t size);
    static void freeCircularBuffer(HVAudioCircularBuffer* circularBuffer);
    static void appendDataToCircularBuffer(HVAudioCircularBuffer* circularBuffer, const AudioBufferList* list);

    // --- Rolling history -----------------------------------------------------------------
    static HVAudioHistoryInfo* historyInfoWithDefaultLength(std::int32_t defaultLength, std::int32_t maximumLength);
    static void appendBuffer(const float* buffer, std::uint32_t bufferSize, HVAudioHistoryInfo* historyInfo);
    static void appendBufferRMS(const float* buffer, std::uint32_t bufferSize, HVAudioHistoryInfo* historyInfo);
    static void appendFloat(float value, HVAudioHistoryInfo* historyInfo);
    static void clearHistoryInfo(HVAudioHistoryInfo* historyInfo);
    static void freeHistoryInfo(HVAudioHistoryInfo* historyInfo);
};
