// The audio callbacks allocate nothing and take no lock: operator new and
// pthread_mutex_lock are hooked for this test program and counted while a callback runs.

#include "support/engine/EngineTestKit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {
thread_local bool tWatching = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};

using LockFn = int (*)(pthread_mutex_t*);
LockFn realLock()
{
    static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}
const LockFn kResolvedAtStart = realLock();

void* countedAlloc(std::size_t n)
{
    if (tWatching) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (tWatching) gLocks.fetch_add(1, std::memory_order_relaxed);
    return realLock()(m);
}

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Watch {
    Watch() { tWatching = true; }
    ~Watch() { tWatching = false; }
};

// The audio clock: still, or 10 ms further at every reading when a buffer is to be slow.
std::atomic<bool> gSlow{false};
double steppingClock()
{
    static double t = 0;
    return t += gSlow.load() ? 0.01 : 0.0;
}

TEST(EngineRealtime, HooksSeeAllocationsAndLocks)
{
    ASSERT_NE(kResolvedAtStart, nullptr);
    const long a = gAllocations.load(), l = gLocks.load();
    {
        Watch w;
        auto* p = new int(3);
        std::mutex m;
        m.lock();
        m.unlock();
        delete p;
    }
    EXPECT_EQ(gAllocations.load() - a, 1);
    EXPECT_EQ(gLocks.load() - l, 1);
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
    const long a0 = gAllocations.load(), l0 = gLocks.load();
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
    EXPECT_EQ(gAllocations.load() - a0, 0);
    EXPECT_EQ(gLocks.load() - l0, 0);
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
