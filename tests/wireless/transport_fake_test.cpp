// The fake TCP connection follows the same read-request rules as the real one, since the
// TCP receiver protocols are tested on it.
#include "support/ManualScheduler.h"
#include "support/transport/FakeTransport.h"

#include <gtest/gtest.h>

namespace {
// Turns each delegate call into one line of text, so a test can compare the order, tags and
// contents of all the calls in a single vector.
struct Recorder : TcpConnectionDelegate {
    std::vector<std::string> events;
    void socketDidConnect(TcpConnection&, const std::string& h, std::uint16_t p) override
    {
        events.push_back("connect " + h + ":" + std::to_string(p));
    }
    void socketDidRead(TcpConnection&, const std::string& d, long tag) override
    {
        events.push_back("read " + std::to_string(tag) + " " + d);
    }
    void socketDidDisconnect(TcpConnection&, const std::string& e) override { events.push_back("gone " + e); }
};
}  // namespace

TEST(FakeTcp, ReadRequestsTimeOutsAndDisconnects)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    FakeTransport transport(scheduler);
    Recorder rec;
    auto c = transport.makeTcpConnection();
    auto& fake = *transport.tcp.back();
    c->setDelegate(&rec);
    // A host name is refused, while an IPv4 address in its IPv6-mapped form is accepted and is
    // later reported in plain dotted form.
    EXPECT_FALSE(c->connectToHost("receiver.local", 2202));
    ASSERT_TRUE(c->connectToHost("::ffff:127.0.0.60", 2202));
    EXPECT_EQ(c->connectedHost(), "");
    // Queued before the peer accepts: the request outlives the connect and takes "ab" as tag 1.
    c->readData(5.0, 1);
    fake.peerAccepts();
    EXPECT_EQ(c->connectedHost(), "127.0.0.60");
    fake.peerSends("ab");
    fake.peerSends("cd");  // no read queued: waits
    c->readData(5.0, 2);
    scheduler.runDue();
    scheduler.advance(4.9);
    fake.peerSends("ef");     // no read queued again
    scheduler.advance(10.0);  // nothing pending, so no time-out
    // Picks up "ef", which was kept through the ten idle seconds.
    c->readData(5.0, 3);
    scheduler.runDue();
    c->readData(5.0, 4);
    // Read 4 gets no data, so its 5 seconds run out and that alone closes the connection with the
    // time-out error.
    scheduler.advance(5.0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"connect 127.0.0.60:2202", "read 1 ab", "read 2 cd", "read 3 ef",
                                                    std::string("gone ") + kTcpReadTimeoutError}));
    EXPECT_FALSE(c->isConnected());
    c->disconnect();
    scheduler.runDue();
    EXPECT_EQ(rec.events.size(), 5u);  // reported once
}

TEST(FakeTcp, RefusedAndClosedConnectionsReportOnce)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    FakeTransport transport(scheduler);
    Recorder rec;
    auto refused = transport.makeTcpConnection();
    refused->setDelegate(&rec);
    refused->connectToHost("127.0.0.61", 4081);
    transport.tcp.back()->peerRefuses();
    auto own = transport.makeTcpConnection();
    own->setDelegate(&rec);
    own->connectToHost("127.0.0.62", 4081);
    transport.tcp.back()->peerAccepts();
    own->disconnect();
    // The one event so far is the connect, which peerAccepts reports at once; the refusal and the
    // disconnect wait for runDue.
    EXPECT_EQ(rec.events.size(), 1u);  // reports come from the loop, not from inside the call
    scheduler.runDue();
    // A disconnect asked for by the owner carries an empty error text, which tells it apart from a
    // refusal.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"connect 127.0.0.62:4081", "gone Connection refused", "gone "}));
}
