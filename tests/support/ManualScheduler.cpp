#include "support/ManualScheduler.h"

#include <limits>

TimerId ManualScheduler::scheduleRepeating(double periodSeconds, TimerMode mode, std::function<void()> fn)
{
    TimerId id = next_++;
    Timer t;
    t.period = periodSeconds > 0 ? periodSeconds : 1e-6;
    t.origin = clock_.now();
    t.due = t.origin + t.period;
    t.mode = mode;
    t.fn = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.emplace(id, std::move(t));
    return id;
}

TimerId ManualScheduler::scheduleOnce(double delaySeconds, TimerMode mode, std::function<void()> fn)
{
    TimerId id = next_++;
    Timer t;
    t.period = 0;
    t.due = clock_.now() + (delaySeconds > 0 ? delaySeconds : 0);
    t.mode = mode;
    t.fn = std::make_shared<std::function<void()>>(std::move(fn));
    timers_.emplace(id, std::move(t));
    return id;
}

void ManualScheduler::cancel(TimerId id) { timers_.erase(id); }

bool ManualScheduler::isScheduled(TimerId id) const { return timers_.count(id) != 0; }

double ManualScheduler::periodOf(TimerId id) const
{
    auto it = timers_.find(id);
    return it == timers_.end() ? 0.0 : it->second.period;
}

TimerMode ManualScheduler::modeOf(TimerId id) const
{
    auto it = timers_.find(id);
    return it == timers_.end() ? TimerMode::Default : it->second.mode;
}

void ManualScheduler::leaveModal()
{
    if (modal_ > 0) --modal_;
    if (modal_ != 0) return;
    // One-shot default-mode timers that fell due during the modal fire from the run loop once
    // it is over, as the real scheduler does: at the next advance() or runDue(), not inside
    // the call that closed the modal.
    for (auto& [id, t] : timers_) t.deferred = false;
}

void ManualScheduler::nextTick(Timer& t)
{
    ++t.ticks;
    t.due = t.origin + static_cast<double>(t.ticks) * t.period;
}

void ManualScheduler::fire(TimerId id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    auto fn = it->second.fn;  // keep the callable alive while it runs, even if cancelled
    if (it->second.period == 0) {
        timers_.erase(it);
    } else {
        nextTick(it->second);
    }
    (*fn)();
}

void ManualScheduler::advance(double dt)
{
    const double end = clock_.now() + dt;
    for (;;) {
        // The earliest timer due by `end` that is not parked behind a modal.
        TimerId best = 0;
        double bestDue = std::numeric_limits<double>::infinity();
        for (auto& [id, t] : timers_) {
            if (t.deferred) continue;
            // A nanosecond of slack, so a tick that falls due at `end` is not lost to rounding.
            if (t.due <= end + 1e-9 && t.due < bestDue) {
                best = id;
                bestDue = t.due;
            }
        }
        if (best == 0) break;
        if (bestDue > clock_.now()) clock_.set(bestDue);
        Timer& t = timers_.at(best);
        if (t.mode == TimerMode::Default && modal_ > 0) {
            if (t.period == 0) {
                t.deferred = true;
            } else {
                nextTick(t);  // skipped tick
            }
            continue;
        }
        fire(best);
    }
    if (end > clock_.now()) clock_.set(end);
}
