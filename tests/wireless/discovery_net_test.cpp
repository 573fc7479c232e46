// End to end on loopback: the registry, on the real sockets and interface list, finds a
// fake G3 receiver (by the multicast probe) and a fake UHF-R receiver (from the IP list),
// polls them, and drops their records after they fall silent. Periods are shortened.
#include "NetFixture.h"

#include "base/Value.h"
#include "support/wireless/FakeReceivers.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace {
constexpr double kWait = 10.0;  // generous: behaviour, not speed

class DiscoveryNetTest : public WirelessNetTest {
protected:
    long cycles() const { return std::count(log.begin(), log.end(), "Discover"); }
};
}  // namespace

TEST_F(DiscoveryNetTest, FindsPollsAndExpiresFakeReceivers)
{
    FakeG3Receiver g3("127.0.0.21", "G3 Vocal");
    ASSERT_TRUE(g3.ok()) << g3.error();
    g3.setMeter(35, 1, "3");
    FakeUHFRReceiver uhfr("127.0.0.22", "Lead", "Spare");
    ASSERT_TRUE(uhfr.ok()) << uhfr.error();
    uhfr.setSample(1, "AB", 80, 90, "4");

    WirelessTimings timings;
    timings.discoveryPeriod = 0.3;
    timings.expiry = 1.0;
    timings.requestPeriod = 0.3;
    WirelessManager registry(scheduler, clock, transport, lister, timings);
    ASSERT_EQ(registry.sockets().size(), 1u);
    EXPECT_EQ(registry.sockets().front().first, "127.0.0.3:53212");

    registry.loadDeviceIPs(ipList({{"127.0.0.22", 2}}));
    // The push names both receivers before they are found.
    registry.activateDevices({"G3 Vocal", "Lead        "});
    registry.startDiscovery();

    auto g3Ready = [&] {
        auto d = registry.deviceNamed("G3 Vocal");
        return d && d->rf() == 35 && d->battery() == 3;
    };
    auto uhfrReady = [&] {
        auto d = registry.deviceNamed("Lead        ");
        return d && d->rf() == 66 && d->battery() == 80;
    };
    ASSERT_TRUE(runEventsUntil([&] { return g3Ready() && uhfrReady(); }, kWait));

    auto g3Record = registry.deviceNamed("G3 Vocal");
    EXPECT_EQ(g3Record->ip(), "127.0.0.21");
    EXPECT_EQ(g3Record->deviceType(), 3u);
    EXPECT_TRUE(g3Record->active());
    EXPECT_TRUE(g3Record->isA_active());
    EXPECT_FALSE(g3Record->isB_active());
    auto lead = registry.deviceNamed("Lead        ");
    EXPECT_EQ(lead->ip(), "127.0.0.22");
    EXPECT_EQ(lead->channel(), "1");
    EXPECT_TRUE(lead->active());
    EXPECT_TRUE(lead->isA_active());
    EXPECT_TRUE(lead->isB_active());
    auto spare = registry.deviceNamed("Spare       ");
    ASSERT_NE(spare, nullptr);  // found, but not asked for: never polled
    EXPECT_FALSE(spare->active());
    EXPECT_EQ(spare->rf(), 0);
    EXPECT_GE(g3.probesHeard(), 1);

    // Readings follow the receiver.
    uhfr.setSample(1, "XB", 80, 90, "U");
    ASSERT_TRUE(runEventsUntil(
        [&] {
            auto d = registry.deviceNamed("Lead        ");
            return d && d->rf() == 33 && d->battery() == -1 && !d->isA_active();
        },
        kWait));

    g3.setSilent(true);
    uhfr.setSilent(true);
    ASSERT_TRUE(runEventsUntil([&] { return registry.devices().empty(); }, kWait));
    EXPECT_NE(std::find(log.begin(), log.end(), "Removed G3 Vocal - timeout"), log.end());
    // Expired records stop polling: after one more cycle (requests still on their way land),
    // three cycles, each as long as a request period, bring no request.
    const long settled = cycles() + 1;
    ASSERT_TRUE(runEventsUntil([&] { return cycles() >= settled; }, kWait));
    const int uhfrRequests = uhfr.meterRequestsHeard();
    const int g3Requests = g3.meterRequestsHeard();
    EXPECT_GT(uhfrRequests, 0);
    EXPECT_GT(g3Requests, 0);
    ASSERT_TRUE(runEventsUntil([&] { return cycles() >= settled + 3; }, kWait));
    EXPECT_EQ(uhfr.meterRequestsHeard(), uhfrRequests);
    EXPECT_EQ(g3.meterRequestsHeard(), g3Requests);
}
