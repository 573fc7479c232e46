// Rings with numbered frames: which frame survives an overwrite, wrap-around, short reads,
// the block ring's refill rule.

#include "engine/RingBuffer.h"
#include "support/engine/EngineTestKit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// Frames numbered from `first`; channel c holds number + 1000 * c.
struct Frames {
    // The pointers in ptrs lead into the vectors in data, so a Frames object must outlive the use
    // of its ptrs, and a plain copy would still point at the original's samples.
    std::vector<std::vector<float>> data;
    std::vector<const float*> ptrs;
    Frames(int channels, int len, int first) : data(static_cast<std::size_t>(channels))
    {
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < len; ++i) data[c].push_back(static_cast<float>(first + i + 1000 * c));
            // Taken only after the channel is filled, since a later push_back could reallocate it
            // and leave the pointer dangling.
            ptrs.push_back(data[c].data());
        }
    }
};

// Reads up to wanted frames and returns channel 0's numbers, after checking that each other
// channel carries the same frames at its offset of 1000 per channel. It needs at least one channel
// and a wanted of at most 4096, the size of the destination buffers.
std::vector<float> consumeNumbers(RingBuffer& ring, int wanted, int channels, int* gotOut = nullptr)
{
    std::vector<std::vector<float>> dst(static_cast<std::size_t>(channels), std::vector<float>(4096, -1.0f));
    std::vector<float*> ptrs;
    for (auto& d : dst) ptrs.push_back(d.data());
    const int got = ring.consume(ptrs.data(), wanted, channels);
    if (gotOut) *gotOut = got;
    for (int c = 1; c < channels; ++c)
        for (int i = 0; i < got; ++i)
            EXPECT_EQ(dst[c][i], dst[0][i] + 1000.0f * c) << "channel " << c << " frame " << i;
    // Cut to what was delivered, so comparing with range() checks the frame count as well as the
    // numbers.
    return std::vector<float>(dst[0].begin(), dst[0].begin() + got);
}

std::vector<float> range(int first, int count)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), static_cast<float>(first));
    return v;
}

TEST(RingBuffer, FillingAllSlotsDropsTheFirstFrame)
{
    RingBuffer ring(3, 8);
    Frames f(3, 8, 0);
    ring.produce(f.ptrs.data(), 8, 3);
    // Eight slots hold at most seven readable frames: writing 0..7 pushes out frame 0 and leaves
    // 1..7.
    EXPECT_EQ(ring.dataInBuffer(), 7);
    EXPECT_EQ(consumeNumbers(ring, 7, 3), range(1, 7));
    EXPECT_EQ(ring.dataInBuffer(), 0);
}

TEST(RingBuffer, OverwriteKeepsTheNewestFramesAcrossWraps)
{
    struct Case {
        int slots, chunk, chunks, wanted;
        int firstExpected, count;
    };
    // Once more than slots - 1 frames are written, the oldest one left is the total minus (slots -
    // 1): 25 - 7 = 18 in the third case. The last case reads only 512 of the 2559 frames still
    // queued, starting at 2561.
    const Case cases[] = {
        {8, 3, 1, 3, 0, 3},                      // no overflow
        {8, 3, 3, 7, 2, 7},                      // 9 written: frames 2..8 kept
        {8, 5, 5, 7, 18, 7},                     // 25 written, many wraps
        {8, 20, 1, 7, 13, 7},                    // one write longer than the ring keeps its newest 7 frames
        {2560, 128, 40, 512, 5120 - 2559, 512},  // the analysis ring's shape
    };
    for (const Case& c : cases) {
        RingBuffer ring(2, c.slots);
        for (int k = 0; k < c.chunks; ++k) {
            // The numbering runs on from chunk to chunk, so a lost or repeated frame shows up as a
            // wrong number.
            Frames f(2, c.chunk, k * c.chunk);
            ring.produce(f.ptrs.data(), c.chunk, 2);
        }
        EXPECT_EQ(consumeNumbers(ring, c.wanted, 2), range(c.firstExpected, c.count)) << c.slots << "/" << c.chunks;
    }
}

TEST(RingBuffer, ConsumesInOrderAcrossTheWrapPoint)
{
    RingBuffer ring(1, 10);
    int next = 0;
    int expected = 0;
    // Each round writes four frames and reads three, so the backlog grows by one and reads start
    // at shifting slots. Draining it every third round keeps at most six frames queued, below the
    // nine that fit, so nothing is overwritten.
    for (int round = 0; round < 20; ++round) {
        Frames f(1, 4, next);
        ring.produce(f.ptrs.data(), 4, 1);
        next += 4;
        EXPECT_EQ(consumeNumbers(ring, 3, 1), range(expected, 3));
        expected += 3;
        if (round % 3 == 2) {  // catch up now and then
            const int queued = ring.dataInBuffer();
            EXPECT_EQ(consumeNumbers(ring, queued, 1), range(expected, queued));
            expected += queued;
        }
    }
}

// Reading in place: the oldest frames where they lie, taken only by finishPeek; refused
// when too few are queued or they wrap; and a read the producer lapped meanwhile is
// reported, takes nothing, and leaves consume to skip the rewritten frames.
TEST(RingBuffer, PeekReadsTheOldestFramesInPlaceUntilTheyWrapOrAreRewritten)
{
    RingBuffer ring(3, 10);
    Frames first(3, 6, 0);
    ring.produce(first.ptrs.data(), 6, 3);
    const float* where[3] = {};
    // A value peek must replace, so the check for 0 below proves that it reported the position.
    std::uint64_t start = 99;
    EXPECT_FALSE(ring.peek(where, 7, 3, start)) << "only six are queued";
    // ASSERT, not EXPECT, because the pointers in where are dereferenced next and would still be
    // null after a refusal.
    ASSERT_TRUE(ring.peek(where, 4, 3, start));
    EXPECT_EQ(start, 0u);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::vector<float>(where[c], where[c] + 4), range(1000 * c, 4)) << "channel " << c;
    EXPECT_EQ(ring.dataInBuffer(), 6) << "nothing is taken before finishPeek";
    EXPECT_TRUE(ring.finishPeek(start, 4));
    EXPECT_EQ(ring.dataInBuffer(), 2);
    EXPECT_EQ(consumeNumbers(ring, 2, 3), range(4, 2));

    // Frames 6..13 sit in slots 6..9 and 0..3: four from slot 8 would wrap.
    Frames second(3, 8, 6);
    ring.produce(second.ptrs.data(), 8, 3);
    EXPECT_EQ(consumeNumbers(ring, 2, 3), range(6, 2));
    EXPECT_FALSE(ring.peek(where, 4, 3, start)) << "slots 8, 9, 0, 1";
    EXPECT_TRUE(ring.peek(where, 2, 3, start));
    EXPECT_TRUE(ring.finishPeek(start, 2));

    // A read the producer laps: frames 10..13 are read, then 14..25 overwrite them.
    ASSERT_TRUE(ring.peek(where, 4, 3, start));
    EXPECT_EQ(std::vector<float>(where[0], where[0] + 4), range(10, 4));
    Frames lap(3, 12, 14);
    // Frame n lies in slot n % 10, so frames 20..23 land in slots 0..3, just where the peeked
    // frames 10..13 were.
    ring.produce(lap.ptrs.data(), 12, 3);
    EXPECT_FALSE(ring.finishPeek(start, 4));
    // Four queued plus twelve new would make sixteen, but only nine fit: 17..25 remain, and the
    // failed finishPeek removed none of them.
    EXPECT_EQ(ring.dataInBuffer(), 9);
    EXPECT_EQ(consumeNumbers(ring, 9, 3), range(17, 9)) << "the newest nine frames";
}

TEST(RingBuffer, ShortReadDeliversWhatThereIsAndLogs)
{
    LogLines log;
    RingBuffer ring(64, 2560);
    Frames f(64, 300, 0);
    ring.produce(f.ptrs.data(), 300, 64);
    int got = 0;
    consumeNumbers(ring, 512, 64, &got);
    EXPECT_EQ(got, 300);
    EXPECT_EQ(ring.dataInBuffer(), 0);
    // The message carries the number of frames delivered and the number of channels asked for.
    EXPECT_EQ(log.take(), std::vector<std::string>{"Not enough data in buffer, got only 300 64 chans"});
}

TEST(RingBuffer, ConsumingNoChannelsDropsFrames)
{
    RingBuffer ring(2, 16);
    Frames f(2, 10, 0);
    ring.produce(f.ptrs.data(), 10, 2);
    // With no channels no destination is needed, yet the read position still moves: frames 0..3
    // are gone and 4..9 remain.
    EXPECT_EQ(ring.consume(nullptr, 4, 0), 4);
    EXPECT_EQ(consumeNumbers(ring, 6, 2), range(4, 6));
}

TEST(RingBuffer, ProduceWithFewerChannelsLeavesTheOthersAndNoneDoesNothing)
{
    RingBuffer ring(2, 16);
    Frames f(2, 4, 0);
    ring.produce(f.ptrs.data(), 4, 0);
    EXPECT_EQ(ring.dataInBuffer(), 0);
    // A single channel is enough to queue the four frames, whereas zero channels queued none.
    ring.produce(f.ptrs.data(), 4, 1);
    EXPECT_EQ(ring.dataInBuffer(), 4);
}

TEST(RingBuffer, ResetAndLengthChangeEmptyTheRing)
{
    RingBuffer ring(2, 1280, 2560);
    Frames f(2, 2000, 0);
    ring.produce(f.ptrs.data(), 2000, 2);
    // With a length of 1280 only 1279 of the 2000 frames stay; at 2560 all 2000 fit, so the last
    // read starts at frame 0 again.
    EXPECT_EQ(ring.dataInBuffer(), 1279);
    ring.reset();
    EXPECT_EQ(ring.dataInBuffer(), 0);
    ring.setBufferLen(2560);
    ring.produce(f.ptrs.data(), 2000, 2);
    EXPECT_EQ(ring.dataInBuffer(), 2000);
    EXPECT_EQ(consumeNumbers(ring, 2000, 2), range(0, 2000));
}

// --- Block ring ---------------------------------------------------------------------------

void produceBlock(BlockRingBuffer& ring, float number)
{
    // The right channel is the negated left, so consumeBlock can tell swapped channels or halves
    // of two different blocks.
    std::vector<float> l(128, number), r(128, -number);
    ring.produce(l.data(), r.data(), 128);
}

// Returns the block's number, or the 99 prefill when the ring refuses, so no test may use 99 as a
// block number. Only the first and last sample of the left channel are compared to detect a mixed
// block.
float consumeBlock(BlockRingBuffer& ring, bool* ok)
{
    std::vector<float> l(128, 99.0f), r(128, 99.0f);
    *ok = ring.consume(l.data(), r.data());
    if (*ok) {
        EXPECT_EQ(l.front(), l.back());
        EXPECT_EQ(r.front(), -l.front());
    } else {
        EXPECT_EQ(l.front(), 99.0f) << "a refused consume leaves the buffers untouched";
    }
    return l.front();
}

TEST(BlockRingBuffer, RefusesUntilFiveBlocksThenDelivers)
{
    LogLines log;
    BlockRingBuffer ring(128, 6);
    bool ok = true;
    consumeBlock(ring, &ok);
    EXPECT_FALSE(ok);
    for (int k = 1; k <= 4; ++k) {
        produceBlock(ring, static_cast<float>(k));
        consumeBlock(ring, &ok);
        EXPECT_FALSE(ok) << "after " << k << " blocks";
    }
    // One line for each refused consume: the one on the empty ring and the four in the loop.
    EXPECT_EQ(log.take(), std::vector<std::string>(5, "Buffer empty, start filling!"));
    produceBlock(ring, 5.0f);
    // The fifth produce itself ends the filling and logs it, before any consume is tried.
    EXPECT_EQ(log.take(), std::vector<std::string>{"Buffer has now 5 blocks, continue"});
    // Once delivery has started it goes on down to the last block; the threshold of five applies
    // again only after a consume finds the ring empty.
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(consumeBlock(ring, &ok), static_cast<float>(k));
        EXPECT_TRUE(ok);
    }
    consumeBlock(ring, &ok);
    EXPECT_FALSE(ok) << "emptied: filling again";
    EXPECT_TRUE(ring.filling());
    for (int k = 6; k <= 9; ++k) produceBlock(ring, static_cast<float>(k));
    consumeBlock(ring, &ok);
    EXPECT_FALSE(ok) << "4 blocks are not enough to resume";
    produceBlock(ring, 10.0f);
    // The refused consume took nothing, so block 6 is still the oldest.
    EXPECT_EQ(consumeBlock(ring, &ok), 6.0f);
    EXPECT_TRUE(ok);
}

TEST(BlockRingBuffer, FullRingDropsTheOldestBlock)
{
    BlockRingBuffer ring(128, 6);
    for (int k = 1; k <= 6; ++k) produceBlock(ring, static_cast<float>(k));
    // Six slots hold five blocks, so block 1 is dropped and 2 comes out first. After that read,
    // fourteen more blocks leave just the newest five, 16..20.
    EXPECT_EQ(ring.sizeNow(), 5);
    bool ok = false;
    EXPECT_EQ(consumeBlock(ring, &ok), 2.0f);
    EXPECT_TRUE(ok);
    for (int k = 7; k <= 20; ++k) produceBlock(ring, static_cast<float>(k));
    EXPECT_EQ(ring.sizeNow(), 5);
    for (int k = 16; k <= 20; ++k) EXPECT_EQ(consumeBlock(ring, &ok), static_cast<float>(k));
}

TEST(BlockRingBuffer, ShortBlockIsZeroPadded)
{
    BlockRingBuffer ring(128, 6);
    std::vector<float> l(128, 0.25f), r(128, 0.5f);
    ring.produce(l.data(), r.data(), 100);
    // Four more blocks reach the five that the ring wants before it delivers; the short block
    // counts as a whole one.
    for (int k = 0; k < 4; ++k) produceBlock(ring, 1.0f);
    std::vector<float> outL(128, 9.0f), outR(128, 9.0f);
    ASSERT_TRUE(ring.consume(outL.data(), outR.data()));
    EXPECT_EQ(outL[99], 0.25f);
    EXPECT_EQ(outR[99], 0.5f);
    // The outputs were prefilled with 9, so these zeros were written by consume: frames 100..127
    // are padding.
    EXPECT_EQ(outL[100], 0.0f);
    EXPECT_EQ(outR[127], 0.0f);
}

// --- Mono ring ----------------------------------------------------------------------------

TEST(MonoRingBuffer, ReadIsAllOrNothing)
{
    LogLines log;
    MonoRingBuffer ring(32);
    EXPECT_FALSE(ring.stereo());
    const auto nine = range(0, 9);
    ring.produce(nine.data(), 9);
    std::vector<float> out(16, -1.0f);
    // Unlike RingBuffer, which hands over a short read, this ring returns 0, leaves the output
    // untouched and keeps its nine frames queued.
    EXPECT_EQ(ring.consume(out.data(), 10), 0);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(ring.dataInBuffer(), 9);
    // The line reports the nine frames available, although the call delivered none.
    EXPECT_EQ(log.take(), std::vector<std::string>{"Not enough data in buffer, got only 9 0 chans"});
    // Asking for exactly what is queued succeeds and returns the same nine frames, so the refusal
    // did not move the read position.
    EXPECT_EQ(ring.consume(out.data(), 9), 9);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9), nine);
    EXPECT_EQ(ring.dataInBuffer(), 0);
}

}  // namespace
