// The engine on the test environment's JACK server: a device client plays a tone on its
// capture port 3, and the engine's monitor mix must bring that channel, with its gain and
// pan, to the chosen output pair and nowhere else.

#include "engine/HVAudioEngineUnits.h"
#include "engine/KALAudioEngine.h"
#include "support/ManualScheduler.h"
#include "support/engine/EngineTestKit.h"

#include "HVAudio/AudioClientGroup.h"
#include "HVAudio/HVMicrophone.h"
#include "support/HVAudio/OwnJackServer.h"
#include "base/Log.h"
#include "platform/JackAudioBackend.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCapture = 8;
constexpr int kPlayback = 4;
constexpr int kToneChannel = 2;  // capture port 3
constexpr float kAmplitude = 0.5f;

// A device: a client with physical capture ports (a tone on one) and playback ports whose
// peaks it keeps.
class ToneDevice {
public:
    // On the default server, or on the server of that name.
    explicit ToneDevice(const char* name, const char* server = nullptr) {
        jack_status_t st{};
        c_ = server ? jack_client_open(name,
                                       static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | JackServerName),
                                       &st, server)
                    : jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &st);
        if (!c_) return;
        const unsigned long phys = JackPortIsPhysical | JackPortIsTerminal;
        for (int i = 0; i < kCapture; ++i)
            cap_.push_back(jack_port_register(c_, ("capture_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsOutput | phys, 0));
        for (int i = 0; i < kPlayback; ++i)
            play_.push_back(jack_port_register(c_, ("playback_" + std::to_string(i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | phys, 0));
        for (auto& p : peak_) p.store(0.0f);
        jack_set_process_callback(c_, &ToneDevice::process, this);
        jack_on_shutdown(c_, [](void* arg) { static_cast<ToneDevice*>(arg)->gone_.store(true); }, this);
        jack_activate(c_);
    }
    ~ToneDevice() {
        if (!c_) return;
        if (!gone_.load()) jack_deactivate(c_);
        jack_client_close(c_);
    }
    bool ok() const { return c_ != nullptr; }
    float peak(int p) const { return peak_[static_cast<std::size_t>(p)].load(); }
    // Frames the server has run this device for.
    std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }
    void resetPeaks() {
        for (auto& p : peak_) p.store(0.0f);
    }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<ToneDevice*>(arg);
        for (int c = 0; c < kCapture; ++c) {
            auto* b = static_cast<float*>(jack_port_get_buffer(self->cap_[static_cast<std::size_t>(c)], n));
            for (jack_nframes_t i = 0; i < n; ++i) {
                // 48 samples a period: every period has a sample at the exact crest.
                const auto k = static_cast<double>((self->frame_ + i) % 48);
                b[i] = c == kToneChannel ? kAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * k / 48)) : 0.0f;
            }
        }
        self->frame_ += n;
        for (int c = 0; c < kPlayback; ++c) {
            auto* p = static_cast<const float*>(jack_port_get_buffer(self->play_[static_cast<std::size_t>(c)], n));
            float m = self->peak_[static_cast<std::size_t>(c)].load(std::memory_order_relaxed);
            for (jack_nframes_t i = 0; i < n; ++i) m = std::max(m, std::fabs(p[i]));
            self->peak_[static_cast<std::size_t>(c)].store(m, std::memory_order_relaxed);
        }
        self->frames_.store(self->frame_, std::memory_order_release);
        return 0;
    }

    jack_client_t* c_ = nullptr;
    std::vector<jack_port_t*> cap_, play_;
    std::uint64_t frame_ = 0;
    std::array<std::atomic<float>, kPlayback> peak_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> gone_{false};
};

template <class F>
bool waitFor(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets the server run the device for `n` more frames: the measure of "a while" here is
// audio that has flowed, not time.
bool runFrames(const ToneDevice& device, std::uint64_t n) {
    const std::uint64_t until = device.frames() + n;
    return waitFor([&] { return device.frames() >= until; });
}

// Far more than the path's latency: JACK periods plus the 5 blocks the block ring queues.
constexpr std::uint64_t kSettleFrames = 9600;

TEST(EngineJack, ToneOnInputThreeReachesTheChosenPair) {
    setLogSink([](const std::string&) {});
    ToneDevice device("lvenginetone");
    ASSERT_TRUE(device.ok()) << "no JACK server (run inside scripts/in-testenv)";
    {
        JackAudioBackend backend;
        HVMicrophone microphone(backend);
        HVAudioEngineUnits units(backend, microphone);
        ManualClock clock;
        ManualScheduler scheduler(clock);
        KALAudioEngine engine(units, scheduler);

        engine.setCurrentInputDeviceUID("lvenginetone");
        engine.setCurrentOutputDeviceUID("lvenginetone");
        ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), kCapture);
        EXPECT_EQ(engine.outputChannels(), kPlayback);
        engine.resetChannels();
        engine.updateEnabledChannels(channelList({{.number = 1},
                                                  {.number = 2},
                                                  {.number = 3, .gain = Value("-6"), .pan = Value("50")},
                                                  {.number = 4}}));
        engine.setOutputChannel(2);  // outputs 3 and 4
        engine.setActiveChannels({kToneChannel});
        ASSERT_TRUE(engine.isListening());

        const float left = kAmplitude * KALAudioEngine::gainFactor(-6) * 0.5f;
        const float right = kAmplitude * KALAudioEngine::gainFactor(-6);
        // Let the block ring fill and the connections settle, then measure afresh.
        ASSERT_TRUE(waitFor([&] { return device.peak(3) > right * 0.99f; })) << "no tone on output 4";
        ASSERT_TRUE(runFrames(device, kSettleFrames));
        device.resetPeaks();
        ASSERT_TRUE(waitFor([&] { return device.peak(3) > right * 0.99f; }));
        ASSERT_TRUE(runFrames(device, kSettleFrames));

        EXPECT_NEAR(device.peak(2), left, 1e-3);
        EXPECT_NEAR(device.peak(3), right, 1e-3);
        EXPECT_EQ(device.peak(0), 0.0f);
        EXPECT_EQ(device.peak(1), 0.0f);

        // Another channel listened: the tone leaves the pair.
        engine.setActiveChannels({0});
        ASSERT_TRUE(runFrames(device, kSettleFrames));
        device.resetPeaks();
        ASSERT_TRUE(runFrames(device, kSettleFrames));
        EXPECT_EQ(device.peak(2), 0.0f);
        EXPECT_EQ(device.peak(3), 0.0f);

        engine.stopListening();
    }
    drainAudioLog();
    setLogSink({});
}

// The program's wiring (one client for the units) on a server this test starts under its own
// name: the server stops and starts again; the engine says so both times, and metering and
// the monitor come back without anything done by hand.
TEST(EngineJack, ServerStopsAndComesBackAndTheShowCarriesOn) {
    std::vector<KALAudioEngine::AudioServerState> states;
    const std::string name = "lumvara-restart-" + std::to_string(getpid());
    auto server = std::make_unique<OwnServer>(name, 256);
    ASSERT_TRUE(server->ready()) << server->log();
    setLogSink([](const std::string&) {});
    auto device = std::make_unique<ToneDevice>("lvrestarttone", name.c_str());
    ASSERT_TRUE(device->ok());
    {
        JackAudioBackend backend(name);
        AudioClientGroup group(backend);
        HVMicrophone microphone(group);
        HVAudioEngineUnits units(group, microphone, nullptr, &group);
        ManualClock clock;
        ManualScheduler scheduler(clock);
        KALAudioEngine engine(units, scheduler);
        engine.setAudioServerStateHandler([&](KALAudioEngine::AudioServerState s) { states.push_back(s); });
        engine.setCurrentInputDeviceUID("lvrestarttone");
        engine.setCurrentOutputDeviceUID("lvrestarttone");
        ASSERT_EQ(engine.initializeEngineWithCurrentDevices(), kCapture);
        engine.resetChannels();
        engine.updateEnabledChannels(channelList({{.number = 1}, {.number = 3}}));
        engine.setOutputChannel(0);
        engine.setActiveChannels({kToneChannel});

        // Metering (the tone's level byte at display position 1) and the monitor (the tone
        // on the device's first output) both work.
        auto bothWork = [&] {
            device->resetPeaks();
            engine.clearLevels();
            return waitFor([&] {
                std::int8_t levels[64];
                engine.copyLevels(levels);
                return levels[1] > 80 && device->peak(0) > kAmplitude * 0.99f;
            });
        };
        ASSERT_TRUE(bothWork());

        server.reset();  // stopped by its PID
        ASSERT_TRUE(waitFor([&] { return group.serverGone(); }));
        device.reset();
        scheduler.advance(KALAudioEngine::kServerWatchInterval);
        ASSERT_EQ(states, std::vector<KALAudioEngine::AudioServerState>{KALAudioEngine::AudioServerState::Stopped});
        // Away: the retries fail quickly and change nothing.
        for (int k = 0; k < 8; ++k) scheduler.advance(KALAudioEngine::kServerWatchInterval);
        EXPECT_EQ(states.size(), 1u);

        server = std::make_unique<OwnServer>(name, 256);
        ASSERT_TRUE(server->ready()) << server->log();
        device = std::make_unique<ToneDevice>("lvrestarttone", name.c_str());
        ASSERT_TRUE(device->ok());
        for (int k = 0; k < 8 && states.size() < 2; ++k) scheduler.advance(KALAudioEngine::kServerWatchInterval);
        ASSERT_EQ(states, (std::vector<KALAudioEngine::AudioServerState>{KALAudioEngine::AudioServerState::Stopped,
                                                                          KALAudioEngine::AudioServerState::Running}));
        EXPECT_TRUE(bothWork()) << "metering and the monitor resume";
        engine.stopListening();
    }
    device.reset();
    drainAudioLog();
    setLogSink({});
}

}  // namespace
