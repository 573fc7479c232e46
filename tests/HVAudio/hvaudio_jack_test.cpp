// The audio package on a real JACK server (the test environment's dummy server). A fake
// device client owns physical ports and plays a pattern in which every sample names its
// channel and frame; content checks run in freewheel mode, so nothing depends on real time.
#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"
#include "base/Log.h"
#include "platform/JackAudioBackend.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCapture = 8;
constexpr int kPlayback = 4;
constexpr std::uint32_t kWrap = 1000000;

// Waits for a condition that the audio thread makes true; generous, since it only guards
// against a hang.
template <class F>
bool waitFor(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A device: a client with physical capture and playback ports.
class FakeDevice {
public:
    explicit FakeDevice(const char* name)
    {
        jack_status_t st{};
        c_ = jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &st);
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
        jack_activate(c_);
    }
    ~FakeDevice()
    {
        if (!c_) return;
        jack_deactivate(c_);
        jack_client_close(c_);
    }
    bool ok() const { return c_ != nullptr; }
    jack_client_t* client() const { return c_; }

    // Largest magnitude seen on a playback port, and whether playback 4 mirrored playback 3.
    float peak(int playback) const { return peak_[playback].load(); }
    bool mirrored() const { return mirrored_.load(); }
    void resetPeaks()
    {
        for (auto& v : peak_) v.store(0.0f);
    }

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
        // Once both ports of the pair carry the signal (they are connected one after the
        // other), right must mirror left frame for frame.
        bool both2 = false, both3 = false;
        for (jack_nframes_t i = 0; i < n; ++i) {
            both2 |= p[2][i] != 0.0f;
            both3 |= p[3][i] != 0.0f;
        }
        for (jack_nframes_t i = 0; both2 && both3 && i < n; ++i) {
            if (p[3][i] != -p[2][i]) self->mirrored_.store(false, std::memory_order_relaxed);
        }
        return 0;
    }

    jack_client_t* c_ = nullptr;
    std::vector<jack_port_t*> cap_, play_;
    std::uint64_t frame_ = 0;
    std::atomic<float> peak_[kPlayback];
    std::atomic<bool> mirrored_{true};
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
        for (std::uint32_t c = 0; c < 2; ++c) {
            std::copy(b[c], b[c] + 128, data.begin() + (std::size_t(c) * kBlocks + k) * 128);
        }
        blocks.store(k + 1, std::memory_order_release);
    }
    float at(int channel, int frame) const { return data[std::size_t(channel) * kBlocks * 128 + frame]; }
};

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

class HVAudioJack : public testing::Test {
protected:
    void SetUp() override
    {
        setLogSink([](const std::string&) {});
        ASSERT_TRUE(device.ok()) << "no JACK server (run inside scripts/in-testenv)";
    }
    void TearDown() override
    {
        drainAudioLog();
        setLogSink({});
    }
    void freewheel(bool on) { jack_set_freewheel(device.client(), on ? 1 : 0); }

    FakeDevice device{"lvfakedev"};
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
        if (d.UID() == "lvfakedev") fake = &d;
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
    for (const auto& d : HVAudioDevice::inputDevices(backend)) inInputs |= d.UID() == "lvfakedev";
    EXPECT_TRUE(inInputs);
}

TEST_F(HVAudioJack, InputMapDeliversExactlyTheMappedChannelsInWholeBlocks)
{
    Collector rec;
    HVMicrophone mic(backend);
    HVAudioDevice dev;
    for (const auto& d : HVAudioDevice::inputDevices(backend)) {
        if (d.UID() == "lvfakedev") dev = d;
    }
    mic.setDevice(dev);
    mic.mapChannels({2, 5});
    mic.setDelegate(&rec);
    mic.startFetchingAudio();
    const std::string me = mic.audioUnit()->name();
    EXPECT_EQ(connectionsOf(device.client(), me + ":in_1"), std::vector<std::string>{"lvfakedev:capture_3"});
    EXPECT_EQ(connectionsOf(device.client(), me + ":in_2"), std::vector<std::string>{"lvfakedev:capture_6"});

    freewheel(true);
    const bool got = waitFor([&] { return rec.blocks.load() >= Collector::kBlocks; });
    freewheel(false);
    mic.stopFetchingAudio();
    mic.setDelegate(nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(rec.badSize.load(), 0);

    // Cycles that ran before the connections were made carry silence; from the first
    // connected sample on, every channel is the mapped one and no sample is lost or doubled.
    int start = 0;
    // (The two connections are made one after the other, so they may start a cycle apart.)
    while (start < Collector::kBlocks * 128 && (rec.at(0, start) == 0.0f || rec.at(1, start) == 0.0f)) ++start;
    ASSERT_LT(start, Collector::kBlocks * 128 / 2);
    const auto first = static_cast<std::uint32_t>(rec.at(0, start) - 2.0f * kWrap);
    for (int i = start; i < Collector::kBlocks * 128; ++i) {
        const std::uint32_t expected = (first + (i - start)) % kWrap;
        ASSERT_EQ(rec.at(0, i), float(2 * kWrap + expected)) << i;
        ASSERT_EQ(rec.at(1, i), float(5 * kWrap + expected)) << i;
    }
}

TEST_F(HVAudioJack, RestartAfterStopRestoresTheConnections)
{
    HVMicrophone mic(backend);
    for (const auto& d : HVAudioDevice::inputDevices(backend)) {
        if (d.UID() == "lvfakedev") mic.setDevice(d);
    }
    mic.mapChannels({7, 0});
    mic.startFetchingAudio();
    const std::string me = mic.audioUnit()->name();
    mic.stopFetchingAudio();
    EXPECT_TRUE(connectionsOf(device.client(), "lvfakedev:capture_8").empty());
    mic.startFetchingAudio();
    EXPECT_EQ(connectionsOf(device.client(), "lvfakedev:capture_8"), std::vector<std::string>{me + ":in_1"});
    EXPECT_EQ(connectionsOf(device.client(), "lvfakedev:capture_1"), std::vector<std::string>{me + ":in_2"});
    mic.stopFetchingAudio();
}

TEST_F(HVAudioJack, OutputPairReachesOnlyTheChosenPlaybackPorts)
{
    Ramp ramp;
    auto out = HVOutput::outputWithDataSource(backend, &ramp, 48000);
    for (const auto& d : HVAudioDevice::outputDevices(backend)) {
        if (d.UID() == "lvfakedev") out->setDevice(d);
    }
    out->setOutputChannel(2);
    out->startPlayback();
    const std::string me = out->outputAudioUnit()->name();
    EXPECT_EQ(connectionsOf(device.client(), me + ":out_1"), std::vector<std::string>{"lvfakedev:playback_3"});
    EXPECT_EQ(connectionsOf(device.client(), me + ":out_2"), std::vector<std::string>{"lvfakedev:playback_4"});

    device.resetPeaks();
    freewheel(true);
    const bool got = waitFor([&] { return device.peak(2) >= 1000.0f; });
    freewheel(false);
    ASSERT_TRUE(got);
    EXPECT_EQ(device.peak(0), 0.0f);
    EXPECT_EQ(device.peak(1), 0.0f);
    EXPECT_EQ(device.peak(3), 1000.0f);
    EXPECT_TRUE(device.mirrored());

    // The last output plays left only; restart keeps the pair.
    out->setOutputChannel(3);
    EXPECT_EQ(connectionsOf(device.client(), me + ":out_1"), std::vector<std::string>{"lvfakedev:playback_4"});
    EXPECT_TRUE(connectionsOf(device.client(), me + ":out_2").empty());
    out->stopPlayback();
    out->startPlayback();
    EXPECT_EQ(connectionsOf(device.client(), me + ":out_1"), std::vector<std::string>{"lvfakedev:playback_4"});
    out.reset();
    EXPECT_EQ(jack_port_by_name(device.client(), (me + ":out_1").c_str()), nullptr) << "the client is closed";
}

TEST(HVAudioJackDeathTest, NoServerEndsTheProcessWithTheStatus)
{
    JackAudioBackend nowhere("lumvara-no-such-server");
    EXPECT_EXIT(HVMicrophone mic(nowhere), testing::ExitedWithCode(255),
                "^Error: Failed to get audio component instance \\(17\\)\n$");
    EXPECT_EXIT(HVAudioDevice::devices(nowhere), testing::ExitedWithCode(255),
                "^Error: Failed to get data size \\(17\\)\n$");
}
