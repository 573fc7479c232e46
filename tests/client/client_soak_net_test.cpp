// A soak of the client link under load and attack, on real loopback sockets: well-behaved
// clients, clients that never read and clients that send a frame a byte at a time, while
// every UDP port of the program (the client port, the G3 port and the UHF-R port) is flooded.
// The well-behaved clients must keep getting their LevelData in time, and the server's own
// counters of unsent bytes must stay within their bounds (sanitizer builds inflate the
// process's memory, so the counters are checked rather than its size).

#include "client/ClientManager.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "platform/IfaddrsInterfaceLister.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "platform/QtTcpListener.h"
#include "platform/QtUdpTcpTransport.h"
#include "support/client/FakeClientPeer.h"
#include "support/client/FakeServicePublisher.h"
#include "support/client/TestCoreApp.h"
#include "support/transport/FakeTransport.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Datagrams as fast as the kernel takes them, to each target in turn, until stopped.
class Flood {
public:
    Flood(std::vector<std::pair<std::string, std::uint16_t>> targets) : targets_(std::move(targets))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    long sent() const { return sent_; }

private:
    void run()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.77", &from.sin_addr);  // a host without a client connection
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        std::vector<sockaddr_in> to;
        for (const auto& [host, port] : targets_) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            to.push_back(a);
        }
        const std::string datagram(100, 'f');
        for (std::size_t i = 0; !stop_; ++i) {
            const sockaddr_in& a = to[i % to.size()];
            if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) > 0)
                ++sent_;
            if (i % 64 == 63) std::this_thread::yield();
        }
        ::close(fd);
    }
    std::vector<std::pair<std::string, std::uint16_t>> targets_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

class ClientSoakNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry probes through every interface it finds: loopback-only networks only.
        for (const auto& i : lister.ipv4Interfaces())
            if (i.address.rfind("127.", 0) != 0)
                GTEST_SKIP() << "needs the loopback-only network of scripts/in-testenv";
        testCoreApp();
        previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
        sinkSet_ = true;
    }
    void TearDown() override
    {
        if (sinkSet_) setLogSink(previousSink_);
    }

    QtClock clock;
    QtScheduler scheduler{clock};
    QtTransport transport;
    IfaddrsInterfaceLister lister;
    FakeInterfaceLister noInterfaces;
    QtTcpListenerFactory listeners;
    FakeServicePublisher publisher;
    std::vector<std::string> logs;

private:
    LogSink previousSink_;
    bool sinkSet_ = false;
};

struct Reader {
    std::unique_ptr<FakeClientPeer> peer;
    QElapsedTimer sinceLevels;
    qint64 longestGapMs = 0;
    int levels = 0;
};

TEST_F(ClientSoakNet, WellBehavedClientsKeepTheirLevelsWhileOthersStallAndEveryPortIsFlooded)
{
    constexpr int kReaders = 20, kSilent = 15, kLoris = 15;  // 50 clients
    constexpr qint64 kRunMs = 20000;
    ClientManagerConfig config;
    config.port = 0;
    config.maxBacklogBytes = 1u << 20;
    config.maxTotalUnsentBytes = 4u << 20;
    config.stallTimeout = 3.0;
    config.frameTimeout = 2.0;
    ClientManager manager(scheduler, transport, noInterfaces, listeners, publisher, config);
    manager.startListening();
    const auto port = static_cast<std::uint16_t>(std::stoi(manager.localDescription().substr(5)));
    WirelessManager registry(scheduler, clock, transport, lister);
    registry.startDiscovery();

    std::vector<Reader> readers(kReaders);
    std::vector<std::unique_ptr<FakeClientPeer>> silent, loris;
    auto from = [](int i) { return "127.0.1." + std::to_string(1 + i / 8); };  // 8 a host, the cap
    int n = 0;
    for (auto& r : readers) {
        r.peer = std::make_unique<FakeClientPeer>();
        ASSERT_TRUE(r.peer->connect("127.0.0.1", port, from(n++)));
    }
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<FakeClientPeer>());
        silent.back()->reading = false;
        ASSERT_TRUE(silent.back()->connect("127.0.0.1", port, from(n++), 4096));
    }
    for (int i = 0; i < kLoris; ++i) {
        loris.push_back(std::make_unique<FakeClientPeer>());
        ASSERT_TRUE(loris.back()->connect("127.0.0.1", port, from(n++)));
    }
    QElapsedTimer t;
    t.start();
    while (manager.connectedSocketCount() < 50 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_EQ(manager.connectedSocketCount(), 50u);
    for (auto& l : loris) ASSERT_TRUE(l->send(std::string("\x7B\0\0\0\0\0\x10\0", 8)));  // a header for 1 MiB

    // What the program sends: LevelData to everyone every 0.1 s, and a large message now and
    // then (a show's channel list) that fills the queues of the clients that never read.
    const Value levels =
        Value::dictionary({{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(64, 7))}});
    const Value bulk =
        Value::dictionary({{"Command", "Channels"}, {"Value", Value::data(std::vector<std::uint8_t>(100000, 1))}});
    int ticks = 0;
    TimerId sender = scheduler.scheduleRepeating(0.1, TimerMode::Common, [&] {
        manager.sendDictionaryToEveryone(levels);
        if (++ticks % 5 == 0) manager.sendDictionaryToEveryone(bulk);
    });

    Flood flood(
        {{"127.0.0.1", manager.udpPort()}, {"127.0.0.3", WirelessManager::kG3Port}, {"127.0.0.3", UHFRHandler::kPort}});
    std::size_t mostUnsent = 0, largestBacklog = 0;
    for (auto& r : readers) r.sinceLevels.start();
    QElapsedTimer run, drip;
    run.start();
    drip.start();
    while (run.elapsed() < kRunMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (auto& r : readers) {
            r.peer->poll();
            for (const auto& c : r.peer->takeCommands()) {
                if (c != "LevelData") continue;
                ++r.levels;
                r.longestGapMs = std::max(r.longestGapMs, r.sinceLevels.restart());
            }
        }
        if (drip.elapsed() > 500) {  // a byte of the body every half second
            drip.restart();
            for (auto& l : loris) l->send("x");
        }
        mostUnsent = std::max(mostUnsent, manager.unsentBytes());
        largestBacklog = std::max(largestBacklog, manager.largestBacklog());
    }
    scheduler.cancel(sender);

    qint64 longestGap = 0;
    for (const auto& r : readers) longestGap = std::max(longestGap, r.longestGapMs);
    std::printf("soak: %ld datagrams flooded, most unsent %zu bytes, largest backlog %zu bytes, "
                "longest LevelData gap %lld ms\n",
                flood.sent(), mostUnsent, largestBacklog, static_cast<long long>(longestGap));
    EXPECT_GT(flood.sent(), 0);
    EXPECT_LE(mostUnsent, config.maxTotalUnsentBytes);
    EXPECT_LE(largestBacklog, config.maxBacklogBytes);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        EXPECT_TRUE(readers[i].peer->isOpen());
        EXPECT_GT(readers[i].levels, static_cast<int>(kRunMs / 100 / 2));  // LevelData every 0.1 s
        EXPECT_LT(readers[i].longestGapMs, 3000);                          // generous: sanitizers, a loaded machine
    }
    EXPECT_EQ(manager.connectedSocketCount(), static_cast<std::size_t>(kReaders));
    // The clients that never read, and those that never finished a frame, were closed.
    for (auto& s : silent) s->reading = true;
    auto allClosed = [](std::vector<std::unique_ptr<FakeClientPeer>>& peers) {
        return std::all_of(peers.begin(), peers.end(), [](auto& p) { return !p->poll(); });
    };
    t.restart();
    while (!(allClosed(silent) && allClosed(loris)) && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(allClosed(silent));
    EXPECT_TRUE(allClosed(loris));
}

}  // namespace
