// The audio callbacks allocate nothing and take no lock: operator new and
// pthread_mutex_lock are hooked for this test program and counted while a callback runs.

#include "support/engine/EngineTestKit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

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
LockFn realLock() {
    static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}
const LockFn kResolvedAtStart = realLock();

void* countedAlloc(std::size_t n) {
    if (tWatching) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tWatching) gLocks.fetch_add(1, std::memory_order_relaxed);
    return realLock()(m);
}

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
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

double fixedClock() { return 1.0; }

TEST(EngineRealtime, HooksSeeAllocationsAndLocks) {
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

TEST(EngineRealtime, CallbacksNeitherAllocateNorLockOver10000Buffers) {
    EngineHarness h("wide", "system");
    std::vector<EntrySpec> entries;
    for (int n = 1; n <= 64; ++n) entries.push_back({.number = n, .gain = Value("-3"), .pan = Value(n % 2 ? "30" : "-30")});
    h.push(entries);
    ChannelSet all;
    for (int c = 0; c < 64; ++c) all.push_back(c);
    h.engine.setActiveChannels(all);
    h.engine.setSoloedChannels(all);
    h.streamingMode = 1;
    h.engine.setAudioClock(&fixedClock);

    AudioBlock in(64, 128);
    for (int c = 0; c < 64; ++c)
        for (int i = 0; i < 128; ++i)
            in.data[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = 0.5f * std::sin(0.01f * static_cast<float>(i * (c + 1)));
    std::vector<float> l(128), r(128);
    AudioBuffer bufs[2] = {{1, 512, l.data()}, {1, 512, r.data()}};
    struct {
        AudioBufferList list;
        AudioBuffer second;
    } out{};
    out.list.mNumberBuffers = 2;
    out.list.mBuffers[0] = bufs[0];
    out.second = bufs[1];

    std::vector<float> sink0(2560), sink1(2560);
    float* const stream[2] = {sink0.data(), sink1.data()};
    const long a0 = gAllocations.load(), l0 = gLocks.load();
    for (int k = 0; k < 10000; ++k) {
        {
            Watch w;
            h.engine.microphone(nullptr, in.buffers(), 128, 64);
            h.engine.output(nullptr, &out.list, 128, nullptr);
        }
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
}

}  // namespace
