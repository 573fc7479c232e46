#pragma once
// A Scheduler on Qt timers and a steady Clock for network tests that run the real sockets,
// and a helper that runs the event loop until a condition holds.

#include "base/Clock.h"
#include "base/Scheduler.h"

#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class SteadyTestClock : public Clock {
public:
    double now() const override;
};

class QtTestScheduler : public Scheduler {
public:
    ~QtTestScheduler() override;
    TimerId scheduleRepeating(double periodSeconds, TimerMode mode, std::function<void()> fn) override;
    TimerId scheduleOnce(double delaySeconds, TimerMode mode, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isScheduled(TimerId id) const override { return timers_.count(id) != 0; }
    void enterModal() override { ++modal_; }
    void leaveModal() override { --modal_; }
    int modalDepth() const override { return modal_; }

private:
    TimerId add(double seconds, bool repeating, std::function<void()> fn);
    std::map<TimerId, std::unique_ptr<QTimer>> timers_;
    TimerId next_ = 1;
    int modal_ = 0;
};

// Makes the process's QCoreApplication once.
void ensureQtApplication();
// Runs the event loop until cond() holds or the time (seconds) runs out; returns cond().
bool runEventsUntil(const std::function<bool()>& cond, double seconds);
