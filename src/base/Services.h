#pragma once
// The process-wide platform services that `sharedInstance` objects use. main() installs the
// real ones (src/platform) before any shared instance is made; tests construct their
// objects with fakes directly and rarely need these.

class Clock;
class WallClock;
class Scheduler;

namespace services {
void install(Scheduler* scheduler, Clock* clock, WallClock* wallClock);
Scheduler& scheduler();
Clock& clock();
WallClock& wallClock();
bool installed();
}  // namespace services
