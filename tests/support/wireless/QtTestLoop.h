#pragma once
// Helpers for network tests that run the real sockets on Qt's event loop.

#include <functional>

// Makes the process's QCoreApplication once.
void ensureQtApplication();
// Runs the event loop until cond() holds or the time (seconds) runs out; returns cond().
bool runEventsUntil(const std::function<bool()>& cond, double seconds);
