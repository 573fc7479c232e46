// The manual scheduler drives every timer test, so its own rules are pinned here.
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ManualScheduler, FractionalPeriodHoldsOnAverage)
{
    ManualClock clock;
    ManualScheduler s(clock);
    int ticks = 0;
    // A period is about 10.667 ms, so 1 s holds 93.75 periods and gives 93 ticks. After 10 s it is
    // 937.5, hence 937: the unfinished part of a period must carry over from one advance to the
    // next.
    s.scheduleRepeating(512.0 / 48000.0, TimerMode::Common, [&] { ++ticks; });
    s.advance(1.0);
    EXPECT_EQ(ticks, 93);  // 1 s / 10.667 ms
    s.advance(9.0);
    EXPECT_EQ(ticks, 937);
}

TEST(ManualScheduler, TicksStayOnTheGridOfWholePeriodsOverLongRuns)
{
    struct Case {
        double start, period, span;
        int ticks;
    };
    const Case cases[] = {
        {1000.0, 0.1, 100.0, 1000},
        {1000.0, 512.0 / 48000.0, 512.0 / 48000.0 * 100000, 100000},
        {0.0, 0.01, 3600.0, 360000},
    };
    for (const Case& c : cases) {
        ManualClock clock(c.start);
        ManualScheduler s(clock);
        int ticks = 0;
        double last = 0;
        s.scheduleRepeating(c.period, TimerMode::Common, [&] {
            ++ticks;
            last = clock.now();
        });
        s.advance(c.span);
        EXPECT_EQ(ticks, c.ticks) << c.period;
        // Compared exactly, so a due time has to be computed as start plus count times period.
        // Adding 0.1 a thousand times would build up rounding errors and miss this value.
        EXPECT_EQ(last, c.start + c.ticks * c.period) << c.period;
    }
}

TEST(ManualScheduler, FiresInTimeOrderWithTheClockAtEachDueTime)
{
    ManualClock clock(0.0);
    ManualScheduler s(clock);
    std::vector<std::pair<char, double>> seen;
    s.scheduleOnce(0.3, TimerMode::Default, [&] { seen.emplace_back('b', clock.now()); });
    s.scheduleRepeating(0.2, TimerMode::Default, [&] { seen.emplace_back('a', clock.now()); });
    // Ticks fall due at 0.2, 0.3 and 0.4, and the next at 0.6 is out of reach. The clock still
    // ends at 0.5, not at the last tick.
    s.advance(0.5);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, 'a');
    EXPECT_DOUBLE_EQ(seen[0].second, 0.2);
    EXPECT_EQ(seen[1].first, 'b');
    EXPECT_DOUBLE_EQ(seen[1].second, 0.3);
    EXPECT_EQ(seen[2].first, 'a');
    EXPECT_DOUBLE_EQ(clock.now(), 0.5);
}

TEST(ManualScheduler, DefaultModeTimersPauseDuringAModalCommonOnesDoNot)
{
    ManualClock clock(0.0);
    ManualScheduler s(clock);
    int def = 0, common = 0, once = 0;
    s.scheduleRepeating(0.1, TimerMode::Default, [&] { ++def; });
    s.scheduleRepeating(0.1, TimerMode::Common, [&] { ++common; });
    s.scheduleOnce(0.25, TimerMode::Default, [&] { ++once; });
    {
        // The modal lasts as long as this object. The one-shot falls due inside it, at 0.25, and
        // has to be held rather than lost.
        ModalScope modal(s);
        s.advance(1.0);
        EXPECT_EQ(def, 0);
        EXPECT_EQ(common, 10);
        EXPECT_EQ(once, 0);
    }
    EXPECT_EQ(once, 0) << "not inside the call that closes the modal";
    s.runDue();
    EXPECT_EQ(once, 1);  // a one-shot that fell due during the modal fires once it is closed
    s.advance(0.1);
    EXPECT_EQ(def, 1);  // skipped ticks are not replayed
}

TEST(ManualScheduler, ATimerMayCancelItselfAndOthers)
{
    ManualClock clock(0.0);
    ManualScheduler s(clock);
    int a = 0, b = 0;
    TimerId idB = 0;
    // The callback reads idB by reference, since the second timer is scheduled only afterwards.
    // Both fall due at 0.1 and the first scheduled runs first, so it cancels the other before that
    // has run and b stays 0.
    TimerId idA = s.scheduleRepeating(0.1, TimerMode::Common, [&] {
        ++a;
        s.cancel(idB);
    });
    idB = s.scheduleRepeating(0.1, TimerMode::Common, [&] { ++b; });
    s.advance(0.1);
    EXPECT_FALSE(s.isScheduled(idB));
    TimerId self = 0;
    // The timer is removed while its own callback is running, which the scheduler has to survive.
    self = s.scheduleRepeating(0.05, TimerMode::Common, [&] { s.cancel(self); });
    s.advance(1.0);
    EXPECT_FALSE(s.isScheduled(self));
    EXPECT_TRUE(s.isScheduled(idA));
    EXPECT_EQ(b, 0);
    s.cancel(12345);  // unknown ids are ignored
}

}  // namespace
