#pragma once
// Timers on the main run loop. Every callback runs on the main thread.
//
// Default-mode timers pause while a modal alert or a file panel runs (modal depth > 0):
// a repeating timer skips the ticks that fall due meanwhile, and a one-shot timer that
// falls due meanwhile fires when the last modal closes. Common-mode timers keep running.
//
// Periods are in seconds and may be fractions of a millisecond apart from whole ones
// (512/48000 s); implementations keep the period exact on average.

#include <cstdint>
#include <functional>

enum class TimerMode { Default, Common };

using TimerId = std::uint64_t;  // 0 is never a valid id

class Scheduler {
public:
    virtual ~Scheduler() = default;

    virtual TimerId scheduleRepeating(double periodSeconds, TimerMode mode, std::function<void()> fn) = 0;
    virtual TimerId scheduleOnce(double delaySeconds, TimerMode mode, std::function<void()> fn) = 0;
    // Cancelling an unknown or finished id does nothing. A timer may cancel itself from its callback.
    virtual void cancel(TimerId id) = 0;
    virtual bool isScheduled(TimerId id) const = 0;

    // Raised and lowered by the Alerter and the file dialogs.
    virtual void enterModal() = 0;
    virtual void leaveModal() = 0;
    virtual int modalDepth() const = 0;
};

// Keeps the modal depth raised for its lifetime.
class ModalScope {
public:
    explicit ModalScope(Scheduler& s) : s_(s) { s_.enterModal(); }
    ~ModalScope() { s_.leaveModal(); }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    Scheduler& s_;
};
