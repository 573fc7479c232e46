#pragma once
// Counts what a real-time thread must not do: allocate from the heap (operator new) and take
// a lock (pthread_mutex_lock). A test program that links lumvara_test_support_realtime has
// both replaced by counting versions for the whole program; only threads that are being
// watched are counted.

namespace rtwatch {
// Whether the real pthread_mutex_lock was found (resolved once at start, before any test).
bool hooked();
// Counts what the calling thread does from now on (on) or no longer (off).
void watchThisThread(bool on);
// Allocations and locks counted so far, over every watched thread.
long allocations();
long locks();

// Watches the calling thread for its lifetime.
struct Watch {
    Watch() { watchThisThread(true); }
    ~Watch() { watchThisThread(false); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};
}  // namespace rtwatch
