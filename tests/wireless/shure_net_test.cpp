// On loopback: the registry, on the real sockets, connects a fake ULX-D receiver (listed as
// kind 0) and a fake Axient receiver (kind 1) over TCP, names, meters and polls them, and
// connects again after a receiver drops its connections or falls silent. Periods are
// shortened.
#include "NetFixture.h"

#include "base/Value.h"
#include "support/wireless/FakeReceivers.h"
#include "wireless/ShureHandler.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace {
constexpr double kWait = 15.0;  // generous: behaviour, not speed
constexpr const char* kUlxdAddress = "127.0.0.25";
constexpr const char* kAxientAddress = "127.0.0.26";

class ShureNetTest : public WirelessNetTest {
protected:
    // The record's readings once they equal the given ones.
    bool reads(WirelessManager& r, const std::string& name, int rf, int battery, bool a, bool b, std::uint64_t type)
    {
        return ::reads(r, name, rf, battery, a, b) && r.deviceNamed(name)->deviceType() == type;
    }
};
}  // namespace

TEST_F(ShureNetTest, ConnectsNamesMetersPollsAndReconnects)
{
    FakeShureReceiver ulxd(kUlxdAddress, FakeShureReceiver::Model::ULXD, {"Vocal 1", "Vocal 2"});
    ASSERT_TRUE(ulxd.ok()) << ulxd.error();
    ulxd.setChannel(1, "AX", 96, 0, 4);
    ulxd.setChannel(2, "XB", 50, 0, 255);
    FakeShureReceiver axient(kAxientAddress, FakeShureReceiver::Model::Axient, {"Guitar"});
    ASSERT_TRUE(axient.ok()) << axient.error();
    axient.setChannel(1, "AB", 80, 90, 3);

    WirelessTimings timings;
    timings.discoveryPeriod = 0.5;
    timings.expiry = 30.0;  // records outlive the silences below
    timings.shurePollPeriod = 0.2;
    timings.shureReadTimeout = 1.0;
    WirelessManager registry(scheduler, clock, transport, lister, timings);
    registry.loadDeviceIPs(ipList({{kUlxdAddress, 0}, {kAxientAddress, 1}}));
    registry.startDiscovery();

    const std::string vocal1 = FakeShureReceiver::padded("Vocal 1");
    const std::string vocal2 = FakeShureReceiver::padded("Vocal 2");
    const std::string guitar = FakeShureReceiver::padded("Guitar");
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return reads(registry, vocal1, 96, 80, true, false, 0) && reads(registry, vocal2, 50, -1, false, true, 0) &&
                   reads(registry, guitar, 90, 60, true, true, 1);
        },
        kWait))
        << "records: " << registry.deviceNames().size() << ", ULX-D samples: " << ulxd.samplesSent()
        << ", Axient samples: " << axient.samplesSent();
    EXPECT_EQ(registry.deviceNamed(vocal1)->ip(), kUlxdAddress);
    EXPECT_EQ(registry.deviceNamed(vocal2)->channel(), "2");
    EXPECT_EQ(registry.deviceNamed(guitar)->ip(), kAxientAddress);
    EXPECT_EQ(ulxd.connectionsAccepted(), 1);
    EXPECT_EQ(axient.connectionsAccepted(), 1);
    EXPECT_EQ(ulxd.nameRequestsHeard(), 1);
    EXPECT_EQ(ulxd.meterRateRequestsHeard(), 2);
    ASSERT_TRUE(runEventsUntil([&] { return axient.batteryRequestsHeard() >= 4; }, kWait));

    // The ULX-D receiver drops its connection: the next cycle connects again, names are asked
    // for again, and readings follow the receiver.
    ulxd.dropConnections();
    ulxd.setChannel(1, "AX", 70, 0, 2);
    ASSERT_TRUE(runEventsUntil(
        [&] { return ulxd.connectionsAccepted() == 2 && reads(registry, vocal1, 70, 40, true, false, 0); }, kWait));
    EXPECT_EQ(ulxd.nameRequestsHeard(), 2);
    EXPECT_EQ(ulxd.openConnections(), 1);

    // The Axient receiver falls silent with its connection open: the read deadline closes the
    // connection (the receiver sees it closed), and the next cycle connects again.
    axient.setSilent(true);
    ASSERT_TRUE(
        runEventsUntil([&] { return axient.connectionsAccepted() >= 3 && axient.openConnections() == 1; }, kWait))
        << "accepted " << axient.connectionsAccepted() << ", open " << axient.openConnections();
    // It comes back (the connection made while it was silent went unanswered, so it is closed
    // too) and is named and metered on the next connection.
    axient.setChannel(1, "XB", 80, 40, 255);
    axient.setSilent(false);
    axient.dropConnections();
    ASSERT_TRUE(runEventsUntil([&] { return reads(registry, guitar, 40, -1, false, true, 1); }, kWait));
    ASSERT_TRUE(runEventsUntil([&] { return axient.openConnections() == 1 && ulxd.openConnections() == 1; }, kWait));
    EXPECT_EQ(registry.shureHandler()->connectedSockets().size(), 2u);
}
