/*
 * Backs the audio package's plot, format and error-reporting code with stateless helpers; the
 * state they touch lives in records the caller passes in, apart from one process-wide exit flag.
 * Format factories fill the same description record, so two results can be compared field by
 * field. The rolling history sits on the byte ring: an append goes in at the head, a window of
 * values is copied to a flat display buffer, and the surplus is consumed at the tail. The scroll
 * history is a simpler scheme that shifts a plain float array. What the allocating helpers return
 * is owned by the caller and goes back through the matching free function.
 */
#include "HVAudio/HVAudioUtilities.h"

#include "base/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Atomic because checkResult may read it on one thread while another changes the policy.
std::atomic<bool> g_shouldExit{true};

// Uncompressed audio has one frame per packet, so callers pass the same number for bytes per
// packet and bytes per frame. The sample width is fixed at 32 bits, which means the byte counts
// passed in have to be built from 4-byte samples.
AudioStreamBasicDescription lpcm(float rate, std::uint32_t flags, std::uint32_t bytesPerPacket,
                                 std::uint32_t bytesPerFrame, std::uint32_t channels)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags;
    f.mBytesPerPacket = bytesPerPacket;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = bytesPerFrame;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    f.mReserved = 0;
    return f;
}

// The ring counters are plain integers in a plain struct; atomic_ref gives them atomic access here
// without changing the struct's type. Code that shares a ring between threads has to go through
// these helpers and not read the fields directly.
std::uint64_t loadAcquire(const std::uint64_t& v)
{
    return std::atomic_ref<const std::uint64_t>(v).load(std::memory_order_acquire);
}
void storeRelease(std::uint64_t& v, std::uint64_t x)
{
    std::atomic_ref<std::uint64_t>(v).store(x, std::memory_order_release);
}

// Both counters only grow while the ring is in use, and their difference stays within the
// capacity, so the narrowing to 32 bits loses nothing.
std::uint32_t ringFill(const HVAudioCircularBuffer* cb)
{
    return static_cast<std::uint32_t>(loadAcquire(cb->head) - loadAcquire(cb->tail));
}

// Producer side: copies the bytes in when they fit whole; returns whether they did.
bool ringProduce(HVAudioCircularBuffer* cb, const void* src, std::uint32_t bytes)
{
    if (!cb->data || bytes > cb->capacity) return false;
    // Relaxed is enough for the producer's own counter, since no other thread writes it. The
    // acquire on tail pairs with the release in ringConsume, so space is reused only after the
    // consumer has finished copying out of it.
    std::uint64_t head = std::atomic_ref<std::uint64_t>(cb->head).load(std::memory_order_relaxed);
    std::uint64_t tail = loadAcquire(cb->tail);
    // The fill never exceeds the capacity, so this unsigned subtraction cannot wrap. A block that
    // does not fit is refused whole, which keeps samples from being split.
    if (bytes > cb->capacity - static_cast<std::uint32_t>(head - tail)) return false;
    // A block that crosses the end of the storage is copied in two pieces. With a capacity of
    // 4096, head at 4000 and 200 bytes to write, 96 go to offset 4000 and the other 104 to offset
    // 0. Without a crossing the second piece has length 0.
    std::uint32_t pos = static_cast<std::uint32_t>(head % cb->capacity);
    std::uint32_t first = std::min(bytes, cb->capacity - pos);
    const auto* s = static_cast<const std::uint8_t*>(src);
    if (s) {
        std::memcpy(cb->data + pos, s, first);
        std::memcpy(cb->data, s + first, bytes - first);
    } else {
        // A null source stands for silence: the same span is written as zeros.
        std::memset(cb->data + pos, 0, first);
        std::memset(cb->data, 0, bytes - first);
    }
    // Must come after the copies: the release makes the bytes visible to a consumer that acquires
    // the new head. Storing it earlier would let the consumer read bytes not yet written.
    storeRelease(cb->head, head + bytes);
    return true;
}

// Consumer side: copies the oldest `bytes` bytes out without consuming them.
void ringPeek(const HVAudioCircularBuffer* cb, void* dst, std::uint32_t bytes)
{
    // The tail belongs to the consumer, so a relaxed load is enough. The caller keeps `bytes`
    // within ringFill; the copy is split at the end of the storage in the same way as in
    // ringProduce.
    std::uint64_t tail = std::atomic_ref<const std::uint64_t>(cb->tail).load(std::memory_order_relaxed);
    std::uint32_t pos = static_cast<std::uint32_t>(tail % cb->capacity);
    std::uint32_t first = std::min(bytes, cb->capacity - pos);
    auto* d = static_cast<std::uint8_t*>(dst);
    std::memcpy(d, cb->data + pos, first);
    std::memcpy(d + first, cb->data, bytes - first);
}

// Advancing the tail hands the space back to the producer, so it has to follow any ringPeek of
// those bytes. The count must not exceed the fill, or the tail would pass the head and the
// unsigned difference in ringFill would become meaningless.
void ringConsume(HVAudioCircularBuffer* cb, std::uint32_t bytes)
{
    std::uint64_t tail = std::atomic_ref<std::uint64_t>(cb->tail).load(std::memory_order_relaxed);
    storeRelease(cb->tail, tail + bytes);
}
}  // namespace

bool operator==(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    // The rate is compared exactly and the flags bit for bit, so two descriptions of the same
    // memory layout differ if only one carries the packed flag.
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel && a.mReserved == b.mReserved;
}

// --- Buffers --------------------------------------------------------------------------

AudioBufferList* HVAudioUtilities::audioBufferListWithNumberOfFrames(std::uint32_t frames, std::uint32_t channels,
                                                                     bool interleaved)
{
    if (channels == 0) channels = 1;
    const std::uint32_t buffers = interleaved ? 1 : channels;
    const std::uint32_t perBuffer = interleaved ? channels : 1;
    // The struct already contains one AudioBuffer, so the size is counted from the offset of the
    // array, not from the size of the struct. The max below keeps the block from being smaller
    // than the declared type.
    const std::size_t size = offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * buffers;
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, std::max(size, sizeof(AudioBufferList))));
    list->mNumberBuffers = buffers;
    for (std::uint32_t i = 0; i < buffers; ++i) {
        // For 512 stereo frames this gives one buffer of 4096 bytes when interleaved, or two of
        // 2048 bytes when not. The multiplication is done in size_t before the result is narrowed
        // for mDataByteSize.
        const std::size_t bytes = std::size_t(frames) * perBuffer * sizeof(float);
        list->mBuffers[i].mNumberChannels = perBuffer;
        list->mBuffers[i].mDataByteSize = static_cast<std::uint32_t>(bytes);
        // At least one byte is requested, so a list of zero frames does not depend on what
        // calloc(0) returns.
        list->mBuffers[i].mData = std::calloc(std::max<std::size_t>(bytes, 1), 1);
    }
    return list;
}

float** HVAudioUtilities::floatBuffersWithNumberOfFrames(std::uint32_t frames, std::uint32_t channels)
{
    // With zero channels there is still an array of one null pointer, so the result can be passed
    // to freeFloatBuffers like any other.
    auto** buffers = static_cast<float**>(std::calloc(std::max<std::uint32_t>(channels, 1), sizeof(float*)));
    for (std::uint32_t i = 0; i < channels; ++i) {
        buffers[i] = static_cast<float*>(std::malloc(std::max<std::size_t>(std::size_t(frames) * sizeof(float), 1)));
    }
    return buffers;
}

// Frees the sample data along with the list, so mData must still point to memory from the malloc
// family. A caller that swapped in its own pointers has to restore the originals first.
void HVAudioUtilities::freeBufferList(AudioBufferList* list)
{
    if (!list) return;
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i) {
        if (list->mBuffers[i].mData) std::free(list->mBuffers[i].mData);
    }
    std::free(list);
}

// The array does not record its length; `channels` has to be the count it was allocated with.
void HVAudioUtilities::freeFloatBuffers(float** buffers, std::uint32_t channels)
{
    if (!buffers) return;
    if (channels > 0 && !buffers[0]) return;
    for (std::uint32_t i = 0; i < channels; ++i) std::free(buffers[i]);
    std::free(buffers);
}

// --- Formats ---------------------------------------------------------------------------

AudioStreamBasicDescription HVAudioUtilities::floatFormatWithNumberOfChannels(std::uint32_t channels, float rate)
{
    // Non-interleaved byte counts describe a single channel's buffer, so they stay at 4 whatever
    // the number of channels.
    return lpcm(rate, kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 4, 4, channels);
}

AudioStreamBasicDescription HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(float rate)
{
    return lpcm(rate, kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 4, 4, 2);
}

AudioStreamBasicDescription HVAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(float rate)
{
    // Interleaved frames hold both channels side by side: 2 channels of 4 bytes make 8 bytes per
    // frame.
    return lpcm(rate, kAudioFormatFlagIsFloat, 8, 8, 2);
}

AudioStreamBasicDescription HVAudioUtilities::stereoCanonicalNonInterleavedFormatWithSampleRate(float rate)
{
    // Differs from stereoFloatNonInterleavedFormatWithSampleRate only by the packed flag, yet
    // operator== treats the two as different formats.
    return lpcm(rate, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved, 4, 4, 2);
}

AudioStreamBasicDescription HVAudioUtilities::monoFloatFormatWithSampleRate(float rate)
{
    return lpcm(rate, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, 4, 1);
}

AudioStreamBasicDescription HVAudioUtilities::monoCanonicalFormatWithSampleRate(float rate)
{
    return lpcm(rate, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved, 4, 4, 1);
}

AudioStreamBasicDescription HVAudioUtilities::AIFFFormatWithNumberOfChannels(std::uint32_t channels, float rate)
{
    // Integer samples interleaved in one buffer, so the frame size grows with the channels: 4
    // bytes for mono, 8 for stereo.
    return lpcm(rate, kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
                4 * channels, 4 * channels, channels);
}

AudioStreamBasicDescription HVAudioUtilities::iLBCFormatWithSampleRate(float rate)
{
    AudioStreamBasicDescription f;
    f.mFormatID = kAudioFormatiLBC;
    f.mChannelsPerFrame = 1;
    f.mSampleRate = rate;
    return f;
}

AudioStreamBasicDescription HVAudioUtilities::M4AFormatWithNumberOfChannels(std::uint32_t channels, float rate)
{
    AudioStreamBasicDescription f;
    f.mFormatID = kAudioFormatMPEG4AAC;
    f.mChannelsPerFrame = channels;
    f.mSampleRate = rate;
    return f;
}

// Rewrites only the sample layout. mSampleRate and mReserved keep what the caller had, so the rate
// has to be set separately on a fresh record.
void HVAudioUtilities::setCanonicalAudioStreamBasicDescription(AudioStreamBasicDescription& f, std::uint32_t channels,
                                                               bool interleaved)
{
    f.mFormatID = kAudioFormatLinearPCM;
    f.mBitsPerChannel = 32;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    if (interleaved) {
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        f.mBytesPerFrame = f.mBytesPerPacket = channels * 4;
    } else {
        f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
        f.mBytesPerFrame = f.mBytesPerPacket = 4;
    }
}

// Looks at the flag alone and not at the format ID, so it says something useful only for linear
// PCM.
bool HVAudioUtilities::isFloatFormat(const AudioStreamBasicDescription& f)
{
    return f.mFormatFlags & kAudioFormatFlagIsFloat;
}

bool HVAudioUtilities::isInterleaved(const AudioStreamBasicDescription& f)
{
    // Interleaved is the absence of a flag. A record with zero flags, such as the compressed
    // formats above, therefore reports true.
    return !(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
}

bool HVAudioUtilities::isLinearPCM(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM;
}

// --- Error policy ------------------------------------------------------------------------

void HVAudioUtilities::checkResult(OSStatus result, const char* operation)
{
    if (result == 0) return;
    const std::string status = stringFromUInt32Code(static_cast<std::uint32_t>(result));
    std::fprintf(stderr, "Error: %s (%s)\n", operation ? operation : "", status.c_str());
    std::fflush(stderr);
    if (g_shouldExit.load()) std::exit(-1);
}

void HVAudioUtilities::setShouldExitOnCheckResultFail(bool shouldExit) { g_shouldExit.store(shouldExit); }

bool HVAudioUtilities::shouldExitOnCheckResultFail() { return g_shouldExit.load(); }

// Bytes are taken from the highest down, the same order fourCharCode packs them in. 0x6C70636D
// gives 'lpcm' in quotes, while -50 has the bytes FF FF FF CE, which are not printable, and gives
// "-50".
std::string HVAudioUtilities::stringFromUInt32Code(std::uint32_t code)
{
    char c[4] = {char((code >> 24) & 0xFF), char((code >> 16) & 0xFF), char((code >> 8) & 0xFF), char(code & 0xFF)};
    bool printable = true;
    for (char ch : c) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u > 0x7E) printable = false;
    }
    if (printable) return std::string("'") + std::string(c, 4) + "'";
    return std::to_string(static_cast<std::int32_t>(code));
}

// --- Text and numbers ----------------------------------------------------------------------

std::string HVAudioUtilities::displayTimeStringFromSeconds(double seconds)
{
    // Rounds up, so 59.2 seconds reads "01:00". NaN, infinite and negative times become 0, and so
    // do values too large for the conversion to an integer, which would otherwise be undefined.
    // Hours are not shown: 3725 seconds gives "02:05".
    double whole = std::ceil(seconds);
    if (!std::isfinite(whole) || whole < 0) whole = 0;
    if (whole > 9.0e15) whole = 0;
    const auto total = static_cast<long long>(whole);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", int((total / 60) % 60), int(total % 60));
    return buf;
}

std::string HVAudioUtilities::stringForAudioStreamBasicDescription(const AudioStreamBasicDescription& f)
{
    char id[5] = {char((f.mFormatID >> 24) & 0xFF), char((f.mFormatID >> 16) & 0xFF), char((f.mFormatID >> 8) & 0xFF),
                  char(f.mFormatID & 0xFF), 0};
    for (int i = 0; i < 4; ++i) {
        if (static_cast<unsigned char>(id[i]) < 0x20 || static_cast<unsigned char>(id[i]) > 0x7E) id[i] = '?';
    }
    char buf[512];
    // The nine stored fields come first and the two derived answers last. printASBD relies on that
    // order and on the newline that ends each line.
    std::snprintf(buf, sizeof buf,
                  "Sample Rate:         %10.0f\n"
                  "Format ID:           %10s\n"
                  "Format Flags:        %10X\n"
                  "Bytes per Packet:    %10u\n"
                  "Frames per Packet:   %10u\n"
                  "Bytes per Frame:     %10u\n"
                  "Channels per Frame:  %10u\n"
                  "Bits per Channel:    %10u\n"
                  "Reserved:            %10u\n"
                  "Is Interleaved:      %10s\n"
                  "Is Float:            %10s\n",
                  f.mSampleRate, id, f.mFormatFlags, f.mBytesPerPacket, f.mFramesPerPacket, f.mBytesPerFrame,
                  f.mChannelsPerFrame, f.mBitsPerChannel, f.mReserved, isInterleaved(f) ? "yes" : "no",
                  isFloatFormat(f) ? "yes" : "no");
    return buf;
}

void HVAudioUtilities::printASBD(const AudioStreamBasicDescription& f)
{
    std::string s = stringForAudioStreamBasicDescription(f);
    // The log gets the nine fields only, one line each.
    std::size_t start = 0;
    // Stopping after nine lines leaves out the two derived lines at the end of the text.
    int lines = 0;
    while (start < s.size() && lines < 9) {
        std::size_t end = s.find('\n', start);
        logLine(s.substr(start, end - start));
        start = end + 1;
        ++lines;
    }
}

// Linear and not clamped: MAP(5, 0, 10, 0, 100) is 50 and MAP(15, 0, 10, 0, 100) is 150. leftMin
// and leftMax must differ, as their difference is the divisor.
float HVAudioUtilities::MAP(float v, float leftMin, float leftMax, float rightMin, float rightMax)
{
    return (v - leftMin) / (leftMax - leftMin) * (rightMax - rightMin) + rightMin;
}

// Squares, averages, then takes the root: {3, 4} gives sqrt(25 / 2), about 3.54. Null or empty
// input counts as silence, which also avoids dividing by zero.
float HVAudioUtilities::RMS(const float* buffer, std::uint32_t length)
{
    if (!buffer || length == 0) return 0.0f;
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < length; ++i) sum += buffer[i] * buffer[i];
    return std::sqrt(sum / static_cast<float>(length));
}

// NaN fails both comparisons and so gives 0.
float HVAudioUtilities::SGN(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

std::string HVAudioUtilities::noteNameStringForFrequency(float frequency, bool includeOctave)
{
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // frequencies.
    if (!(frequency > 0) || !std::isfinite(frequency)) return "";
    // The logarithm turns the frequency ratio to A4 (440 Hz) into a distance, and the division
    // turns that into semitones; rounding picks the nearest note.
    const double semis = std::round(std::log(double(frequency) / 440.0) / 0.057762311286495956);
    const long long fromC4 = static_cast<long long>(semis) + 9;  // A4 is 9 semitones above C4
    // Integer division truncates toward zero, so negative distances need this form to round down;
    // otherwise the index below would be negative. A note one semitone under C4 has fromC4 = -1,
    // which gives octave -1 and index 11, hence "B3". For 440 Hz, fromC4 is 9, which gives "A4".
    long long octave = fromC4 >= 0 ? fromC4 / 12 : -((-fromC4 + 11) / 12);
    const int index = static_cast<int>(fromC4 - octave * 12);
    std::string s = names[index];
    if (includeOctave) s += std::to_string(4 + octave);
    return s;
}

void HVAudioUtilities::getColorComponentsFromCGColor(const float* components, std::size_t count, float* red,
                                                     float* green, float* blue, float* alpha)
{
    if (!components || count != 4) return;
    // Each output is optional; a caller passes null for a component it does not want.
    if (red) *red = components[0];
    if (green) *green = components[1];
    if (blue) *blue = components[2];
    if (alpha) *alpha = components[3];
}

// --- Scroll histories -------------------------------------------------------------------------

void HVAudioUtilities::appendBufferAndShift(const float* buffer, std::int32_t bufferSize, float* history,
                                            std::int32_t historySize)
{
    if (!buffer || !history || bufferSize <= 0 || historySize <= 0) return;
    // A block at least as long as the history replaces all of it, and only its newest values are
    // kept.
    if (bufferSize >= historySize) {
        std::memcpy(history, buffer + (bufferSize - historySize), sizeof(float) * historySize);
        return;
    }
    // Drops the oldest values from the front and puts the new ones at the end: {1, 2, 3, 4} with
    // {5, 6} appended becomes {3, 4, 5, 6}. The two ranges can overlap, so this has to be memmove.
    std::memmove(history, history + bufferSize, sizeof(float) * (historySize - bufferSize));
    std::memcpy(history + (historySize - bufferSize), buffer, sizeof(float) * bufferSize);
}

void HVAudioUtilities::appendValue(float value, float* history, std::int32_t historySize)
{
    appendBufferAndShift(&value, 1, history, historySize);
}

void HVAudioUtilities::updateScrollHistory(float** history, std::int32_t length, std::int32_t* index,
                                           const float* buffer, std::int32_t bufferSize, bool isResolutionChanging)
{
    constexpr std::int32_t kMax = 8192;
    if (!history || !index) return;
    // Comes before the resolution check, so even a call made during a resolution change leaves the
    // caller with a history to draw.
    if (!*history) *history = static_cast<float*>(std::calloc(kMax, sizeof(float)));
    if (isResolutionChanging) return;
    // Keeps the writes below inside the 8192 floats allocated above. A history the caller brings
    // itself must have room for `length` values.
    length = std::clamp(length, 0, kMax);
    const float rms = RMS(buffer, bufferSize > 0 ? static_cast<std::uint32_t>(bufferSize) : 0);
    // Fills from the left first, then scrolls. With length 3, the first three calls write slots 0
    // to 2 and leave the index at 3; from the fourth call on, the values shift left and the new
    // one lands in slot 2. An index outside the range goes straight to scrolling.
    if (*index >= 0 && *index < length) {
        (*history)[*index] = rms;
        ++*index;
    } else {
        appendValue(rms, *history, length);
    }
}

// --- Circular byte buffer ------------------------------------------------------------------------

void HVAudioUtilities::circularBuffer(HVAudioCircularBuffer* cb, std::int32_t size)
{
    // Overwrites the record without freeing earlier storage and resets the counters with plain
    // stores, so a ring already in use needs freeCircularBuffer first and no other thread may be
    // touching it.
    if (!cb) return;
    constexpr std::uint32_t kPage = 4096;
    std::uint32_t bytes = size > 0 ? static_cast<std::uint32_t>(size) : 1;
    // Rounds up to whole pages: 5000 becomes 8192, and a size of zero or less becomes 4096.
    bytes = (bytes + kPage - 1) / kPage * kPage;
    cb->data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    // If the allocation failed the capacity is 0, and ringProduce then refuses data.
    cb->capacity = cb->data ? bytes : 0;
    cb->head = 0;
    cb->tail = 0;
}

void HVAudioUtilities::freeCircularBuffer(HVAudioCircularBuffer* cb)
{
    if (!cb) return;
    std::free(cb->data);
    // Clearing the fields makes a second call harmless and makes later appends do nothing. The
    // record itself stays with the caller.
    cb->data = nullptr;
    cb->capacity = 0;
    cb->head = cb->tail = 0;
}

void HVAudioUtilities::appendDataToCircularBuffer(HVAudioCircularBuffer* cb, const AudioBufferList* list)
{
    // Only the first buffer of the list is stored, so a non-interleaved list contributes just its
    // first channel. A block that does not fit is dropped whole, with no sign to the caller.
    if (!cb || !list || list->mNumberBuffers == 0 || !list->mBuffers[0].mData) return;
    ringProduce(cb, list->mBuffers[0].mData, list->mBuffers[0].mDataByteSize);
}

// --- Rolling history -------------------------------------------------------------------------------

HVAudioHistoryInfo* HVAudioUtilities::historyInfoWithDefaultLength(std::int32_t defaultLength,
                                                                   std::int32_t maximumLength)
{
    // At least one value, so neither the display buffer nor the ring is sized from zero or a
    // negative number.
    maximumLength = std::max(maximumLength, 1);
    auto* h = new HVAudioHistoryInfo;
    h->buffer = static_cast<float*>(std::calloc(maximumLength, sizeof(float)));
    h->maximumLength = maximumLength;
    h->length = std::clamp(defaultLength, 0, maximumLength);
    // The ring holds floats, so its size is counted in bytes of floats: maximumLength values
    // shown plus room for an append of as many again (a ring of only the shown values would
    // be full of its initial zeros and never take a value).
    circularBuffer(&h->circularBuffer, 2 * maximumLength * static_cast<std::int32_t>(sizeof(float)));
    // The initial zeros let the display window be full from the first append. With maximumLength
    // 1024 the ring has 8192 bytes, 4096 of them zeros, which leaves room for 1024 new values.
    ringProduce(&h->circularBuffer, nullptr, static_cast<std::uint32_t>(maximumLength) * sizeof(float));
    return h;
}

// Writes and consumes the ring in one call, acting as both its producer and its consumer, so calls
// on the same record must not overlap.
void HVAudioUtilities::appendBuffer(const float* buffer, std::uint32_t bufferSize, HVAudioHistoryInfo* h)
{
    if (!h || !buffer || bufferSize == 0) return;
    HVAudioCircularBuffer* cb = &h->circularBuffer;
    // Compares in floats, not bytes, so the multiplication below cannot overflow 32 bits for a
    // huge bufferSize. A block larger than the whole ring is not stored.
    if (bufferSize <= cb->capacity / sizeof(float)) {
        ringProduce(cb, buffer, bufferSize * static_cast<std::uint32_t>(sizeof(float)));
    }
    // length is a public field that may have changed since the last call; clamping it keeps the
    // copy inside the display buffer.
    const std::uint32_t lengthBytes =
        static_cast<std::uint32_t>(std::clamp(h->length, 0, h->maximumLength)) * sizeof(float);
    const std::uint32_t fill = ringFill(cb);
    ringPeek(cb, h->buffer, std::min(fill, lengthBytes));
    // Trims the ring back to `length` values, which frees room for the next append. With 512 shown
    // out of a maximum of 1024, a first append of 256 brings the fill to 1280 values, and 768 are
    // consumed.
    if (fill >= lengthBytes) ringConsume(cb, fill - lengthBytes);
}

void HVAudioUtilities::appendBufferRMS(const float* buffer, std::uint32_t bufferSize, HVAudioHistoryInfo* h)
{
    // One value is appended per call whatever the block size, and a null or empty block appends 0,
    // so the history advances at the pace of the calls.
    const float rms = RMS(buffer, bufferSize);
    appendBuffer(&rms, 1, h);
}

void HVAudioUtilities::appendFloat(float value, HVAudioHistoryInfo* h) { appendBuffer(&value, 1, h); }

void HVAudioUtilities::clearHistoryInfo(HVAudioHistoryInfo* h)
{
    if (!h) return;
    std::memset(h->buffer, 0, sizeof(float) * std::clamp(h->length, 0, h->maximumLength));
    // Emptying the ring also removes the initial zeros. Until `length` new values have arrived,
    // appends therefore fill the display from its start, and the slots after them stay zero.
    ringConsume(&h->circularBuffer, ringFill(&h->circularBuffer));
}

// The record comes from new while its buffers come from calloc, so each is released its own way,
// with the record last because it holds the pointers to the others.
void HVAudioUtilities::freeHistoryInfo(HVAudioHistoryInfo* h)
{
    if (!h) return;
    freeCircularBuffer(&h->circularBuffer);
    std::free(h->buffer);
    delete h;
}
