/*
 * Checks the audio file reader by writing small sound files whose samples are known by formula,
 * opening them in a chosen client format and comparing what comes out. A test picks a format, lets
 * ListHolder allocate buffers that match it, and passes the list to readFrames, which fills it,
 * moves the position and calls the delegate on the way. Several tests make those delegate calls do
 * the work: they record positions and audio, or hold the file so that a second operation meets a
 * busy reader. Delegates are declared before the reader that points to them, so they are destroyed
 * after it. The last test adds a worker thread, whose results arrive only while the test's own
 * thread advances the manual scheduler.
 */
#include "HVAudio/HVAudioFile.h"
#include "HVAudio/HVAudioUtilities.h"
#include "support/ManualScheduler.h"
#include "base/Log.h"
#include "support/HVAudio/SoundFiles.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using U = HVAudioUtilities;

namespace {

// Collects log lines for the life of the object.
struct LogCapture {
    LogCapture()
    {
        // The sink captures this object's address, so a LogCapture has to stay where it was built.
        // The sink it replaces is put back on destruction, which means nested captures must end in
        // reverse order.
        previous = setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogCapture() { setLogSink(previous); }
    std::vector<std::string> lines;
    LogSink previous;
};

// Owns a buffer list of `frames` frames in `format`.
struct ListHolder {
    // The layout follows the format: interleaved formats keep all channels in one buffer, the
    // others have one buffer per channel. Reading into the list with a different format from the
    // one given here would not match its buffers.
    ListHolder(const AudioStreamBasicDescription& format, std::uint32_t frames)
        : list(U::audioBufferListWithNumberOfFrames(frames, format.mChannelsPerFrame, U::isInterleaved(format)))
    {
    }
    // The list belongs to this holder alone, so a holder must not be copied: two destructors would
    // free the same list.
    ~ListHolder() { U::freeBufferList(list); }
    // The index names a buffer, not a channel. For interleaved formats only buffer 0 exists, and
    // the caller steps through its channels itself.
    float* channel(std::uint32_t b) const { return static_cast<float*>(list->mBuffers[b].mData); }
    AudioBufferList* list;
};

AudioStreamBasicDescription interleavedFloat(std::uint32_t channels, double rate)
{
    AudioStreamBasicDescription f = U::floatFormatWithNumberOfChannels(channels, float(rate));
    U::setCanonicalAudioStreamBasicDescription(f, channels, true);
    // Assigning the whole field, instead of adding bits, leaves no non-interleaved flag behind
    // from the format this started as.
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    return f;
}

}  // namespace

// A missing file is the quiet case: no reader, no log line and an empty error text. A file that
// exists but cannot be opened gives one log line, identical to the error text handed back.
TEST(HVAudioFile, FilesThatCannotBeReadGiveNoReaderAndSayWhy)
{
    SoundFileFolder dir;
    struct Row {
        const char* name;
        std::string path;
        bool logged;
        const char* mentions;
    };
    // The m4a row builds its string with an explicit length, because a plain C string would end at
    // the first zero byte: 4 bytes and the 8 of the second literal make 12. The literal is split
    // after the hex escape because the escape would otherwise take in the following f as another
    // hex digit.
    const Row rows[] = {
        {"no such file", dir.file("missing.wav"), false, nullptr},
        {"text named .wav", dir.writeText("notes.wav", "this is not audio at all\n"), true, "notes.wav"},
        {"empty file", dir.writeText("empty.aiff", ""), true, "empty.aiff"},
        {"AAC in an m4a",
         dir.writeText("song.m4a", std::string("\0\0\0\x20"
                                               "ftypM4A ",
                                               12) +
                                       "xxxxxxxx"),
         true, "m4a files cannot be read here"},
        {"SD2", dir.writeText("take.sd2", "resource fork"), true, "sd2 files cannot be read here"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        // Starting with text in the string shows that opening a missing file clears it and does
        // not merely leave it alone.
        std::string error = "stale";
        auto f = HVAudioFile::audioFileWithURL(r.path, nullptr, HVAudioFile::defaultClientFormat(), &error);
        EXPECT_EQ(f, nullptr);
        if (!r.logged) {
            EXPECT_TRUE(log.lines.empty());
            EXPECT_TRUE(error.empty());
            // The row without a log line has a null text to look for, so it has to leave the loop
            // before the searches below.
            continue;
        }
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], error);
        EXPECT_NE(error.find("Could not open audio file " + r.path + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(r.mentions), std::string::npos) << error;
    }
}

// A 10 s stereo file at 44100 Hz: left 0.5 for the first half and 0.25 after, right a square
// wave of 0.1, and the last 680 frames loud (the 1024-point waveform never reads them).
TEST(HVAudioFile, WaveformOfAKnownFileAndThePositionItLeaves)
{
    SoundFileFolder dir;
    const std::int64_t total = 441000;
    const auto path = dir.write("ten.wav", 44100, 2, total, [&](std::int64_t i, int c) {
        // This test comes first so that both channels are loud in the tail. 441000 / 1024 gives
        // 430 whole frames per point, 430 * 1024 = 440320, and the remaining 680 frames would
        // raise the last point if they were counted in.
        if (i >= total - 680) return 1.0f;
        if (c == 1) return (i % 2) ? 0.1f : -0.1f;
        return i < 220160 ? 0.5f : 0.25f;
    });
    auto f = HVAudioFile::audioFileWithURL(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->totalFrames(), total);
    EXPECT_EQ(f->totalClientFrames(), total);
    EXPECT_DOUBLE_EQ(f->duration(), 10.0);
    EXPECT_EQ(f->formattedDuration(), "00:10");
    // An odd frame away from the start, so that the reads after the waveform can tell a restored
    // position from a reset one, and the sign of the right channel confirms the exact frame.
    ASSERT_TRUE(f->seekToFrame(12345));

    auto w = f->getWaveformData();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->numberOfChannels(), 2);
    EXPECT_EQ(w->bufferSize(), 1024u);
    EXPECT_EQ(f->frameIndex(), 12345);
    // 430-frame chunks: chunk 512 starts at 220160.
    for (std::uint32_t i = 0; i < 1024; ++i) {
        EXPECT_NEAR(w->bufferForChannel(0)[i], i < 512 ? 0.5f : 0.25f, 1e-6) << i;
        // The right channel alternates between -0.1 and 0.1, so its plain mean is 0. Only a root
        // mean square gives 0.1 here.
        EXPECT_NEAR(w->bufferForChannel(1)[i], 0.1f, 1e-6) << i;
    }
    EXPECT_EQ(w->bufferForChannel(2), nullptr);
    EXPECT_EQ(w->bufferForChannel(-1), nullptr);

    // Reading goes on where the position was.
    ListHolder l(f->clientFormat(), 4);
    std::uint32_t n = 0;
    // Set to the opposite of what is expected, so the check below passes only if the read writes
    // the flag.
    bool eof = true;
    ASSERT_TRUE(f->readFrames(4, l.list, &n, &eof));
    EXPECT_EQ(n, 4u);
    EXPECT_FALSE(eof);
    EXPECT_EQ(l.channel(0)[0], 0.5f);
    EXPECT_EQ(l.channel(1)[0], 0.1f);  // frame 12345 is odd
    EXPECT_EQ(l.channel(1)[1], -0.1f);
}

// With 100 frames and 1024 points the integer division gives 0 frames per point, so each point is
// the RMS of nothing. That has to be 0, where a bare division by the count would be 0 / 0.
TEST(HVAudioFile, FilesShorterThanTheWaveformGiveZeroPointsNotNaN)
{
    EXPECT_EQ(U::RMS(nullptr, 0), 0.0f);
    const float one = 1.0f;
    EXPECT_EQ(U::RMS(&one, 0), 0.0f);
    SoundFileFolder dir;
    struct Row {
        const char* name;
        std::int64_t frames;
        std::uint32_t points;
    };
    for (const Row r : {Row{"shorter than the points", 100, 1024}, Row{"empty file", 0, 16}}) {
        SCOPED_TRACE(r.name);
        auto f =
            HVAudioFile::audioFileWithURL(dir.write("short.wav", 44100, 2, r.frames, [](auto, int) { return 0.7f; }));
        ASSERT_NE(f, nullptr);
        auto w = f->getWaveformDataWithNumberOfPoints(r.points);
        ASSERT_NE(w, nullptr);
        // An equality check is enough to catch NaN, since NaN compares unequal to every number.
        for (std::uint32_t i = 0; i < r.points; ++i) EXPECT_EQ(w->bufferForChannel(0)[i], 0.0f) << i;
        // Zero points is refused with a null result, unlike an empty file, which still gives a
        // waveform of the size asked for.
        EXPECT_EQ(f->getWaveformDataWithNumberOfPoints(0), nullptr);
    }
}

// The copy a player takes: same file, default client format, frame 0, no delegate.
TEST(HVAudioFile, CopyHasTheDefaultFormatAtTheStart)
{
    SoundFileFolder dir;
    HVAudioFileDelegate d;
    auto f = HVAudioFile::audioFileWithURL(dir.write("a.wav", 48000, 1, 48000, [](auto i, int) { return float(i); }),
                                           &d, interleavedFloat(1, 22050));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->clientFormat(), interleavedFloat(1, 22050));
    f->seekToFrame(1000);
    auto c = f->copy();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->url(), f->url());
    EXPECT_EQ(c->clientFormat(), U::stereoFloatNonInterleavedFormatWithSampleRate(44100.0f));
    EXPECT_EQ(c->frameIndex(), 0);
    EXPECT_EQ(c->delegate(), nullptr);
    EXPECT_EQ(f->frameIndex(), 1000);
    // The file lasts one second: 48000 frames at its own rate are 44100 at the copy's client rate.
    EXPECT_EQ(c->totalClientFrames(), 44100);
}

// Frames count the file's own frames; reads count client frames.
TEST(HVAudioFile, SeekAndReadPositionsAtTheFileRateAndAnother)
{
    SoundFileFolder dir;
    // A ramp: every sample names its frame.
    const auto path = dir.write("ramp.wav", 48000, 1, 48000, [](auto i, int) { return float(i) / 48000.0f; });
    struct Row {
        const char* name;
        double clientRate;
        std::int64_t totalClient;
        std::int64_t seekTo;
        std::uint32_t read;
        std::int64_t indexAfter;
    };
    // The index after a read is the seek position plus the frames read, converted to the file's
    // rate. At half rate 480 client frames cover 480 * 48000 / 24000 = 960 file frames, so 1000
    // becomes 1960; at 44.1 kHz 441 client frames cover 480.
    const Row rows[] = {
        {"same rate", 48000, 48000, 1000, 480, 1480},
        {"half rate", 24000, 24000, 1000, 480, 1960},
        {"44.1 kHz", 44100, 44100, 0, 441, 480},
        {"seek past the end is clamped", 48000, 48000, 99999, 10, 48000},
        {"negative seek is clamped", 96000, 96000, -5, 960, 480},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto f = HVAudioFile::audioFileWithURL(path, nullptr, interleavedFloat(1, r.clientRate));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->totalFrames(), 48000);
        EXPECT_EQ(f->totalClientFrames(), r.totalClient);
        ASSERT_TRUE(f->seekToFrame(r.seekTo));
        const std::int64_t at = std::clamp<std::int64_t>(r.seekTo, 0, 48000);
        EXPECT_EQ(f->frameIndex(), at);
        EXPECT_NEAR(f->currentTime(), double(at) / 48000.0, 1e-6);
        ListHolder l(f->clientFormat(), r.read);
        std::uint32_t n = 0;
        bool eof = false;
        ASSERT_TRUE(f->readFrames(r.read, l.list, &n, &eof));
        // A seek clamped to the end still succeeds, and the next read succeeds too, with no frames
        // and the end flag set. There is no sample to compare, so the row stops here.
        if (at == 48000) {
            EXPECT_EQ(n, 0u);
            EXPECT_TRUE(eof);
            continue;
        }
        EXPECT_EQ(n, r.read);
        EXPECT_FALSE(eof);
        EXPECT_EQ(f->frameIndex(), r.indexAfter);
        // The middle of what was read is the ramp at the right place (the resampler's edges
        // aside).
        const double mid = double(at) + (r.read / 2) * 48000.0 / r.clientRate;
        // One frame of the ramp is 1 / 48000, so the tolerance of 0.002 allows a shift of 96 file
        // frames.
        EXPECT_NEAR(l.channel(0)[r.read / 2], mid / 48000.0, 2e-3);
    }
}

TEST(HVAudioFile, ReadingToTheEndAcrossRatesDeliversTheWholeFileThenEndOfFile)
{
    SoundFileFolder dir;
    const auto path = dir.write("one.wav", 44100, 2, 44100, [](auto, int c) { return c ? -0.5f : 0.5f; });
    for (double rate : {44100.0, 48000.0, 22050.0}) {
        SCOPED_TRACE(rate);
        auto f =
            HVAudioFile::audioFileWithURL(path, nullptr, U::stereoFloatNonInterleavedFormatWithSampleRate(float(rate)));
        ASSERT_NE(f, nullptr);
        ListHolder l(f->clientFormat(), 1000);
        std::int64_t total = 0;
        // The bound ends the loop if the end of the file is never reported. The highest rate needs
        // only about 48 full reads.
        for (int guard = 0; guard < 1000; ++guard) {
            // A read shrinks the byte size to what it delivered, so the full capacity, 1000 frames
            // of 4 bytes, has to be restored before the next one.
            for (int b = 0; b < 2; ++b) l.list->mBuffers[b].mDataByteSize = 4000;
            std::uint32_t n = 0;
            bool eof = false;
            ASSERT_TRUE(f->readFrames(1000, l.list, &n, &eof));
            EXPECT_EQ(l.list->mBuffers[0].mDataByteSize, n * 4);
            // The end is reported only by a read that delivers nothing. At 44100 Hz, 44 full reads
            // are followed by one of 100 frames without the flag, and the read after that sets it,
            // so a caller must use a short read's frames and go on.
            if (eof) {
                EXPECT_EQ(n, 0u);
                break;
            }
            total += n;
        }
        // The file lasts one second, so the number of client frames should equal the client rate;
        // two frames are left for rounding in the rate conversion.
        EXPECT_NEAR(double(total), rate, 2.0);
        EXPECT_EQ(f->frameIndex(), 44100);
    }
}

// Channel layouts: a mono file fills every client channel, a mono client hears the mean, a
// client channel the file lacks is silent; interleaved clients get the same values.
TEST(HVAudioFile, ChannelLayoutsOfTheClientFormat)
{
    SoundFileFolder dir;
    const auto mono = dir.write("m.wav", 48000, 1, 256, [](auto, int) { return 0.3f; });
    const auto stereo = dir.write("s.wav", 48000, 2, 256, [](auto, int c) { return c ? 0.2f : 0.6f; });
    struct Row {
        const char* name;
        std::string path;
        AudioStreamBasicDescription client;
        std::vector<float> expected;  // per client channel
    };
    const Row rows[] = {
        {"mono file, stereo client", mono, U::stereoFloatNonInterleavedFormatWithSampleRate(48000), {0.3f, 0.3f}},
        {"stereo file, mono client", stereo, interleavedFloat(1, 48000), {0.4f}},
        {"stereo file, stereo client", stereo, U::stereoFloatNonInterleavedFormatWithSampleRate(48000), {0.6f, 0.2f}},
        {"stereo file, three channels", stereo, U::floatFormatWithNumberOfChannels(3, 48000), {0.6f, 0.2f, 0.0f}},
        {"stereo file, interleaved", stereo, interleavedFloat(2, 48000), {0.6f, 0.2f}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto f = HVAudioFile::audioFileWithURL(r.path, nullptr, r.client);
        ASSERT_NE(f, nullptr);
        ListHolder l(r.client, 256);
        std::uint32_t n = 0;
        bool eof = false;
        ASSERT_TRUE(f->readFrames(256, l.list, &n, &eof));
        ASSERT_EQ(n, 256u);
        const bool inter = U::isInterleaved(r.client);
        const auto ch = r.client.mChannelsPerFrame;
        for (std::uint32_t c = 0; c < ch; ++c) {
            for (std::uint32_t i = 0; i < n; ++i) {
                // Interleaved samples lie frame by frame: with two channels, the right sample of
                // frame 3 is at 3 * 2 + 1 = 7 in buffer 0.
                const float v = inter ? l.channel(0)[i * ch + c] : l.channel(c)[i];
                ASSERT_FLOAT_EQ(v, r.expected[c]) << "channel " << c << " frame " << i;
            }
        }
        // The read above has used up all 256 frames, so correct values here also show that the
        // waveform does not start from the current position. Each of the 4 points covers 64 frames
        // of a constant, whose RMS is the constant itself.
        auto w = f->getWaveformDataWithNumberOfPoints(4);
        ASSERT_NE(w, nullptr);
        for (std::uint32_t c = 0; c < ch; ++c) EXPECT_NEAR(w->bufferForChannel(c)[3], r.expected[c], 1e-6);
    }
}

// While one operation holds the file, the others give up at once: a read writes neither
// out-parameter, a seek moves nothing, the waveform gives none.
TEST(HVAudioFile, BusyFileSkipsReadsSeeksAndWaveforms)
{
    SoundFileFolder dir;
    // The reader calls this delegate from inside readFrames while it still holds the file. The
    // nested calls come from the same thread, so they must fail at once; waiting for the file
    // would never end.
    struct Nested : HVAudioFileDelegate {
        void audioFileUpdatedPosition(HVAudioFile* f) override
        {
            if (done) return;
            // Set before the nested read, so that a read which wrongly succeeded and called back
            // could not recurse.
            done = true;
            ListHolder l(f->clientFormat(), 16);
            // Values a 16-frame read would not produce, so any write to the out-parameters shows.
            n = 77;
            eof = true;
            readAnswered = f->readFrames(16, l.list, &n, &eof);
            before = f->frameIndex();
            seekAnswered = f->seekToFrame(0);
            after = f->frameIndex();
            waveform = f->getWaveformDataWithNumberOfPoints(4) != nullptr;
        }
        // The initial values are the opposite of the expected ones, and the two positions differ
        // from each other, so the checks fail if the callback never runs.
        bool done = false, readAnswered = true, seekAnswered = true, waveform = true, eof = false;
        std::uint32_t n = 0;
        std::int64_t before = -1, after = -2;
    } d;
    auto f = HVAudioFile::audioFileWithURL(dir.write("b.wav", 48000, 2, 4800, [](auto, int) { return 0.1f; }), &d);
    ASSERT_NE(f, nullptr);
    ListHolder l(f->clientFormat(), 64);
    std::uint32_t n = 0;
    bool eof = true;
    ASSERT_TRUE(f->readFrames(64, l.list, &n, &eof));
    EXPECT_FALSE(d.readAnswered);
    EXPECT_EQ(d.n, 77u);
    EXPECT_TRUE(d.eof);
    EXPECT_FALSE(d.seekAnswered);
    EXPECT_EQ(d.before, d.after);
    EXPECT_FALSE(d.waveform);
    // The refused nested calls leave the outer read whole: it still delivers all its frames.
    EXPECT_EQ(n, 64u);
}

TEST(HVAudioFile, DelegateHearsPositionsAndTheFloatAudioInPiecesOf1024)
{
    SoundFileFolder dir;
    struct Rec : HVAudioFileDelegate {
        void audioFile(HVAudioFile*, float** audio, std::uint32_t frames, std::uint32_t channels) override
        {
            sizes.push_back(frames);
            ch = channels;
            // The samples are copied during the callback, so nothing depends on how long the audio
            // pointers stay valid.
            for (std::uint32_t i = 0; i < frames; ++i) right.push_back(audio[1][i]);
        }
        void audioFileUpdatedPosition(HVAudioFile*) override { ++updates; }
        void audioFile(HVAudioFile*, std::int64_t position) override { positions.push_back(position); }
        std::vector<std::uint32_t> sizes;
        std::vector<float> right;
        std::vector<std::int64_t> positions;
        std::uint32_t ch = 0;
        int updates = 0;
    } d;
    auto f = HVAudioFile::audioFileWithURL(
        dir.write("d.wav", 44100, 2, 5000, [](auto i, int c) { return c ? float(i) : 0.0f; }), &d);
    ASSERT_NE(f, nullptr);
    ListHolder l(f->clientFormat(), 3000);
    std::uint32_t n = 0;
    bool eof = false;
    ASSERT_TRUE(f->readFrames(3000, l.list, &n, &eof));
    // One read of 3000 frames reaches the delegate as 1024 + 1024 + 952; the last piece carries
    // its real length and is not padded.
    EXPECT_EQ(d.sizes, (std::vector<std::uint32_t>{1024, 1024, 952}));
    EXPECT_EQ(d.ch, 2u);
    ASSERT_EQ(d.right.size(), 3000u);
    // The file holds the frame number itself, far above 1.0, so exact equality shows that the
    // pieces arrive in order and that nothing is clipped or scaled.
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_EQ(d.right[i], float(i));
    f->seekToFrame(10);
    // Position updates come once per operation, not per piece: one for the read, one for the seek.
    // The positions reported are those after the operation.
    EXPECT_EQ(d.updates, 2);
    EXPECT_EQ(d.positions, (std::vector<std::int64_t>{3000, 10}));
}

TEST(HVAudioFile, MetadataAndDescription)
{
    SoundFileFolder dir;
    const auto path = dir.write("tagged.wav", 48000, 2, 480, [](auto, int) { return 0.0f; }, 0,
                                {{"title", "Line check"}, {"artist", "FOH"}});
    auto f = HVAudioFile::audioFileWithURL(path);
    ASSERT_NE(f, nullptr);
    const auto m = f->metadata();
    EXPECT_EQ(m.at("title"), "Line check");
    EXPECT_EQ(m.at("artist"), "FOH");
    const std::string d = f->description();
    EXPECT_NE(d.find("url: " + path + ",\n"), std::string::npos) << d;
    EXPECT_NE(d.find("totalFrames: 480,\n"), std::string::npos) << d;
    // 480 frames at 48000 Hz are 0.01 s, printed with six decimals.
    EXPECT_NE(d.find("duration: 0.010000,"), std::string::npos) << d;
    EXPECT_NE(d.find("Line check"), std::string::npos) << d;
    EXPECT_EQ(f->fileFormat().mChannelsPerFrame, 2u);
    EXPECT_EQ(f->fileFormat().mSampleRate, 48000.0);
    EXPECT_TRUE(U::isFloatFormat(f->fileFormat()));
}

// The asynchronous waveform runs on a worker and completes on the main thread, also when the
// reader is gone before the worker gets to it (no result then) or busy.
TEST(HVAudioFile, AsynchronousWaveformCompletesOnTheMainThread)
{
    SoundFileFolder dir;
    const auto path = dir.write("w.wav", 44100, 2, 44100, [](auto, int) { return 0.5f; });
    ManualClock clock;
    ManualScheduler scheduler(clock);
    const auto mainThread = std::this_thread::get_id();
    struct Result {
        int calls = 0;
        bool onMain = false;
        bool hadBuffers = false;
        std::uint32_t points = 0;
        float first = 0;
    };
    // Asks for a waveform and drives the scheduler until the completion has run. The completion
    // writes to r by reference, so r has to live until then. When destroyFirst is given, it owns
    // the same reader as f, and f must not be used after the reset.
    auto run = [&](HVAudioFile* f, std::unique_ptr<HVAudioFile>* destroyFirst, Result& r) {
        f->setScheduler(&scheduler);
        f->getWaveformDataWithNumberOfPoints(64, [&](float** buffers, std::uint32_t points) {
            ++r.calls;
            r.onMain = std::this_thread::get_id() == mainThread;
            r.hadBuffers = buffers != nullptr;
            r.points = points;
            if (buffers) r.first = buffers[0][0];
        });
        if (destroyFirst) destroyFirst->reset();
        // The deadline uses the real clock because the worker runs in real time, while the manual
        // clock moves only through advance.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (r.calls == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The completion is delivered from within advance, on the thread that calls it. The
            // sleep before it gives the worker time to finish; sleeping alone would never bring
            // the result.
            scheduler.advance(0.005);
        }
    };

    Result plain;
    auto f = HVAudioFile::audioFileWithURL(path);
    run(f.get(), nullptr, plain);
    EXPECT_EQ(plain.calls, 1);
    EXPECT_TRUE(plain.onMain);
    EXPECT_TRUE(plain.hadBuffers);
    EXPECT_EQ(plain.points, 64u);
    EXPECT_NEAR(plain.first, 0.5f, 1e-6);

    // Destroyed straight after asking: the completion still comes, once, on the main thread;
    // with a result when the worker was quicker, none otherwise.
    Result gone;
    auto g = HVAudioFile::audioFileWithURL(path);
    run(g.get(), &g, gone);
    EXPECT_EQ(gone.calls, 1);
    EXPECT_TRUE(gone.onMain);
    // Either outcome of the race is accepted, but the two values must agree: 64 points with
    // buffers, 0 without.
    EXPECT_EQ(gone.points, gone.hadBuffers ? 64u : 0u);
    // Gives a second completion the chance to show itself before the count is checked again.
    scheduler.advance(1.0);
    EXPECT_EQ(gone.calls, 1);
    EXPECT_EQ(scheduler.timerCount(), 0u);  // the poll stops once nothing is expected

    // Busy: a read that holds the file while the worker tries.
    struct Blocker : HVAudioFileDelegate {
        void audioFileUpdatedPosition(HVAudioFile*) override
        {
            std::unique_lock<std::mutex> g(m);
            inside = true;
            cv.notify_all();
            // Keeps readFrames from returning, and so the file held, until the test sets release.
            // The wait gives up the mutex meanwhile, so the test's thread can take it, and the
            // condition is tested again after each wakeup.
            cv.wait(g, [&] { return release; });
        }
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false;
    } blocker;
    auto h = HVAudioFile::audioFileWithURL(path, &blocker);
    ListHolder l(h->clientFormat(), 16);
    std::thread reader([&] {
        std::uint32_t n;
        bool eof;
        h->readFrames(16, l.list, &n, &eof);
    });
    {
        std::unique_lock<std::mutex> g(blocker.m);
        // The waveform may be asked for only once the read is known to be inside the callback;
        // otherwise the worker could get the file first and return a real result.
        blocker.cv.wait(g, [&] { return blocker.inside; });
    }
    Result busy;
    // The reader thread is still blocked during this whole call, so the worker finds the file busy
    // and the completion comes with null buffers and 0 points.
    run(h.get(), nullptr, busy);
    {
        std::lock_guard<std::mutex> g(blocker.m);
        blocker.release = true;
    }
    blocker.cv.notify_all();
    // The thread uses the reader, the buffer list and the blocker, all locals of this test, so it
    // has to finish before they are destroyed. Joining before the release above would wait for
    // ever.
    reader.join();
    EXPECT_EQ(busy.calls, 1);
    EXPECT_FALSE(busy.hadBuffers);
    EXPECT_EQ(busy.points, 0u);
}
