/*
 * Gives a test process its Qt application object and pumps events until a condition holds or time
 * runs out.
 */
#include "support/wireless/QtTestLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

void ensureQtApplication()
{
    if (!QCoreApplication::instance()) {
        // Static because QCoreApplication keeps referring to argc and argv for its whole life.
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
