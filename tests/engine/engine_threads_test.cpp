// The input callback on its own thread while the main thread replaces the channel sets,
// toggles mute, reads and clears levels and drains the rings: every buffer is mixed from one
// whole set, never from half of an old one and half of a new one. Also built alone with
// ThreadSanitizer (tests/engine/tsan).

#include "engine/KALAudioEngine.h"
#include "support/ManualScheduler.h"
#include "support/engine/FakeEngineAudioUnits.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(EngineThreads, EveryBufferIsMixedFromOneWholeSet)
{
    setLogSink([](const std::string&) {});
    ManualClock clock;
    ManualScheduler scheduler(clock);
    FakeEngineAudioUnits units;
    KALAudioEngine engine(units, scheduler);
    engine.setStreamingMode(1);
    engine.initializeEngineWithCurrentDevices();
    Value::List entries;
    for (int n = 1; n <= 8; ++n) {
        Value e = Value::dictionary();
        e.set("channelNumber", Value(std::to_string(n)));
        e.set("channelEnabled", Value(true));
        entries.push_back(e);
    }
    engine.updateEnabledChannels(entries);

    // Channel c carries DC 2^c, so a mixed sum names exactly the channels in it.
    std::vector<std::vector<float>> in(8, std::vector<float>(128));
    std::vector<float*> ptrs;
    for (int c = 0; c < 8; ++c) {
        std::fill(in[static_cast<std::size_t>(c)].begin(), in[static_cast<std::size_t>(c)].end(), std::ldexp(1.0f, c));
        ptrs.push_back(in[static_cast<std::size_t>(c)].data());
    }
    // Two sets that differ in every channel: {0,1,2,3} sums to 15, {4,5,6,7} to 240.
    const ChannelSet low{0, 1, 2, 3}, high{4, 5, 6, 7};

    std::atomic<bool> stop{false};
    std::atomic<long> buffers{0};
    std::thread input([&] {
        std::vector<float> l(128), r(128);
        AudioBuffer second{1, 512, r.data()};
        struct {
            AudioBufferList list;
            AudioBuffer second;
        } out{};
        out.list.mNumberBuffers = 2;
        out.list.mBuffers[0] = {1, 512, l.data()};
        out.second = second;
        while (!stop.load(std::memory_order_acquire)) {
            engine.microphone(nullptr, ptrs.data(), 128, 8);
            engine.output(nullptr, &out.list, 128, nullptr);
            buffers.fetch_add(1, std::memory_order_release);
        }
    });

    std::vector<float> s0(KALAudioEngine::kStreamRingMaxFrames), s1(s0.size()), a(s0.size());
    float* const stream[2] = {s0.data(), s1.data()};
    std::vector<float*> analysis(8, a.data());
    std::int8_t levels[64];
    long mixedFrames = 0, faults = 0;
    long seen = 0;
    for (int k = 0; k < 20000; ++k) {
        if (k % 64 == 0) {  // make sure the input thread really runs in between
            while (buffers.load(std::memory_order_acquire) == seen) std::this_thread::yield();
            seen = buffers.load(std::memory_order_acquire);
        }
        engine.setActiveChannels(k % 2 ? low : high);
        engine.setSoloedChannels(k % 3 ? ChannelSet{} : (k % 2 ? high : low));
        engine.setMute(k % 5 == 0);
        engine.copyLevels(levels);
        if (k % 7 == 0) engine.clearLevels();
        const int n = engine.streamBuffer().consume(stream, engine.streamBuffer().dataInBuffer(), 2);
        // A mix from a torn set would sum channels of both sets (say 0+1+4+5 = 51).
        for (int i = 0; i < n; ++i) {
            const float v = s0[static_cast<std::size_t>(i)];
            const bool ok =
                (v == 15.0f || v == 240.0f || v == 255.0f || v == 0.0f) && s1[static_cast<std::size_t>(i)] == v;
            faults += ok ? 0 : 1;
            mixedFrames += v != 0.0f;
        }
        engine.ringBuffer().consume(analysis.data(), 512, 1);
    }
    stop.store(true, std::memory_order_release);
    input.join();
    drainAudioLog();
    setLogSink({});
    EXPECT_EQ(faults, 0);
    EXPECT_GT(mixedFrames, 0);
}

}  // namespace
