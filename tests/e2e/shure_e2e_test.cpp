// A Shure ULX-D receiver seen from a client of the whole program: the receiver is listed in
// "UserIPS" as kind 0 and channel 1 of the show names its first channel (padded with spaces,
// as the receiver reports its names). The program connects to it over TCP, and its RF,
// battery and antenna reach the client at channel 1's position.
//
// Runs inside scripts/in-testenv (JACK dummy server, Xvfb, private network namespace).

#include "app/ShowModel.h"
#include "base/Value.h"
#include "support/e2e/ProgramHarness.h"
#include "support/wireless/FakeReceivers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// The receiver's own loopback address; the program connects to its port 2202.
constexpr const char* kReceiverAddress = "127.0.0.48";
constexpr int kWirelessULXD = 0;

// Position 0 of a message's array or byte block, or none when there is none.
std::optional<Value> atPositionZero(const Value& message)
{
    const Value& v = message.get("Value");
    if (v.isArray() && !v.list().empty()) return v.list().front();
    if (v.isData() && !v.bytes().empty())
        return Value(static_cast<long long>(static_cast<std::int8_t>(v.bytes().front())));
    return std::nullopt;
}

class ShureE2E : public ProgramFixture {
protected:
    void prepareChannels(Value& chanList) override
    {
        for (Value& e : chanList.list())
            if (show::channelIndexOf(e) == 0) e.set(showkeys::deviceName, Value(FakeShureReceiver::padded("Vocal 1")));
    }
    void prepareDefaults(Value& defaults) override
    {
        defaults.set("UserIPS", Value::array({Value::array({Value(kReceiverAddress), Value(kWirelessULXD)})}));
    }

    // Reads messages of the command until position 0 holds the value; the last value seen
    // goes to `last`.
    bool awaitAtZero(TestClient& client, const std::string& command, const Value& want, std::chrono::seconds bound,
                     std::string& last)
    {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            auto m = client.awaitCommand(command, 5s);
            if (!m) return false;
            auto v = atPositionZero(*m);
            last = v ? v->debugString() : "(none)";
            if (v && *v == want) return true;
        }
        return false;
    }
};

TEST_F(ShureE2E, ChannelNamingAReceiverChannelGetsItsRfBatteryAndAntenna)
{
    FakeShureReceiver receiver(kReceiverAddress, FakeShureReceiver::Model::ULXD, {"Vocal 1", "Vocal 2"});
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    receiver.setChannel(1, "AX", 87, 0, 4);
    receiver.setChannel(2, "XB", 30, 0, 1);

    TestClient client;
    ASSERT_GE(startAndConnect(client), 0.0);

    std::string last;
    EXPECT_TRUE(awaitAtZero(client, "RfLevelData", Value(87), 40s, last))
        << "RF at channel 1: " << last << "; connections " << receiver.connectionsAccepted() << ", name requests "
        << receiver.nameRequestsHeard() << ", samples " << receiver.samplesSent();
    EXPECT_TRUE(awaitAtZero(client, "BatteryData", Value(80), 20s, last)) << "battery at channel 1: " << last;
    EXPECT_TRUE(awaitAtZero(client, "AntennaData", Value("A"), 20s, last)) << "antenna at channel 1: " << last;
    EXPECT_GE(receiver.meterRateRequestsHeard(), 2);

    // Readings follow the receiver.
    receiver.setChannel(1, "AB", 55, 0, 255);
    EXPECT_TRUE(awaitAtZero(client, "RfLevelData", Value(55), 20s, last)) << "RF at channel 1: " << last;
    EXPECT_TRUE(awaitAtZero(client, "AntennaData", Value("AB"), 20s, last)) << "antenna at channel 1: " << last;
    EXPECT_TRUE(awaitAtZero(client, "BatteryData", Value(-1), 20s, last)) << "battery at channel 1: " << last;
}

}  // namespace
