// Two threads on one ring, the producer running ahead so that it overwrites the consumer's
// frames all the time: every consume must see contiguous, increasing frames, identical on
// all channels, and every block must be whole. Also built alone with ThreadSanitizer
// (tests/engine/tsan).

#include "engine/RingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

// One shape of the two-thread run. The producer writes chunks of 1 to maxChunk numbered
// frames and waits for one consume every waitEvery chunks, so both threads really
// interleave however they are scheduled. The consumer asks for a random amount up to
// maxWanted, or for a whole ring's worth: then the producer laps the very frames it is
// copying, which is where a torn read would show.
struct StressShape {
    const char* name;
    int channels;
    int slots;
    int maxChunk;
    int waitEvery;
    int maxWanted;    // 0: the whole ring each time
    int totalFrames;  // frame numbers stay exact in a float up to 2^24
    bool inPlace;     // read through peek where it can, as the analysis pass does
};

TEST(RingStress, ConsumerSeesContiguousIdenticalFrames)
{
    const StressShape shapes[] = {
        {"random reads of a stream-sized ring", 4, 1280, 512, 16, 700, 1 << 20, false},
        {"whole-ring reads while the producer laps it", 8, 256, 64, 512, 0, 1 << 21, false},
        {"in-place reads while the producer laps them", 8, 256, 64, 512, 200, 1 << 21, true},
    };
    for (const StressShape& shape : shapes) {
        RingBuffer ring(shape.channels, shape.slots);
        const auto channels = static_cast<std::size_t>(shape.channels);
        std::atomic<bool> done{false};
        std::atomic<long> consumed{0};

        std::thread producer([&] {
            std::vector<std::vector<float>> src(channels, std::vector<float>(static_cast<std::size_t>(shape.maxChunk)));
            std::vector<const float*> ptrs;
            for (auto& c : src) ptrs.push_back(c.data());
            std::minstd_rand rng(1);
            int next = 0;
            long chunks = 0;
            long seen = 0;
            while (next < shape.totalFrames) {
                if (++chunks % shape.waitEvery == 0) {
                    while (consumed.load(std::memory_order_acquire) == seen) std::this_thread::yield();
                    seen = consumed.load(std::memory_order_acquire);
                }
                const int len = std::min<int>(1 + static_cast<int>(rng() % static_cast<unsigned>(shape.maxChunk)),
                                              shape.totalFrames - next);
                for (auto& c : src)
                    for (int i = 0; i < len; ++i) c[static_cast<std::size_t>(i)] = static_cast<float>(next + i);
                ring.produce(ptrs.data(), len, shape.channels);
                next += len;
                if (rng() % 4 == 0) std::this_thread::yield();
            }
            done.store(true, std::memory_order_release);
        });

        std::vector<std::vector<float>> dst(channels, std::vector<float>(static_cast<std::size_t>(shape.slots)));
        std::vector<float*> dptrs;
        for (auto& c : dst) dptrs.push_back(c.data());
        std::minstd_rand rng(2);
        float last = -1.0f;
        long consumes = 0, faults = 0, rewritten = 0;
        for (;;) {
            const bool finished = done.load(std::memory_order_acquire);
            const int queued = ring.dataInBuffer();
            if (finished && queued == 0) break;
            if (queued == 0) {
                std::this_thread::yield();
                continue;
            }
            const int wanted =
                shape.maxWanted == 0
                    ? shape.slots - 1
                    : std::min(queued, 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.maxWanted)));
            int got = -1;
            std::vector<const float*> where(channels);
            std::uint64_t start = 0;
            if (shape.inPlace && ring.peek(where.data(), wanted, shape.channels, start)) {
                for (std::size_t c = 0; c < channels; ++c) std::copy_n(where[c], wanted, dst[c].begin());
                if (ring.finishPeek(start, wanted))
                    got = wanted;
                else
                    ++rewritten;  // the copy is thrown away, as the pass does
            }
            if (got < 0) got = ring.consume(dptrs.data(), wanted, shape.channels);
            ++consumes;
            consumed.store(consumes, std::memory_order_release);
            for (int i = 0; i < got; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const float v = dst[0][k];
                bool ok = i == 0 ? v > last : v == dst[0][k - 1] + 1.0f;
                for (const auto& c : dst) ok = ok && c[k] == v;
                faults += ok ? 0 : 1;
            }
            if (got > 0) last = dst[0][static_cast<std::size_t>(got - 1)];
        }
        producer.join();
        EXPECT_EQ(faults, 0) << shape.name << " (" << rewritten << " in-place reads found rewritten)";
        // At least totalFrames / maxChunk / waitEvery consumes interleave with the producer.
        EXPECT_GE(consumes, shape.totalFrames / shape.maxChunk / shape.waitEvery) << shape.name;
        EXPECT_EQ(last, static_cast<float>(shape.totalFrames - 1))
            << shape.name << ": the newest frame is delivered in the end";
    }
}

TEST(RingStress, BlocksArriveWholeAndInOrder)
{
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
        for (int i = 0; i < 128; ++i)
            ok = ok && l[static_cast<std::size_t>(i)] == l[0] && r[static_cast<std::size_t>(i)] == -l[0];
        faults += ok ? 0 : 1;
        last = l[0];
    }
    producer.join();
    EXPECT_EQ(faults, 0);
    EXPECT_GT(got, kBlocks / 16);
}

}  // namespace
