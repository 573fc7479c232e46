// The audio package on real JACK servers. A fake device client owns physical ports and
// plays a pattern in which every sample names its channel and frame. Content checks run in
// freewheel mode on a dummy server of the test's own (so nothing depends on real time and
// other tests on the shared server are not sped up); the shared server of the test
// environment serves the device list and the connection checks.
#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"
#include "base/Log.h"
#include "platform/JackAudioBackend.h"
#include "platform/JackDeadClients.h"
#include "support/HVAudio/OwnJackServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCapture = 8;
constexpr int kPlayback = 4;
constexpr std::uint32_t kWrap = 1000000;

// Tests of this file run side by side under ctest -j: each process's fake device has a
// name of its own.
const std::string& fakeName()
{
    static const std::string name = "lvfakedev" + std::to_string(getpid());
    return name;
}

// Waits for something another thread (audio thread, server) makes true; the bound only
// guards against a hang.
template <class F> bool waitFor(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A device: a client with physical capture and playback ports. Capture channel c plays
// c * kWrap + frame. Playback is watched: the peak of every port, playback 2 recorded from
// its first signal on, and whether playback 3 mirrors playback 2 once both carry signal.
class FakeDevice {
public:
    explicit FakeDevice(const std::string& server = {})
    {
        jack_status_t st{};
        const auto opts =
            static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | (server.empty() ? 0 : JackServerName));
        c_ = jack_client_open(fakeName().c_str(), opts, &st, server.c_str());
        if (!c_) return;
        const unsigned long phys = JackPortIsPhysical | JackPortIsTerminal;
        for (int i = 0; i < kCapture; ++i) {
            cap_.push_back(jack_port_register(c_, ("capture_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsOutput | phys, 0));
        }
        for (int i = 0; i < kPlayback; ++i) {
            play_.push_back(jack_port_register(c_, ("playback_" + std::to_string(i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | phys, 0));
        }
        for (auto& v : peak_) v.store(0.0f);
        jack_set_process_callback(c_, &FakeDevice::process, this);
        jack_on_shutdown(
            c_, [](void* arg) { static_cast<FakeDevice*>(arg)->gone_.store(true); }, this);
        jack_activate(c_);
    }
    ~FakeDevice()
    {
        if (!c_) return;
        closeJackClientApart(
            [this] {
                if (!gone_.load()) jack_deactivate(c_);
                jack_client_close(c_);
            },
            !gone_.load());
    }
    bool ok() const { return c_ != nullptr; }
    jack_client_t* client() const { return c_; }
    float peak(int playback) const { return peak_[playback].load(); }
    bool mirrored() const { return mirrored_.load(); }

    std::vector<float> recorded = std::vector<float>(1 << 15);
    std::atomic<std::size_t> recordedCount{0};

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<FakeDevice*>(arg);
        for (int c = 0; c < kCapture; ++c) {
            auto* b = static_cast<float*>(jack_port_get_buffer(self->cap_[c], n));
            for (jack_nframes_t i = 0; i < n; ++i) b[i] = float(c * kWrap + (self->frame_ + i) % kWrap);
        }
        self->frame_ += n;
        const float* p[kPlayback];
        for (int c = 0; c < kPlayback; ++c) {
            p[c] = static_cast<const float*>(jack_port_get_buffer(self->play_[c], n));
            float m = self->peak_[c].load(std::memory_order_relaxed);
            for (jack_nframes_t i = 0; i < n; ++i) m = std::max(m, std::fabs(p[c][i]));
            self->peak_[c].store(m, std::memory_order_relaxed);
        }
        std::size_t k = self->recordedCount.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n && k < self->recorded.size(); ++i) {
            if (k > 0 || p[1][i] != 0.0f) self->recorded[k++] = p[1][i];
        }
        self->recordedCount.store(k, std::memory_order_release);
        // The two ports of a pair are connected one after the other: compare them only once
        // both carry signal.
        bool left = false, right = false;
        for (jack_nframes_t i = 0; i < n; ++i) {
            left |= p[1][i] != 0.0f;
            right |= p[2][i] != 0.0f;
        }
        for (jack_nframes_t i = 0; left && right && i < n; ++i) {
            if (p[2][i] != -p[1][i]) self->mirrored_.store(false, std::memory_order_relaxed);
        }
        return 0;
    }

    jack_client_t* c_ = nullptr;
    std::vector<jack_port_t*> cap_, play_;
    std::uint64_t frame_ = 0;
    std::atomic<float> peak_[kPlayback];
    std::atomic<bool> mirrored_{true};
    std::atomic<bool> gone_{false};
};

// Keeps the first blocks it gets, preallocated (the audio thread allocates nothing).
struct Collector : HVMicrophoneDelegate {
    static constexpr int kBlocks = 64;
    std::vector<float> data = std::vector<float>(kBlocks * 128 * 2);
    std::atomic<int> blocks{0};
    std::atomic<int> badSize{0};
    void microphone(HVMicrophone*, float** b, std::uint32_t frames, std::uint32_t channels) override
    {
        if (frames != 128 || channels != 2) {
            badSize.fetch_add(1);
            return;
        }
        const int k = blocks.load(std::memory_order_relaxed);
        if (k >= kBlocks) return;
        // Blocks from before both channels were connected are silent in part: keep blocks
        // from the first one that carries both channels from its first frame on.
        if (k == 0 && (b[0][0] == 0.0f || b[1][0] == 0.0f)) return;
        for (std::uint32_t c = 0; c < 2; ++c) {
            std::copy(b[c], b[c] + 128, data.begin() + (std::size_t(c) * kBlocks + k) * 128);
        }
        blocks.store(k + 1, std::memory_order_release);
    }
    float at(int channel, int frame) const { return data[std::size_t(channel) * kBlocks * 128 + frame]; }
};

// Left counts 1..1000 and wraps; right is its negative.
struct Ramp : HVOutputDataSource {
    float next = 1;
    OSStatus output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp*) override
    {
        auto* l = static_cast<float*>(list->mBuffers[0].mData);
        auto* r = static_cast<float*>(list->mBuffers[1].mData);
        for (std::uint32_t i = 0; i < frames; ++i) {
            l[i] = next;
            r[i] = -next;
            next = next >= 1000 ? 1 : next + 1;
        }
        return 0;
    }
};

std::vector<std::string> connectionsOf(jack_client_t* c, const std::string& port)
{
    std::vector<std::string> out;
    jack_port_t* p = jack_port_by_name(c, port.c_str());
    if (!p) return out;
    const char** names = jack_port_get_all_connections(c, p);
    for (int i = 0; names && names[i]; ++i) out.emplace_back(names[i]);
    jack_free(names);
    std::sort(out.begin(), out.end());
    return out;
}

// The server applies a graph change at its next cycle: wait for the expected connections
// of a port (a busy server can take a while), then compare.
std::vector<std::string> settledConnections(jack_client_t* c, const std::string& port,
                                            const std::vector<std::string>& expected)
{
    waitFor([&] { return connectionsOf(c, port) == expected; });
    return connectionsOf(c, port);
}

HVAudioDevice deviceNamed(AudioBackend& backend, const std::string& uid)
{
    for (const auto& d : HVAudioDevice::devices(backend)) {
        if (d.UID() == uid) return d;
    }
    return {};
}

// On a server of the test's own, in freewheel mode: the input map {2, 5}
// delivers exactly those channels, complete, in 128-frame blocks; the output pair on
// device outputs 2-3 (1-based) carries the ramp frame after frame, and nothing else plays.
void checkContent(const std::string& serverName)  // never the shared server
{
    FakeDevice device(serverName);
    ASSERT_TRUE(device.ok());
    JackAudioBackend backend(serverName);
    const HVAudioDevice dev = deviceNamed(backend, fakeName());
    ASSERT_EQ(dev.inputChannelCount(), kCapture);
    ASSERT_EQ(dev.outputChannelCount(), kPlayback);

    Collector rec;
    HVMicrophone mic(backend);
    mic.setDevice(dev);
    mic.mapChannels({2, 5});
    mic.setDelegate(&rec);
    Ramp ramp;
    auto out = HVOutput::outputWithDataSource(backend, &ramp, 48000);
    out->setDevice(dev);
    out->setOutputChannel(1);

    // Freewheel from before the first connection: a real-time cycle that came late on a
    // loaded machine could otherwise be skipped for one client and not the other.
    jack_set_freewheel(device.client(), 1);
    mic.startFetchingAudio();
    out->startPlayback();
    const bool got = waitFor([&] {
        return rec.blocks.load() >= Collector::kBlocks && device.recordedCount.load() >= device.recorded.size();
    });
    jack_set_freewheel(device.client(), 0);
    mic.stopFetchingAudio();
    out->stopPlayback();
    mic.setDelegate(nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(rec.badSize.load(), 0) << "every block is 128 frames of the two mapped channels";

    // From the first connected block on, nothing is lost or doubled.
    const auto first = static_cast<std::uint32_t>(rec.at(0, 0) - 2.0f * kWrap);
    for (int i = 0; i < Collector::kBlocks * 128; ++i) {
        const std::uint32_t expected = (first + i) % kWrap;
        ASSERT_EQ(rec.at(0, i), float(2 * kWrap + expected)) << i;
        ASSERT_EQ(rec.at(1, i), float(5 * kWrap + expected)) << i;
    }

    for (std::size_t i = 1; i < device.recorded.size(); ++i) {
        const float prev = device.recorded[i - 1];
        ASSERT_EQ(device.recorded[i], prev >= 1000 ? 1.0f : prev + 1.0f) << i;
    }
    EXPECT_TRUE(device.mirrored());
    EXPECT_EQ(device.peak(1), 1000.0f);
    EXPECT_EQ(device.peak(2), 1000.0f);
    EXPECT_EQ(device.peak(0), 0.0f);
    EXPECT_EQ(device.peak(3), 0.0f);
}

void checkShutdown(OwnServer& server)
{
    std::vector<std::string> lines;
    setLogSink([&](const std::string& l) { lines.push_back(l); });
    {
        JackAudioBackend backend(server.name());
        HVMicrophone mic(backend);
        mic.mapChannels({0, 1});
        auto out = HVOutput::outputWithDataSource(backend, nullptr, 48000);
        mic.startFetchingAudio();
        out->startPlayback();
        ASSERT_TRUE(mic.isFetching());
        ASSERT_TRUE(out->isPlaying());

        server.stop();
        ASSERT_TRUE(waitFor([&] { return mic.serverGone() && out->serverGone(); }));
        EXPECT_FALSE(mic.isFetching());
        EXPECT_FALSE(out->isPlaying());
        // Stopping what has already stopped is quiet; destroying both releases them.
        mic.stopFetchingAudio();
        out->stopPlayback();
    }
    drainAudioLog();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio server went away; the input unit has stopped"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio server went away; an output unit has stopped"), lines.end());
}

class HVAudioJack : public testing::Test {
protected:
    void SetUp() override
    {
        setLogSink([this](const std::string& l) { logged += l + "\n"; });
        ASSERT_TRUE(device.ok()) << "no JACK server (run inside scripts/in-testenv)";
    }
    void TearDown() override
    {
        drainAudioLog();
        setLogSink({});
    }
    std::string logged;
    FakeDevice device;
    JackAudioBackend backend;
};

}  // namespace

TEST_F(HVAudioJack, DeviceListShowsClientsWithPhysicalPorts)
{
    const auto all = HVAudioDevice::devices(backend);
    const HVAudioDevice* system = nullptr;
    const HVAudioDevice* fake = nullptr;
    for (const auto& d : all) {
        if (d.UID() == "system") system = &d;
        if (d.UID() == fakeName()) fake = &d;
        EXPECT_NE(d.UID().rfind("lumvara", 0), 0u) << "our own clients are not devices";
    }
    ASSERT_NE(system, nullptr);
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(system->inputChannelCount(), 16);
    EXPECT_EQ(system->outputChannelCount(), 8);
    EXPECT_EQ(fake->inputChannelCount(), kCapture);
    EXPECT_EQ(fake->outputChannelCount(), kPlayback);
    EXPECT_EQ(fake->sampleRate(), 48000.0);
    EXPECT_EQ(HVAudioDevice::currentInputDevice(backend).UID(), "system");
    EXPECT_EQ(HVAudioDevice::currentOutputDevice(backend).UID(), "system");
    bool inInputs = false;
    for (const auto& d : HVAudioDevice::inputDevices(backend)) inInputs |= d.UID() == fakeName();
    EXPECT_TRUE(inInputs);
}

TEST_F(HVAudioJack, InputMapBecomesConnectionsMadeAgainAtEveryStart)
{
    HVMicrophone mic(backend);
    mic.setDevice(deviceNamed(backend, fakeName()));
    mic.mapChannels({2, 5});
    mic.startFetchingAudio();
    const std::string me = mic.audioUnit()->name();
    const std::string dev = fakeName();
    EXPECT_EQ(settledConnections(device.client(), me + ":in_1", {dev + ":capture_3"}),
              std::vector<std::string>{dev + ":capture_3"});
    EXPECT_EQ(settledConnections(device.client(), me + ":in_2", {dev + ":capture_6"}),
              std::vector<std::string>{dev + ":capture_6"});
    mic.stopFetchingAudio();
    EXPECT_TRUE(settledConnections(device.client(), dev + ":capture_3", {}).empty());

    mic.mapChannels({7, 0});
    mic.startFetchingAudio();
    EXPECT_EQ(settledConnections(device.client(), dev + ":capture_8", {me + ":in_1"}),
              std::vector<std::string>{me + ":in_1"})
        << logged;
    EXPECT_EQ(settledConnections(device.client(), dev + ":capture_1", {me + ":in_2"}),
              std::vector<std::string>{me + ":in_2"});
    mic.stopFetchingAudio();
    mic.startFetchingAudio();
    EXPECT_EQ(settledConnections(device.client(), dev + ":capture_8", {me + ":in_1"}),
              std::vector<std::string>{me + ":in_1"});
    mic.stopFetchingAudio();
}

TEST_F(HVAudioJack, OutputPairIsConnectedToTheChosenPlaybackPortsOnly)
{
    auto out = HVOutput::outputWithDataSource(backend, nullptr, 48000);
    out->startPlayback();
    const std::string me = out->outputAudioUnit()->name();
    const std::string dev = fakeName();
    // A new output plays left only, on the default device's first output.
    EXPECT_EQ(settledConnections(device.client(), me + ":out_1", {"system:playback_1"}),
              std::vector<std::string>{"system:playback_1"});
    EXPECT_TRUE(settledConnections(device.client(), me + ":out_2", {}).empty());

    out->setDevice(deviceNamed(backend, dev));
    out->setOutputChannel(2);
    EXPECT_EQ(settledConnections(device.client(), me + ":out_1", {dev + ":playback_3"}),
              std::vector<std::string>{dev + ":playback_3"});
    EXPECT_EQ(settledConnections(device.client(), me + ":out_2", {dev + ":playback_4"}),
              std::vector<std::string>{dev + ":playback_4"});
    // The last output plays left only; past the end nothing is connected; restart keeps the pair.
    out->setOutputChannel(3);
    EXPECT_EQ(settledConnections(device.client(), me + ":out_1", {dev + ":playback_4"}),
              std::vector<std::string>{dev + ":playback_4"});
    EXPECT_TRUE(settledConnections(device.client(), me + ":out_2", {}).empty());
    out->setOutputChannel(4);
    EXPECT_TRUE(settledConnections(device.client(), me + ":out_1", {}).empty());
    out->setOutputChannel(0);
    out->stopPlayback();
    out->startPlayback();
    EXPECT_EQ(settledConnections(device.client(), me + ":out_2", {dev + ":playback_2"}),
              std::vector<std::string>{dev + ":playback_2"});
    out.reset();
    EXPECT_EQ(jack_port_by_name(device.client(), (me + ":out_1").c_str()), nullptr) << "the client is closed";
}

// A client stopped or closed while its process callback is late, as on a loaded machine: the
// server library stops the callback's thread at once, which must not end the program.
TEST_F(HVAudioJack, AClientStoppedWhileItsCallbackRunsLateLeavesTheProgramRunning)
{
    struct Late : AudioProcessHandler {
        void process(const float* const*, std::uint32_t, float* const*, std::uint32_t, std::uint32_t) noexcept override
        {
            if (!lateOnce.exchange(false)) return;
            inside.store(true);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < end) {
            }
        }
        std::atomic<bool> lateOnce{true};
        std::atomic<bool> inside{false};
    };
    for (bool deactivateFirst : {true, false}) {
        SCOPED_TRACE(deactivateFirst);
        Late late;
        int st = 0;
        std::unique_ptr<AudioClient> client = backend.openClient("lvlate", &late, &st);
        ASSERT_NE(client, nullptr) << st;
        ASSERT_EQ(client->setPortCounts(0, 1), 0);
        ASSERT_EQ(client->activate(), 0);
        ASSERT_TRUE(waitFor([&] { return late.inside.load(); }));
        if (deactivateFirst) {
            EXPECT_EQ(client->deactivate(), 0);
        }
        client.reset();
    }
}

// A device client with physical capture ports only, under a name that may hold ':'.
class BusDevice {
public:
    BusDevice(const std::string& name, int captures)
    {
        jack_status_t st{};
        c_ = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &st);
        if (!c_) return;
        for (int i = 0; i < captures; ++i) {
            jack_port_register(c_, ("capture_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                               JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
        }
        jack_activate(c_);
    }
    ~BusDevice()
    {
        if (c_) closeJackClientApart([this] { jack_client_close(c_); }, true);
    }
    bool ok() const { return c_ != nullptr; }

private:
    jack_client_t* c_ = nullptr;
};

TEST_F(HVAudioJack, DevicesWhoseNamesHoldColonsStayApart)
{
    // Two cards named after bus addresses share everything up to their last ':'.
    const std::string bus = "lvcard" + std::to_string(getpid()) + ".pci-0000:00:1f";
    BusDevice three(bus + ".3", 2), four(bus + ".4", 3);
    ASSERT_TRUE(three.ok() && four.ok());
    EXPECT_EQ(deviceNamed(backend, bus + ".3").inputChannelCount(), 2);
    const HVAudioDevice card = deviceNamed(backend, bus + ".4");
    ASSERT_EQ(card.inputChannelCount(), 3);

    HVMicrophone mic(backend);
    mic.setDevice(card);
    mic.mapChannels({2});
    mic.startFetchingAudio();
    const std::string me = mic.audioUnit()->name();
    EXPECT_EQ(settledConnections(device.client(), me + ":in_1", {bus + ".4:capture_3"}),
              std::vector<std::string>{bus + ".4:capture_3"});
    mic.stopFetchingAudio();
}

TEST(HVAudioJackDeathTest, NoServerEndsTheProcessWithTheStatus)
{
    JackAudioBackend nowhere("lumvara-no-such-server");
    EXPECT_EXIT(HVMicrophone mic(nowhere), testing::ExitedWithCode(255),
                "^Error: Failed to get audio component instance \\(17\\)\n$");
    EXPECT_EXIT(HVAudioDevice::devices(nowhere), testing::ExitedWithCode(255),
                "^Error: Failed to get data size \\(17\\)\n$");
}

// One test, so that at most one extra server of this kind runs at a time: a registry holds
// only a few JACK servers at once. The test environment gives every run a registry of its
// own, so a server that does not start is a failure, not a full host.
const char* const kOwnServer = "lumvara-hvaudio-test";

TEST(HVAudioJackOwnServer, ContentAtEveryPeriodAndUnitsStopWhenTheServerGoesAway)
{
    setLogSink([](const std::string&) {});
    for (int period : {128, 64, 100, 256}) {
        SCOPED_TRACE(period);
        OwnServer server(kOwnServer, period);
        ASSERT_TRUE(server.ready()) << "jackd did not start:\n" << server.log();
        checkContent(server.name());
        drainAudioLog();
        if (HasFatalFailure()) break;
    }
    if (HasFatalFailure()) return;
    OwnServer server(kOwnServer, 128);
    ASSERT_TRUE(server.ready()) << server.log();
    checkShutdown(server);
    setLogSink({});
}

// A server that runs out of ports while the input unit asks for its channels: with the error
// policy told not to end the process, the unit runs on the ports it got.
TEST(HVAudioJackOwnServer, TooFewPortsForTheChannelsIsReportedAndTheUnitStaysUsable)
{
    setLogSink([](const std::string&) {});
    // The server's own 12 ports, the listing client's none, and room for 4 of our 8.
    OwnServer server("lumvara-hvaudio-ports", 128, 16);
    ASSERT_TRUE(server.ready()) << server.log();
    JackAudioBackend backend(server.name());
    HVAudioUtilities::setShouldExitOnCheckResultFail(false);
    testing::internal::CaptureStderr();
    {
        HVMicrophone mic(backend);
        const std::uint32_t got = mic.audioUnit()->inputPortCount();
        EXPECT_GT(got, 0u);
        EXPECT_LT(got, 8u);
        mic.startFetchingAudio();
        ASSERT_TRUE(mic.isFetching());
        // Let the server run cycles over the client.
        jack_status_t st{};
        jack_client_t* clock = jack_client_open(
            "lvclock", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server.name().c_str());
        ASSERT_NE(clock, nullptr);
        const jack_nframes_t t0 = jack_frame_time(clock);
        EXPECT_TRUE(waitFor([&] { return jack_frame_time(clock) - t0 > 10 * 128; }));
        jack_client_close(clock);
        mic.stopFetchingAudio();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    HVAudioUtilities::setShouldExitOnCheckResultFail(true);
    EXPECT_NE(err.find("Error: Failed to set stream format on input scope"), std::string::npos) << err;
    drainAudioLog();
    setLogSink({});
}
