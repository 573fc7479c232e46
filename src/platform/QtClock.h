#pragma once
// The real clocks: monotonic seconds for timers and measurements, wall-clock seconds for
// time stamps.

#include "base/Clock.h"

class QtClock : public Clock {
public:
    // Seconds on the system's monotonic clock (the one Qt's timers use).
    double now() const override;
};

class QtWallClock : public WallClock {
public:
    double secondsSinceEpoch() const override;
};
