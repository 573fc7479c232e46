#include "support/wireless/QtTestLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>

double SteadyTestClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QtTestScheduler::~QtTestScheduler() { timers_.clear(); }

TimerId QtTestScheduler::add(double seconds, bool repeating, std::function<void()> fn)
{
    const TimerId id = next_++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    auto shared = std::make_shared<std::function<void()>>(std::move(fn));
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id, repeating, shared] {
        auto keep = shared;  // the callback outlives its timer
        if (!repeating)
            cancel(id);
        (*keep)();
    });
    timer->start(static_cast<int>(std::max(0.0, std::round(seconds * 1000.0))));
    timers_[id] = std::move(timer);
    return id;
}

TimerId QtTestScheduler::scheduleRepeating(double periodSeconds, TimerMode, std::function<void()> fn)
{
    return add(periodSeconds, true, std::move(fn));
}

TimerId QtTestScheduler::scheduleOnce(double delaySeconds, TimerMode, std::function<void()> fn)
{
    return add(delaySeconds, false, std::move(fn));
}

void QtTestScheduler::cancel(TimerId id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    it->second->stop();
    // A timer may cancel itself from its own callback: delete it later.
    it->second.release()->deleteLater();
    timers_.erase(it);
}

void ensureQtApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "lumvara-net-test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

bool runEventsUntil(const std::function<bool()>& cond, double seconds)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > static_cast<qint64>(seconds * 1000.0))
            return cond();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
