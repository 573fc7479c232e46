#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "support/ManualScheduler.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

void ensureApp()
{
    static int argc = 1;
    static char name[] = "qt_scheduler_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Runs the event loop until `done` holds or `limitSeconds` of real time pass.
bool runUntil(const std::function<bool()>& done, double limitSeconds)
{
    QtClock real;
    const double end = real.now() + limitSeconds;
    while (!done()) {
        if (real.now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Lets the event loop run for a while of real time (timers armed meanwhile get their chance).
void spin(double seconds)
{
    runUntil([] { return false; }, seconds);
}

class QtSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }
};

}  // namespace

TEST_F(QtSchedulerTest, FractionalPeriodHoldsOnAverageAndNeverFiresEarly)
{
    QtClock clock;
    QtScheduler scheduler(clock);
    const double period = 512.0 / 48000.0;
    std::vector<double> ticks;
    const double start = clock.now();
    TimerId id = scheduler.scheduleRepeating(period, TimerMode::Common, [&] { ticks.push_back(clock.now()); });
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(runUntil([&] { return ticks.size() >= 100; }, 10.0));
    scheduler.cancel(id);
    const double elapsed = ticks[99] - start;
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LE(elapsed, 3.0);
    // Tick n falls due at start + n periods at the earliest, never before.
    for (std::size_t n = 0; n < ticks.size(); ++n) EXPECT_GE(ticks[n], start + (n + 1) * period - 1e-9) << n;
}

TEST_F(QtSchedulerTest, OneShotFiresOnceAndCancelStopsTimers)
{
    QtClock clock;
    QtScheduler scheduler(clock);
    int once = 0, cancelled = 0;
    TimerId a = scheduler.scheduleOnce(0.005, TimerMode::Default, [&] { ++once; });
    TimerId b = scheduler.scheduleOnce(0.005, TimerMode::Default, [&] { ++cancelled; });
    TimerId c = scheduler.scheduleRepeating(0.002, TimerMode::Default, [&] { ++cancelled; });
    EXPECT_NE(a, b);
    scheduler.cancel(b);
    scheduler.cancel(c);
    scheduler.cancel(9999);  // unknown: nothing happens
    EXPECT_TRUE(scheduler.isScheduled(a));
    EXPECT_FALSE(scheduler.isScheduled(b));
    ASSERT_TRUE(runUntil([&] { return once > 0; }, 5.0));
    spin(0.05);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_FALSE(scheduler.isScheduled(a));
}

TEST_F(QtSchedulerTest, CancelFromInsideTheCallback)
{
    QtClock clock;
    QtScheduler scheduler(clock);
    int ticks = 0, victimTicks = 0, selfCancellingOnce = 0;
    TimerId victim = scheduler.scheduleRepeating(0.003, TimerMode::Common, [&] { ++victimTicks; });
    TimerId self = 0;
    self = scheduler.scheduleRepeating(0.003, TimerMode::Common, [&] {
        if (++ticks == 3) {
            scheduler.cancel(self);
            scheduler.cancel(victim);
        }
    });
    TimerId once = 0;
    once = scheduler.scheduleOnce(0.001, TimerMode::Common, [&] {
        ++selfCancellingOnce;
        scheduler.cancel(once);
    });
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }, 5.0));
    const int victimAtCancel = victimTicks;
    spin(0.05);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(victimTicks, victimAtCancel);
    EXPECT_EQ(selfCancellingOnce, 1);
    EXPECT_FALSE(scheduler.isScheduled(self));
    EXPECT_FALSE(scheduler.isScheduled(victim));
}

// With a clock that only moves when the test says so, lateness is exact.
TEST_F(QtSchedulerTest, ALateTickFiresOnceWithoutABurst)
{
    ManualClock clock(100.0);
    QtScheduler scheduler(clock);
    std::vector<double> ticks;
    scheduler.scheduleRepeating(0.010, TimerMode::Common, [&] { ticks.push_back(clock.now()); });

    spin(0.05);
    EXPECT_TRUE(ticks.empty()) << "not due yet on the timer's clock";

    clock.advance(1.0);  // a hundred periods late
    ASSERT_TRUE(runUntil([&] { return !ticks.empty(); }, 5.0));
    spin(0.05);
    EXPECT_EQ(ticks.size(), 1u);

    // The next tick stays on the grid: due at 101.01, not 1 s + one period after the late one.
    clock.set(101.0099);
    spin(0.03);
    EXPECT_EQ(ticks.size(), 1u);
    clock.set(101.0100001);
    ASSERT_TRUE(runUntil([&] { return ticks.size() == 2; }, 5.0));
}

// A timer already due when another one fires runs in that same wake-up, earliest due
// first, not when its own (here much later) Qt timer would have come; one that is not due
// yet, or is made by a callback, waits for its own turn.
TEST_F(QtSchedulerTest, TimersAlreadyDueRunInTheSameWakeUp)
{
    ManualClock clock(100.0);
    QtScheduler scheduler(clock);
    std::vector<char> order;
    int laterTicks = 0, madeInside = 0;
    scheduler.scheduleOnce(2.0, TimerMode::Common, [&] { order.push_back('b'); });
    scheduler.scheduleRepeating(1.5, TimerMode::Common, [&] { order.push_back('r'); });
    scheduler.scheduleOnce(5.0, TimerMode::Common, [&] { ++laterTicks; });
    scheduler.scheduleOnce(0.005, TimerMode::Common, [&] {
        order.push_back('a');
        scheduler.scheduleOnce(0.0, TimerMode::Common, [&] {
            ++madeInside;
            EXPECT_EQ(order.size(), 3u) << "a timer made by a callback runs after the wake-up's due timers";
        });
    });
    clock.advance(3.0);  // the 2 s and 1.5 s timers are due; their Qt timers are seconds away
    ASSERT_TRUE(runUntil([&] { return !order.empty(); }, 5.0));
    EXPECT_EQ(std::string(order.begin(), order.end()), "arb");
    ASSERT_TRUE(runUntil([&] { return madeInside == 1; }, 0.5));
    spin(0.05);
    EXPECT_EQ(order.size(), 3u) << "the repeating timer is not run twice for one due time";
    EXPECT_EQ(laterTicks, 0) << "not due yet";
}

// Short repeating timers keep to the grid of whole periods, so two of one period made
// 13 ms apart fall due together (and share a wake-up); the first tick is never sooner than
// one period after the call. A longer timer counts from when it was made.
TEST_F(QtSchedulerTest, ShortRepeatingTimersOfOnePeriodFallDueTogether)
{
    ManualClock clock(100.0);
    QtScheduler scheduler(clock);
    int a = 0, b = 0, c = 0;
    scheduler.scheduleRepeating(0.05, TimerMode::Common, [&] { ++a; });  // due 100.05, 100.10, ...
    clock.set(100.013);
    scheduler.scheduleRepeating(0.05, TimerMode::Common, [&] { ++b; });  // 100.063 is not on the grid: 100.10
    scheduler.scheduleRepeating(0.25, TimerMode::Common, [&] { ++c; });  // 100.263

    clock.set(100.0700);
    ASSERT_TRUE(runUntil([&] { return a == 1; }, 5.0));
    spin(0.05);
    EXPECT_EQ(b, 0) << "the second timer waits for the grid point";

    clock.set(100.1000001);
    ASSERT_TRUE(runUntil([&] { return a == 2 && b == 1; }, 5.0));
    EXPECT_EQ(c, 0);
    clock.set(100.2630001);
    ASSERT_TRUE(runUntil([&] { return c == 1; }, 5.0));
}

namespace {

// Counts the timer events the scheduler's own Qt timers deliver: one per wake-up it asks for.
class TimerEventCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) ++count;
        return false;
    }
};

}  // namespace

// The engine's tick (512/48000 s, on no whole-millisecond grid) and the 50 and 100 ms timers
// of the strips and the level send: the longer ones ride on the tick's wake-ups instead of
// each waking the loop, and still keep their rate.
TEST_F(QtSchedulerTest, LongerRepeatingTimersShareTheTicksWakeUps)
{
    QtClock clock;
    QtScheduler scheduler(clock);
    TimerEventCounter wakeUps;
    scheduler.installEventFilter(&wakeUps);
    int ticks = 0, redraws = 0, sends = 0;
    scheduler.scheduleRepeating(512.0 / 48000.0, TimerMode::Default, [&] { ++ticks; });
    scheduler.scheduleRepeating(0.05, TimerMode::Default, [&] { ++redraws; });
    scheduler.scheduleRepeating(0.1, TimerMode::Common, [&] { ++sends; });
    ASSERT_TRUE(runUntil([&] { return redraws >= 12; }, 10.0));

    EXPECT_LE(wakeUps.count, ticks + 3) << ticks << " ticks, " << redraws << " redraws, " << sends << " sends";
    EXPECT_GE(sends, 5);
}

TEST_F(QtSchedulerTest, DefaultModeTimersPauseDuringAModal)
{
    ManualClock clock(50.0);
    QtScheduler scheduler(clock);
    int defaultTicks = 0, commonTicks = 0, defaultOnce = 0, commonOnce = 0;
    scheduler.scheduleRepeating(0.010, TimerMode::Default, [&] { ++defaultTicks; });
    scheduler.scheduleRepeating(0.010, TimerMode::Common, [&] { ++commonTicks; });
    TimerId deferred = scheduler.scheduleOnce(0.005, TimerMode::Default, [&] { ++defaultOnce; });
    scheduler.scheduleOnce(0.005, TimerMode::Common, [&] { ++commonOnce; });

    scheduler.enterModal();
    scheduler.enterModal();
    EXPECT_EQ(scheduler.modalDepth(), 2);
    clock.advance(0.011);
    ASSERT_TRUE(runUntil([&] { return commonTicks == 1 && commonOnce == 1; }, 5.0));
    spin(0.05);
    EXPECT_EQ(defaultTicks, 0) << "skipped while the modal runs";
    EXPECT_EQ(defaultOnce, 0);
    EXPECT_TRUE(scheduler.isScheduled(deferred));

    scheduler.leaveModal();  // one modal still open
    spin(0.05);
    EXPECT_EQ(defaultOnce, 0);

    scheduler.leaveModal();
    EXPECT_EQ(scheduler.modalDepth(), 0);
    ASSERT_TRUE(runUntil([&] { return defaultOnce == 1; }, 5.0));
    EXPECT_EQ(defaultTicks, 0) << "the skipped tick is not made up";
    EXPECT_FALSE(scheduler.isScheduled(deferred));

    clock.advance(0.010);
    ASSERT_TRUE(runUntil([&] { return defaultTicks == 1; }, 5.0));
    spin(0.03);
    EXPECT_EQ(defaultOnce, 1);
    EXPECT_EQ(defaultTicks, 1);
}

TEST(QtClocks, MonotonicAndWall)
{
    QtClock clock;
    const double a = clock.now();
    const double b = clock.now();
    EXPECT_LE(a, b);
    QtWallClock wall;
    EXPECT_GT(wall.secondsSinceEpoch(), 1.6e9);
}
