// End to end on loopback: the registry, on the real sockets and interface list, finds the
// fake Wisycom and Sony DWX receivers of its IP list, names and meters their channels, and
// drops their records after they fall silent. Periods of the registry are shortened.
#include "NetFixture.h"
#include "base/Value.h"
#include "support/wireless/FakeReceivers.h"
#include "support/wireless/SonyPackets.h"
#include "wireless/SonyHandler.h"
#include "wireless/WirelessManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {
constexpr double kWait = 15.0;  // generous: behaviour, not speed

class ReceiverNetTest : public WirelessNetTest {
protected:
    void SetUp() override
    {
        WirelessNetTest::SetUp();
        timings.discoveryPeriod = 0.3;
        timings.expiry = 1.0;
    }
    std::shared_ptr<WirelessDevice> named(WirelessManager& r, const std::string& name) { return r.deviceNamed(name); }

    WirelessTimings timings;
};

std::string pad12(const std::string& s)
{
    std::string out = s;
    out.resize(12, ' ');
    return out;
}
}  // namespace

TEST_F(ReceiverNetTest, WisycomNetworkIsNamedMeteredAndExpires)
{
    FakeWisycomNetwork net("127.0.0.31", 2, {{2, "Vocal 2"}, {3, "Vocal 3"}});
    ASSERT_TRUE(net.ok()) << net.error();
    net.setStatus(2, 200, 40, 0x01, 0x33);
    net.setStatus(3, 10, 128, 0x02, 0x71);

    WirelessManager registry(scheduler, clock, transport, lister, timings);
    registry.loadDeviceIPs(ipList({{"127.0.0.31", 4}}));
    registry.startDiscovery();

    auto metered = [&] {
        auto two = named(registry, pad12("Vocal 2"));
        auto three = named(registry, pad12("Vocal 3"));
        return two && three && two->rf() == 78 && three->rf() == 50;
    };
    ASSERT_TRUE(runEventsUntil(metered, kWait));
    auto two = named(registry, pad12("Vocal 2"));
    EXPECT_EQ(two->ip(), "127.0.0.31");
    EXPECT_EQ(two->channel(), "2");
    EXPECT_EQ(two->deviceType(), 4u);
    EXPECT_EQ(two->battery(), 50);
    EXPECT_TRUE(two->isA_active());
    EXPECT_FALSE(two->isB_active());
    auto three = named(registry, pad12("Vocal 3"));
    EXPECT_EQ(three->channel(), "3");
    EXPECT_EQ(three->battery(), -1);
    EXPECT_FALSE(three->isA_active());
    EXPECT_TRUE(three->isB_active());
    EXPECT_EQ(net.connectionsAccepted(), 1);

    // Readings follow the receiver; every channel is asked in turn.
    net.setStatus(2, 255, 0, 0x03, 0x73);
    ASSERT_TRUE(runEventsUntil(
        [&] {
            auto d = named(registry, pad12("Vocal 2"));
            return d && d->rf() == 100 && d->battery() == 100 && d->isB_active();
        },
        kWait));
    EXPECT_GE(net.statusRequestsHeard(), 3);

    net.setSilent(true);
    ASSERT_TRUE(runEventsUntil([&] { return registry.devices().empty(); }, kWait));
    EXPECT_NE(std::find(log.begin(), log.end(), "Removed " + pad12("Vocal 2") + " - timeout"), log.end());
}

TEST_F(ReceiverNetTest, SonyReceiverIsAskedConnectedMeteredAndExpires)
{
    FakeSonyReceiver sony("127.0.0.32", "Lead", "Spare");
    ASSERT_TRUE(sony.ok()) << sony.error();
    sony.setChannel(1, true, 40, 40, 0);
    sony.setChannel(2, true, 30, 41, 4);

    WirelessManager registry(scheduler, clock, transport, lister, timings);
    registry.loadDeviceIPs(ipList({{"127.0.0.32", 6}}));
    registry.startDiscovery();

    auto metered = [&] {
        auto lead = named(registry, "Lead");
        auto spare = named(registry, "Spare");
        return lead && spare && lead->rf() == 40 && spare->rf() == 41;
    };
    ASSERT_TRUE(runEventsUntil(metered, kWait));
    auto lead = named(registry, "Lead");
    EXPECT_EQ(lead->ip(), "127.0.0.32");
    EXPECT_EQ(lead->channel(), "1");
    EXPECT_EQ(lead->deviceType(), 6u);
    EXPECT_EQ(lead->battery(), 100);
    EXPECT_TRUE(lead->isA_active());
    EXPECT_FALSE(lead->isB_active());
    auto spare = named(registry, "Spare");
    EXPECT_EQ(spare->channel(), "2");
    EXPECT_EQ(spare->battery(), 80);
    EXPECT_FALSE(spare->isA_active());
    EXPECT_TRUE(spare->isB_active());
    EXPECT_GE(sony.connectRequestsHeard(), 1);
    // The two connect requests of the first cycle may both be answered before the first
    // connection is up: the second attempt then replaces the first.
    EXPECT_GE(sony.connectionsAccepted(), 1);
    EXPECT_LE(sony.connectionsAccepted(), 2);

    // Readings follow the receiver, whole packets or packets in two pieces alike.
    sony.setChannel(2, false, 0, 0, 0);
    sony.setChannel(1, true, 70, 90, 31);
    ASSERT_TRUE(runEventsUntil(
        [&] {
            auto l = named(registry, "Lead");
            auto s = named(registry, "Spare");
            return l && s && l->rf() == 90 && l->battery() == -55 && l->isB_active() && s->rf() == -1;
        },
        kWait));
    const int requests = sony.statusRequestsHeard();
    ASSERT_TRUE(runEventsUntil([&] { return sony.statusRequestsHeard() >= requests + 4; }, kWait));

    // The absent channel is no longer refreshed and expires; then the whole receiver falls silent.
    ASSERT_TRUE(runEventsUntil([&] { return !named(registry, "Spare"); }, kWait));
    EXPECT_NE(named(registry, "Lead"), nullptr);
    sony.setSilent(true);
    ASSERT_TRUE(runEventsUntil([&] { return registry.devices().empty(); }, kWait));
    EXPECT_NE(std::find(log.begin(), log.end(), "Removed Lead - timeout"), log.end());
}

// Anyone on the network can reach the socket a Sony device asks through. A burst of connect
// answers from a host that is not the listed receiver neither fills the log nor starts a
// connection, and the listed receiver is still heard afterwards.
TEST_F(ReceiverNetTest, SonyDeviceIgnoresAFloodFromAnotherHost)
{
    FakeSonyReceiver sony("127.0.0.39", "Bass", "Keys");
    ASSERT_TRUE(sony.ok()) << sony.error();
    sony.setChannel(1, true, 50, 20, 0);
    sony.setSilent(true);

    WirelessManager registry(scheduler, clock, transport, lister, timings);
    registry.loadDeviceIPs(ipList({{"127.0.0.39", 6}}));
    registry.startDiscovery();
    auto* handler = dynamic_cast<SonyHandler*>(registry.handler(WirelessHandlerKind::Sony));
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return !handler->sonyDevices().empty(); }, kWait));
    const auto& socket = handler->sonyDevices().front()->udpsocket();
    ASSERT_NE(socket, nullptr);

    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.83", &from.sin_addr);
    ASSERT_EQ(::bind(out, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(socket->localPort());
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

    // Bursts small enough for the socket's buffer, the event loop turning between them, so
    // that the device reads (nearly) every datagram of the flood.
    const std::size_t before = log.size();
    constexpr int kBursts = 40, kPerBurst = 50;
    int sent = 0;
    for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kPerBurst; ++i) {
            const std::string answer = sonypk::text(sonypk::connectAnswer(static_cast<std::uint8_t>(i)));
            if (::sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
        }
        runEventsUntil([] { return false; }, 0.01);
    }
    ::close(out);
    ASSERT_GT(sent, kBursts * kPerBurst / 2);

    // The receiver answers once it is heard again; its answer queues behind the flood, so
    // the flood has been read when its channel appears.
    sony.setSilent(false);
    ASSERT_TRUE(runEventsUntil(
        [&] {
            auto bass = named(registry, "Bass");
            return bass && bass->rf() == 50;
        },
        kWait));
    EXPECT_EQ(named(registry, "Bass")->ip(), "127.0.0.39");

    auto count = [&](const std::string& line) { return std::count(log.begin() + long(before), log.end(), line); };
    // One line for each of the receiver's own answers at most, none for the flood.
    EXPECT_LE(count("UDP received data"), sony.connectRequestsHeard());
    EXPECT_LE(count("Trying to connect TCP..."), sony.connectRequestsHeard());
}
