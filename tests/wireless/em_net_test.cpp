// On loopback: the registry, on the real sockets, finds a fake Sennheiser EM receiver listed
// as kind 5, names both its channels, meters them every cycle and lets the records expire
// once the receiver falls silent. Periods are shortened.
#include "NetFixture.h"

#include "base/Value.h"
#include "support/wireless/FakeEMReceiver.h"
#include "wireless/EMHandler.h"
#include "wireless/WirelessManager.h"

namespace {
constexpr double kWait = 15.0;  // generous: behaviour, not speed
constexpr const char* kAddress = "127.0.0.30";
}  // namespace

using EMNetTest = WirelessNetTest;

TEST_F(EMNetTest, FindsNamesMetersAndExpiresAReceiver)
{
    FakeEMReceiver receiver(kAddress, "Lead", "Bass?2");
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    receiver.setMeter(1, 300, 120, 9);
    receiver.setMeter(2, 0, 0x0400, 2);

    WirelessTimings timings;
    timings.discoveryPeriod = 0.3;
    timings.expiry = 2.0;
    WirelessManager registry(scheduler, clock, transport, lister, timings);
    registry.loadDeviceIPs(ipList({{kAddress, 5}}));
    ASSERT_FALSE(registry.emHandler()->sockets().empty());
    registry.startDiscovery();

    ASSERT_TRUE(runEventsUntil(
        [&] { return reads(registry, "Lead", 100, 100, true) && reads(registry, "Bass 2", 341, 50, false); }, kWait))
        << "records: " << registry.deviceNames().size() << ", name requests: " << receiver.nameRequestsHeard()
        << ", meter requests: " << receiver.meterRequestsHeard();
    auto lead = registry.deviceNamed("Lead");
    EXPECT_EQ(lead->ip(), kAddress);
    EXPECT_EQ(lead->channel(), "1");
    EXPECT_EQ(lead->deviceType(), 5u);
    EXPECT_EQ(registry.deviceNamed("Bass 2")->channel(), "2");

    // New readings arrive with the next cycles.
    receiver.setMeter(1, 30, 90, 0);
    ASSERT_TRUE(runEventsUntil([&] { return reads(registry, "Lead", 30, -1, false); }, kWait));

    // Silent: the records are no longer refreshed and expire.
    receiver.setSilent(true);
    ASSERT_TRUE(runEventsUntil([&] { return registry.devices().empty(); }, kWait));
    // Back: found again.
    receiver.setSilent(false);
    ASSERT_TRUE(runEventsUntil([&] { return registry.deviceNamed("Lead") && registry.deviceNamed("Bass 2"); }, kWait));
}
