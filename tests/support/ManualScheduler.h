#pragma once
// A clock and a scheduler that only move when a test says so. advance() runs every timer
// that falls due, in time order, with the clock set to each timer's due time. A default-mode
// one-shot that falls due while a modal runs waits for the modal to close and then fires at
// the next advance() or runDue(), never inside leaveModal() itself.

#include "base/Clock.h"
#include "base/Scheduler.h"

#include <cstdint>
#include <map>
#include <memory>

class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_; }
    void set(double t) { now_ = t; }
    void advance(double dt) { now_ += dt; }

private:
    double now_;
};

class ManualWallClock : public WallClock {
public:
    explicit ManualWallClock(double t = 1.7e9) : t_(t) {}
    double secondsSinceEpoch() const override { return t_; }
    void set(double t) { t_ = t; }

private:
    double t_;
};

class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}

    TimerId scheduleRepeating(double periodSeconds, TimerMode mode, std::function<void()> fn) override;
    TimerId scheduleOnce(double delaySeconds, TimerMode mode, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isScheduled(TimerId id) const override;
    void enterModal() override { ++modal_; }
    void leaveModal() override;
    int modalDepth() const override { return modal_; }

    // Moves the clock forward by dt seconds, firing what falls due on the way.
    void advance(double dt);
    // Fires what is due now without moving the clock.
    void runDue() { advance(0.0); }
    std::size_t timerCount() const { return timers_.size(); }
    // Period of a live repeating timer, 0 for a one-shot or unknown id.
    double periodOf(TimerId id) const;
    TimerMode modeOf(TimerId id) const;

private:
    struct Timer {
        double due = 0;
        double period = 0;        // 0: one-shot
        double origin = 0;        // a repeating timer's tick n falls due at origin + n * period,
        std::uint64_t ticks = 1;  // computed afresh each time so long runs do not drift
        TimerMode mode = TimerMode::Default;
        bool deferred = false;  // a one-shot that fell due during a modal
        std::shared_ptr<std::function<void()>> fn;
    };
    void fire(TimerId id);
    static void nextTick(Timer& t);

    ManualClock& clock_;
    std::map<TimerId, Timer> timers_;
    TimerId next_ = 1;
    int modal_ = 0;
};
