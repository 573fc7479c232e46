#include "platform/QtScheduler.h"

#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr double kMinimumPeriod = 1e-6;
// Qt takes an int of milliseconds; longer waits are re-armed when they end.
constexpr double kLongestArmMs = 24.0 * 3600.0 * 1000.0;

int delayToMs(double seconds)
{
    if (!(seconds > 0)) return 0;  // also NaN
    // Rounded up, so a timer never fires before its due time.
    double ms = std::ceil(seconds * 1000.0);
    if (ms > kLongestArmMs) ms = kLongestArmMs;
    return static_cast<int>(ms);
}

}  // namespace

QtScheduler::QtScheduler(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

QtScheduler::~QtScheduler()
{
    for (auto& [id, t] : timers_) disarm(t);
}

TimerId QtScheduler::scheduleRepeating(double periodSeconds, TimerMode mode, std::function<void()> fn)
{
    double period = periodSeconds > kMinimumPeriod ? periodSeconds : kMinimumPeriod;
    if (!std::isfinite(period)) period = kLongestArmMs / 1000.0;
    const double now = clock_.now();
    double due = now + period;
    if (period <= kSharedGridPeriod) {
        // The first grid point at least one period away (the small allowance keeps a point
        // that rounding put a hair above an integer multiple from costing a whole period; a
        // tick that still wakes a hair early waits for the rest in fire()). The timer then
        // shares its wake-ups with every other timer on the same grid: the strips' redraw,
        // the audio log drain and the level send would otherwise each wake the loop.
        const double points = std::ceil(due / period - 1e-9);
        due = std::max(points * period, now + period * (1.0 - 1e-9));
    }
    return add(period, now, due, mode, std::move(fn));
}

TimerId QtScheduler::scheduleOnce(double delaySeconds, TimerMode mode, std::function<void()> fn)
{
    double delay = delaySeconds > 0 ? delaySeconds : 0;
    if (!std::isfinite(delay)) delay = std::numeric_limits<double>::max();
    const double now = clock_.now();
    return add(0, now, now + delay, mode, std::move(fn));
}

TimerId QtScheduler::add(double period, double now, double due, TimerMode mode, std::function<void()> fn)
{
    const TimerId id = next_++;
    Timer t;
    t.period = period;
    t.due = due;
    t.mode = mode;
    t.fn = std::make_shared<std::function<void()>>(std::move(fn));
    auto [it, inserted] = timers_.emplace(id, std::move(t));
    (void)inserted;
    armForDue(id, it->second, now);
    return id;
}

void QtScheduler::armForDue(TimerId id, Timer& t, double now)
{
    const double late = t.period >= kCoalescingPeriod ? kLateAllowance : 0.0;
    arm(id, t, t.due - now + late);
}

void QtScheduler::arm(TimerId id, Timer& t, double delaySeconds)
{
    disarm(t);
    t.qtTimer = startTimer(delayToMs(delaySeconds), Qt::PreciseTimer);
    if (t.qtTimer != 0) byQtTimer_[t.qtTimer] = id;
}

void QtScheduler::disarm(Timer& t)
{
    if (t.qtTimer == 0) return;
    killTimer(t.qtTimer);
    byQtTimer_.erase(t.qtTimer);
    t.qtTimer = 0;
}

void QtScheduler::cancel(TimerId id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    disarm(it->second);
    timers_.erase(it);
}

bool QtScheduler::isScheduled(TimerId id) const { return timers_.count(id) != 0; }

void QtScheduler::enterModal() { ++modal_; }

void QtScheduler::leaveModal()
{
    if (modal_ > 0) --modal_;
    if (modal_ != 0) return;
    // One-shots that fell due during the modal fire from the event loop once it is over.
    for (auto& [id, t] : timers_) {
        if (t.deferred) {
            t.deferred = false;
            arm(id, t, 0);
        }
    }
}

void QtScheduler::timerEvent(QTimerEvent* event)
{
    auto found = byQtTimer_.find(event->timerId());
    if (found == byQtTimer_.end()) {
        killTimer(event->timerId());
        return;
    }
    const TimerId first = found->second;
    if (timers_.find(first) == timers_.end()) {
        killTimer(event->timerId());
        byQtTimer_.erase(found);
        return;
    }
    // Timers already due when this one fires run in the same wake-up, earliest due first,
    // instead of each waking the event loop on its own (the engine's ticks share a period
    // and fall due microseconds apart). Only timers that existed on entry, each at most
    // once: a callback that takes longer than a period, or one-shots it schedules, wait for
    // their own turn of the event loop as before.
    const TimerId existing = next_;
    std::array<TimerId, kMostFiredPerWakeUp> fired{};
    std::size_t firedCount = 0;
    TimerId id = first;
    while (id != 0) {
        fired[firedCount++] = id;
        fire(id);
        if (firedCount == fired.size()) break;
        id = 0;
        const double now = clock_.now();
        double earliest = now;
        for (const auto& [other, t] : timers_) {
            if (other >= existing || t.qtTimer == 0 || t.due > earliest) continue;
            if (std::find(fired.begin(), fired.begin() + firedCount, other) != fired.begin() + firedCount) continue;
            earliest = t.due;
            id = other;
        }
    }
}

void QtScheduler::fire(TimerId id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    Timer& t = it->second;
    disarm(t);

    const double now = clock_.now();
    if (now < t.due) {
        // Woken early (rounding, or a long wait cut to Qt's limit): wait for the rest.
        armForDue(id, t, now);
        return;
    }
    const bool paused = t.mode == TimerMode::Default && modal_ > 0;
    auto fn = t.fn;  // keeps the callable alive even if it cancels its own timer

    if (t.period == 0) {
        if (paused) {
            t.deferred = true;  // fires when the last modal closes
            return;
        }
        timers_.erase(it);
        (*fn)();
        return;
    }

    // The next due time on the grid of whole periods that lies after now: one late tick,
    // never a burst of the missed ones.
    double next = t.due + t.period;
    if (next <= now) {
        const double missed = std::floor((now - t.due) / t.period);
        next = t.due + (missed + 1) * t.period;
        if (next <= now) next += t.period;
    }
    t.due = next;
    armForDue(id, t, now);
    if (!paused) (*fn)();
}
