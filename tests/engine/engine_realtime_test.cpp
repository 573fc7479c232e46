// The audio callbacks allocate nothing and take no lock: operator new and
// pthread_mutex_lock are hooked for this test program (support/realtime) and counted while a
// callback runs.

#include "support/engine/EngineTestKit.h"
#include "support/realtime/RealtimeWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {
using rtwatch::Watch;

// The audio clock: still, or 10 ms further at every reading when a buffer is to be slow.
std::atomic<bool> gSlow{false};
double steppingClock()
{
    static double t = 0;
    return t += gSlow.load() ? 0.01 : 0.0;
}

TEST(EngineRealtime, HooksSeeAllocationsAndLocks)
{
    ASSERT_TRUE(rtwatch::hooked());
    const long a = rtwatch::allocations(), l = rtwatch::locks();
    {
        Watch w;
        auto* p = new int(3);
        std::mutex m;
        m.lock();
        m.unlock();
        delete p;
    }
    EXPECT_EQ(rtwatch::allocations() - a, 1);
    EXPECT_EQ(rtwatch::locks() - l, 1);
}

TEST(EngineRealtime, CallbacksNeitherAllocateNorLockOver10000Buffers)
{
    EngineHarness h("wide", "system");
    std::vector<EntrySpec> entries;
    for (int n = 1; n <= 64; ++n)
        entries.push_back({.number = n, .gain = Value("-3"), .pan = Value(n % 2 ? "30" : "-30")});
    h.push(entries);
    ChannelSet all;
    for (int c = 0; c < 64; ++c) all.push_back(c);
    h.engine.setActiveChannels(all);
    h.engine.setSoloedChannels(all);
    h.streamingMode = 1;
    h.engine.setAudioClock(&steppingClock);
    LogLines log;  // the audio-thread lines are drained (outside the watch) as the level timer would

    AudioBlock in(64, 128);
    for (int c = 0; c < 64; ++c)
        for (int i = 0; i < 128; ++i)
            in.data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
    std::vector<float> l(128), r(128);
    AudioBuffer bufs[2] = {{1, 512, l.data()}, {1, 512, r.data()}};
    struct {
        AudioBufferList list;
        AudioBuffer second;
    } out{};
    out.list.mNumberBuffers = 2;
    out.list.mBuffers[0] = bufs[0];
    out.second = bufs[1];

    std::vector<float> sink0(KALAudioEngine::kStreamRingMaxFrames), sink1(KALAudioEngine::kStreamRingMaxFrames);
    float* const stream[2] = {sink0.data(), sink1.data()};
    const long a0 = rtwatch::allocations(), l0 = rtwatch::locks();
    for (int k = 0; k < 10000; ++k) {
        // Now and then a buffer the callback logs from: late, mapped for another channel
        // count, or arriving while the engine is stopped.
        const bool slow = k % 97 == 13;
        const bool shortOne = k % 89 == 7;
        const bool stopped = k % 1000 >= 500 && k % 1000 < 505;
        if (stopped && h.engine.isListening()) h.engine.stopListening();
        if (!stopped && !h.engine.isListening()) h.engine.startListening();
        gSlow = slow;
        {
            Watch w;
            h.engine.microphone(nullptr, in.buffers(), 128, shortOne ? 63 : 64);
            h.engine.output(nullptr, &out.list, 128, nullptr);
        }
        if (k % 10 == 9) drainAudioLog();
        // Main-thread work in between: drain the stream, republish sets now and then.
        if (k % 4 == 3) h.engine.streamBuffer().consume(stream, h.engine.streamBuffer().dataInBuffer(), 2);
        if (k % 1000 == 999) {
            h.engine.setActiveChannels(k % 2000 == 999 ? ChannelSet{} : all);
            h.engine.setMute(k % 3000 == 999);
        }
    }
    EXPECT_EQ(rtwatch::allocations() - a0, 0);
    EXPECT_EQ(rtwatch::locks() - l0, 0);
    EXPECT_GT(h.levels()[63], 0);
    // The logging paths really ran.
    const auto lines = log.take();
    auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_GT(count("WARNING: PROCESSING TOOK TOO LONG"), 0);
    EXPECT_GT(count("Got 63 channels...should've got 64"), 0);
    EXPECT_GT(count("Not ready"), 0);
}

}  // namespace
