/*
 * Replaces the global allocation operators and pthread_mutex_lock, tallying calls made while the
 * calling thread's own flag is set and still doing the real work each time. The totals are shared
 * by the whole program and never reset, so a caller compares readings taken before and after.
 */
#include "support/realtime/RealtimeWatch.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool tWatching = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};

using LockFn = int (*)(pthread_mutex_t*);
LockFn realLock()
{
    // RTLD_NEXT looks past the replacement below; calling pthread_mutex_lock by name would recurse
    // into it.
    static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}
// Forces the lookup during static initialisation; a lock taken even earlier resolves it on first
// use.
const LockFn kResolvedAtStart = realLock();

void* countedAlloc(std::size_t n)
{
    if (tWatching) gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would pass for a failed allocation.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* countedAllocNoThrow(std::size_t n) noexcept
{
    try {
        return countedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

namespace rtwatch {
bool hooked() { return kResolvedAtStart != nullptr; }
void watchThisThread(bool on) { tWatching = on; }
long allocations() { return gAllocations.load(); }
long locks() { return gLocks.load(); }
}  // namespace rtwatch

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (tWatching) gLocks.fetch_add(1, std::memory_order_relaxed);
    return realLock()(m);
}

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAllocNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAllocNoThrow(n); }
// Every form releases with free because every replaced new takes its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
