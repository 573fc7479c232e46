// The stream sender: everything queued goes to the stream host as little-endian floats.

#include "engine/Senders.h"

#include "support/ManualScheduler.h"
#include "base/Log.h"
#include "base/Value.h"
#include "client/ClientManagerInterface.h"
#include "engine/RingBuffer.h"
#include "senders_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks StreamSender against a real RingBuffer: how many frames a send takes, how they are laid
// out as bytes, and what is logged. Tests queue numbered frames with feed, call sendStream, and
// decode the recorded message with floatsOf to compare it with the numbering. The return value is
// the number of frames sent, or -1 when there is nobody to send to, in which case the ring is left
// alone. The wall clock is set by hand and matters just for the per-second log line.
std::vector<float> floatsOf(const Value& data)
{
    const Value::Bytes& b = data.bytes();
    std::vector<float> out(b.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Built by shifts so the result does not depend on the host's byte order. The casts come
        // first because shifting a promoted int by 24 could reach its sign bit.
        const std::uint32_t bits = std::uint32_t(b[4 * i]) | std::uint32_t(b[4 * i + 1]) << 8 |
                                   std::uint32_t(b[4 * i + 2]) << 16 | std::uint32_t(b[4 * i + 3]) << 24;
        // Copies the bit pattern; a cast between the pointer types would break the aliasing rules.
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

class StreamSenderTest : public ::testing::Test {
protected:
    // The ring starts at length 1280 and can grow to 2560. The sender's arrays take 2560 frames,
    // enough for either length.
    StreamSenderTest() : ring_(2, 1280, 2560), sender_(wall_, 2560)
    {
        clients_.setStreamHost("127.0.0.3");
        setLogSink([](const std::string&) {});
    }
    ~StreamSenderTest() override
    {
        setLogSink({});
        EXPECT_TRUE(clients_.toEveryone().empty()) << "the stream goes to the stream host only";
        EXPECT_TRUE(clients_.toSingleClients().empty()) << "nothing goes to one client alone";
    }

    // Appends frames: left i*0.001, right -i*0.001 (continuing numbering).
    void feed(int frames)
    {
        std::vector<float> l(frames), r(frames);
        for (int i = 0; i < frames; ++i) {
            l[i] = static_cast<float>((next_ + i) * 0.001);
            r[i] = -l[i];
        }
        const float* src[2] = {l.data(), r.data()};
        ring_.produce(src, frames, 2);
        // Numbering runs on across calls, so a value tells which frame it was, even after older
        // ones were overwritten.
        next_ += frames;
    }

    // Starting a quarter into a second leaves room for three steps of 0.2 (0.45, 0.65, 0.85)
    // before the fourth crosses into the next second. Declared ahead of sender_, which is
    // constructed with it.
    ManualWallClock wall_{1.7e9 + 0.25};
    RingBuffer ring_;
    RecordingClientManager clients_;
    StreamSender sender_;
    int next_ = 0;
};

}  // namespace

TEST_F(StreamSenderTest, NoStreamHostSendsNothingAndLeavesTheRing)
{
    clients_.setStreamHost(std::nullopt);
    feed(512);
    // -1 differs from the 0 that an empty ring gives when a host is set.
    EXPECT_EQ(sender_.sendStream(ring_, 0, &clients_), -1);
    EXPECT_EQ(sender_.sendStream(ring_, 0, nullptr), -1);
    EXPECT_TRUE(clients_.streamed().empty());
    EXPECT_EQ(ring_.dataInBuffer(), 512);
}

TEST_F(StreamSenderTest, MonoModeSendsLeftValueOnly)
{
    feed(384);
    EXPECT_EQ(sender_.sendStream(ring_, 0, &clients_), 384);
    ASSERT_EQ(clients_.streamed().size(), 1u);
    const Value m = clients_.streamed()[0];
    EXPECT_EQ(m.get("Command"), Value("StreamData"));
    EXPECT_FALSE(m.contains("Value"));
    EXPECT_FALSE(m.contains("RightValue"));
    ASSERT_TRUE(m.get("LeftValue").isData());
    const std::vector<float> left = floatsOf(m.get("LeftValue"));
    ASSERT_EQ(left.size(), 384u);
    // Exact comparison works because feed computes the value with the same double expression and
    // the same rounding to float.
    for (int i = 0; i < 384; ++i) EXPECT_EQ(left[i], static_cast<float>(i * 0.001));
    EXPECT_EQ(ring_.dataInBuffer(), 0);
}

TEST_F(StreamSenderTest, StereoModeSendsBothChannelsOfEqualLength)
{
    feed(512);
    EXPECT_EQ(sender_.sendStream(ring_, 1, &clients_), 512);
    const Value m = clients_.streamed().at(0);
    ASSERT_TRUE(m.get("RightValue").isData());
    EXPECT_EQ(m.get("LeftValue").bytes().size(), 2048u);
    EXPECT_EQ(m.get("RightValue").bytes().size(), 2048u);
    const std::vector<float> left = floatsOf(m.get("LeftValue")), right = floatsOf(m.get("RightValue"));
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(left[i], static_cast<float>(i * 0.001));
        EXPECT_EQ(right[i], -left[i]);
    }
    // Any other mode streams one channel.
    feed(128);
    sender_.sendStream(ring_, 7, &clients_);
    EXPECT_FALSE(clients_.streamed().at(1).contains("RightValue"));
}

TEST_F(StreamSenderTest, HalfIsSentAsLittleEndianBytes)
{
    const float half[1] = {0.5f};
    const float* src[2] = {half, half};
    // One frame, with both channels reading the same array.
    ring_.produce(src, 1, 2);
    sender_.sendStream(ring_, 1, &clients_);
    // 0.5f has the bit pattern 0x3F000000, so the lowest byte goes first and 0x3F last.
    const Value::Bytes expected = {0x00, 0x00, 0x00, 0x3F};
    EXPECT_EQ(clients_.streamed().at(0).get("LeftValue").bytes(), expected);
    EXPECT_EQ(clients_.streamed().at(0).get("RightValue").bytes(), expected);
}

TEST_F(StreamSenderTest, EmptyRingStillSendsAnEmptyBlockEveryTick)
{
    // Returns 0 frames but still sends, so three calls leave three messages.
    for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(sender_.sendStream(ring_, 0, &clients_), 0);
    ASSERT_EQ(clients_.streamed().size(), 3u);
    for (const Value& m : clients_.streamed()) {
        ASSERT_TRUE(m.get("LeftValue").isData());
        EXPECT_TRUE(m.get("LeftValue").bytes().empty());
    }
}

TEST_F(StreamSenderTest, AFullRingIsSentWholeUpToTheLargestRing)
{
    // 48 kHz ring after a pause: the newest 1279 frames.
    feed(5000);
    // A ring of length 1280 holds one frame less than its length. Of frames 0 to 4999 the last
    // 1279 remain, so the first one sent is number 3721, with the value 3.721.
    EXPECT_EQ(sender_.sendStream(ring_, 1, &clients_), 1279);
    EXPECT_EQ(floatsOf(clients_.streamed().at(0).get("LeftValue")).front(), static_cast<float>((5000 - 1279) * 0.001));
    // The 96 kHz ring holds 2559 frames; the send arrays take them all in one send.
    ring_.setBufferLen(2560);
    feed(6000);
    EXPECT_EQ(sender_.sendStream(ring_, 1, &clients_), 2559);
    EXPECT_EQ(clients_.streamed().at(1).get("RightValue").bytes().size(), 2559u * 4);
}

TEST_F(StreamSenderTest, SmallerArraysThanTheRingNeverOverflow)
{
    StreamSender small(wall_, 256);
    feed(1000);
    EXPECT_EQ(small.sendStream(ring_, 1, &clients_), 256);
    // A send takes no more than its arrays hold; the other 744 frames stay queued for later sends.
    EXPECT_EQ(ring_.dataInBuffer(), 1000 - 256);
}

TEST_F(StreamSenderTest, LogsTheFramesOfThePreviousSecond)
{
    std::vector<std::string> lines;
    // Takes the place of the fixture's silent sink so that the lines can be counted.
    setLogSink([&](const std::string& l) { lines.push_back(l); });
    // The first send falls in a new second: logs the (empty) count so far.
    feed(512);
    // The line is written before this send's frames are added, which is why it says 0 although 512
    // go out.
    sender_.sendStream(ring_, 0, &clients_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Sent 0 sampleCounter samples in a second");
    for (int i = 0; i < 3; ++i) {
        wall_.set(wall_.secondsSinceEpoch() + 0.2);
        feed(512);
        sender_.sendStream(ring_, 0, &clients_);
    }
    EXPECT_EQ(lines.size(), 1u);
    // The first send and the three in the loop add up to 4 * 512 = 2048, all within one second.
    EXPECT_EQ(sender_.sampleCounter(), 2048);
    wall_.set(wall_.secondsSinceEpoch() + 0.2);  // into the next second
    feed(256);
    sender_.sendStream(ring_, 0, &clients_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Sent 2048 sampleCounter samples in a second");
    // The count restarted after the line was logged, so it holds just the 256 frames of this send.
    EXPECT_EQ(sender_.sampleCounter(), 256);
}
