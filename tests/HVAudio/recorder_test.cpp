/*
 * Records known samples through HVRecorder and checks both what its delegate hears and what ends
 * up on disk, read back with libsndfile rather than with the recorder's own code. ClientBlock
 * builds the input in the client's format, and readBack() returns the result as interleaved
 * floats. A file is read only once its recorder has been closed or destroyed. The failure tests
 * replace the log sink, which the whole process shares, and put the earlier one back. The last
 * test chains recorder, HVAudioFile and HVAudioFFT to follow a tone across a change of sample
 * rate.
 */
#include "HVAudio/HVAudioFFT.h"
#include "HVAudio/HVAudioFile.h"
#include "HVAudio/HVRecorder.h"
#include "HVAudio/HVAudioUtilities.h"
#include "base/Log.h"
#include "support/HVAudio/SoundFiles.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

using U = HVAudioUtilities;

namespace {

// Destroying an open recorder still calls its delegate, so a test declares the delegate before the
// recorder and it is destroyed after it.
struct CountingDelegate : HVRecorderDelegate {
    void recorderUpdatedCurrentTime(HVRecorder*) override { ++updates; }
    void recorderDidClose(HVRecorder*) override { ++closes; }
    void recorderFailed(HVRecorder*, const std::string& m) override { failures.push_back(m); }
    int updates = 0, closes = 0;
    // Messages are kept rather than counted, so a test can compare the text with lastError() as
    // well as check that there was only one.
    std::vector<std::string> failures;
};

// A client list of `frames` frames; channel c, frame i holds value(i, c).
struct ClientBlock {
    ClientBlock(const AudioStreamBasicDescription& f, std::uint32_t frames,
                float (*value)(std::uint32_t, std::uint32_t))
        : list(U::audioBufferListWithNumberOfFrames(frames, f.mChannelsPerFrame, U::isInterleaved(f)))
    {
        const std::uint32_t ch = f.mChannelsPerFrame;
        for (std::uint32_t i = 0; i < frames; ++i) {
            for (std::uint32_t c = 0; c < ch; ++c) {
                // Interleaved data sits in one buffer, frame after frame: with two channels,
                // channel 1 of frame 3 is at 3 * 2 + 1 = 7. Otherwise each channel has a buffer of
                // its own, indexed by frame.
                if (U::isInterleaved(f))
                    static_cast<float*>(list->mBuffers[0].mData)[i * ch + c] = value(i, c);
                else
                    static_cast<float*>(list->mBuffers[c].mData)[i] = value(i, c);
            }
        }
    }
    // The block owns its list and frees it here, so it is used in place and not copied.
    ~ClientBlock() { U::freeBufferList(list); }
    AudioBufferList* list;
};

struct ReadBack {
    // Zeroed because libsndfile wants the format field to be 0 when a file is opened for reading.
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
};

ReadBack readBack(const std::string& path)
{
    ReadBack r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    // A file that cannot be opened gives zero frames and zero channels, so the caller's check of
    // the channel count fails instead of passing for an empty recording.
    if (!f) return r;
    // sf_readf_float() counts frames, not samples, so the buffer needs frames * channels floats.
    r.samples.resize(std::size_t(r.info.frames) * r.info.channels);
    sf_readf_float(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

}  // namespace

TEST(HVRecorder, FileTypesChooseFormatAndType)
{
    const auto mono48 = U::monoFloatFormatWithSampleRate(48000.0f);
    const auto stereo44 = U::stereoFloatNonInterleavedFormatWithSampleRate(44100.0f);
    struct Row {
        const char* name;
        int type;
        AudioStreamBasicDescription source;
        AudioStreamBasicDescription format;
        std::uint32_t typeId;
    };
    // Type 2 and the types without a case of their own, here 7 and -1, give two channels even from
    // a mono source and take only its sample rate. Types 0 and 1 are expected with the source's
    // channel count.
    const Row rows[] = {
        {"2, mono 48 kHz", 2, mono48, U::stereoFloatInterleavedFormatWithSampleRate(48000.0f), fourCharCode("WAVE")},
        {"7", 7, mono48, U::stereoCanonicalNonInterleavedFormatWithSampleRate(48000.0f), fourCharCode("WAVE")},
        {"-1", -1, stereo44, U::stereoCanonicalNonInterleavedFormatWithSampleRate(44100.0f), fourCharCode("WAVE")},
        {"0, mono", 0, mono48, U::AIFFFormatWithNumberOfChannels(1, 48000.0f), fourCharCode("AIFF")},
        {"1", 1, stereo44, U::M4AFormatWithNumberOfChannels(2, 44100.0f), fourCharCode("m4af")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HVRecorder::formatForFileType(r.type, r.source), r.format);
        EXPECT_EQ(HVRecorder::fileTypeIdForFileType(r.type, r.source), r.typeId);
    }
    // The table takes its expected AIFF format from a helper, so a change to that helper could go
    // unnoticed there; these checks spell the fields out.
    const auto aiff = HVRecorder::formatForFileType(0, mono48);
    EXPECT_EQ(aiff.mChannelsPerFrame, 1u);
    EXPECT_EQ(aiff.mBitsPerChannel, 32u);
    EXPECT_EQ(aiff.mFormatFlags,
              kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
}

// What lands in the file, read back by libsndfile.
TEST(HVRecorder, WhatEachFileTypeWrites)
{
    SoundFileFolder dir;
    const auto mono = U::monoFloatFormatWithSampleRate(48000.0f);
    const auto stereo = U::stereoFloatNonInterleavedFormatWithSampleRate(44100.0f);
    // Channel 1 is the negative of channel 0, so swapped or duplicated channels are caught. The
    // peak is 0.999, below full scale, so clipping plays no part.
    auto ramp = [](std::uint32_t i, std::uint32_t c) { return (c ? -1.0f : 1.0f) * float(i) / 1000.0f; };
    struct Row {
        const char* name;
        int type;
        AudioStreamBasicDescription client;
        int sfFormat, channels, rate;
        // file channel -> client channel
        std::vector<std::uint32_t> source;
        // Float WAV must return the very same samples, hence 0; 32-bit integer AIFF may round on
        // the way.
        double tolerance;
    };
    const Row rows[] = {
        {"mono into two-channel WAV fills both", 2, mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, {0, 0}, 0},
        {"stereo into the default WAV", 9, stereo, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, {0, 1}, 0},
        {"mono into AIFF", 0, mono, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 1, 48000, {0}, 1e-7},
        {"stereo into AIFF", 0, stereo, SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, 44100, {0, 1}, 1e-7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The type alone decides the format, not the ending ".out". The two AIFF rows share the
        // name t0.out, so the second one also replaces an existing file.
        const std::string path = dir.file(std::string("t") + std::to_string(r.type) + ".out");
        CountingDelegate d;
        std::string error;
        auto rec = HVRecorder::recorderWithURL(path, r.client, r.type, &d, &error);
        ASSERT_NE(rec, nullptr) << error;
        ClientBlock block(r.client, 1000, ramp);
        // The same block three times, so file frame i holds ramp value i % 1000 and a block that
        // was lost or written twice breaks the pattern or the count.
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(rec->appendDataFromBufferList(block.list, 1000));
        EXPECT_EQ(d.updates, 3);
        EXPECT_EQ(rec->frameIndex(), 3000);
        EXPECT_EQ(rec->totalFrames(), 3000);
        // Duration follows from frames and rate: 3000 / 48000 = 0.0625 s for the 48 kHz rows.
        EXPECT_DOUBLE_EQ(rec->duration(), 3000.0 / r.rate);
        EXPECT_NEAR(rec->currentTime(), 3000.0 / r.rate, 1e-6);
        // Closed before reading, so that the header and all the data are on disk.
        rec->closeAudioFile();
        const auto back = readBack(path);
        EXPECT_EQ(back.info.format, r.sfFormat);
        EXPECT_EQ(back.info.channels, r.channels);
        EXPECT_EQ(back.info.samplerate, r.rate);
        ASSERT_EQ(back.info.frames, 3000);
        for (std::size_t i = 0; i < 3000; ++i) {
            for (int c = 0; c < r.channels; ++c) {
                ASSERT_NEAR(back.samples[i * r.channels + c], ramp(std::uint32_t(i % 1000), r.source[c]), r.tolerance)
                    << "frame " << i << " channel " << c;
            }
        }
    }
}

TEST(HVRecorder, RecordersThatCannotBeMadeSayWhyAndLeaveNoFile)
{
    SoundFileFolder dir;
    const auto mono = U::monoFloatFormatWithSampleRate(48000.0f);
    struct Row {
        const char* name;
        std::string path;
        int type;
        const char* mentions;
    };
    const Row rows[] = {
        {"AAC", dir.file("take.m4a"), 1, "AAC (M4A) files cannot be written here"},
        {"no such folder", dir.file("missing/take.wav"), 2, "take.wav"},
        {"a folder in the way", dir.path(), 2, dir.path().c_str()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> lines;
        auto prev = setLogSink([&](const std::string& l) { lines.push_back(l); });
        CountingDelegate d;
        std::string error;
        auto rec = HVRecorder::recorderWithURL(r.path, mono, r.type, &d, &error);
        // Put back before the checks, because the sink holds a reference to this row's own list of
        // lines.
        setLogSink(prev);
        EXPECT_EQ(rec, nullptr);
        // rfind() with position 0 matches only at the start, so this asks whether the message
        // begins with the text. The reason after the colon is left to the next check.
        EXPECT_EQ(error.rfind("Failed to create audio file " + r.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(r.mentions), std::string::npos) << error;
        EXPECT_EQ(lines, std::vector<std::string>{error});
        // A recorder that was never made has nothing to close, so the delegate must not hear of a
        // closing.
        EXPECT_EQ(d.closes, 0);
        // Only this row can be checked this way: in the last one the path is the folder itself,
        // which does exist.
        if (r.type == 1) {
            EXPECT_FALSE(std::filesystem::exists(r.path));
        }
    }
}

TEST(HVRecorder, ClosingOnceReplacingAndANewRecorderAtZero)
{
    SoundFileFolder dir;
    const auto mono = U::monoFloatFormatWithSampleRate(48000.0f);
    // Far longer than an empty WAV file, so old bytes would remain if the file were overwritten
    // without being cut first.
    const std::string path = dir.writeText("old.wav", std::string(100000, 'x'));
    CountingDelegate d;
    {
        auto rec = HVRecorder::recorderWithURL(path, mono, 2, &d);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->currentTime(), 0.0);
        EXPECT_EQ(rec->formattedCurrentTime(), "00:00");
        rec->closeAudioFile();
        // The second call must do nothing: the delegate hears of one closing only.
        rec->closeAudioFile();
        EXPECT_EQ(d.closes, 1);
        ClientBlock block(mono, 10, [](std::uint32_t, std::uint32_t) { return 0.5f; });
        EXPECT_FALSE(rec->appendDataFromBufferList(block.list, 10));  // closed
    }
    // Destroying a recorder that is already closed does not report the closing again.
    EXPECT_EQ(d.closes, 1);
    const auto back = readBack(path);
    EXPECT_EQ(back.info.frames, 0);  // the old bytes are gone
    // Also tells an empty recording from a file that could not be read, which would show 0
    // channels.
    EXPECT_EQ(back.info.channels, 2);

    {
        auto rec = HVRecorder::recorderWithURL(path, mono, 0, &d);
        ASSERT_NE(rec, nullptr);
        // 1.5 is beyond full scale for the integer samples of an AIFF file and must come back as
        // about 1.
        ClientBlock block(mono, 10, [](std::uint32_t, std::uint32_t) { return 1.5f; });
        ASSERT_TRUE(rec->appendDataFromBufferList(block.list, 10));
    }  // destroyed open: closed, and the delegate hears it
    EXPECT_EQ(d.closes, 2);
    const auto aiff = readBack(path);
    ASSERT_EQ(aiff.info.frames, 10);
    EXPECT_NEAR(aiff.samples[0], 1.0f, 1e-6);  // clipped, not wrapped to a negative value
}

// A write the disk refuses is reported once and nothing more is written or claimed.
TEST(HVRecorder, AFailedWriteIsReportedOnceAndLaterAppendsAreRefused)
{
    SoundFileFolder dir;
    const auto mono = U::monoFloatFormatWithSampleRate(48000.0f);
    CountingDelegate d;
    auto rec = HVRecorder::recorderWithURL(dir.file("full.wav"), mono, 2, &d);
    ASSERT_NE(rec, nullptr);
    ClientBlock block(mono, 4096, [](std::uint32_t i, std::uint32_t) { return float(i) / 4096.0f; });
    // Mono goes into two float channels, so one append is 4096 * 2 * 4 bytes = 32 KiB. This one
    // fits below the limit set next; a second would bring the file to 64 KiB.
    ASSERT_TRUE(rec->appendDataFromBufferList(block.list, 4096));

    // The file may not grow beyond 40 KiB from here on: a full disk as far as writes go.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with
    // an error that the recorder can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    small.rlim_cur = 40 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> lines;
    auto prev = setLogSink([&](const std::string& l) { lines.push_back(l); });
    bool ok = true;
    // Stops at the first refusal, so the append after the loop is one made to a recorder that has
    // already failed.
    for (int k = 0; k < 4 && ok; ++k) ok = rec->appendDataFromBufferList(block.list, 4096);
    const bool later = rec->appendDataFromBufferList(block.list, 4096);
    // The limit, the signal handler and the log sink belong to the whole process, so all three are
    // restored before the checks, which may themselves write output.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    setLogSink(prev);

    EXPECT_FALSE(ok);
    EXPECT_FALSE(later);
    EXPECT_TRUE(rec->hasFailed());
    // Two appends were refused but only the first is reported; the second must fail silently.
    ASSERT_EQ(d.failures.size(), 1u);
    EXPECT_EQ(d.failures[0], rec->lastError());
    EXPECT_EQ(rec->lastError().rfind("Failed to write audio data to recorded audio file " + dir.file("full.wav"), 0),
              0u);
    EXPECT_EQ(lines, std::vector<std::string>{rec->lastError()});
    // Five is the append before the limit plus the four the loop may make. The total stays below
    // that, because frames that were refused are not counted.
    EXPECT_LT(rec->totalFrames(), 5 * 4096);
}

// Record a tone, read it back at another rate, and find it with the FFT within one bin.
TEST(HVAudioRoundTrip, RecordedToneIsFoundAtAnotherRate)
{
    SoundFileFolder dir;
    struct Row {
        const char* name;
        int type;
        double recordRate, readRate, hz;
        bool monoSource;
    };
    const Row rows[] = {
        {"WAV 48 kHz read at 44.1 kHz", 2, 48000, 44100, 1000, true},
        {"AIFF 44.1 kHz read at 96 kHz", 0, 44100, 96000, 5000, false},
        {"default WAV 96 kHz read at 48 kHz", 5, 96000, 48000, 12345, false},
        {"AIFF 22.05 kHz read at 48 kHz", 0, 22050, 48000, 440, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto client = r.monoSource ? U::monoFloatFormatWithSampleRate(float(r.recordRate))
                                         : U::stereoFloatNonInterleavedFormatWithSampleRate(float(r.recordRate));
        // The frequencies differ from row to row, so each row gets its own file.
        const std::string path = dir.file(std::string("tone") + std::to_string(int(r.hz)) + ".snd");
        auto rec = HVRecorder::recorderWithURL(path, client, r.type);
        ASSERT_NE(rec, nullptr);
        const std::uint32_t block = 512;
        // One buffer per channel, matching the non-interleaved client formats, so the loop below
        // writes the same tone into each.
        AudioBufferList* list = U::audioBufferListWithNumberOfFrames(block, client.mChannelsPerFrame, false);
        // Runs on across the blocks. Restarting it for each one would put a jump in the wave every
        // 512 frames and spread the tone over other bins.
        std::uint64_t n = 0;
        // Whole blocks only: 48000 / 512 gives 93 blocks, or 47616 frames, a little under a
        // second. That is far more than the 4096 converted frames read back below.
        for (int b = 0; b < int(r.recordRate / block); ++b) {  // one second
            for (std::uint32_t i = 0; i < block; ++i, ++n) {
                const float v = float(0.5 * std::sin(2 * std::numbers::pi * r.hz * double(n) / r.recordRate));
                for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c)
                    static_cast<float*>(list->mBuffers[c].mData)[i] = v;
            }
            ASSERT_TRUE(rec->appendDataFromBufferList(list, block));
        }
        U::freeBufferList(list);
        // Destroying the recorder closes the file, which has to happen before the reader opens it.
        rec.reset();

        // Asks for mono at the read rate, so the file object converts both rate and channel count.
        // Both channels carry the same tone, so joining them does not change its pitch.
        auto file = HVAudioFile::audioFileWithURL(path, nullptr, U::monoFloatFormatWithSampleRate(float(r.readRate)));
        ASSERT_NE(file, nullptr);
        constexpr std::uint32_t N = 4096;
        AudioBufferList* in = U::audioBufferListWithNumberOfFrames(N, 1, true);
        std::uint32_t got = 0;
        bool eof = false;
        ASSERT_TRUE(file->readFrames(N, in, &got, &eof));
        // A full block is needed, because the FFT below takes all N samples.
        ASSERT_EQ(got, N);
        // Given the read rate, since that is the rate of the samples it sees; with the recording
        // rate the frequency found would be off by the ratio of the two.
        auto fft = HVAudioFFT::fftWithMaximumBufferSize(N, float(r.readRate));
        ASSERT_NE(fft->computeFFTWithBuffer(static_cast<float*>(in->mBuffers[0].mData), N), nullptr);
        U::freeBufferList(in);
        // The width of one bin, 44100 / 4096 = 10.8 Hz in the first row. There 1000 Hz falls at
        // bin 92.9, and the nearest one, 93, stands for 1001.3 Hz, well within the tolerance.
        const double binHz = r.readRate / N;
        EXPECT_NEAR(double(fft->maxFrequency()), r.hz, binHz) << "strongest bin " << fft->maxFrequencyIndex();
    }
}
