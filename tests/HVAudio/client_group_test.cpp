// The units sharing one server client: one client with the ports of the units that run,
// the input side before the output side in every cycle, a unit that stops leaves the others
// running, and after the server went away and came back everything is as it was.
#include "HVAudio/AudioClientGroup.h"
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"
#include "base/Log.h"
#include "support/HVAudio/FakeAudioBackend.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using Conns = std::set<std::pair<std::string, std::string>>;

namespace {

// Hands the output whatever block the input delivered last, and records the order of the
// two sides' calls.
struct Loop : HVMicrophoneDelegate, HVOutputDataSource {
    std::vector<char> calls;
    std::vector<float> last = std::vector<float>(128, 0.0f);
    void microphone(HVMicrophone*, float** buffers, std::uint32_t frames, std::uint32_t) override
    {
        calls.push_back('i');
        std::copy_n(buffers[0], frames, last.begin());
    }
    OSStatus output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp*) override
    {
        calls.push_back('o');
        std::copy_n(last.begin(), frames, static_cast<float*>(list->mBuffers[0].mData));
        std::copy_n(last.begin(), frames, static_cast<float*>(list->mBuffers[1].mData));
        return 0;
    }
};

class ClientGroup : public testing::Test {
protected:
    void SetUp() override
    {
        setLogSink([this](const std::string& l) { log.push_back(l); });
        backend.addDevice("system", 8, 8);
    }
    void TearDown() override { setLogSink({}); }
    std::vector<std::vector<float>> capture(float base)
    {
        std::vector<std::vector<float>> ch(8, std::vector<float>(128));
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < 128; ++i) ch[c][i] = base + float(c * 1000 + i);
        return ch;
    }
    FakeAudioBackend backend;
    AudioClientGroup group{backend};
    std::vector<std::string> log;
};

}  // namespace

TEST_F(ClientGroup, OneClientInputThenOutputInTheSameCycle)
{
    Loop loop;
    // Opened output first: the order of the calls must still be input, then output.
    auto out = HVOutput::outputWithDataSource(group, &loop, 48000);
    auto checkOnly = HVOutput::outputWithDataSource(group, nullptr, 48000);  // never started
    HVMicrophone mic(group, &loop);
    mic.mapChannels({2, 5});
    out->setOutputChannel(4);
    out->startPlayback();
    mic.startFetchingAudio();
    ASSERT_EQ(backend.clients().size(), 1u);
    const std::string me = backend.clients()[0]->name();
    EXPECT_EQ(me, "lumvara");
    EXPECT_EQ(backend.clients()[0]->inputPortCount(), 2u);
    EXPECT_EQ(backend.clients()[0]->outputPortCount(), 2u) << "the check-only output holds no port";
    EXPECT_EQ(backend.connections(), (Conns{{"system:capture_3", me + ":in_1"},
                                            {"system:capture_6", me + ":in_2"},
                                            {me + ":out_1", "system:playback_5"},
                                            {me + ":out_2", "system:playback_6"}}));
    for (int cycle = 0; cycle < 3; ++cycle) {
        auto played = backend.runCycle(128, {{"system", capture(float(cycle) * 10000)}});
        // The output plays the input of the same cycle: no period of delay between the sides.
        EXPECT_EQ(played["system"][4][7], float(cycle) * 10000 + 2007) << cycle;
        EXPECT_EQ(played["system"][5][7], float(cycle) * 10000 + 2007) << cycle;
    }
    EXPECT_EQ(loop.calls, (std::vector<char>{'i', 'o', 'i', 'o', 'i', 'o'}));

    // The output stops: its connections go, the input keeps running and nothing plays.
    out->stopPlayback();
    loop.calls.clear();
    auto played = backend.runCycle(128, {{"system", capture(0)}});
    EXPECT_EQ(loop.calls, std::vector<char>{'i'});
    EXPECT_EQ(backend.connectionsOf(me),
              (Conns{{"system:capture_3", me + ":in_1"}, {"system:capture_6", me + ":in_2"}}));
    for (float v : played["system"][4]) ASSERT_EQ(v, 0.0f);
    out->startPlayback();
    out->setOutputChannel(0);
    played = backend.runCycle(128, {{"system", capture(0)}});
    EXPECT_EQ(played["system"][0][3], 2003.0f);

    // More input channels: the ports are laid out anew and both units keep their connections.
    mic.mapChannels({2, 5, 7});
    EXPECT_TRUE(mic.isFetching());
    EXPECT_EQ(backend.clients()[0]->inputPortCount(), 3u);
    EXPECT_EQ(backend.connectionsOf(me), (Conns{{"system:capture_3", me + ":in_1"},
                                                {"system:capture_6", me + ":in_2"},
                                                {"system:capture_8", me + ":in_3"},
                                                {me + ":out_1", "system:playback_1"},
                                                {me + ":out_2", "system:playback_2"}}));
    mic.stopFetchingAudio();
    out->stopPlayback();
    EXPECT_FALSE(backend.clients()[0]->isActive()) << "nothing runs: the client stops";
}

TEST_F(ClientGroup, ServerGoneAndBackRestoresPortsConnectionsAndRunning)
{
    Loop loop;
    HVMicrophone mic(group, &loop);
    mic.mapChannels({1});
    auto out = HVOutput::outputWithDataSource(group, &loop, 48000);
    mic.startFetchingAudio();
    out->startPlayback();
    log.clear();
    backend.shutdown();
    drainAudioLog();
    EXPECT_EQ(log, std::vector<std::string>{"Audio server stopped — waiting for it to return"}) << "one line";
    EXPECT_TRUE(group.serverGone());
    EXPECT_FALSE(mic.isFetching());
    EXPECT_FALSE(out->isPlaying());
    EXPECT_NE(group.reattach(), 0) << "still away";
    EXPECT_TRUE(group.serverGone());

    backend.restart();
    ASSERT_EQ(group.reattach(), 0);
    EXPECT_FALSE(group.serverGone());
    EXPECT_TRUE(mic.isFetching());
    EXPECT_TRUE(out->isPlaying());
    const std::string me = group.client()->name();
    EXPECT_EQ(backend.connectionsOf(me),
              (Conns{{"system:capture_2", me + ":in_1"}, {me + ":out_1", "system:playback_1"}}));
    auto played = backend.runCycle(128, {{"system", capture(0)}});
    EXPECT_EQ(played["system"][0][9], 1009.0f);
    for (FakeAudioClient* c : backend.clients()) EXPECT_EQ(c->callsAfterShutdown, 0);
}
