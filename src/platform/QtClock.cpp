/*
 * Reads the steady and system clocks as seconds in a double, keeping the fraction.
 */
#include "platform/QtClock.h"

#include <chrono>

double QtClock::now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double QtWallClock::secondsSinceEpoch() const
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
