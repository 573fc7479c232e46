#pragma once

// Monotonic time in seconds. The real clock lives in src/platform; tests use a manual one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

// Wall-clock time for log stamps (seconds since the epoch), injectable the same way.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual double secondsSinceEpoch() const = 0;
};
