// Two threads on one ring, the producer free-running so that it overwrites the consumer's
// frames all the time: every consume must see contiguous, increasing frames, identical on
// all channels, and every block must be whole. Also built alone with ThreadSanitizer
// (tests/engine/tsan).

#include "engine/RingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 4;
constexpr int kTotalFrames = 1 << 20;  // frame numbers stay exact in a float

TEST(RingStress, ConsumerSeesContiguousIdenticalFrames) {
    RingBuffer ring(kChannels, 1280);
    std::atomic<bool> done{false};
    std::atomic<long> consumed{0};  // lets the producer wait now and then, so both really interleave

    std::thread producer([&] {
        std::vector<std::vector<float>> src(kChannels, std::vector<float>(512));
        const float* ptrs[kChannels];
        for (int c = 0; c < kChannels; ++c) ptrs[c] = src[static_cast<std::size_t>(c)].data();
        std::minstd_rand rng(1);
        int next = 0;
        long chunks = 0;
        long seen = 0;
        while (next < kTotalFrames) {
            if (++chunks % 16 == 0) {
                while (consumed.load(std::memory_order_acquire) == seen) std::this_thread::yield();
                seen = consumed.load(std::memory_order_acquire);
            }
            const int len = std::min<int>(1 + static_cast<int>(rng() % 512), kTotalFrames - next);
            for (int c = 0; c < kChannels; ++c)
                for (int i = 0; i < len; ++i) src[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = static_cast<float>(next + i);
            ring.produce(ptrs, len, kChannels);
            next += len;
            if (rng() % 4 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    std::vector<std::vector<float>> dst(kChannels, std::vector<float>(1280));
    float* dptrs[kChannels];
    for (int c = 0; c < kChannels; ++c) dptrs[c] = dst[static_cast<std::size_t>(c)].data();
    std::minstd_rand rng(2);
    float last = -1.0f;
    long consumes = 0, frames = 0, faults = 0;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        const int queued = ring.dataInBuffer();
        if (finished && queued == 0) break;
        if (queued == 0) {
            std::this_thread::yield();
            continue;
        }
        const int wanted = std::min(queued, 1 + static_cast<int>(rng() % 700));
        const int got = ring.consume(dptrs, wanted, kChannels);
        ++consumes;
        consumed.store(consumes, std::memory_order_release);
        frames += got;
        for (int i = 0; i < got; ++i) {
            const float v = dst[0][static_cast<std::size_t>(i)];
            bool ok = i == 0 ? v > last : v == dst[0][static_cast<std::size_t>(i - 1)] + 1.0f;
            for (int c = 1; c < kChannels; ++c) ok = ok && dst[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] == v;
            faults += ok ? 0 : 1;
        }
        if (got > 0) last = dst[0][static_cast<std::size_t>(got - 1)];
    }
    producer.join();
    EXPECT_EQ(faults, 0);
    // The producer waits for one consume every 16 chunks of at most 512 frames, so at least
    // 2^20 / 512 / 16 = 128 consumes interleave with it, however the threads are scheduled.
    EXPECT_GE(consumes, 128);
    EXPECT_EQ(last, static_cast<float>(kTotalFrames - 1)) << "the newest frame is always delivered in the end";
    EXPECT_GT(frames, 0);
}

TEST(RingStress, BlocksArriveWholeAndInOrder) {
    BlockRingBuffer ring(128, 6);
    constexpr int kBlocks = 100000;
    std::atomic<bool> done{false};
    std::atomic<long> delivered{0};
    std::thread producer([&] {
        std::vector<float> l(128), r(128);
        long seen = 0;
        for (int k = 1; k <= kBlocks; ++k) {
            if (k % 16 == 0) {
                while (delivered.load(std::memory_order_acquire) == seen) std::this_thread::yield();
                seen = delivered.load(std::memory_order_acquire);
            }
            std::fill(l.begin(), l.end(), static_cast<float>(k));
            std::fill(r.begin(), r.end(), -static_cast<float>(k));
            ring.produce(l.data(), r.data(), 128);
            if (k % 3 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    std::vector<float> l(128), r(128);
    float last = 0;
    long got = 0, faults = 0;
    while (!done.load(std::memory_order_acquire) || ring.sizeNow() > 0) {
        if (!ring.consume(l.data(), r.data())) {
            if (done.load(std::memory_order_acquire) && ring.filling()) break;
            std::this_thread::yield();
            continue;
        }
        ++got;
        delivered.store(got, std::memory_order_release);
        bool ok = l[0] > last;
        for (int i = 0; i < 128; ++i) ok = ok && l[static_cast<std::size_t>(i)] == l[0] && r[static_cast<std::size_t>(i)] == -l[0];
        faults += ok ? 0 : 1;
        last = l[0];
    }
    producer.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GT(got, kBlocks / 16);
}

}  // namespace
