// On loopback: the registry, on the real sockets, connects a fake Lectrosonics Venue 2
// receiver listed as kind 7, names the channels that have names, polls rf, battery and
// status through the request queue, closes the connection when the receiver falls silent
// and lets the records expire, then finds it again. Periods are shortened.
#include "NetFixture.h"

#include "base/Value.h"
#include "support/wireless/FakeVenueReceiver.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/WirelessManager.h"

namespace {
constexpr double kWait = 15.0;  // generous: behaviour, not speed
constexpr const char* kAddress = "127.0.0.31";
}  // namespace

using LectrosonicsNetTest = WirelessNetTest;

TEST_F(LectrosonicsNetTest, ConnectsNamesPollsAndExpiresAReceiver)
{
    FakeVenueReceiver receiver(kAddress, {"Lead Vox", "Bass"});  // channels 3-6 have no name
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    receiver.setChannel(1, 40, 1, 12, 40, true);
    receiver.setChannel(2, 20, 2, 93, 20, false);

    WirelessTimings timings;
    timings.discoveryPeriod = 0.3;
    timings.expiry = 2.0;
    timings.lectrosonicsRequestTimeout = 1.0;
    timings.lectrosonicsDataTimeout = 3.0;
    WirelessManager registry(scheduler, clock, transport, lister, timings);
    registry.loadDeviceIPs(ipList({{kAddress, 7}}));
    registry.startDiscovery();

    ASSERT_TRUE(runEventsUntil(
        [&] { return reads(registry, "Lead Vox", 80, 50, false) && reads(registry, "Bass", 40, 100, true); }, kWait))
        << "records: " << registry.deviceNames().size() << ", requests: " << receiver.requestsHeard();
    auto lead = registry.deviceNamed("Lead Vox");
    EXPECT_EQ(lead->ip(), kAddress);
    EXPECT_EQ(lead->channel(), "1");
    EXPECT_EQ(lead->deviceType(), 7u);
    EXPECT_EQ(registry.deviceNames().size(), 2u);
    EXPECT_EQ(receiver.nameRequestsHeard(), 3);  // channel 3 answered without a name
    EXPECT_EQ(receiver.connectionsAccepted(), 1);

    receiver.setChannel(1, 10, 1, 15, 10, false);
    ASSERT_TRUE(runEventsUntil([&] { return reads(registry, "Lead Vox", 20, 100, true); }, kWait));

    // Silent: the connection is closed, the records expire.
    receiver.setSilent(true);
    ASSERT_TRUE(runEventsUntil([&] { return registry.devices().empty(); }, kWait));
    // Back: connected and named again.
    receiver.setSilent(false);
    ASSERT_TRUE(runEventsUntil(
        [&] { return reads(registry, "Lead Vox", 20, 100, true) && registry.deviceNamed("Bass"); }, kWait));
    EXPECT_GE(receiver.connectionsAccepted(), 2);
    EXPECT_EQ(registry.lectrosonicsHandler()->connectedSockets().size(), 1u);
}
