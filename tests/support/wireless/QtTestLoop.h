#pragma once
// Helpers for network tests that run the real sockets on Qt's event loop. Header-only, so
// every test program that links Qt Core can use them.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Makes the process's QCoreApplication once.
inline void ensureQtApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "lumvara-net-test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// Runs the event loop until cond() holds or the time (seconds) runs out; returns cond().
inline bool runEventsUntil(const std::function<bool()>& cond, double seconds)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > static_cast<qint64>(seconds * 1000.0)) return cond();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
