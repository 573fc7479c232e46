// The device list, the input unit and the output unit against the in-memory server.
#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"
#include "base/Log.h"
#include "support/HVAudio/FakeAudioBackend.h"

#include <gtest/gtest.h>

#include <functional>

#include <set>
#include <string>
#include <utility>
#include <vector>

using Conn = std::pair<std::string, std::string>;
using Conns = std::set<Conn>;

namespace {

// Records what the input unit hands over.
struct RecordingDelegate : HVMicrophoneDelegate {
    // Each kind of callback has its own vector, filled in order of arrival, so a test can compare
    // a whole sequence such as {true, false} for a start and a stop.
    std::vector<bool> playing;
    std::vector<std::string> devices;
    std::vector<AudioStreamBasicDescription> formats;
    std::vector<std::uint32_t> listSizes;
    std::vector<std::uint32_t> floatSizes;
    std::vector<std::vector<float>> received;  // per client channel, concatenated

    void microphone(HVMicrophone*, bool on) override { playing.push_back(on); }
    void microphone(HVMicrophone*, const HVAudioDevice& d) override { devices.push_back(d.UID()); }
    void microphone(HVMicrophone*, const AudioStreamBasicDescription& f) override { formats.push_back(f); }
    void microphone(HVMicrophone*, AudioBufferList* list, std::uint32_t frames, std::uint32_t channels) override
    {
        // The client format is non-interleaved, so the list is expected to hold one buffer per
        // client channel.
        listSizes.push_back(frames);
        EXPECT_EQ(list->mNumberBuffers, channels);
    }
    void microphone(HVMicrophone*, float** buffers, std::uint32_t frames, std::uint32_t channels) override
    {
        floatSizes.push_back(frames);
        // While the channel count stays the same, resize keeps the samples gathered so far and
        // later blocks join onto them as one stream per channel.
        received.resize(channels);
        for (std::uint32_t c = 0; c < channels; ++c)
            received[c].insert(received[c].end(), buffers[c], buffers[c] + frames);
    }
};

// Device channel c, frame n carries c * 100000 + n: every sample says where it came from.
std::map<std::string, std::vector<std::vector<float>>> capture(const std::string& uid, int channels,
                                                               std::uint32_t start, std::uint32_t frames)
{
    // The values stay exact in a float: channel 7 gives about 700000, far below 2^24 (16777216),
    // so tests may compare with ==. Channel 2, frame 5 is 200005.
    std::vector<std::vector<float>> ch(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        // A caller that passes the running frame count as start gets cycles that continue one
        // another, so a lost or repeated frame shows up as a jump.
        for (std::uint32_t i = 0; i < frames; ++i) ch[c][i] = float(c * 100000 + start + i);
    }
    return {{uid, ch}};
}

// Gives each test a fresh server with an input-only, a two-way and an output-only device. The
// order of adding matters, because tests index the device lists by it: inputDevices()[1] is
// "system".
class AudioUnits : public testing::Test {
protected:
    void SetUp() override
    {
        backend.addDevice("usb", 4, 0);
        backend.addDevice("system", 8, 8);
        backend.addDevice("headphones", 0, 2);
    }
    FakeAudioBackend backend;
};

}  // namespace

// --- device list ---------------------------------------------------------------------------

TEST_F(AudioUnits, DeviceListsByDirectionWithCountsAndUids)
{
    auto uids = [](const std::vector<HVAudioDevice>& v) {
        std::vector<std::string> out;
        for (const auto& d : v) out.push_back(d.UID());
        return out;
    };
    EXPECT_EQ(uids(HVAudioDevice::devices(backend)), (std::vector<std::string>{"usb", "system", "headphones"}));
    EXPECT_EQ(uids(HVAudioDevice::inputDevices(backend)), (std::vector<std::string>{"usb", "system"}));
    EXPECT_EQ(uids(HVAudioDevice::outputDevices(backend)), (std::vector<std::string>{"system", "headphones"}));
    auto all = HVAudioDevice::devices(backend);
    EXPECT_EQ(all[1].inputChannelCount(), 8);
    EXPECT_EQ(all[1].outputChannelCount(), 8);
    EXPECT_EQ(all[2].inputChannelCount(), 0);

    // "system" is the default when present, else the first device with such ports.
    EXPECT_EQ(HVAudioDevice::currentInputDevice(backend).UID(), "system");
    EXPECT_EQ(HVAudioDevice::currentOutputDevice(backend).UID(), "system");
    // With "system" gone, the fallback differs by direction: "usb" is the first device with inputs
    // and "headphones" the first with outputs.
    backend.removeDevice("system");
    EXPECT_EQ(HVAudioDevice::currentInputDevice(backend).UID(), "usb");
    EXPECT_EQ(HVAudioDevice::currentOutputDevice(backend).UID(), "headphones");
}

// The two handles to "system" are fetched separately, one as the current input and one from the
// list, so they can match by identity of the device but not of the object.
TEST_F(AudioUnits, DeviceEqualityIsByUidAndStopEndsTheEnumeration)
{
    auto a = HVAudioDevice::currentInputDevice(backend);
    auto b = HVAudioDevice::inputDevices(backend)[1];
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(HVAudioDevice::inputDevices(backend)[0]));

    int calls = 0;
    // Three devices are present, so the count would reach 3 if the stop flag were ignored after
    // the first call.
    HVAudioDevice::enumerateDevicesUsingBlock(backend, [&](const HVAudioDevice&, bool* stop) {
        ++calls;
        *stop = true;
    });
    EXPECT_EQ(calls, 1);
    HVAudioDevice::enumerateDevicesUsingBlock(backend, nullptr);  // nothing happens

    // The ID 2 matches the second place in SetUp's order. Searching with find leaves the text
    // around this fragment free to change.
    EXPECT_NE(a.description().find("{ deviceID: 2, manufacturer: Fake, name: system, UID: system, "
                                   "inputChannelCount: 8, outputChannelCount: 8 }"),
              std::string::npos)
        << a.description();
}

TEST(AudioUnitsNoDevices, EmptyServerGivesEmptyListsAndNoBlockCalls)
{
    FakeAudioBackend empty;
    int calls = 0;
    HVAudioDevice::enumerateDevicesUsingBlock(empty, [&](const HVAudioDevice&, bool*) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(HVAudioDevice::inputDevices(empty).empty());
    EXPECT_EQ(HVAudioDevice::currentInputDevice(empty).UID(), "");
}

// --- input unit ----------------------------------------------------------------------------

TEST_F(AudioUnits, MapTwoAndFiveDeliversExactlyThoseChannels)
{
    RecordingDelegate rec;
    HVMicrophone mic(backend);
    mic.setDelegate(&rec);
    // The index in the map is the client channel and the value is the device channel. The map is
    // padded with -1 to the device's eight inputs, while the client format has just the two mapped
    // channels.
    mic.mapChannels({2, 5});
    EXPECT_EQ(mic.channelMap(), (std::vector<std::int32_t>{2, 5, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(mic.audioStreamBasicDescription(), HVAudioUtilities::floatFormatWithNumberOfChannels(2, 48000));
    // The one report comes from mapChannels; attaching the delegate does not replay the current
    // format.
    ASSERT_EQ(rec.formats.size(), 1u);

    mic.startFetchingAudio();
    EXPECT_EQ(rec.playing, (std::vector<bool>{true}));
    // Port names start with the client's name, so it is read back from the server's client instead
    // of being assumed.
    const std::string me = backend.client("lumvara-in")->name();
    // Ports count from 1 and channels from 0: device channel 2 is capture_3, and it feeds client
    // channel 0, which is in_1.
    EXPECT_EQ(backend.connectionsOf(me),
              (Conns{{"system:capture_3", me + ":in_1"}, {"system:capture_6", me + ":in_2"}}));

    // A 128-frame cycle fills exactly one block, so it is delivered within this call. Frame 5 of
    // client channel 1 comes from device channel 5 and reads 5 * 100000 + 5 = 500005.
    backend.runCycle(128, capture("system", 8, 0, 128));
    ASSERT_EQ(rec.received.size(), 2u);
    ASSERT_EQ(rec.received[0].size(), 128u);
    EXPECT_EQ(rec.received[0][0], 200000.0f);
    EXPECT_EQ(rec.received[0][127], 200127.0f);
    EXPECT_EQ(rec.received[1][5], 500005.0f);
    EXPECT_EQ(rec.listSizes, (std::vector<std::uint32_t>{128}));

    mic.stopFetchingAudio();
    EXPECT_EQ(rec.playing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(backend.connectionsOf(me).empty());
    mic.setDelegate(nullptr);
}

TEST_F(AudioUnits, RestartAfterStopRestoresTheConnections)
{
    HVMicrophone mic(backend);
    // The map is deliberately out of order: the client channels must follow the order of the map
    // and not that of the device.
    mic.mapChannels({7, 0, 3});
    mic.startFetchingAudio();
    const std::string me = backend.client("lumvara-in")->name();
    const Conns expected{
        {"system:capture_8", me + ":in_1"}, {"system:capture_1", me + ":in_2"}, {"system:capture_4", me + ":in_3"}};
    EXPECT_EQ(backend.connectionsOf(me), expected);
    mic.stopFetchingAudio();
    mic.startFetchingAudio();
    EXPECT_EQ(backend.connectionsOf(me), expected);
    mic.stopFetchingAudio();
    // Mapping while stopped makes no connections yet; the next start must use the new map and
    // leave nothing of the old three pairs.
    mic.mapChannels({1});
    mic.startFetchingAudio();
    EXPECT_EQ(backend.connectionsOf(me), (Conns{{"system:capture_2", me + ":in_1"}}));
}

TEST_F(AudioUnits, InputIsReblockedToExactly128FramesWhateverThePeriod)
{
    // The periods cover a divisor of the block size, the block itself, a multiple, and two sizes
    // that leave a remainder. The unit is made anew in each pass, so leftover frames cannot reach
    // the next period.
    for (std::uint32_t period : {64u, 100u, 128u, 256u, 37u}) {
        SCOPED_TRACE(period);
        RecordingDelegate rec;
        HVMicrophone mic(backend, &rec);
        mic.mapChannels({2, 5});
        mic.startFetchingAudio();
        // That is 1297 frames, which is not a multiple of 128, so some periods end with an
        // unfinished block.
        const std::uint32_t total = 128 * 10 + 17;
        for (std::uint32_t start = 0; start < total; start += period) {
            backend.runCycle(period, capture("system", 8, start, period));
        }
        // The loop runs whole periods, so the total is rounded up to one. Period 100 sends 1300
        // frames, which makes 10 full blocks; the remaining 20 frames wait and are not delivered.
        const std::uint32_t sent = (total + period - 1) / period * period;
        ASSERT_EQ(rec.floatSizes.size(), sent / 128);
        for (auto n : rec.floatSizes) EXPECT_EQ(n, 128u);
        // No sample lost or doubled: the stream is the device's, frame after frame.
        ASSERT_EQ(rec.received.size(), 2u);
        for (std::size_t i = 0; i < rec.received[0].size(); ++i) {
            ASSERT_EQ(rec.received[0][i], float(200000 + i)) << i;
            ASSERT_EQ(rec.received[1][i], float(500000 + i)) << i;
        }
        mic.stopFetchingAudio();
        mic.setDelegate(nullptr);
    }
}

TEST_F(AudioUnits, FailedRenderIsNotDeliveredAsNewAudio)
{
    RecordingDelegate rec;
    HVMicrophone mic(backend, &rec);
    mic.mapChannels({0});
    mic.startFetchingAudio();
    // Driving the client directly allows a failing cycle to be requested. The buffers given here
    // are per client port, so one vector is enough for the single mapped channel.
    FakeAudioClient* c = backend.client("lumvara-in");
    c->runCycle(64, {std::vector<float>(64, 1.0f)});
    // Had the failed cycle counted, as zeros or as a repeat of the old samples, 64 + 64 frames
    // would have completed a block and the delegate would have been called.
    c->runCycle(64, {}, /*failInputs=*/true);
    EXPECT_TRUE(rec.received.empty());
    c->runCycle(64, {std::vector<float>(64, 2.0f)});
    ASSERT_EQ(rec.received.size(), 1u);
    ASSERT_EQ(rec.received[0].size(), 128u);
    // The seam lies between frames 63 and 64: the good halves are joined directly, with no gap
    // where the render failed.
    EXPECT_EQ(rec.received[0][63], 1.0f);
    EXPECT_EQ(rec.received[0][64], 2.0f);
    mic.setDelegate(nullptr);
}

TEST_F(AudioUnits, ADelegateThatRewritesTheListDoesNotRedirectTheInput)
{
    // Just the list callback is replaced; the float callback inherited from RecordingDelegate
    // still gathers what the unit delivers.
    struct Rewriter : RecordingDelegate {
        std::vector<float> own = std::vector<float>(128, 7.0f);
        void microphone(HVMicrophone*, AudioBufferList* list, std::uint32_t, std::uint32_t) override
        {
            // These writes land in the list the unit passed in. If it rendered through that same
            // altered list again, the next block would lose its channel or go into own.
            list->mNumberBuffers = 0;
            list->mBuffers[0].mData = own.data();
        }
    } rec;
    HVMicrophone mic(backend, &rec);
    mic.mapChannels({2});
    mic.startFetchingAudio();
    // Two blocks are needed, since a redirected buffer would first do harm on the cycle after the
    // rewrite.
    for (std::uint32_t start = 0; start < 256; start += 128) backend.runCycle(128, capture("system", 8, start, 128));
    ASSERT_EQ(rec.received.size(), 1u);
    ASSERT_EQ(rec.received[0].size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(rec.received[0][i], float(200000 + i)) << i;
    EXPECT_EQ(rec.own, std::vector<float>(128, 7.0f));
    mic.setDelegate(nullptr);
}

TEST_F(AudioUnits, SetDeviceKeepsTheClientFormatUntilTheNextMap)
{
    backend.addDevice("fast", 4, 0, 96000);
    RecordingDelegate rec;
    HVMicrophone mic(backend, &rec);
    mic.mapChannels({0});
    // Devices are listed in the order they were added, so the newest one is at the back.
    HVAudioDevice fast = HVAudioDevice::inputDevices(backend).back();
    // Changing the device is announced at once, but the client format keeps its old 48000 rate.
    // The following mapChannels call rebuilds the format at 96000 and sizes the map to the new
    // device's four inputs.
    mic.setDevice(fast);
    EXPECT_EQ(rec.devices.back(), "fast");
    EXPECT_EQ(mic.audioStreamBasicDescription().mSampleRate, 48000.0);
    const auto before = rec.formats.size();
    mic.mapChannels({0});
    EXPECT_EQ(mic.audioStreamBasicDescription().mSampleRate, 96000.0);
    EXPECT_EQ(mic.channelMap(), (std::vector<std::int32_t>{0, -1, -1, -1}));
    EXPECT_EQ(rec.formats.size(), before + 1);
    // This counts the device's channels: it is 4 although one channel is mapped.
    EXPECT_EQ(mic.numberOfChannels(), 4u);
    mic.setDelegate(nullptr);
}

TEST_F(AudioUnits, OddMapsAreSafe)
{
    HVMicrophone mic(backend);
    // Longer than the device: cut to its channel count.
    mic.mapChannels({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(mic.audioStreamBasicDescription().mChannelsPerFrame, 8u);
    // A channel the device does not have: that client channel stays silent, no connection.
    mic.mapChannels({1, 42, -3});
    // Entries 42 and -3 name no channel of an eight-input device, so in_2 and in_3 get no
    // connection, while the valid entry before them still does.
    mic.startFetchingAudio();
    const std::string me = backend.client("lumvara-in")->name();
    EXPECT_EQ(backend.connectionsOf(me), (Conns{{"system:capture_2", me + ":in_1"}}));
    mic.stopFetchingAudio();
    // Empty: no client channels, and cycles deliver nothing.
    RecordingDelegate rec;
    mic.setDelegate(&rec);
    mic.mapChannels({});
    mic.startFetchingAudio();
    backend.runCycle(256, capture("system", 8, 0, 256));
    EXPECT_TRUE(rec.received.empty());
    // The delegate is declared after the unit and is therefore destroyed first, so the unit must
    // let go of the pointer before the scope ends.
    mic.setDelegate(nullptr);
}

TEST_F(AudioUnits, ServerShutdownStopsTheInputWithoutTouchingTheDeadClient)
{
    setLogSink([](const std::string&) {});
    RecordingDelegate rec;
    HVMicrophone mic(backend, &rec);
    mic.mapChannels({0});
    mic.startFetchingAudio();
    backend.shutdown();
    EXPECT_TRUE(mic.serverGone());
    EXPECT_FALSE(mic.isFetching());
    std::vector<std::string> lines;
    // The message is held back at shutdown and written by drainAudioLog, so a sink installed after
    // the shutdown still receives it. The sink refers to a local vector and has to be removed
    // before that goes out of scope.
    setLogSink([&](const std::string& l) { lines.push_back(l); });
    drainAudioLog();
    setLogSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"Audio server went away; the input unit has stopped"}));
    mic.stopFetchingAudio();  // already stopped: fine
    EXPECT_EQ(rec.playing.back(), false);
    // The client object can still be looked up after shutdown, and its counter shows that neither
    // the shutdown handling nor the extra stop called into it.
    EXPECT_EQ(backend.client("lumvara-in")->callsAfterShutdown, 0);
    mic.setDelegate(nullptr);
}

using AudioUnitsDeathTest = AudioUnits;

// The alias reuses the fixture under a name ending in DeathTest, a suffix googletest uses to run
// such suites before the others.
TEST_F(AudioUnitsDeathTest, FailedServerCallsEndTheProcessNamingTheOperation)
{
    setLogSink([](const std::string&) {});
    struct Row {
        // The text becomes part of a regular expression, hence the escaped brackets. Statuses are
        // expected in decimal here, so an open status of 0x11 appears as 17.
        const char* line;
        std::function<void(FakeAudioBackend&)> act;
    };
    const Row rows[] = {
        {"Failed to get data size \\(-1\\)", [](FakeAudioBackend& b) { b.listStatus = -1, HVAudioDevice::devices(b); }},
        {"Failed to get device device on OSX \\(-1\\)",
         [](FakeAudioBackend& b) { b.listStatus = -1, HVAudioDevice::currentOutputDevice(b); }},
        {"Failed to get audio component instance \\(17\\)",
         [](FakeAudioBackend& b) { b.openStatus = 0x11, HVMicrophone(b); }},
        {"Failed to create graph \\(17\\)", [](FakeAudioBackend& b) { b.openStatus = 0x11, HVOutput(b); }},
        {"Failed to set stream format on input scope \\(-7\\)",
         [](FakeAudioBackend& b) {
             HVMicrophone mic(b);
             // The fault is set after construction, so the unit opens normally and the error comes
             // from the step under test.
             b.client("lumvara-in")->portStatus = -7;
             mic.mapChannels({0});
         }},
        {"Failed to start microphone audio unit \\(-5\\)",
         [](FakeAudioBackend& b) {
             HVMicrophone mic(b);
             b.client("lumvara-in")->activateStatus = -5;
             mic.startFetchingAudio();
         }},
        {"Failed to stop microphone audio unit \\(-6\\)",
         [](FakeAudioBackend& b) {
             HVMicrophone mic(b);
             mic.startFetchingAudio();
             // The unit has to start successfully first; only then can the failing deactivation be
             // reached through a stop.
             b.client("lumvara-in")->deactivateStatus = -6;
             mic.stopFetchingAudio();
         }},
        {"Failed to start graph \\(-5\\)",
         [](FakeAudioBackend& b) {
             HVOutput out(b);
             b.client("lumvara-out")->activateStatus = -5;
             out.startPlayback();
         }},
        {"Failed to stop graph \\(-6\\)",
         [](FakeAudioBackend& b) {
             HVOutput out(b);
             out.startPlayback();
             b.client("lumvara-out")->deactivateStatus = -6;
             out.stopPlayback();
         }},
        // A start once the server has gone away.
        {"Failed to start microphone audio unit \\(-1\\)",
         [](FakeAudioBackend& b) {
             HVMicrophone mic(b);
             b.shutdown();
             mic.startFetchingAudio();
         }},
        {"Failed to start graph \\(-1\\)",
         [](FakeAudioBackend& b) {
             HVOutput out(b);
             b.shutdown();
             out.startPlayback();
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // The statement runs in a child process, so statuses and shutdowns set by one row do not
        // reach the parent's backend or the next row. The pattern is anchored at both ends, so no
        // other output on stderr is accepted.
        EXPECT_EXIT(r.act(backend), testing::ExitedWithCode(255), std::string("^Error: ") + r.line + "\n$");
    }
    setLogSink({});
}

// --- output unit ---------------------------------------------------------------------------

namespace {
// Writes a rising ramp on the left and its negative on the right. The ramp runs on across calls,
// so a dropped, repeated or swapped block can be seen in the samples.
struct RampSource : HVOutputDataSource {
    float next = 0;
    std::vector<std::uint32_t> sizes;
    std::vector<double> times;
    OSStatus status = 0;
    OSStatus output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp* ts) override
    {
        sizes.push_back(frames);
        times.push_back(ts->mSampleTime);
        auto* l = static_cast<float*>(list->mBuffers[0].mData);
        auto* r = static_cast<float*>(list->mBuffers[1].mData);
        for (std::uint32_t i = 0; i < frames; ++i) {
            l[i] = next;
            r[i] = -next;
            next += 1;
        }
        // The status is returned after the buffers are filled, so a failing source leaves real
        // samples behind that the output has to discard.
        return status;
    }
};
}  // namespace

TEST(HVOutputMap, PairRules)
{
    struct Row {
        std::int64_t outputs;
        std::int32_t ch;
        // This map runs the other way from the input unit's: the index is the device output and
        // the value the client channel. With 8 outputs and ch 2, output 2 plays client channel 0
        // and output 3 plays channel 1; with ch 7 there is no room for the right channel.
        std::vector<std::int32_t> map;
    } rows[] = {
        {8, 0, {0, 1, -1, -1, -1, -1, -1, -1}},
        {8, 2, {-1, -1, 0, 1, -1, -1, -1, -1}},
        {8, 7, {-1, -1, -1, -1, -1, -1, -1, 0}},
        {8, 8, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {8, -1, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {2, 0, {0, 1}},
        {1, 0, {0}},
        {0, 0, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(HVOutput::channelMapForOutputChannel(r.outputs, r.ch), r.map) << r.outputs << " " << r.ch;
    }
}

TEST_F(AudioUnits, NewOutputPlaysLeftOnlyOnTheFirstOutput)
{
    setLogSink([](const std::string&) {});
    RampSource src;
    auto out = HVOutput::outputWithDataSource(backend, &src, 48000);
    EXPECT_EQ(out->device().UID(), "system");
    EXPECT_EQ(out->channelMap(), (std::vector<std::int32_t>{0, -1}));
    out->startPlayback();
    EXPECT_TRUE(out->isPlaying());
    const std::string me = out->outputAudioUnit()->name();
    // No device output takes client channel 1, so out_2 exists without a connection.
    EXPECT_EQ(backend.connectionsOf(me), (Conns{{me + ":out_1", "system:playback_1"}}));

    std::vector<std::string> lines;
    setLogSink([&](const std::string& l) { lines.push_back(l); });
    // Connections move while playback is running, without a stop and start. Channel 2 is
    // playback_3, because ports count from 1.
    out->setOutputChannel(2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Output channels 8"}));
    setLogSink([](const std::string&) {});
    EXPECT_EQ(backend.connectionsOf(me),
              (Conns{{me + ":out_1", "system:playback_3"}, {me + ":out_2", "system:playback_4"}}));
    // Output 7 is the last of eight, so the right channel drops out. Channel 8 is past the end and
    // leaves the unit playing with no connections.
    out->setOutputChannel(7);
    EXPECT_EQ(backend.connectionsOf(me), (Conns{{me + ":out_1", "system:playback_8"}}));
    out->setOutputChannel(8);
    EXPECT_TRUE(backend.connectionsOf(me).empty());

    // Restart restores the pair.
    out->setOutputChannel(4);
    out->stopPlayback();
    EXPECT_TRUE(backend.connectionsOf(me).empty());
    out->startPlayback();
    EXPECT_EQ(backend.connectionsOf(me),
              (Conns{{me + ":out_1", "system:playback_5"}, {me + ":out_2", "system:playback_6"}}));

    // This is the first cycle run, so the ramp begins at 0 and frame 10 holds 10 on the left and
    // -10 on the right. Outputs outside the pair stay at zero.
    auto played = backend.runCycle(128);
    EXPECT_EQ(played["system"][4][10], 10.0f);
    EXPECT_EQ(played["system"][5][10], -10.0f);
    EXPECT_EQ(played["system"][0][10], 0.0f);
    setLogSink({});
}

TEST_F(AudioUnits, OutputPullsWhole128FrameBlocksWhateverThePeriod)
{
    for (std::uint32_t period : {64u, 100u, 256u, 37u}) {
        SCOPED_TRACE(period);
        RampSource src;
        HVOutput out(backend, 48000);
        out.setDataSource(&src);
        out.startPlayback();
        FakeAudioClient* c = backend.client("lumvara-out");
        std::vector<float> left, right;
        for (int cycle = 0; cycle < 20; ++cycle) {
            auto o = c->runCycle(period);
            ASSERT_EQ(o.size(), 2u);
            left.insert(left.end(), o[0].begin(), o[0].end());
            right.insert(right.end(), o[1].begin(), o[1].end());
        }
        for (auto n : src.sizes) EXPECT_EQ(n, 128u);
        // Blocks are pulled when needed, so the count is rounded up: period 100 plays 2000 frames
        // and takes 16 blocks, or 2048 frames, with 48 still unplayed.
        EXPECT_EQ(src.sizes.size(), (20 * period + 127) / 128);
        // The time stamp follows the frames asked of the source, so it steps by 128 per call
        // whatever the server's period.
        for (std::size_t i = 0; i < src.times.size(); ++i) EXPECT_EQ(src.times[i], 128.0 * i);
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(left[i], float(i)) << i;
            ASSERT_EQ(right[i], -float(i)) << i;
        }
    }
}

TEST_F(AudioUnits, NoSourceOrFailedFillGivesExactZeros)
{
    HVOutput out(backend, 48000);
    out.startPlayback();
    FakeAudioClient* c = backend.client("lumvara-out");
    auto o = c->runCycle(100);
    for (const auto& ch : o) {
        for (float v : ch) ASSERT_EQ(v, 0.0f);
    }
    RampSource failing;
    failing.status = -1;
    out.setDataSource(&failing);
    // A leftover from one 128-frame block cannot cover 300 frames, so the failing source is
    // certainly asked. Its ramp samples must not be heard.
    o = c->runCycle(300);
    for (const auto& ch : o) {
        for (float v : ch) ASSERT_EQ(v, 0.0f);
    }
}

namespace {
// Fills the left channel only and says so by handing back a list of one buffer.
struct MonoSource : HVOutputDataSource {
    OSStatus output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp*) override
    {
        list->mNumberBuffers = 1;
        std::fill_n(static_cast<float*>(list->mBuffers[0].mData), frames, 0.5f);
        return 0;
    }
};
}  // namespace

TEST_F(AudioUnits, ChannelsASourceLeavesOutAreSilentNotTheLastBlock)
{
    RampSource ramp;
    HVOutput out(backend, 48000);
    out.setDataSource(&ramp);
    out.startPlayback();
    FakeAudioClient* c = backend.client("lumvara-out");
    // A cycle of exactly one block leaves nothing over, so the next cycle starts with the new
    // source's first block.
    auto o = c->runCycle(128);
    ASSERT_EQ(o[1][5], -5.0f);
    MonoSource mono;
    out.setDataSource(&mono);
    // The first pass would expose the ramp's old right channel; the second runs after the source
    // has already shortened the list once.
    for (int cycle = 0; cycle < 2; ++cycle) {
        o = c->runCycle(128);
        for (float v : o[0]) ASSERT_EQ(v, 0.5f);
        for (float v : o[1]) ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(AudioUnits, EachOutputIsItsOwnClientAndClosesWhenItGoes)
{
    setLogSink([](const std::string&) {});
    {
        auto a = HVOutput::outputWithDataSource(backend, nullptr, 48000);
        auto b = HVOutput::outputWithDataSource(backend, nullptr, 48000);
        EXPECT_NE(a->outputAudioUnit()->name(), b->outputAudioUnit()->name());
        a->startPlayback();
        b->startPlayback();
        EXPECT_EQ(backend.clients().size(), 2u);
    }
    // Leaving the scope destroys both units while they are still playing, which must remove their
    // connections as well as their clients.
    EXPECT_TRUE(backend.clients().empty());
    EXPECT_TRUE(backend.connections().empty());
    setLogSink({});
}

TEST_F(AudioUnits, OutputStreamDescriptionIsTheDeviceSide)
{
    HVOutput out(backend);  // made at rate 0
    // The result describes the device's eight channels at its own rate, not the two-channel client
    // side or the rate of 0 given above.
    const auto f = out.streamDescription();
    EXPECT_EQ(f, HVAudioUtilities::floatFormatWithNumberOfChannels(8, 48000));
}

TEST_F(AudioUnits, OutputSurvivesServerShutdown)
{
    setLogSink([](const std::string&) {});
    auto out = HVOutput::outputWithDataSource(backend, nullptr, 48000);
    out->startPlayback();
    backend.shutdown();
    EXPECT_FALSE(out->isPlaying());
    out->stopPlayback();
    // The counter is read before the unit is reset, because destroying a unit can take its client
    // with it.
    FakeAudioClient* c = backend.client("lumvara-out");
    EXPECT_EQ(c->callsAfterShutdown, 0);
    out.reset();  // destroying a unit of a dead server is quiet
    drainAudioLog();
    setLogSink({});
}

TEST_F(AudioUnits, PlaythroughPlaysTheLastGatheredBlock)
{
    HVMicrophone mic(backend, nullptr, /*startsImmediately=*/true);
    mic.mapChannels({3, 4, 5});  // three channels; the output's list has room for two
    HVOutput out(backend, 48000);
    // One call does both halves of the link: the input unit becomes the output's data source, and
    // the output takes over its three-channel format.
    mic.setOutput(&out);
    EXPECT_EQ(out.dataSource(), &mic);
    EXPECT_EQ(out.inputFormat(), mic.audioStreamBasicDescription());
    out.startPlayback();
    // The input has to run first, since the output plays what was last gathered. The third buffer,
    // at 9.0, has no place in a two-channel output and must not appear in either channel.
    backend.client("lumvara-in")
        ->runCycle(128,
                   {std::vector<float>(128, 0.25f), std::vector<float>(128, -0.5f), std::vector<float>(128, 9.0f)});
    auto o = backend.client("lumvara-out")->runCycle(128);
    EXPECT_EQ(o[0][100], 0.25f);
    EXPECT_EQ(o[1][100], -0.5f);
}
