#include "HVAudio/HVAudioFile.h"
#include "HVAudio/HVAudioNotificationCenter.h"
#include "HVAudio/HVAudioPlayer.h"
#include "HVAudio/HVAudioUtilities.h"
#include "support/HVAudio/FakeAudioBackend.h"
#include "support/HVAudio/SoundFiles.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using U = HVAudioUtilities;

namespace {

// Records the notifications one player posts, in order.
struct Notes {
    explicit Notes(const void* player)
    {
        token = HVAudioNotificationCenter::defaultCenter().addObserver(
            "", player, [this](const std::string& n, const void*) { names.push_back(n); });
    }
    ~Notes() { HVAudioNotificationCenter::defaultCenter().removeObserver(token); }
    int count(const std::string& n) const { return int(std::count(names.begin(), names.end(), n)); }
    std::vector<std::string> names;
    std::uint64_t token = 0;
};

struct Recorder : HVAudioPlayerDelegate {
    void audioPlayer(HVAudioPlayer*, HVAudioFile* f) override
    {
        ++ends;
        endFile = f;
    }
    void audioPlayer(HVAudioPlayer*, std::int64_t position, HVAudioFile*) override { positions.push_back(position); }
    int ends = 0;
    HVAudioFile* endFile = nullptr;
    std::vector<std::int64_t> positions;
};

struct PlayerFixture : ::testing::Test {
    PlayerFixture() { backend.addDevice("system", 2, 2, 48000); }

    // Advances the main thread (the scheduler) until `done`, giving the worker real time.
    bool waitFor(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            scheduler.advance(0.005);
        }
        return true;
    }
    // One server cycle of the player's output; returns the left and right playback channels.
    std::vector<std::vector<float>> cycle(std::uint32_t frames) { return backend.runCycle(frames)["system"]; }

    FakeAudioBackend backend;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    SoundFileFolder dir;
};

}  // namespace

// A reader with a format of its own plays through a copy in stereo float at the output's rate,
// from frame 0, and the samples come through in order at every period people run.
TEST_F(PlayerFixture, PlaysACopyAtTheOutputRateFromTheStart)
{
    // Frame i of the file holds i / 10000 on the left and its negative on the right.
    const auto path = dir.write("ramp.wav", 48000, 2, 9000,
                                [](auto i, int c) { return (c ? -1.0f : 1.0f) * float(i + 1) / 10000.0f; });
    AudioStreamBasicDescription mono = U::monoFloatFormatWithSampleRate(22050.0f);
    auto reader = HVAudioFile::audioFileWithURL(path, nullptr, mono);
    ASSERT_NE(reader, nullptr);
    reader->seekToFrame(4000);
    for (std::uint32_t period : {64u, 1024u, 2048u}) {
        SCOPED_TRACE(period);
        HVAudioPlayer player(backend, scheduler);
        player.output()->setOutputChannel(0);
        Notes notes(&player);
        player.playAudioFile(reader.get());
        ASSERT_NE(player.audioFile(), nullptr);
        EXPECT_NE(player.audioFile(), reader.get());
        EXPECT_EQ(player.audioFile()->clientFormat(), U::stereoFloatNonInterleavedFormatWithSampleRate(48000.0f));
        EXPECT_EQ(player.output()->inputFormat(), player.audioFile()->clientFormat());
        EXPECT_TRUE(player.isPlaying());
        EXPECT_EQ(notes.count(HVAudioPlayerDidChangeAudioFileNotification), 1);
        EXPECT_GE(notes.count(HVAudioPlayerDidChangePlayStateNotification), 1);
        std::vector<float> left, right;
        while (left.size() < 8192) {
            ASSERT_TRUE(waitFor(
                [&] { return player.bufferedFrames() >= period || player.bufferedFrames() + left.size() >= 9000; }));
            auto out = cycle(period);
            left.insert(left.end(), out[0].begin(), out[0].end());
            right.insert(right.end(), out[1].begin(), out[1].end());
        }
        // What the output played before the ring was filled is silence; from the first sound
        // on it is the file from its first frame.
        std::size_t start = 0;
        while (start < left.size() && left[start] == 0.0f && right[start] == 0.0f) ++start;
        ASSERT_LE(start, 2048u + 128u);
        for (std::size_t i = start; i < left.size() - 128; ++i) {
            ASSERT_FLOAT_EQ(left[i], float(i - start + 1) / 10000.0f) << i;
            ASSERT_FLOAT_EQ(right[i], -left[i]) << i;
        }
    }
}

// End of file without looping: the delegate hears it, the player pauses at frame 0 and posts
// the end once; with looping it seeks to 0 and goes on playing.
TEST_F(PlayerFixture, EndOfFileWithAndWithoutLooping)
{
    const auto path = dir.write("short.wav", 48000, 1, 3000, [](auto, int) { return 0.25f; });
    auto reader = HVAudioFile::audioFileWithURL(path);
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "not looping");
        Recorder d;
        HVAudioPlayer player(backend, scheduler, &d);
        Notes notes(&player);
        player.setShouldLoop(loop);
        player.playAudioFile(reader.get());
        int cycles = 0;
        ASSERT_TRUE(waitFor([&] {
            if (player.isPlaying() && cycles < 400) {
                cycle(128);
                ++cycles;
            }
            return loop ? (d.ends >= 2 && notes.count(HVAudioPlayerDidSeekNotification) >= 2)
                        : notes.count(HVAudioPlayerDidSeekNotification) >= 1 && d.ends >= 1;
        }));
        EXPECT_EQ(d.endFile, player.audioFile());
        if (loop) {
            EXPECT_TRUE(player.isPlaying());
            EXPECT_EQ(notes.count(HVAudioPlayerDidReachEndOfFileNotification), 0);
        } else {
            EXPECT_FALSE(player.isPlaying());
            EXPECT_EQ(d.ends, 1);
            EXPECT_EQ(notes.count(HVAudioPlayerDidReachEndOfFileNotification), 1);
            // Paused at the start: the ring holds the whole (short) file again, none of it heard.
            ASSERT_TRUE(waitFor([&] { return player.bufferedFrames() == 3000; }));
            EXPECT_EQ(player.audioFile()->frameIndex(), 3000);
            EXPECT_EQ(player.frameIndex(), 0);
            EXPECT_EQ(player.currentTime(), 0.0);
            EXPECT_EQ(notes.count(HVAudioPlayerDidReachEndOfFileNotification), 1);
            // Every frame of the file was played before the end was reported (3000 frames of
            // 0.25 in 128-frame cycles).
            EXPECT_GE(cycles, 3000 / 128);
        }
    }
}

// A looping file plays seamlessly: the end of one pass is followed by the start of the next,
// nothing of the end is dropped when the reader goes back to the start.
TEST_F(PlayerFixture, LoopingPlaysEveryFrameOfEveryPass)
{
    const auto path = dir.write("loop.wav", 48000, 1, 3000, [](auto i, int) { return float(i + 1) / 10000.0f; });
    auto reader = HVAudioFile::audioFileWithURL(path);
    HVAudioPlayer player(backend, scheduler);
    player.output()->setOutputChannel(0);
    player.setShouldLoop(true);
    player.playAudioFile(reader.get());
    std::vector<float> heard;
    while (heard.size() < 4 * 3000) {
        ASSERT_TRUE(waitFor([&] { return player.bufferedFrames() >= 128; }));
        const auto out = cycle(128);
        for (float v : out[0]) {
            if (v != 0.0f) heard.push_back(v);
        }
    }
    for (std::size_t k = 0; k < heard.size(); ++k) {
        ASSERT_FLOAT_EQ(heard[k], float(k % 3000 + 1) / 10000.0f) << k;
    }
    EXPECT_TRUE(player.isPlaying());
}

// Silence without a reader, and the output never handed an empty format.
TEST_F(PlayerFixture, WithoutAReaderTheOutputGetsSilenceAndARealFormat)
{
    struct Row {
        const char* name;
        std::function<void(HVAudioPlayer&)> setUp;
    };
    const Row rows[] = {
        {"never given one", [](HVAudioPlayer&) {}},
        {"a path that names no file", [this](HVAudioPlayer& p) { p.setAudioFileWithURL(dir.file("missing.wav")); }},
        {"a reader taken away",
         [this](HVAudioPlayer& p) {
             auto r =
                 HVAudioFile::audioFileWithURL(dir.write("x.wav", 48000, 1, 48000, [](auto, int) { return 1.0f; }));
             p.setAudioFile(r.get());
             p.setAudioFile(nullptr);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        HVAudioPlayer player(backend, scheduler);
        player.output()->setOutputChannel(0);
        r.setUp(player);
        EXPECT_EQ(player.audioFile(), nullptr);
        EXPECT_EQ(player.output()->inputFormat(), U::stereoFloatNonInterleavedFormatWithSampleRate(48000.0f));
        player.play();
        for (int k = 0; k < 4; ++k) {
            auto out = cycle(256);
            for (const auto& ch : out) {
                for (float v : ch) ASSERT_EQ(v, 0.0f);
            }
        }
    }
}

TEST_F(PlayerFixture, VolumePanAndSeeksPostTheirNotifications)
{
    auto reader = HVAudioFile::audioFileWithURL(dir.write("c.wav", 48000, 1, 48000, [](auto, int) { return 0.5f; }));
    Recorder d;
    HVAudioPlayer player(backend, scheduler, &d);
    player.output()->setOutputChannel(0);
    Notes notes(&player);
    player.setAudioFile(reader.get());
    struct Row {
        float volume, pan, left, right;
    };
    const Row rows[] = {
        {1.0f, 0.0f, 0.5f, 0.5f}, {1.0f, 0.0f, 0.5f, 0.5f}, {0.5f, -1.0f, 0.25f, 0.0f}, {2.0f, 0.5f, 0.5f, 1.0f}};
    player.play();
    int volumes = 0;
    for (const auto& r : rows) {
        player.setVolume(r.volume);  // also when unchanged
        player.setPan(r.pan);
        ++volumes;
        EXPECT_EQ(notes.count(HVAudioPlayerDidChangeVolumeNotification), volumes);
        EXPECT_EQ(notes.count(HVAudioPlayerDidChangePanNotification), volumes);
        ASSERT_TRUE(waitFor([&] { return player.bufferedFrames() >= 256; }));
        auto out = cycle(256);
        EXPECT_FLOAT_EQ(out[0][200], r.left);
        EXPECT_FLOAT_EQ(out[1][200], r.right);
    }
    // Seeks while paused: the ring fills from the new place at once, and the heard position
    // is the frame asked for.
    player.pause();
    player.seekToFrame(24000);
    ASSERT_TRUE(waitFor([&] { return notes.count(HVAudioPlayerDidSeekNotification) == 1; }));
    ASSERT_TRUE(
        waitFor([&] { return player.bufferedFrames() >= HVAudioPlayer::kRingFrames - HVAudioPlayer::kReadFrames; }));
    EXPECT_EQ(player.frameIndex(), 24000);
    ASSERT_TRUE(waitFor([&] { return !d.positions.empty() && d.positions.back() == 24000; }));
    player.setCurrentTime(0.25);
    ASSERT_TRUE(waitFor([&] { return notes.count(HVAudioPlayerDidSeekNotification) == 2; }));
    ASSERT_TRUE(
        waitFor([&] { return player.bufferedFrames() >= HVAudioPlayer::kRingFrames - HVAudioPlayer::kReadFrames; }));
    EXPECT_EQ(player.frameIndex(), 12000);
    EXPECT_EQ(player.formattedCurrentTime(), "00:01");  // seconds are rounded up
}

// While paused, the heard position is the frame sought to however far the worker has filled
// the ring: a read whose frames are not in the ring yet never moves it.
TEST_F(PlayerFixture, APausedPositionHoldsWhileTheRingFills)
{
    auto reader = HVAudioFile::audioFileWithURL(dir.write("h.wav", 48000, 1, 96000, [](auto, int) { return 0.5f; }));
    HVAudioPlayer player(backend, scheduler);
    Notes notes(&player);
    player.setAudioFile(reader.get());
    int seeks = 0;
    for (std::int64_t target : {30000, 5000, 60000, 12345, 70000, 2000}) {
        SCOPED_TRACE(target);
        player.seekToFrame(target);
        ++seeks;
        ASSERT_TRUE(waitFor([&] { return notes.count(HVAudioPlayerDidSeekNotification) == seeks; }));
        // Read as often as the main thread can while the worker fills the ring.
        std::vector<std::int64_t> wrong;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (player.bufferedFrames() < HVAudioPlayer::kRingFrames && std::chrono::steady_clock::now() < deadline) {
            const std::int64_t at = player.frameIndex();
            if (at != target && wrong.size() < 4) wrong.push_back(at);
        }
        EXPECT_EQ(player.bufferedFrames(), HVAudioPlayer::kRingFrames);
        EXPECT_EQ(player.frameIndex(), target);
        EXPECT_TRUE(wrong.empty()) << "first wrong position " << wrong.front();
    }
}

// A seek asked for while the reader is busy is not reported until the reader was free and
// it was really done.
TEST_F(PlayerFixture, ASeekSkippedByABusyReaderIsRetriedNotReported)
{
    auto reader = HVAudioFile::audioFileWithURL(dir.write("s.wav", 48000, 1, 96000, [](auto, int) { return 0.5f; }));
    HVAudioPlayer player(backend, scheduler);
    Notes notes(&player);
    player.setAudioFile(reader.get());
    ASSERT_TRUE(
        waitFor([&] { return player.bufferedFrames() >= HVAudioPlayer::kRingFrames - HVAudioPlayer::kReadFrames; }));
    // The waveform of the player's own reader holds it for a while; the seek waits.
    std::atomic<bool> waveformDone{false};
    std::thread busy([&] {
        for (int k = 0; k < 50; ++k) player.audioFile()->getWaveformDataWithNumberOfPoints(4);
        waveformDone = true;
    });
    player.seekToFrame(48000);
    ASSERT_TRUE(waitFor([&] { return notes.count(HVAudioPlayerDidSeekNotification) == 1; }));
    busy.join();
    // Reported means done: the reader is at (or read ahead of) the frame asked for.
    EXPECT_GE(player.frameIndex(), 48000);
}

TEST(HVAudioNotificationCenter, ObserversByNameAndSender)
{
    HVAudioNotificationCenter c;
    int a = 0, b = 0, all = 0;
    const int senderA = 0, senderB = 0;
    c.addObserver("n", &senderA, [&](const std::string&, const void*) { ++a; });
    const auto tb = c.addObserver("n", &senderB, [&](const std::string&, const void*) { ++b; });
    c.addObserver("", nullptr, [&](const std::string&, const void*) { ++all; });
    c.post("n", &senderA);
    c.post("m", &senderB);
    c.removeObserver(tb);
    c.post("n", &senderB);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(all, 3);
}
