// The Launchpad on the test environment's JACK server: the program's MIDI layer, the real
// strip manager and the controller's listening rules against a virtual Launchpad.

#include "base/Log.h"
#include "platform/RtMidiPort.h"
#include "strips/ChannelStripManager.h"
#include "strips/StripAdapters.h"
#include "support/app/ControllerRig.h"
#include "support/midi/VirtualLaunchpad.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kStep = 0.005;       // seconds of the manual clock per pump step
constexpr double kBoundSeconds = 20;  // real seconds; behaviour, not speed

struct LaunchpadOnJack : ::testing::Test {
    VirtualLaunchpad pad;
    FixedStripSettings stripSettings;
    FakeReceivers receivers;
    std::unique_ptr<ControllerRig> rig;
    std::unique_ptr<EngineChannelSets> sets;
    std::unique_ptr<RtMidiPort> midi;
    std::unique_ptr<ChannelStripManager> strips;
    std::mutex logMutex;
    std::vector<std::string> logged;

    void SetUp() override
    {
        setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            logged.push_back(line);
        });
        ASSERT_TRUE(pad.open()) << "no JACK server";
        rig = std::make_unique<ControllerRig>(nullptr, nullptr, [this] { return strips.get(); });
        stripSettings.solo = rig->settings.solo;
        sets = std::make_unique<EngineChannelSets>(rig->engine);
        RtMidiPort::Options options;
        options.systems = {RtMidiPort::System::Jack};
        midi = std::make_unique<RtMidiPort>(rig->scheduler, options);
        ASSERT_EQ(midi->system(), RtMidiPort::System::Jack);
        strips = std::make_unique<ChannelStripManager>(rig->scheduler, rig->clock, stripSettings, receivers, *sets,
                                                       nullptr, *midi);
    }
    void TearDown() override
    {
        strips.reset();
        midi.reset();
        pad.close();
        drainAudioLog();
        setLogSink({});
    }

    // Runs the manual clock in small steps, with real time passing for the JACK cycles,
    // until `done` holds.
    bool pump(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kBoundSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            rig->scheduler.advance(kStep);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void clearLog()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logged.clear();
    }
    bool loggedLine(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& l : logged)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // YES when the last colour of every pad is the expected one: `lit` for the first pads,
    // velocity 12 (off) for the rest.
    bool padsShow(const std::vector<int>& lit)
    {
        const auto colours = pad.pads();
        for (int p = 0; p < 64; ++p) {
            const int expected = p < static_cast<int>(lit.size()) ? lit[static_cast<std::size_t>(p)] : 12;
            if (colours[ChannelStripManager::channelToLPChannel(p)] != expected) return false;
        }
        return true;
    }
    // As padsShow, once no repaint is half-way through arriving (the colours are read first,
    // so a count read after them includes every message that set them).
    bool paintedWhole(const std::vector<int>& lit) { return padsShow(lit) && pad.receivedCount() % 64 == 0; }
    int activeMessages()
    {
        int n = 0;
        for (const auto& s : rig->clients.sent)
            if (s.message.get("Command").isString() && s.message.get("Command").string() == "ActiveChannels") ++n;
        return n;
    }
};

TEST_F(LaunchpadOnJack, FindsThePadsPaintsThemAndAPressClicksTheChannel)
{
    EXPECT_EQ(strips->launchpadEndpoint(), std::optional<std::string>(pad.inputPort()));
    EXPECT_EQ(midi->listening(), (std::vector<std::string>{pad.outputPort()}));
    // Painted at once, from the engine's sets as they are.
    ASSERT_TRUE(pump([&] { return padsShow({15}); })) << "the pads were never painted";
    EXPECT_EQ(pad.receivedCount(), 64u);

    rig->start(16, 2);  // the first channel enabled
    ASSERT_TRUE(pump([&] { return paintedWhole({15}); })) << "the enabled channel's pad is not red";
    const std::size_t before = pad.receivedCount();
    EXPECT_EQ(before % 64, 0u) << "repaints carry all 64 pads";
    EXPECT_EQ(pad.oddMessages(), 0u);

    // A press released at once clicks channel 1: solo mode makes it the only active one.
    const int messages = activeMessages();
    pad.pressPad(0, 0);
    pad.releasePad(0, 0);
    ASSERT_TRUE(pump([&] { return rig->engine.active == ChannelSet{0}; })) << "the click did not reach the engine";
    EXPECT_GT(activeMessages(), messages) << "the clients were not told";
    ASSERT_TRUE(pump([&] { return paintedWhole({60}); })) << "the pad was not painted green";
    EXPECT_EQ(pad.receivedCount() % 64, 0u);
    EXPECT_GT(pad.receivedCount(), before);

    // Held for 0.5 s it solos the channel; the release then only logs.
    clearLog();
    pad.pressPad(0, 0);
    ASSERT_TRUE(pump([&] { return pad.allSent() && loggedLine("Received: 90 00 7F"); }));
    rig->scheduler.advance(0.6);
    EXPECT_EQ(rig->engine.soloed, ChannelSet{0});
    ASSERT_TRUE(pump([&] { return paintedWhole({63}); })) << "the soloed pad is not amber";
    clearLog();
    pad.releasePad(0, 0);
    ASSERT_TRUE(pump([&] { return pad.allSent() && loggedLine("chan 0"); }));
    EXPECT_EQ(rig->engine.active, ChannelSet{0});
    EXPECT_EQ(rig->engine.soloed, ChannelSet{0});

    // A group control on the top row reaches the controller, which tells the clients.
    const int beforeGroup = activeMessages();
    pad.topControl(0, 127);
    ASSERT_TRUE(pump([&] { return activeMessages() > beforeGroup; })) << "group 1 was not switched";
}

TEST_F(LaunchpadOnJack, AnotherControllerIsNotListenedTo)
{
    VirtualLaunchpad keyboard;
    ASSERT_TRUE(keyboard.open("Keyboard", "MIDI"));
    rig->start(16, 2);
    // Seen at the next poll, but neither painted nor listened to.
    ASSERT_TRUE(pump([&] { return midi->sources().size() >= 2; }));
    EXPECT_EQ(midi->listening(), (std::vector<std::string>{pad.outputPort()}));
    keyboard.topControl(0, 127);  // would switch group 1
    keyboard.pressPad(0, 0);
    keyboard.releasePad(0, 0);
    ASSERT_TRUE(pump([&] { return keyboard.allSent(); }));
    rig->scheduler.advance(0.1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig->scheduler.advance(0.1);
    EXPECT_TRUE(rig->engine.active.empty());
    EXPECT_EQ(keyboard.receivedCount(), 0u);
}

TEST_F(LaunchpadOnJack, UnpluggedIsDroppedAndPluggedAgainIsPaintedAtOnce)
{
    rig->start(16, 2);
    ASSERT_TRUE(pump([&] { return padsShow({15}); }));
    pad.close();
    ASSERT_TRUE(pump([&] { return !strips->launchpadEndpoint(); })) << "the lost Launchpad was kept";
    EXPECT_TRUE(loggedLine("Launchpad NOT FOUND!"));
    EXPECT_TRUE(midi->listening().empty());

    VirtualLaunchpad again;
    ASSERT_TRUE(again.open("Launchpad Mk2"));
    ASSERT_TRUE(pump([&] { return strips->launchpadEndpoint() == std::optional<std::string>(again.inputPort()); }));
    ASSERT_TRUE(pump([&] {
        const auto colours = again.pads();
        return colours[0] == 15 && colours[119] == 12;
    })) << "the new Launchpad was not painted";
    ASSERT_TRUE(pump([&] { return again.listenedTo(); })) << "the new Launchpad is not listened to";
    again.pressPad(0, 0);
    again.releasePad(0, 0);
    ASSERT_TRUE(pump([&] { return rig->engine.active == ChannelSet{0}; })) << "its presses are not heard";
}

}  // namespace
