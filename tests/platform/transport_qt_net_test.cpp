// The Qt Network sockets and the getifaddrs lister, on loopback addresses only.
#include "platform/IfaddrsInterfaceLister.h"
#include "platform/QtTcpConnection.h"
#include "platform/QtTcpListener.h"
#include "platform/QtUdpEndpoint.h"
#include "support/wireless/QtTestLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Limit in seconds for waits on something that should happen. The waits that check that nothing
// more comes use 0.2 instead.
constexpr double kWait = 5.0;

// Keeps what the callbacks report, in the order they come, so that a test can look at it after the
// event loop has run. `sent` and `failed` hold the tags that were given to sendData.
struct UdpRecorder : UdpEndpointDelegate {
    struct Got {
        std::string data, host;
        std::uint16_t port;
    };
    std::vector<Got> got;
    std::vector<long> sent, failed;
    void udpSocketDidReceive(UdpEndpoint&, const std::string& d, const std::string& h, std::uint16_t p) override
    {
        got.push_back({d, h, p});
    }
    void udpSocketDidSend(UdpEndpoint&, long tag) override { sent.push_back(tag); }
    void udpSocketDidNotSend(UdpEndpoint&, long tag, const std::string&) override { failed.push_back(tag); }
};

// Reads are joined in `data`, so a stream delivered in several pieces compares the same as one
// delivered whole. Disconnects are counted rather than flagged, so that a second report of the
// same end shows up.
struct TcpRecorder : TcpConnectionDelegate {
    bool connected = false;
    std::string connectedTo;
    std::string data;
    std::vector<long> readTags;
    int disconnects = 0;
    std::string error;
    void socketDidConnect(TcpConnection&, const std::string& h, std::uint16_t p) override
    {
        connected = true;
        connectedTo = h + ":" + std::to_string(p);
    }
    void socketDidRead(TcpConnection&, const std::string& d, long tag) override
    {
        data += d;
        readTags.push_back(tag);
    }
    void socketDidDisconnect(TcpConnection&, const std::string& e) override
    {
        ++disconnects;
        error = e;
    }
};

// Opens a plain listening socket as the far end for the connection under test. It is non-blocking
// so that accept4, polled from within the event loop, returns -1 at once when nobody has connected
// yet. Returns -1 when bind or listen fails; otherwise the caller closes the descriptor.
int listenOn(const char* address, std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sin.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Qt's sockets and event processing need an application object, so each test passes through
// ensureQtApplication first.
class TransportNetTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApplication(); }
};
}  // namespace

TEST_F(TransportNetTest, InterfaceListerSeesTheTestAddresses)
{
    const auto list = IfaddrsInterfaceLister().ipv4Interfaces();
    std::vector<std::string> addresses;
    for (const auto& r : list) {
        EXPECT_EQ(r.name, "lo");
        addresses.push_back(r.address);
    }
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.3"), addresses.end());
}

TEST_F(TransportNetTest, UdpSendsAndReceivesWithDottedSender)
{
    UdpRecorder ra, rb;
    QtUdpEndpoint a, b;
    a.setDelegate(&ra);
    b.setDelegate(&rb);
    std::string error;
    ASSERT_TRUE(a.bindToPort(41001, "127.0.0.31", &error)) << error;
    ASSERT_TRUE(b.bindToPort(41002, "127.0.0.32", &error)) << error;
    EXPECT_EQ(a.localHost(), "127.0.0.31");
    EXPECT_EQ(a.localPort(), 41001);
    ASSERT_TRUE(b.beginReceiving(&error));
    a.sendData("hello", "127.0.0.32", 41002, 7);
    a.sendData("never", "localhost", 41002, 8);  // names are never resolved
    // The datagram reaches b and the send results reach a as separate events, so the wait covers
    // both. Stopping at the first of them would make the checks below depend on timing.
    ASSERT_TRUE(runEventsUntil([&] { return !rb.got.empty() && ra.sent.size() + ra.failed.size() == 2; }, kWait));
    EXPECT_EQ(rb.got[0].data, "hello");
    EXPECT_EQ(rb.got[0].host, "127.0.0.31");
    EXPECT_EQ(rb.got[0].port, 41001);
    EXPECT_EQ(ra.sent, std::vector<long>{7});
    EXPECT_EQ(ra.failed, std::vector<long>{8});
    EXPECT_TRUE(ra.got.empty());  // a was never asked to receive
}

TEST_F(TransportNetTest, UdpAddressReuseDecidesASecondBind)
{
    QtUdpEndpoint a, b, c, d;
    ASSERT_TRUE(a.bindToPort(41003, "127.0.0.33"));
    std::string error;
    EXPECT_FALSE(b.bindToPort(41003, "127.0.0.33", &error));
    EXPECT_FALSE(error.empty());
    // Both sockets opt in before they bind: Linux lets a second socket share the port only if the
    // one already holding it allowed that too. Above, neither a nor b did, so the second bind
    // fails.
    ASSERT_TRUE(c.enableReusePort(true));
    ASSERT_TRUE(d.enableReusePort(true));
    EXPECT_TRUE(c.bindToPort(41004, "127.0.0.33"));
    EXPECT_TRUE(d.bindToPort(41004, "127.0.0.33"));
    EXPECT_FALSE(QtUdpEndpoint().bindToPort(41005, "not.an.ip"));
}

TEST_F(TransportNetTest, UdpMulticastGroupOnLoopback)
{
    UdpRecorder r;
    QtUdpEndpoint member, sender;
    member.setDelegate(&r);
    std::string error;
    ASSERT_TRUE(member.enableReusePort(true));
    // Bound to the group address itself, the socket hears only datagrams sent to that group on
    // this port, not unicast ones to the host.
    ASSERT_TRUE(member.bindToPort(41006, "224.0.0.251", &error)) << error;
    ASSERT_TRUE(member.joinMulticastGroup("224.0.0.251", "lo", &error)) << error;
    ASSERT_TRUE(member.beginReceiving(&error));
    ASSERT_TRUE(sender.bindToPort(0, "127.0.0.3", &error)) << error;
    ASSERT_TRUE(sender.setMulticastInterface("lo", &error)) << error;
    ASSERT_TRUE(sender.enableBroadcast(true, &error)) << error;
    sender.sendData("probe", "224.0.0.251", 41006, 0);
    ASSERT_TRUE(runEventsUntil([&] { return !r.got.empty(); }, kWait));
    EXPECT_EQ(r.got[0].data, "probe");
    EXPECT_EQ(r.got[0].host, "127.0.0.3");
    EXPECT_FALSE(member.joinMulticastGroup("127.0.0.1", "lo"));
}

TEST_F(TransportNetTest, TcpConnectsReadsByRequestAndTimesOut)
{
    const int listener = listenOn("127.0.0.34", 41010);
    ASSERT_GE(listener, 0);
    TcpRecorder rec;
    QtTcpConnection c;
    c.setDelegate(&rec);
    // A refused host name must leave the object usable: the next call, on the same connection,
    // succeeds with a dotted address.
    EXPECT_FALSE(c.connectToHost("localhost", 41010));
    ASSERT_TRUE(c.connectToHost("127.0.0.34", 41010));
    // The target is known as soon as the attempt starts, while the connected host stays empty
    // until the connection is up.
    EXPECT_EQ(c.targetHost(), "127.0.0.34");
    EXPECT_EQ(c.connectedHost(), "");
    int peer = -1;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            // Accepting is retried on each check until it yields a descriptor, then left alone, so
            // `peer` is never overwritten. Both ends must be ready before the test goes on.
            if (peer < 0) peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            return peer >= 0 && rec.connected;
        },
        kWait));
    EXPECT_EQ(rec.connectedTo, "127.0.0.34:41010");
    EXPECT_EQ(c.connectedHost(), "127.0.0.34");
    EXPECT_FALSE(c.connectToHost("127.0.0.34", 41010));  // already connected

    c.writeData("ping", 0);
    std::string got;
    ASSERT_TRUE(runEventsUntil(
        [&] {
            char buf[16];
            // The accepted descriptor is a blocking one, so MSG_DONTWAIT keeps this poll from
            // stalling the event loop that has to send the bytes. TCP may split them, hence the
            // appending.
            ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            return got == "ping";
        },
        kWait));

    // Bytes wait for a read request in the socket's bounded buffer, not in one of our own.
    ASSERT_EQ(::send(peer, "one", 3, 0), 3);
    // Once the three bytes are known to be in the socket, an empty `data` shows that they are
    // being held back and not merely late.
    ASSERT_TRUE(runEventsUntil([&] { return c.qtSocket().bytesAvailable() == 3; }, kWait));
    // Qt takes a read buffer size of 0 as unlimited, so a positive value is what proves the bound.
    EXPECT_GT(c.qtSocket().readBufferSize(), 0);
    EXPECT_TRUE(rec.data.empty());
    // The bytes arrived before this request and no more are coming, so it must be served from what
    // is already buffered. Its tag comes back with the data.
    c.readData(-1, 5);
    ASSERT_TRUE(runEventsUntil([&] { return rec.data == "one"; }, kWait));
    EXPECT_EQ(rec.readTags, std::vector<long>{5});

    // A read that sees nothing within its time-out closes the connection.
    c.readData(0.2, 6);
    ASSERT_TRUE(runEventsUntil([&] { return rec.disconnects == 1; }, kWait));
    EXPECT_EQ(rec.error, kTcpReadTimeoutError);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(c.connectedHost(), "");
    // Keeps the loop running a little longer so that a second report of the same disconnect would
    // be caught.
    runEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(rec.disconnects, 1);
    ::close(peer);
    ::close(listener);
}

TEST_F(TransportNetTest, TcpRefusedConnectionIsReportedOnce)
{
    TcpRecorder rec;
    QtTcpConnection c;
    c.setDelegate(&rec);
    // Nothing listens on this port. The attempt still starts successfully, because the refusal
    // comes later, through the delegate.
    ASSERT_TRUE(c.connectToHost("127.0.0.35", 41011));
    ASSERT_TRUE(runEventsUntil([&] { return rec.disconnects > 0; }, kWait));
    EXPECT_FALSE(rec.connected);
    EXPECT_FALSE(rec.error.empty());
    runEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(rec.disconnects, 1);
}

// Owners drop their sockets from inside the sockets' own callbacks (a handler that gives
// up on a receiver); the socket must survive its own signal emission and say nothing more.
TEST_F(TransportNetTest, SocketsMayBeDestroyedFromInsideTheirCallbacks)
{
    // Owns the endpoint that calls it, so the reset destroys that endpoint while its own callback
    // is still on the stack.
    struct DropUdp : UdpEndpointDelegate {
        std::unique_ptr<QtUdpEndpoint> endpoint;
        int received = 0;
        void udpSocketDidReceive(UdpEndpoint&, const std::string&, const std::string&, std::uint16_t) override
        {
            ++received;
            endpoint.reset();
        }
    } udp;
    udp.endpoint = std::make_unique<QtUdpEndpoint>();
    udp.endpoint->setDelegate(&udp);
    std::string error;
    ASSERT_TRUE(udp.endpoint->bindToPort(41012, "127.0.0.36", &error)) << error;
    QtUdpEndpoint sender;
    ASSERT_TRUE(sender.bindToPort(0, "127.0.0.36", &error)) << error;
    for (int i = 0; i < 3; ++i)  // queued before receiving starts, so one read pass meets them all
        sender.sendData("x", "127.0.0.36", 41012, i);
    ASSERT_TRUE(udp.endpoint->beginReceiving(&error)) << error;
    ASSERT_TRUE(runEventsUntil([&] { return udp.received > 0; }, kWait));
    // Three datagrams were waiting, so a count of 1 shows that the read pass stopped when its
    // endpoint was destroyed and did not deliver the other two.
    EXPECT_EQ(udp.received, 1);
    EXPECT_EQ(udp.endpoint, nullptr);

    const int listener = listenOn("127.0.0.36", 41013);
    ASSERT_GE(listener, 0);
    // Records first and drops the connection last, since `s` refers to the very object that the
    // reset destroys.
    struct DropTcp : TcpRecorder {
        std::unique_ptr<QtTcpConnection> connection;
        bool dropOnConnect = false;
        void socketDidConnect(TcpConnection& s, const std::string& h, std::uint16_t p) override
        {
            TcpRecorder::socketDidConnect(s, h, p);
            if (dropOnConnect) connection.reset();
        }
        void socketDidRead(TcpConnection& s, const std::string& d, long tag) override
        {
            TcpRecorder::socketDidRead(s, d, tag);
            connection.reset();
        }
    };
    // The first round drops the connection from the read callback, the second from the connect
    // callback, before any data is read.
    for (const bool onConnect : {false, true}) {
        DropTcp tcp;
        tcp.dropOnConnect = onConnect;
        tcp.connection = std::make_unique<QtTcpConnection>();
        tcp.connection->setDelegate(&tcp);
        // The read is asked for before there is a connection, so the request has to be kept until
        // data comes. In the first round it is what leads to the callback that drops the
        // connection.
        tcp.connection->readData(-1, 1);
        ASSERT_TRUE(tcp.connection->connectToHost("127.0.0.36", 41013));
        int peer = -1;
        ASSERT_TRUE(runEventsUntil(
            [&] {
                if (peer < 0) peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // Only the peer is waited for: in the second round the connection may already have
                // been dropped by the time it is accepted.
                return peer >= 0;
            },
            kWait));
        ASSERT_EQ(::send(peer, "data", 4, 0), 4);
        ASSERT_TRUE(runEventsUntil([&] { return tcp.connection == nullptr; }, kWait)) << onConnect;
        // Destroying the connection is not reported as a disconnect, so an owner that has let go
        // of it is not called again.
        EXPECT_EQ(tcp.disconnects, 0);
        ::close(peer);
    }
    ::close(listener);
}

// A flood of datagrams must not hold the event loop: other events get their turn between
// batches of deliveries.
TEST_F(TransportNetTest, UdpFloodLeavesTheEventLoopTurns)
{
    // Measures whether delivery gives way to other events. The first datagram posts a call to the
    // event loop, and that call notes how many had been delivered when its turn came; -1 means it
    // has not run yet.
    struct Counting : UdpEndpointDelegate {
        int received = 0;
        int receivedWhenPostedRan = -1;
        void udpSocketDidReceive(UdpEndpoint&, const std::string&, const std::string&, std::uint16_t) override
        {
            if (received++ == 0)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [this] { receivedWhenPostedRan = received; }, Qt::QueuedConnection);
        }
    } rec;
    QtUdpEndpoint receiver, sender;
    receiver.setDelegate(&rec);
    std::string error;
    ASSERT_TRUE(receiver.bindToPort(41014, "127.0.0.37", &error)) << error;
    ASSERT_TRUE(sender.bindToPort(0, "127.0.0.37", &error)) << error;
    // Enough datagrams to need more than one batch, yet few enough for the kernel to queue them
    // all, since the test waits for every one.
    constexpr int kCount = 150;
    for (int i = 0; i < kCount; ++i)  // all waiting before receiving starts
        sender.sendData("x", "127.0.0.37", 41014, i);
    ASSERT_TRUE(receiver.beginReceiving(&error)) << error;
    ASSERT_TRUE(runEventsUntil([&] { return rec.received == kCount && rec.receivedWhenPostedRan >= 0; }, kWait))
        << rec.received;
    // Had all 150 been delivered in one go, the posted call would have run after them and noted
    // 150. Anything lower means that it got its turn in between.
    EXPECT_LT(rec.receivedWhenPostedRan, kCount);
}

// Bursts of any size are delivered, and the socket still hears the datagram that follows.
// The kernel keeps only a few hundred of a 10,000 burst, so only the one after it is checked
// there; a smaller burst must arrive whole.
TEST_F(TransportNetTest, UdpBurstsOfAnySizeLeaveTheSocketListening)
{
    struct Case {
        int burst;
        bool whole;
    };
    // `whole` says whether every datagram of the burst must arrive. One receiver serves all the
    // cases, so a socket left deaf by one burst also fails the cases after it.
    const Case cases[] = {{10, true}, {33, true}, {40, true}, {10000, false}};
    struct Last : UdpEndpointDelegate {
        int received = 0;
        std::string last;
        void udpSocketDidReceive(UdpEndpoint&, const std::string& d, const std::string&, std::uint16_t) override
        {
            ++received;
            last = d;
        }
    } rec;
    QtUdpEndpoint receiver;
    receiver.setDelegate(&rec);
    std::string error;
    ASSERT_TRUE(receiver.bindToPort(41015, "127.0.0.38", &error)) << error;
    ASSERT_TRUE(receiver.beginReceiving(&error)) << error;
    // A plain socket hands each datagram to the kernel at once, without needing the event loop.
    // The loop below can therefore pile up a whole burst before the receiver gets to read any of
    // it.
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(41015);
    ::inet_pton(AF_INET, "127.0.0.38", &to.sin_addr);
    auto send = [&](const std::string& d) {
        return ::sendto(out, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(d.size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.burst);
        rec.received = 0;
        rec.last.clear();
        const std::string datagram(100, 'b');
        for (int i = 0; i < c.burst; ++i) ASSERT_TRUE(send(datagram));
        if (c.whole) {
            EXPECT_TRUE(runEventsUntil([&] { return rec.received == c.burst; }, kWait)) << rec.received;
        }
        // Sent while the kernel's queue may still be full, the datagram after the burst can be
        // dropped there; so it is sent again until one arrives. A deaf socket hears none.
        const std::string after = "after " + std::to_string(c.burst);
        QElapsedTimer resend;
        resend.start();
        ASSERT_TRUE(send(after));
        EXPECT_TRUE(runEventsUntil(
            [&] {
                if (resend.elapsed() > 100) {
                    resend.restart();
                    send(after);
                }
                // The text is compared, not the count, because the number lost from a large burst
                // is unknown. It carries the burst size, so a late "after 33" is not taken for
                // "after 40".
                return rec.last == after;
            },
            kWait))
            << rec.received;
    }
    ::close(out);
}

// Out of descriptors, the listener neither spins (accept failing on every pass of the event
// loop) nor goes deaf: it pauses, and the clients that waited meanwhile are accepted once
// descriptors are free again.
TEST_F(TransportNetTest, ListenerOutOfDescriptorsPausesAndResumes)
{
    // Holds on to each accepted connection, so the size of the list is the number of clients
    // accepted so far.
    struct Keeper : TcpListenerDelegate {
        std::vector<std::shared_ptr<ServerConnection>> accepted;
        void listenerDidAccept(TcpListener&, std::shared_ptr<ServerConnection> c) override
        {
            accepted.push_back(std::move(c));
        }
    } keeper;
    QtTcpListener listener;
    listener.setDelegate(&keeper);
    std::string error;
    // Port 0 lets the system choose a free port, which is read back through localPort() for the
    // clients.
    ASSERT_TRUE(listener.acceptOnPort(0, "127.0.0.40", &error)) << error;
    constexpr int kClients = 3;
    // The client sockets are made before the limit is lowered, because socket() would fail
    // afterwards. Connecting them later takes no further descriptor.
    int clients[kClients];
    for (int& fd : clients) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor number below the lowest free one is taken: a limit there leaves none.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one more than the highest number allowed. If 0 to 20 are in use, dup returned
    // 21, and a limit of 21 leaves no number to hand out. Only the soft limit changes, so the
    // process may raise it again afterwards.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.localPort());
    ::inet_pton(AF_INET, "127.0.0.40", &to.sin_addr);
    // These calls return at once, as the sockets are non-blocking. The kernel completes the
    // connections and queues them at the listener even though it cannot accept any yet.
    for (int fd : clients) ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);

    // A second of event loop while no descriptor is free: a spinning listener would take
    // about that second of CPU time; a paused one next to none.
    auto cpuSeconds = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        // User and system time are added because failing accept calls would spend much of theirs
        // in the kernel.
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double before = cpuSeconds();
    {
        QTimer wake;  // the loop below waits for events; this is one every 50 ms
        wake.start(50);
        QElapsedTimer second;
        second.start();
        while (second.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double used = cpuSeconds() - before;
    // Read while the limit still applies, but checked only after it has been restored, so that a
    // failure is not reported by a process unable to open a file.
    const bool noneAccepted = keeper.accepted.empty();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(noneAccepted);
    EXPECT_LT(used, 0.5);

    // No client connects anew after the limit is lifted, so the listener has to take up the queued
    // ones by itself.
    EXPECT_TRUE(runEventsUntil([&] { return keeper.accepted.size() == kClients; }, kWait)) << keeper.accepted.size();
    for (int fd : clients) ::close(fd);
}
