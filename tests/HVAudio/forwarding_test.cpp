// The package-named forwarding class reaches the utility of the same name: the format
// factories (easy to mix up, being alike) and the functions with state or output.

#include "HVAudio/HVAudio.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using U = HVAudioUtilities;

// Each row calls the forwarder and the utility with the same arguments, so a forwarder wired to a
// neighbouring factory shows up as an unequal format. Three stereo rows share the rate 96000, so
// only the remaining format fields can tell those apart.
TEST(HVAudioForwarding, EveryFormatFactoryMatchesItsUtility)
{
    struct Row {
        const char* name;
        // Nothing runs while the table is built; the loop below makes both calls. std::function
        // gives the differently typed lambdas one member type.
        std::function<AudioStreamBasicDescription()> forwarded, direct;
    } rows[] = {
        {"AIFF", [] { return HVAudio::AIFFFormatWithNumberOfChannels(3, 44100); },
         [] { return U::AIFFFormatWithNumberOfChannels(3, 44100); }},
        {"iLBC", [] { return HVAudio::iLBCFormatWithSampleRate(8000); },
         [] { return U::iLBCFormatWithSampleRate(8000); }},
        {"float", [] { return HVAudio::floatFormatWithNumberOfChannels(5, 48000); },
         [] { return U::floatFormatWithNumberOfChannels(5, 48000); }},
        {"M4A", [] { return HVAudio::M4AFormatWithNumberOfChannels(2, 44100); },
         [] { return U::M4AFormatWithNumberOfChannels(2, 44100); }},
        {"mono float", [] { return HVAudio::monoFloatFormatWithSampleRate(48000); },
         [] { return U::monoFloatFormatWithSampleRate(48000); }},
        {"mono canonical", [] { return HVAudio::monoCanonicalFormatWithSampleRate(48000); },
         [] { return U::monoCanonicalFormatWithSampleRate(48000); }},
        {"stereo canonical", [] { return HVAudio::stereoCanonicalNonInterleavedFormatWithSampleRate(96000); },
         [] { return U::stereoCanonicalNonInterleavedFormatWithSampleRate(96000); }},
        {"stereo interleaved", [] { return HVAudio::stereoFloatInterleavedFormatWithSampleRate(96000); },
         [] { return U::stereoFloatInterleavedFormatWithSampleRate(96000); }},
        {"stereo non-interleaved", [] { return HVAudio::stereoFloatNonInterleavedFormatWithSampleRate(96000); },
         [] { return U::stereoFloatNonInterleavedFormatWithSampleRate(96000); }},
    };
    for (const Row& r : rows) {
        const AudioStreamBasicDescription f = r.forwarded();
        EXPECT_TRUE(f == r.direct()) << r.name;
        // The predicates and the description get the same format on both sides, so these lines
        // check agreement between the two classes, not which answer is right.
        EXPECT_EQ(HVAudio::isFloatFormat(f), U::isFloatFormat(f)) << r.name;
        EXPECT_EQ(HVAudio::isInterleaved(f), U::isInterleaved(f)) << r.name;
        EXPECT_EQ(HVAudio::isLinearPCM(f), U::isLinearPCM(f)) << r.name;
        EXPECT_EQ(HVAudio::stringForAudioStreamBasicDescription(f), U::stringForAudioStreamBasicDescription(f))
            << r.name;
    }
    // Both structs start uninitialised, so the comparison relies on the setter writing every field
    // that == reads.
    AudioStreamBasicDescription a, b;
    HVAudio::setCanonicalAudioStreamBasicDescription(a, 4, true);
    U::setCanonicalAudioStreamBasicDescription(b, 4, true);
    EXPECT_TRUE(a == b);
}

TEST(HVAudioForwarding, StateBuffersAndHistoriesGoThroughToTheUtilities)
{
    // The flag is shared by the whole process. Writing the opposite of its current value means the
    // two reads cannot pass on a value that was already there.
    const bool before = U::shouldExitOnCheckResultFail();
    HVAudio::setShouldExitOnCheckResultFail(!before);
    EXPECT_EQ(U::shouldExitOnCheckResultFail(), !before);
    EXPECT_EQ(HVAudio::shouldExitOnCheckResultFail(), !before);
    // Put back for later tests in this process; the checks above are EXPECTs, so a failure there
    // still reaches this line.
    HVAudio::setShouldExitOnCheckResultFail(before);
    HVAudio::checkResult(0, "nothing failed");  // status 0: the process goes on

    EXPECT_EQ(HVAudio::stringFromUInt32Code(fourCharCode("fmt?")), "'fmt?'");
    // The seconds are rounded up: 61.2 is one minute and 1.2 seconds, shown as 02.
    EXPECT_EQ(HVAudio::displayTimeStringFromSeconds(61.2), "01:02");
    // 5 lies halfway through 0 to 10, hence halfway through 100 to 200.
    EXPECT_EQ(HVAudio::MAP(5, 0, 10, 100, 200), 150.0f);
    const float twos[] = {2, -2, 2, -2};
    // Every square is 4, so the root of the mean is exactly 2, while a plain mean would give 0.
    EXPECT_EQ(HVAudio::RMS(twos, 4), 2.0f);
    EXPECT_EQ(HVAudio::SGN(-0.5f), -1.0f);

    AudioBufferList* list = HVAudio::audioBufferListWithNumberOfFrames(128, 2, false);
    ASSERT_NE(list, nullptr);
    // Not interleaved, so two channels take one buffer each.
    EXPECT_EQ(list->mNumberBuffers, 2u);
    float** floats = HVAudio::floatBuffersWithNumberOfFrames(16, 2);
    ASSERT_NE(floats, nullptr);
    HVAudio::freeFloatBuffers(floats, 2);

    HVAudioCircularBuffer cb;
    HVAudio::circularBuffer(&cb, 4096);
    HVAudio::appendDataToCircularBuffer(&cb, list);
    // 128 frames of 4-byte floats make 512 bytes; appending both buffers would give 1024.
    EXPECT_EQ(cb.head - cb.tail, 512u);  // the first buffer, whole
    HVAudio::freeCircularBuffer(&cb);
    HVAudio::freeBufferList(list);

    std::vector<float> history = {1, 2, 3, 4};
    HVAudio::appendValue(5, history.data(), 4);
    EXPECT_EQ(history, (std::vector<float>{2, 3, 4, 5}));
    const float two[] = {6, 7};
    // Works on the result of the previous step: {2, 3, 4, 5} loses its two oldest values and gains
    // 6 and 7 at the end.
    HVAudio::appendBufferAndShift(two, 2, history.data(), 4);
    EXPECT_EQ(history, (std::vector<float>{4, 5, 6, 7}));

    // The call allocates the history through this null pointer, and the caller owns it afterwards,
    // hence the std::free at the end.
    float* scroll = nullptr;
    std::int32_t index = 0;
    HVAudio::updateScrollHistory(&scroll, 8, &index, twos, 4, false);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll[0], 2.0f);
    EXPECT_EQ(index, 1);
    std::free(scroll);
}

}  // namespace
