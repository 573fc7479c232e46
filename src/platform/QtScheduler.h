#pragma once
// Scheduler on Qt's event loop. Every callback runs on the thread that owns the scheduler
// (the main thread).
//
// Qt's timers count whole milliseconds, so a period such as 512/48000 s is not a Qt
// interval: each timer keeps its own due time on the clock, advanced by exactly one period
// per tick, and a one-shot Qt timer is armed for the time left until that due time. The
// period therefore holds exactly on average. A tick that comes late fires once; ticks it
// missed are skipped, never delivered as a burst. Timers already due when one fires run in
// that same wake-up, earliest due first. Repeating timers of up to kSharedGridPeriod keep to
// the grid of whole periods on the clock, so those of one period (or of periods that divide
// each other, such as 50 and 100 ms) fall due together however far apart they were made.
// Repeating timers of kCoalescingPeriod or longer may run up to kLateAllowance after their
// due time, so that they ride on a shorter timer's wake-up (the engine's 10.67 ms tick)
// instead of waking the loop on their own; they still fall due on their grid, so their
// rate holds exactly.

#include "base/Clock.h"
#include "base/Scheduler.h"

#include <QObject>

#include <map>
#include <memory>
#include <unordered_map>

class QtScheduler : public QObject, public Scheduler {
public:
    // `clock` must run on the monotonic time base; tests may pass a manual one.
    explicit QtScheduler(const Clock& clock, QObject* parent = nullptr);
    ~QtScheduler() override;

    TimerId scheduleRepeating(double periodSeconds, TimerMode mode, std::function<void()> fn) override;
    TimerId scheduleOnce(double delaySeconds, TimerMode mode, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool isScheduled(TimerId id) const override;

    void enterModal() override;
    void leaveModal() override;
    int modalDepth() const override { return modal_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Timer {
        double due = 0;
        double period = 0;  // 0: one-shot
        TimerMode mode = TimerMode::Default;
        bool deferred = false;  // a default-mode one-shot that fell due during a modal
        int qtTimer = 0;
        std::shared_ptr<std::function<void()>> fn;
    };

    // Most timers one wake-up runs (the one whose Qt timer fired and those already due).
    static constexpr std::size_t kMostFiredPerWakeUp = 16;

    // Longest period of a repeating timer that keeps to the shared grid; a longer one counts
    // from when it was made (its first tick could otherwise come up to a period late).
    static constexpr double kSharedGridPeriod = 0.1;
    // Shortest period that may run late to share a wake-up, and how late: a little more than
    // the engine's tick, so one always comes first while the engine runs.
    static constexpr double kCoalescingPeriod = 0.04;
    static constexpr double kLateAllowance = 0.012;

    TimerId add(double period, double now, double due, TimerMode mode, std::function<void()> fn);
    // Runs the timer if it is due (re-arming a repeating one first), else arms it for the rest.
    void fire(TimerId id);
    void arm(TimerId id, Timer& t, double delaySeconds);
    // Arms the timer's Qt timer for its due time, plus the allowance it may run late.
    void armForDue(TimerId id, Timer& t, double now);
    void disarm(Timer& t);

    const Clock& clock_;
    std::map<TimerId, Timer> timers_;
    std::unordered_map<int, TimerId> byQtTimer_;
    TimerId next_ = 1;
    int modal_ = 0;
};
