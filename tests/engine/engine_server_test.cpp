// The audio server going away under the program and coming back: the engine notices on its
// watch timer, tries again every few seconds without blocking, and carries on with the show
// when the devices are back (or says they are not).

#include "support/engine/EngineTestKit.h"
#include "support/engine/ProgramPath.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = KALAudioEngine::AudioServerState;

struct ServerCase {
    const char* name;
    bool deviceBack;
    State expected;
};

class EngineServer : public testing::TestWithParam<ServerCase> {};

TEST_P(EngineServer, GoneThenBack)
{
    const ServerCase& c = GetParam();
    LogLines log;
    ProgramPath path;
    FakeAudioBackend& backend = path.backend;
    ManualScheduler& scheduler = path.scheduler;
    KALAudioEngine& engine = path.engine;
    std::vector<State> states;
    engine.setAudioServerStateHandler([&](State s) { states.push_back(s); });
    engine.initializeEngineWithCurrentDevices();
    engine.resetChannels();
    engine.updateEnabledChannels(channelList({{.number = 2}}));
    engine.setActiveChannels({1});
    engine.setOutputChannel(2);

    std::vector<std::vector<float>> in(8, std::vector<float>(128, 0.5f));
    auto play = [&] {
        std::vector<float> out;
        for (int k = 0; k < 8; ++k) out = backend.runCycle(128, {{"system", in}})["system"][2];
        return out;
    };
    EXPECT_EQ(play()[5], 0.5f);
    scheduler.advance(KALAudioEngine::kServerWatchInterval);
    EXPECT_TRUE(states.empty());

    backend.shutdown();
    scheduler.advance(KALAudioEngine::kServerWatchInterval);
    EXPECT_EQ(states, std::vector<State>{State::Stopped});
    EXPECT_TRUE(engine.audioServerStopped());
    EXPECT_TRUE(engine.isListening()) << "the show is kept";
    // Away for a while: tries every few seconds, says nothing more.
    for (int k = 0; k < 20; ++k) scheduler.advance(KALAudioEngine::kServerWatchInterval);
    EXPECT_EQ(states.size(), 1u);

    if (!c.deviceBack) backend.removeDevice("system"), backend.addDevice("usb", 4, 4);
    backend.restart();
    for (int k = 0; k * KALAudioEngine::kServerWatchInterval <= KALAudioEngine::kServerRetryInterval; ++k)
        scheduler.advance(KALAudioEngine::kServerWatchInterval);
    EXPECT_EQ(states, (std::vector<State>{State::Stopped, c.expected}));
    EXPECT_FALSE(engine.audioServerStopped());
    if (c.deviceBack) {
        EXPECT_EQ(play()[5], 0.5f) << "the monitor carries on";
        std::vector<std::int8_t> levels(64);
        engine.copyLevels(levels.data());
        EXPECT_GT(levels[0], 0) << "metering carries on";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineServer,
                         testing::Values(ServerCase{"same_devices", true, State::Running},
                                         ServerCase{"devices_gone", false, State::BackWithOtherDevices}),
                         [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

}  // namespace
