/*
 * Keeps process-wide pointers to the platform services and lends them out as references; a getter
 * called while its pointer is null prints an error and aborts.
 */
#include "base/Services.h"

#include <cstdio>
#include <cstdlib>

namespace {
Scheduler* gScheduler = nullptr;
Clock* gClock = nullptr;
WallClock* gWallClock = nullptr;

[[noreturn]] void missing(const char* what)
{
    std::fprintf(stderr, "Error: %s used before the platform services were installed\n", what);
    std::abort();
}
}  // namespace

namespace services {

// Takes no ownership, so the objects must outlive their use; a later call replaces all three.
void install(Scheduler* scheduler, Clock* clock, WallClock* wallClock)
{
    gScheduler = scheduler;
    gClock = clock;
    gWallClock = wallClock;
}

Scheduler& scheduler()
{
    if (!gScheduler) missing("the scheduler");
    return *gScheduler;
}

Clock& clock()
{
    if (!gClock) missing("the clock");
    return *gClock;
}

WallClock& wallClock()
{
    if (!gWallClock) missing("the wall clock");
    return *gWallClock;
}

// One null is enough for false, though the other getters still work.
bool installed() { return gScheduler && gClock && gWallClock; }

}  // namespace services
