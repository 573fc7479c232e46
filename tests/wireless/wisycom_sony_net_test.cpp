// End to end on loopback: the registry, on the real sockets and interface list, finds the
// fake Wisycom and Sony DWX receivers of its IP list, names and meters their channels, and
// drops their records after they fall silent. Periods of the registry are shortened.
#include "NetFixture.h"
#include "base/Value.h"
#include "support/wireless/FakeReceivers.h"
#include "wireless/WirelessManager.h"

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

Value ipList(std::initializer_list<std::pair<const char*, int>> entries)
{
    Value list = Value::array({}, true);
    for (const auto& [ip, type] : entries) list.append(Value::array({Value(ip), Value(type)}));
    return list;
}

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
