/*
 * Pins down the helpers under the audio units: format records, sample buffers, history and ring
 * buffers, text for statuses and notes, port sorting, and conversion of linear PCM to one float
 * array per channel. No audio server is needed; the tests call the helpers directly and compare
 * with literal results. Formats made by the factories also serve as input to the converter tests.
 * Buffers come back as raw memory that the test must release with the matching call. The exit flag
 * and the log sink are shared by the whole process, so a test that changes one puts it back.
 */
#include "HVAudio/AudioBackend.h"
#include "HVAudio/HVAudioFloatConverter.h"
#include "HVAudio/HVAudioUtilities.h"
#include "base/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using U = HVAudioUtilities;

TEST(HVAudioUtilities, FormatFactoriesFillEveryField)
{
    struct Row {
        const char* name;
        AudioStreamBasicDescription f;
        // For interleaved formats a frame covers all channels, so stereo float takes 2 * 4 = 8
        // bytes. Non-interleaved formats describe a single channel, so the size stays 4 even with
        // three channels. With one frame per packet, both byte counts agree.
        std::uint32_t flags, bytesPerPacket, bytesPerFrame, channels;
    };
    const Row rows[] = {
        {"float 3ch", U::floatFormatWithNumberOfChannels(3, 48000.0f), 0x21, 4, 4, 3},
        {"stereo non-interleaved", U::stereoFloatNonInterleavedFormatWithSampleRate(48000.0f), 0x21, 4, 4, 2},
        {"stereo interleaved", U::stereoFloatInterleavedFormatWithSampleRate(48000.0f), 0x1, 8, 8, 2},
        {"stereo canonical", U::stereoCanonicalNonInterleavedFormatWithSampleRate(48000.0f), 0x29, 4, 4, 2},
        {"mono float", U::monoFloatFormatWithSampleRate(48000.0f), 0x9, 4, 4, 1},
        {"mono canonical", U::monoCanonicalFormatWithSampleRate(48000.0f), 0x29, 4, 4, 1},
        {"AIFF 2ch", U::AIFFFormatWithNumberOfChannels(2, 48000.0f), 0xE, 8, 8, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.f.mSampleRate, 48000.0);
        EXPECT_EQ(r.f.mFormatID, fourCharCode("lpcm"));
        EXPECT_EQ(r.f.mFormatFlags, r.flags);
        EXPECT_EQ(r.f.mBytesPerPacket, r.bytesPerPacket);
        EXPECT_EQ(r.f.mFramesPerPacket, 1u);
        EXPECT_EQ(r.f.mBytesPerFrame, r.bytesPerFrame);
        EXPECT_EQ(r.f.mChannelsPerFrame, r.channels);
        EXPECT_EQ(r.f.mBitsPerChannel, 32u);
        EXPECT_EQ(r.f.mReserved, 0u);
    }
    // The rate argument is a 32-bit float widened into the record.
    EXPECT_EQ(U::floatFormatWithNumberOfChannels(1, 44100.1f).mSampleRate, double(44100.1f));
}

TEST(HVAudioUtilities, FormatTestsAndCanonicalFill)
{
    // The rate of 1 is a filler; these tests depend on the format ID and flags.
    EXPECT_TRUE(U::isFloatFormat(U::monoFloatFormatWithSampleRate(1)));
    EXPECT_FALSE(U::isFloatFormat(U::AIFFFormatWithNumberOfChannels(1, 1)));
    EXPECT_FALSE(U::isInterleaved(U::floatFormatWithNumberOfChannels(2, 1)));
    EXPECT_TRUE(U::isInterleaved(U::stereoFloatInterleavedFormatWithSampleRate(1)));
    EXPECT_TRUE(U::isLinearPCM(U::monoFloatFormatWithSampleRate(1)));
    EXPECT_FALSE(U::isLinearPCM(U::M4AFormatWithNumberOfChannels(2, 44100)));

    AudioStreamBasicDescription f;
    // The rate is set beforehand because the fill leaves it alone. The other fields are rewritten,
    // so the same record can go from interleaved (3 * 4 = 12 bytes per frame) to non-interleaved
    // (4 bytes).
    f.mSampleRate = 96000;
    U::setCanonicalAudioStreamBasicDescription(f, 3, true);
    EXPECT_EQ(f.mFormatFlags, 0x9u);
    EXPECT_EQ(f.mBytesPerFrame, 12u);
    EXPECT_EQ(f.mBytesPerPacket, 12u);
    EXPECT_EQ(f.mSampleRate, 96000.0);
    U::setCanonicalAudioStreamBasicDescription(f, 3, false);
    EXPECT_EQ(f.mFormatFlags, 0x29u);
    EXPECT_EQ(f.mBytesPerFrame, 4u);
    EXPECT_EQ(f.mChannelsPerFrame, 3u);
}

TEST(HVAudioUtilities, BufferListsAreSizedAndZeroed)
{
    // Interleaved data shares one buffer of 128 frames * 2 channels * 4 bytes = 1024. The planar
    // list below has a buffer of 128 * 4 = 512 bytes for each channel.
    AudioBufferList* inter = U::audioBufferListWithNumberOfFrames(128, 2, true);
    ASSERT_EQ(inter->mNumberBuffers, 1u);
    EXPECT_EQ(inter->mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(inter->mBuffers[0].mDataByteSize, 1024u);
    const auto* b = static_cast<const unsigned char*>(inter->mBuffers[0].mData);
    EXPECT_TRUE(std::all_of(b, b + 1024, [](unsigned char c) { return c == 0; }));
    U::freeBufferList(inter);

    AudioBufferList* planar = U::audioBufferListWithNumberOfFrames(128, 2, false);
    ASSERT_EQ(planar->mNumberBuffers, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(planar->mBuffers[i].mNumberChannels, 1u);
        EXPECT_EQ(planar->mBuffers[i].mDataByteSize, 512u);
        const auto* p = static_cast<const unsigned char*>(planar->mBuffers[i].mData);
        EXPECT_TRUE(std::all_of(p, p + 512, [](unsigned char c) { return c == 0; }));
    }
    U::freeBufferList(planar);
    // Freeing null does nothing, for lists as well as for float buffers.
    U::freeBufferList(nullptr);

    float** fb = U::floatBuffersWithNumberOfFrames(64, 3);
    for (int c = 0; c < 3; ++c) std::fill_n(fb[c], 64, 1.0f);  // writable end to end (ASan checks)
    // The array of pointers does not carry its own length, so the channel count has to be passed
    // again when freeing.
    U::freeFloatBuffers(fb, 3);
    U::freeFloatBuffers(nullptr, 3);
}

TEST(HVAudioUtilities, StatusTextUsesFourCharactersOnlyWhenAllArePrintable)
{
    struct Row {
        // Codes arrive unsigned but are printed as signed decimals, so -50 survives the cast. A
        // single unprintable byte, as in the last row, turns the whole code into a number.
        std::uint32_t code;
        const char* text;
    } rows[] = {
        {fourCharCode("fmt?"), "'fmt?'"},
        {fourCharCode("!dev"), "'!dev'"},
        {static_cast<std::uint32_t>(-50), "-50"},
        {1, "1"},
        {0x7F414141, "2134982977"},  // DEL is not printable
    };
    for (const auto& r : rows) EXPECT_EQ(U::stringFromUInt32Code(r.code), r.text) << r.text;
}

TEST(HVAudioUtilitiesDeathTest, FailedCheckPrintsTheLineAndEndsTheProcess)
{
    // The question mark and the brackets are escaped because the expected text is a regular
    // expression. The anchors make it the whole of stderr.
    EXPECT_EXIT(U::checkResult(static_cast<OSStatus>(fourCharCode("fmt?")), "Failed to start graph"),
                testing::ExitedWithCode(255), "^Error: Failed to start graph \\('fmt\\?'\\)\n$");
    EXPECT_EXIT(U::checkResult(-50, "Failed to stop graph"), testing::ExitedWithCode(255),
                "^Error: Failed to stop graph \\(-50\\)\n$");
}

TEST(HVAudioUtilities, SuccessPrintsNothingAndClearedFlagKeepsTheProcess)
{
    testing::internal::CaptureStderr();
    U::checkResult(0, "Failed to start graph");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_TRUE(U::shouldExitOnCheckResultFail());
    // With the flag cleared, a failed check prints the same line and returns to the caller. The
    // flag is static, so it has to be set again below or later death tests would not exit.
    U::setShouldExitOnCheckResultFail(false);
    testing::internal::CaptureStderr();
    U::checkResult(-50, "Failed to start graph");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Failed to start graph (-50)\n");
    U::setShouldExitOnCheckResultFail(true);
}

TEST(HVAudioUtilities, DisplayTimeAndNoteNames)
{
    // Part seconds round up: 61.2 is one minute and 1.2 seconds, shown as 02. Minutes wrap at the
    // hour, so 3600 shows as 00:00, and negative times show as zero.
    EXPECT_EQ(U::displayTimeStringFromSeconds(61.2), "01:02");
    EXPECT_EQ(U::displayTimeStringFromSeconds(3600), "00:00");
    EXPECT_EQ(U::displayTimeStringFromSeconds(59.0), "00:59");
    EXPECT_EQ(U::displayTimeStringFromSeconds(-3), "00:00");

    // A frequency is matched to the nearest semitone, so 261.63 need not be exact to give C.
    // Octave numbers change at C, not at A: 123.47 is B2, while the C just above it belongs to
    // octave 3.
    struct Row {
        float f;
        const char* withOctave;
        const char* name;
    } rows[] = {{440.0f, "A4", "A"},    {261.63f, "C4", "C"}, {123.47f, "B2", "B"},
                {466.16f, "A#4", "A#"}, {27.5f, "A0", "A"},   {4186.0f, "C8", "C"}};
    for (const auto& r : rows) {
        EXPECT_EQ(U::noteNameStringForFrequency(r.f, true), r.withOctave) << r.f;
        EXPECT_EQ(U::noteNameStringForFrequency(r.f, false), r.name) << r.f;
    }
    EXPECT_EQ(U::noteNameStringForFrequency(0.0f, true), "");
    EXPECT_EQ(U::noteNameStringForFrequency(std::nanf(""), true), "");
}

TEST(HVAudioUtilities, FormatTextHasALinePerFieldThenItsKind)
{
    // Flags are printed in hexadecimal without a prefix, so 0x21 appears as 21.
    EXPECT_EQ(U::stringForAudioStreamBasicDescription(U::floatFormatWithNumberOfChannels(2, 48000)),
              "Sample Rate:              48000\n"
              "Format ID:                 lpcm\n"
              "Format Flags:                21\n"
              "Bytes per Packet:             4\n"
              "Frames per Packet:            1\n"
              "Bytes per Frame:              4\n"
              "Channels per Frame:           2\n"
              "Bits per Channel:            32\n"
              "Reserved:                     0\n"
              "Is Interleaved:              no\n"
              "Is Float:                   yes\n");
    std::vector<std::string> lines;
    setLogSink([&](const std::string& l) { lines.push_back(l); });
    U::printASBD(U::monoFloatFormatWithSampleRate(44100));
    setLogSink({});
    // The log gets the nine field lines without the two closing lines on interleaving and float,
    // so index 8 is the last.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "Format Flags:                 9");
    EXPECT_EQ(lines[8], "Reserved:                     0");
}

TEST(HVAudioUtilities, NumberHelpers)
{
    // 5 lies halfway between 0 and 10, so it maps halfway between 100 and 200.
    EXPECT_FLOAT_EQ(U::MAP(5, 0, 10, 100, 200), 150);
    const float sq[] = {3, -3, 3, -3};
    // The squares are all 9, so the signs cancel out and the root of the mean is 3. A length of 0
    // returns 0 instead of dividing by it.
    EXPECT_FLOAT_EQ(U::RMS(sq, 4), 3);
    EXPECT_EQ(U::RMS(sq, 0), 0);
    EXPECT_EQ(U::SGN(-2), -1);
    EXPECT_EQ(U::SGN(0), 0);
    EXPECT_EQ(U::SGN(7), 1);

    // The -1 values show whether the outputs were written. Three components are not enough for
    // red, green, blue and alpha, so the call leaves them untouched; four are copied.
    float r = -1, g = -1, b = -1, a = -1;
    const float three[] = {0.1f, 0.2f, 0.3f};
    U::getColorComponentsFromCGColor(three, 3, &r, &g, &b, &a);
    EXPECT_EQ(r, -1);
    const float four[] = {0.1f, 0.2f, 0.3f, 0.4f};
    U::getColorComponentsFromCGColor(four, 4, &r, &g, &b, &a);
    EXPECT_FLOAT_EQ(a, 0.4f);
}

TEST(HVAudioUtilities, ScrollHistoryShiftsAndFillsByIndex)
{
    float h[5] = {1, 2, 3, 4, 5};
    const float add[] = {8, 9};
    // The history keeps its length: two new values push out the two oldest, 1 and 2, and go in at
    // the end.
    U::appendBufferAndShift(add, 2, h, 5);
    EXPECT_EQ(std::vector<float>(h, h + 5), (std::vector<float>{3, 4, 5, 8, 9}));
    U::appendValue(7, h, 5);
    EXPECT_EQ(std::vector<float>(h, h + 5), (std::vector<float>{4, 5, 8, 9, 7}));

    // The first update allocates the history through this pointer, and the caller owns it from
    // then on, which is why the test ends with std::free.
    float* hist = nullptr;
    int index = 0;
    const float two[] = {2, 2};
    // Each update adds a single value, the RMS of the samples: {2, 2} gives 2. The index moves up
    // to the history length of 3 and marks the next free place until then.
    for (int i = 0; i < 3; ++i) U::updateScrollHistory(&hist, 3, &index, two, 2, false);
    EXPECT_EQ(index, 3);
    const float four[] = {4, 4};
    U::updateScrollHistory(&hist, 3, &index, four, 2, false);  // index at the length: shifted in
    EXPECT_EQ(std::vector<float>(hist, hist + 3), (std::vector<float>{2, 2, 4}));
    U::updateScrollHistory(&hist, 3, &index, two, 2, true);  // resolution changing: untouched
    EXPECT_EQ(std::vector<float>(hist, hist + 3), (std::vector<float>{2, 2, 4}));
    std::free(hist);
}

TEST(HVAudioUtilities, HistoryDisplayLagsOneAppendBehind)
{
    HVAudioHistoryInfo* h = U::historyInfoWithDefaultLength(4, 4);
    // The display shows what was in the ring before the latest append, so after five values it
    // holds 1 to 4 and the 5 is still waiting.
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) U::appendFloat(v, h);
    EXPECT_EQ(std::vector<float>(h->buffer, h->buffer + 4), (std::vector<float>{1, 2, 3, 4}));
    U::clearHistoryInfo(h);
    EXPECT_EQ(std::vector<float>(h->buffer, h->buffer + 4), (std::vector<float>{0, 0, 0, 0}));
    U::freeHistoryInfo(h);
}

TEST(HVAudioUtilities, LargeHistoryRingHoldsAllItsFloats)
{
    // The ring must hold maximumLength floats, not maximumLength bytes: with 4096 values the
    // initial zeros and a full display's worth of values have to fit.
    HVAudioHistoryInfo* h = U::historyInfoWithDefaultLength(4096, 4096);
    // Room is needed for 4096 starting zeros and 4096 values at 4 bytes each, which is 32768
    // bytes.
    EXPECT_GE(h->circularBuffer.capacity, 2 * 4096u * 4u);
    std::vector<float> values(4096);
    // Starting at 1 keeps the first value apart from the zeros the ring begins with.
    for (int i = 0; i < 4096; ++i) values[i] = float(i + 1);
    U::appendBuffer(values.data(), 4096, h);  // ring: 4096 zeros + 4096 values; display shows the zeros
    U::appendFloat(-1, h);                    // display now shows the values
    EXPECT_EQ(h->buffer[0], 1.0f);
    EXPECT_EQ(h->buffer[4095], 4096.0f);
    U::freeHistoryInfo(h);
}

TEST(HVAudioUtilities, CircularBufferTakesWholeBuffersOnly)
{
    HVAudioCircularBuffer cb;
    // A request for 10 bytes is rounded up to 4096, so capacity has to be read from the buffer and
    // not taken from the argument.
    U::circularBuffer(&cb, 10);
    EXPECT_EQ(cb.capacity, 4096u);
    AudioBufferList* list = U::audioBufferListWithNumberOfFrames(1000, 1, false);  // 4000 bytes
    U::appendDataToCircularBuffer(&cb, list);
    // The distance from tail to head is the number of bytes held. After 4000 of 4096 there are 96
    // free, and the second list is refused whole instead of being cut.
    EXPECT_EQ(cb.head - cb.tail, 4000u);
    U::appendDataToCircularBuffer(&cb, list);  // does not fit whole: nothing
    EXPECT_EQ(cb.head - cb.tail, 4000u);
    U::freeBufferList(list);
    U::freeCircularBuffer(&cb);
    EXPECT_EQ(cb.data, nullptr);
}

TEST(HVAudioUtilities, NaturalPortOrder)
{
    // Digits compare by value, so 9 comes before 10. The names ending in 2 and 02 have equal
    // values and need a tie rule, here the shorter first, because std::sort does not keep the
    // order of equal elements.
    std::vector<std::string> names = {"capture_10", "capture_2", "capture_1", "capture_02", "aux", "capture_9"};
    std::sort(names.begin(), names.end(), naturalPortLess);
    EXPECT_EQ(names,
              (std::vector<std::string>{"aux", "capture_1", "capture_2", "capture_02", "capture_9", "capture_10"}));
}

TEST(HVAudioFloatConverter, FloatPlanarPassesThroughUnchanged)
{
    HVAudioFloatConverter conv(U::floatFormatWithNumberOfChannels(2, 48000));
    ASSERT_TRUE(conv.isValid());
    // The figure is 4096 bytes divided by the packet size: 4096 / 4 = 1024.
    EXPECT_EQ(conv.packetsPerBuffer(), 1024u);
    EXPECT_EQ(conv.floatFormat(), U::floatFormatWithNumberOfChannels(2, 48000));
    AudioBufferList* list = U::audioBufferListWithNumberOfFrames(128, 2, false);
    for (int c = 0; c < 2; ++c) {
        auto* d = static_cast<float*>(list->mBuffers[c].mData);
        // Dividing by 3 gives fractions that use the full precision of a float, so rounding on the
        // way through would show in the byte comparison below.
        for (int i = 0; i < 128; ++i) d[i] = float(c * 1000 + i) / 3.0f;
    }
    float** out = U::floatBuffersWithNumberOfFrames(128, 2);
    conv.convertDataFromAudioBufferList(list, 128, out);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(std::memcmp(out[c], list->mBuffers[c].mData, 512), 0);
    }
    U::freeFloatBuffers(out, 2);
    U::freeBufferList(list);
}

namespace {
AudioStreamBasicDescription pcm(std::uint32_t flags, std::uint32_t bits, std::uint32_t channels, bool interleaved,
                                bool fixedPacket = true)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = 48000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags | (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
    // As in the factories, a non-interleaved frame covers one channel: 24-bit mono takes 3 bytes
    // and interleaved 16-bit stereo takes 4.
    f.mBytesPerFrame = bits / 8 * (interleaved ? channels : 1);
    // A packet size of 0 stands for a format without a fixed size, which the converter has to
    // accept as well.
    f.mBytesPerPacket = fixedPacket ? f.mBytesPerFrame : 0;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}
}  // namespace

TEST(HVAudioFloatConverter, EveryLinearPcmLayoutBecomesFloats)
{
    constexpr std::uint32_t kInt = kAudioFormatFlagIsSignedInteger, kFloat = kAudioFormatFlagIsFloat,
                            kBig = kAudioFormatFlagIsBigEndian;
    struct Row {
        const char* name;
        AudioStreamBasicDescription format;
        std::vector<std::uint8_t> bytes;  // one interleaved buffer, or the one buffer of a mono format
        std::vector<std::vector<float>> expected;
        // Expected as 4096 divided by the bytes per packet, rounded down: 3 bytes give 1365 and 8
        // bytes give 512. The row without a fixed packet size expects 1024.
        std::uint32_t packetsPerBuffer;
    } rows[] = {
        {"int16 little-endian stereo", pcm(kInt, 16, 2, true), {0x00, 0x40, 0x00, 0x80}, {{0.5f}, {-1.0f}}, 1024},
        {"int24 big-endian", pcm(kInt | kBig, 24, 1, false), {0x40, 0, 0, 0xC0, 0, 0}, {{0.5f, -0.5f}}, 1365},
        {"int32 little-endian", pcm(kInt, 32, 1, false), {0, 0, 0, 0x40}, {{0.5f}}, 1024},
        {"float64 big-endian", pcm(kFloat | kBig, 64, 1, false), {0x3F, 0xD0, 0, 0, 0, 0, 0, 0}, {{0.25f}}, 512},
        {"unsigned 8-bit", pcm(0, 8, 1, false), {0x80, 0x00, 0xC0}, {{0.0f, -1.0f, 0.5f}}, 4096},
        {"float32 stereo", pcm(kFloat, 32, 2, true), {0, 0, 0xC0, 0x3F, 0, 0, 0, 0xC0}, {{1.5f}, {-2.0f}}, 512},
        {"no fixed packet size", pcm(kFloat, 32, 1, false, false), {0, 0, 0x80, 0x3F}, {{1.0f}}, 1024},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        HVAudioFloatConverter conv(r.format);
        ASSERT_TRUE(conv.isValid());
        EXPECT_EQ(conv.packetsPerBuffer(), r.packetsPerBuffer);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {r.format.mChannelsPerFrame, static_cast<std::uint32_t>(r.bytes.size()), r.bytes.data()};
        const auto frames = static_cast<std::uint32_t>(r.expected[0].size());
        // The outputs start at 99, which no row expects, so a sample the converter fails to write
        // is noticed.
        std::vector<std::vector<float>> out(r.expected.size(), std::vector<float>(frames, 99.0f));
        std::vector<float*> ptrs;
        // The pointers refer to the vectors' own storage, so out must not be resized between here
        // and the conversion.
        for (auto& o : out) ptrs.push_back(o.data());
        conv.convertDataFromAudioBufferList(&list, frames, ptrs.data());
        EXPECT_EQ(out, r.expected);
    }
}

TEST(HVAudioFloatConverter, FramesTheListDoesNotHoldReadAsSilence)
{
    HVAudioFloatConverter conv(pcm(kAudioFormatFlagIsSignedInteger, 16, 2, true));
    // Two 16-bit samples make one stereo frame, but four frames are requested. The first converts
    // to 16384 / 32768 = 0.5 and its negative; the other three must be overwritten with zeros
    // instead of keeping the 9 they start with.
    std::int16_t samples[] = {16384, -16384};
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, sizeof samples, samples};
    std::vector<float> l(4, 9.0f), r(4, 9.0f);
    float* out[] = {l.data(), r.data()};
    conv.convertDataFromAudioBufferList(&list, 4, out);
    EXPECT_EQ(l, (std::vector<float>{0.5f, 0, 0, 0}));
    EXPECT_EQ(r, (std::vector<float>{-0.5f, 0, 0, 0}));
}

TEST(HVAudioFloatConverterDeathTest, UnsupportedInputEndsTheProcess)
{
    // The constructor itself ends the process, so no converter for a compressed format ever
    // exists. The pattern has no anchors, so other text around the error line is allowed.
    EXPECT_EXIT(HVAudioFloatConverter conv(U::M4AFormatWithNumberOfChannels(2, 44100)), testing::ExitedWithCode(255),
                "Error: Failed to create new audio converter \\('fmt\\?'\\)");
}
