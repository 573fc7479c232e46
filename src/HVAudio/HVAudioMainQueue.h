#pragma once
// Hands work from the audio package's worker threads to the main thread. Workers post() from
// any thread; a common-mode timer on the main scheduler runs what was posted, in order. The
// timer runs only while something is expected: each expect() (main thread) asks for one
// posting, and hold()/release() keep it running for a longer job (a player with a file).
//
// Made as a shared object: the timer keeps it alive, so a posting made after its owner has
// gone still runs (completions report "gone" that way).

#include "base/Scheduler.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class HVAudioMainQueue : public std::enable_shared_from_this<HVAudioMainQueue> {
public:
    // How often the main thread looks for postings.
    static constexpr double kPollSeconds = 0.005;

    static std::shared_ptr<HVAudioMainQueue> create(Scheduler& scheduler);

    // Any thread.
    void post(std::function<void()> fn);
    // Main thread.
    void expect();  // one posting will come; it counts against this when it runs
    void hold();
    void release();
    // Runs everything posted so far (the timer does this; tests may too).
    void drain();

private:
    explicit HVAudioMainQueue(Scheduler& scheduler) : scheduler_(scheduler) {}
    void startTimer();
    void stopTimerIfIdle();

    Scheduler& scheduler_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // Main thread only.
    TimerId timer_ = 0;
    std::uint64_t expected_ = 0;
    int holds_ = 0;
};
