#include "platform/RtMidiPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(MidiInputQueue, KeepsOrderDropsWhenFullAndCountsTheDrops)
{
    auto q = std::make_unique<MidiInputQueue>();
    for (std::size_t i = 0; i < MidiInputQueue::kCapacity + 5; ++i) {
        const std::uint8_t b[3] = {0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7)};
        EXPECT_EQ(q->push(b, 3), i < MidiInputQueue::kCapacity) << i;
    }
    EXPECT_EQ(q->takeDropped(), 5u);
    EXPECT_EQ(q->takeDropped(), 0u);
    MidiCommand c;
    for (std::size_t i = 0; i < MidiInputQueue::kCapacity; ++i) {
        ASSERT_TRUE(q->pop(c));
        EXPECT_EQ(c.data1 | c.data2 << 7, static_cast<int>(i));
    }
    EXPECT_FALSE(q->pop(c));
    // Room again once read; a short message reads its missing bytes as 0.
    const std::uint8_t one[1] = {0xB0};
    EXPECT_TRUE(q->push(one, 1));
    ASSERT_TRUE(q->pop(c));
    EXPECT_EQ(c, (MidiCommand{0xB0, 0, 0, 1}));
}

// A MIDI thread writing while the main thread reads: every message read is whole and in
// order, and what was not read was counted as dropped.
TEST(MidiInputQueue, OneWriterOneReaderLoseNothingUncounted)
{
    auto q = std::make_unique<MidiInputQueue>();
    constexpr int kMessages = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kMessages; ++i) {
            const std::uint8_t b[3] = {static_cast<std::uint8_t>(0x80 | (i & 0x0F)),
                                       static_cast<std::uint8_t>((i >> 4) & 0x7F),
                                       static_cast<std::uint8_t>((i >> 11) & 0x7F)};
            q->push(b, 3);
        }
        done = true;
    });
    int read = 0, last = -1;
    bool ordered = true;
    MidiCommand c;
    for (;;) {
        const bool finished = done.load();  // read before the last pops, so none is missed
        if (!q->pop(c)) {
            if (finished) break;
            continue;
        }
        const int i = (c.status & 0x0F) | c.data1 << 4 | c.data2 << 11;
        ordered = ordered && i > last;
        last = i;
        ++read;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(read + static_cast<int>(q->takeDropped()), kMessages);
}

}  // namespace
