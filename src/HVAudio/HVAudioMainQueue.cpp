#include "HVAudio/HVAudioMainQueue.h"

std::shared_ptr<HVAudioMainQueue> HVAudioMainQueue::create(Scheduler& scheduler)
{
    return std::shared_ptr<HVAudioMainQueue>(new HVAudioMainQueue(scheduler));
}

void HVAudioMainQueue::post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(fn));
}

void HVAudioMainQueue::expect()
{
    ++expected_;
    startTimer();
}

void HVAudioMainQueue::hold()
{
    ++holds_;
    startTimer();
}

void HVAudioMainQueue::release()
{
    if (holds_ > 0) --holds_;
    stopTimerIfIdle();
}

void HVAudioMainQueue::drain()
{
    // Keeps this alive while the callbacks run (one of them may drop the last owner).
    const auto self = shared_from_this();
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (queue_.empty()) break;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        if (expected_ > 0) --expected_;
        fn();
    }
    stopTimerIfIdle();
}

void HVAudioMainQueue::startTimer()
{
    if (timer_ != 0) return;
    // The timer owns the queue until it is cancelled.
    auto self = shared_from_this();
    timer_ = scheduler_.scheduleRepeating(kPollSeconds, TimerMode::Common, [self] { self->drain(); });
}

void HVAudioMainQueue::stopTimerIfIdle()
{
    if (timer_ == 0 || expected_ > 0 || holds_ > 0) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!queue_.empty()) return;
    }
    const TimerId id = timer_;
    timer_ = 0;
    scheduler_.cancel(id);  // may destroy the callback that is running now; nothing follows
}
