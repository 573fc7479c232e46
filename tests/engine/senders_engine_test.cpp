// The senders on a real engine: level bytes from the input callback, RF bytes from the
// registry's records, the stream ring to the stream host, on the engine's timers.

#include "engine/SendersTickTarget.h"

#include "base/Value.h"
#include "client/ClientManagerInterface.h"
#include "engine/EngineStripAccess.h"
#include "senders_fakes.h"
#include "support/engine/EngineTestKit.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManagerInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Runs a SendersTickTarget on a KALAudioEngine whose time moves only when a test advances the
// scheduler, and checks the messages that come out. The fixture hooks the target, the fake strips
// and a recording client manager into the engine. A test then pushes a channel set-up, feeds sine
// blocks and advances the scheduler, after which the results stand in clients_ and strips_.
// Receivers come from a plain map whose lookup gives null for an unknown name. Input has to be fed
// before the advance whose message should carry it, because a held level is cleared once it is
// sent.
class Registry : public WirelessManagerInterface {
public:
    std::map<std::string, std::shared_ptr<WirelessDevice>> devices;
    std::vector<WirelessIPEntry> ips;
    void startDiscovery() override {}
    std::shared_ptr<WirelessDevice> deviceNamed(const std::string& name) const override
    {
        auto it = devices.find(name);
        return it == devices.end() ? nullptr : it->second;
    }
    std::vector<std::string> deviceNames() const override { return {}; }
    void setAllDevicesInactive() override {}
    void setDeviceActive(const std::string&) override {}
    void setRequestedDeviceNames(const std::vector<std::string>&) override {}
    std::vector<std::string> requestedDeviceNames() const override { return {}; }
    void activateDevices(const std::vector<std::string>&) override {}
    std::vector<WirelessIPEntry>& deviceIPs() override { return ips; }
};

class SendersOnEngine : public ::testing::Test {
protected:
    SendersOnEngine() : target_(h_.engine, &registry_, wall_)
    {
        h_.engine.addTickTarget(&target_);
        h_.engine.setStripAccess(&strips_);
        h_.engine.setClientManager(&clients_);
        // The sink is set through a free function and outlives the fixture, so the destructor
        // resets it for whatever test runs next.
        setLogSink([](const std::string&) {});
    }
    ~SendersOnEngine() override
    {
        setLogSink({});
        // Checked in the destructor so that it covers every test of this fixture without being
        // repeated in them.
        EXPECT_TRUE(clients_.toSingleClients().empty()) << "nothing goes to one client alone";
    }

    // The map shares ownership of the device, so a test can change it later through
    // registry_.devices. A second call with the same name replaces the first device.
    void addReceiver(const std::string& name, int rf, double lastSeen)
    {
        auto d = std::make_shared<WirelessDevice>(h_.scheduler, h_.clock);
        d->setName(name);
        d->setRf(rf);
        d->setLastSeen(lastSeen);
        registry_.devices[name] = d;
    }
    // One input buffer of `channels` channels, every channel a sine with the given RMS level.
    void feedLevel(int channels, double dbfs)
    {
        AudioBlock block(channels, 128);
        // A sine's RMS is its peak divided by the square root of 2, hence the factor. For -20 the
        // peak is 0.1 * 1.414 = 0.141; for 0 it is 1.414, above 1.0.
        const double amp = std::pow(10.0, dbfs / 20) * std::sqrt(2.0);
        // A period of 32 samples fits four whole cycles into the 128, so the RMS of the block
        // matches the request.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 128; ++i) block.data[c][i] = static_cast<float>(amp * std::sin(2 * M_PI * i / 32));
        h_.feed(block);
    }

    EngineHarness h_;
    ManualWallClock wall_;
    Registry registry_;
    FakeStrips strips_;
    RecordingClientManager clients_;
    // Declared last because members are built in declaration order and its constructor is handed
    // the engine, the registry and the wall clock.
    SendersTickTarget target_;
};

}  // namespace

TEST_F(SendersOnEngine, LevelsAreTheHighestSinceTheLastSendThenCleared)
{
    h_.push({{1}, {2}});
    feedLevel(2, -10);
    // The quieter block comes second, so a sender that kept the latest level instead of the
    // highest would miss the 80 that -10 gives.
    feedLevel(2, -20);
    h_.scheduler.advance(0.1);
    std::vector<Value> levels = clients_.toEveryone("LevelData");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].get("Value").bytes(), (Value::Bytes{80, 80}));
    ASSERT_EQ(strips_.overlay.size(), 1u);
    EXPECT_EQ(strips_.overlay[0][0], 80);

    h_.scheduler.advance(0.1);
    // The vector is a snapshot and has to be fetched again. Nothing was fed since the first send,
    // so both bytes are 0.
    levels = clients_.toEveryone("LevelData");
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].get("Value").bytes(), (Value::Bytes{0, 0}));
}

TEST_F(SendersOnEngine, AfterStopLevelsGoOnWithZerosAndCurrentRf)
{
    addReceiver("Lead", 64, h_.clock.now() - 60);  // last seen a minute ago: still used
    strips_.names = {std::string("Lead")};
    h_.push({{1}});
    feedLevel(1, 0);
    // Stopped before any send, so the 100 from the block is still pending and goes out with the
    // first message.
    h_.engine.stopListening();
    h_.scheduler.advance(0.1);
    // Changed between two sends to show that rf is read at send time; 133 does not fit a signed
    // byte and arrives as 127.
    registry_.devices["Lead"]->setRf(133);
    h_.scheduler.advance(0.1);
    const std::vector<Value> levels = clients_.toEveryone("LevelData");
    const std::vector<Value> rf = clients_.toEveryone("RfLevelData");
    ASSERT_EQ(levels.size(), 2u);
    ASSERT_EQ(rf.size(), 2u);
    EXPECT_EQ(levels[0].get("Value").bytes(), Value::Bytes{100});
    EXPECT_EQ(levels[1].get("Value").bytes(), Value::Bytes{0});
    EXPECT_EQ(rf[0].get("Value").bytes(), Value::Bytes{64});
    EXPECT_EQ(rf[1].get("Value").bytes(), Value::Bytes{127});
    // "LevelData" goes first, then "RfLevelData".
    EXPECT_EQ(clients_.toEveryone()[0].get("Command"), Value("LevelData"));
    EXPECT_EQ(clients_.toEveryone()[1].get("Command"), Value("RfLevelData"));
}

TEST_F(SendersOnEngine, RfBytesByDisplayPositionOfTheStrips)
{
    addReceiver("A", 90, h_.clock.now());
    addReceiver("Off", -1, h_.clock.now());
    strips_.names = {std::string("A"), std::nullopt, std::string("Off"), std::string("Unknown")};
    h_.push({{1}, {2}, {3}, {4}});
    h_.scheduler.advance(0.1);
    const std::vector<Value> rf = clients_.toEveryone("RfLevelData");
    ASSERT_EQ(rf.size(), 1u);
    EXPECT_EQ(rf[0].get("Value").bytes(), (Value::Bytes{90, 0, 0xFF, 0}));
}

TEST_F(SendersOnEngine, StreamGoesToTheStreamHostOnEveryTick)
{
    h_.push({{1}});
    h_.engine.setActiveChannels({0});
    h_.streamingMode = 1;
    // Four blocks of 128 make 512 frames, which at 4 bytes a float are the 2048 bytes expected per
    // side below.
    for (int b = 0; b < 4; ++b) feedLevel(1, -6);
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    EXPECT_TRUE(clients_.streamed().empty());  // no stream host yet: the ring keeps its frames
    EXPECT_EQ(h_.engine.streamBuffer().dataInBuffer(), 512);

    clients_.setStreamHost("127.0.0.3");
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    ASSERT_EQ(clients_.streamed().size(), 1u);
    EXPECT_EQ(clients_.streamed()[0].get("LeftValue").bytes().size(), 2048u);
    EXPECT_EQ(clients_.streamed()[0].get("RightValue").bytes().size(), 2048u);
    // The previous tick drained the ring, yet a message still goes out, with an empty block.
    h_.scheduler.advance(KALAudioEngine::kTickInterval);
    ASSERT_EQ(clients_.streamed().size(), 2u);
    EXPECT_TRUE(clients_.streamed()[1].get("LeftValue").bytes().empty());
}
