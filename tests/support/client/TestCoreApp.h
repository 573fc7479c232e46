#pragma once
// One QCoreApplication for every net test of a program that runs Qt sockets (inline, so
// all test files share it), and the loop those tests wait in. Header-only: the support
// library itself links no Qt.

#include "support/client/FakeClientPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>

#include <functional>
#include <memory>
#include <vector>

inline QCoreApplication& testCoreApp()
{
    static int argc = 1;
    static char name[] = "lumvara_net_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

// Runs the event loop and reads every peer until `done` holds (true) or `ms` pass (false).
// Between passes it waits for socket activity on a peer, at most a millisecond: not a timed
// sleep, it returns as soon as data comes.
inline bool spinWithPeers(const std::vector<std::unique_ptr<FakeClientPeer>>& peers, const std::function<bool()>& done,
                          int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        for (auto& p : peers) p->poll();
        if (done()) return true;
        if (t.elapsed() > ms) return false;
        std::vector<pollfd> fds;
        for (auto& p : peers)
            if (p->isOpen()) fds.push_back({p->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1);
    }
}
