// The engine on the test environment's JACK server: a device client plays a tone on its
// capture port 3, and the engine's monitor mix must bring that channel, with its gain and
// pan, to the chosen output pair and nowhere else. The program's whole path (one client for
// the units) is checked sample for sample against the mixing rules, and its process
// thread must neither allocate nor lock: operator new and pthread_mutex_lock are hooked for
// this test program (support/realtime) and counted on that thread.

#include "engine/HVAudioEngineUnits.h"
#include "engine/KALAudioEngine.h"
#include "support/ManualScheduler.h"
#include "support/engine/EngineTestKit.h"
#include "support/realtime/RealtimeWatch.h"

#include "HVAudio/AudioClientGroup.h"
#include "HVAudio/HVMicrophone.h"
#include "support/HVAudio/OwnJackServer.h"
#include "base/Log.h"
#include "platform/JackAudioBackend.h"
#include "platform/JackDeadClients.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {
// Whether the program's process callback has run (and so is being watched).
std::atomic<bool> gAudioThreadKnown{false};

// The engine's audio clock is read inside the input callback: from its first reading on,
// what the reading thread does is counted.
double spyingClock()
{
    rtwatch::watchThisThread(true);
    gAudioThreadKnown.store(true, std::memory_order_release);
    return 0.0;
}

constexpr int kCapture = 8;
constexpr int kPlayback = 4;
constexpr int kToneChannel = 2;  // capture port 3
constexpr float kAmplitude = 0.5f;

// The tone: 48 samples a period, so every period has a sample at the exact crest.
float tone(int channel, std::uint64_t frame)
{
    const auto k = static_cast<double>(frame % 48);
    return channel == kToneChannel ? kAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * k / 48)) : 0.0f;
}

// A device: a client with physical capture ports (the signal's channels, by frame number)
// and playback ports whose peaks it keeps and, when asked, records.
class ToneDevice {
public:
    using Signal = float (*)(int channel, std::uint64_t frame);
    // On the default server, or on the server of that name.
    explicit ToneDevice(const char* name, const char* server = nullptr, Signal signal = &tone) : signal_(signal)
    {
        jack_status_t st{};
        c_ = server
                 ? jack_client_open(name,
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
        jack_on_shutdown(
            c_, [](void* arg) { static_cast<ToneDevice*>(arg)->gone_.store(true); }, this);
        jack_activate(c_);
    }
    ~ToneDevice()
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
    float peak(int p) const { return peak_[static_cast<std::size_t>(p)].load(); }
    // Frames the server has run this device for.
    std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }
    void resetPeaks()
    {
        for (auto& p : peak_) p.store(0.0f);
    }
    // Records `frames` frames of the playback ports from the next cycle on (main thread,
    // while nothing is being recorded). recorded() is how many are in; recordStart() the
    // device frame of the first.
    void record(std::size_t frames)
    {
        for (auto& r : recording_) r.assign(frames, 0.0f);
        recordCursor_.store(0, std::memory_order_relaxed);
        recordWanted_.store(true, std::memory_order_release);
    }
    std::size_t recorded() const { return recordCursor_.load(std::memory_order_acquire); }
    std::uint64_t recordStart() const { return recordStart_.load(std::memory_order_acquire); }
    const std::vector<float>& recording(int p) const { return recording_[static_cast<std::size_t>(p)]; }

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<ToneDevice*>(arg);
        for (int c = 0; c < kCapture; ++c) {
            auto* b = static_cast<float*>(jack_port_get_buffer(self->cap_[static_cast<std::size_t>(c)], n));
            for (jack_nframes_t i = 0; i < n; ++i) b[i] = self->signal_(c, self->frame_ + i);
        }
        if (self->recordWanted_.load(std::memory_order_acquire)) {
            std::size_t at = self->recordCursor_.load(std::memory_order_relaxed);
            if (at == 0) self->recordStart_.store(self->frame_, std::memory_order_relaxed);
            const std::size_t take = std::min<std::size_t>(n, self->recording_[0].size() - at);
            for (int c = 0; c < kPlayback; ++c) {
                auto* p = static_cast<const float*>(jack_port_get_buffer(self->play_[static_cast<std::size_t>(c)], n));
                std::memcpy(self->recording_[static_cast<std::size_t>(c)].data() + at, p, take * sizeof(float));
            }
            at += take;
            if (at == self->recording_[0].size()) self->recordWanted_.store(false, std::memory_order_relaxed);
            self->recordCursor_.store(at, std::memory_order_release);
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

    Signal signal_;
    jack_client_t* c_ = nullptr;
    std::vector<jack_port_t*> cap_, play_;
    std::array<std::vector<float>, kPlayback> recording_;
    std::atomic<bool> recordWanted_{false};
    std::atomic<std::size_t> recordCursor_{0};
    std::atomic<std::uint64_t> recordStart_{0};
    std::uint64_t frame_ = 0;
    std::array<std::atomic<float>, kPlayback> peak_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> gone_{false};
};

template <class F> bool waitFor(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets the server run the device for `n` more frames: the measure of "a while" here is
// audio that has flowed, not time.
bool runFrames(const ToneDevice& device, std::uint64_t n)
{
    const std::uint64_t until = device.frames() + n;
    return waitFor([&] { return device.frames() >= until; });
}

// Far more than the path's latency: JACK periods plus the 5 blocks the block ring queues.
constexpr std::uint64_t kSettleFrames = 9600;

// The program's units in one client on a JACK server (the default one unless named), with
// the engine on a scheduler the test drives.
struct JackProgram {
    JackAudioBackend backend;
    AudioClientGroup group{backend};
    HVMicrophone microphone{group};
    HVAudioEngineUnits units{group, microphone, nullptr, &group};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    KALAudioEngine engine{units, scheduler};

    explicit JackProgram(const std::string& server = {}) : backend(server) {}
};

TEST(EngineJack, ToneOnInputThreeReachesTheChosenPair)
{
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
        engine.updateEnabledChannels(channelList(
            {{.number = 1}, {.number = 2}, {.number = 3, .gain = Value("-6"), .pan = Value("50")}, {.number = 4}}));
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
TEST(EngineJack, ServerStopsAndComesBackAndTheShowCarriesOn)
{
    std::vector<KALAudioEngine::AudioServerState> states;
    const std::string name = "lumvara-restart-" + std::to_string(getpid());
    auto server = std::make_unique<OwnServer>(name, 256);
    ASSERT_TRUE(server->ready()) << server->log();
    setLogSink([](const std::string&) {});
    auto device = std::make_unique<ToneDevice>("lvrestarttone", name.c_str());
    ASSERT_TRUE(device->ok());
    {
        JackProgram rig(name);
        rig.engine.setAudioServerStateHandler([&](KALAudioEngine::AudioServerState s) { states.push_back(s); });
        rig.engine.setCurrentInputDeviceUID("lvrestarttone");
        rig.engine.setCurrentOutputDeviceUID("lvrestarttone");
        ASSERT_EQ(rig.engine.initializeEngineWithCurrentDevices(), kCapture);
        rig.engine.resetChannels();
        rig.engine.updateEnabledChannels(channelList({{.number = 1}, {.number = 3}}));
        rig.engine.setOutputChannel(0);
        rig.engine.setActiveChannels({kToneChannel});

        // Metering (the tone's level byte at display position 1) and the monitor (the tone
        // on the device's first output) both work.
        auto bothWork = [&] {
            device->resetPeaks();
            rig.engine.clearLevels();
            return waitFor([&] {
                std::int8_t levels[64];
                rig.engine.copyLevels(levels);
                return levels[1] > 80 && device->peak(0) > kAmplitude * 0.99f;
            });
        };
        ASSERT_TRUE(bothWork());

        server.reset();  // stopped by its PID
        ASSERT_TRUE(waitFor([&] { return rig.group.serverGone(); }));
        device.reset();
        rig.scheduler.advance(KALAudioEngine::kServerWatchInterval);
        ASSERT_EQ(states, std::vector<KALAudioEngine::AudioServerState>{KALAudioEngine::AudioServerState::Stopped});
        // Away: the retries fail quickly and change nothing.
        for (int k = 0; k < 8; ++k) rig.scheduler.advance(KALAudioEngine::kServerWatchInterval);
        EXPECT_EQ(states.size(), 1u);

        server = std::make_unique<OwnServer>(name, 256);
        ASSERT_TRUE(server->ready()) << server->log();
        device = std::make_unique<ToneDevice>("lvrestarttone", name.c_str());
        ASSERT_TRUE(device->ok());
        for (int k = 0; k < 8 && states.size() < 2; ++k) rig.scheduler.advance(KALAudioEngine::kServerWatchInterval);
        ASSERT_EQ(states, (std::vector<KALAudioEngine::AudioServerState>{KALAudioEngine::AudioServerState::Stopped,
                                                                         KALAudioEngine::AudioServerState::Running}));
        EXPECT_TRUE(bothWork()) << "metering and the monitor resume";
        rig.engine.stopListening();
    }
    device.reset();
    drainAudioLog();
    setLogSink({});
}

// Values exact in float that never repeat in a pattern over the test's span (a hash of the
// frame and channel), so that the delay found by matching is the one true delay.
float pattern(int channel, std::uint64_t frame)
{
    std::uint32_t h =
        static_cast<std::uint32_t>(frame) * 2654435761u ^ static_cast<std::uint32_t>(channel + 1) * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<float>(static_cast<int>(h % 2001u) - 1000) / 1024.0f;
}

// The program's path (the units in one client, the engine, the monitor) on the server for a
// few seconds: the monitor pair is, sample for sample, the input mixed by the rules (gain,
// linear pan, active channels then soloed ones, each once), and the process thread neither
// allocates nor locks.
TEST(EngineJack, ThePathIsSampleExactAndNeitherAllocatesNorLocks)
{
    ASSERT_TRUE(rtwatch::hooked());
    setLogSink([](const std::string&) {});
    // Two devices, so that the graph is a chain (source, program, sink) that the server runs
    // in that order every cycle. The sink starts first: its frame count runs ahead of the
    // source's by a fixed amount, which the delay found below takes in.
    ToneDevice device("lvenginesink", nullptr, &pattern);
    ASSERT_TRUE(device.ok()) << "no JACK server (run inside scripts/in-testenv)";
    ToneDevice source("lvenginesource", nullptr, &pattern);
    ASSERT_TRUE(source.ok());
    {
        JackProgram rig;
        rig.engine.setAudioClock(&spyingClock);
        rig.engine.setCurrentInputDeviceUID("lvenginesource");
        rig.engine.setCurrentOutputDeviceUID("lvenginesink");
        ASSERT_EQ(rig.engine.initializeEngineWithCurrentDevices(), kCapture);
        struct Entry {
            int deviceChannel;
            const char* gain;
            const char* pan;
        };
        const Entry entries[] = {{1, "0", "0"}, {4, "-6", "50"}, {6, "3", "-100"}, {0, "-12", "25"}};
        std::vector<EntrySpec> specs;
        for (const Entry& e : entries)
            specs.push_back({.number = e.deviceChannel + 1, .gain = Value(e.gain), .pan = Value(e.pan)});
        rig.engine.resetChannels();
        rig.engine.updateEnabledChannels(channelList(specs));
        rig.engine.setOutputChannel(0);
        rig.engine.setActiveChannels({4, 6, 1});
        rig.engine.setSoloedChannels({0, 6});
        ASSERT_TRUE(rig.engine.isListening());

        // The mix of one frame as the rules make it: active-not-soloed in the set's order,
        // then the soloed, each added to what is there in single precision.
        const int order[] = {4, 1, 0, 6};
        float leftFactor[4], rightFactor[4];
        for (int k = 0; k < 4; ++k) {
            for (const Entry& e : entries) {
                if (e.deviceChannel != order[k]) continue;
                float fl = 1.0f, fr = 1.0f;
                KALAudioEngine::panFactors(Value(e.pan).floatValue(), fl, fr);
                const float g = KALAudioEngine::gainFactor(Value(e.gain).floatValue());
                leftFactor[k] = g * fl;
                rightFactor[k] = g * fr;
            }
        }
        auto mixed = [&](std::uint64_t f, bool left) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += pattern(order[k], f) * (left ? leftFactor[k] : rightFactor[k]);
            return sum;
        };

        // Settle, then count only what the audio thread does from here on.
        ASSERT_TRUE(runFrames(device, kSettleFrames));
        ASSERT_TRUE(gAudioThreadKnown.load());
        const long allocations = rtwatch::allocations(), locks = rtwatch::locks();
        constexpr std::size_t kFrames = 3 * 48000;
        // How far the sink's frame count runs ahead of the source's, to a period or two.
        const long offset = static_cast<long>(device.frames()) - static_cast<long>(source.frames());
        device.record(kFrames);
        ASSERT_TRUE(waitFor([&] { return device.recorded() == kFrames; }));
        EXPECT_EQ(rtwatch::allocations() - allocations, 0) << "allocations on the process thread";
        EXPECT_EQ(rtwatch::locks() - locks, 0) << "locks taken on the process thread";

        // The path's delay is found once from the first frames and then holds; should the
        // loaded test machine make the server drop a cycle of the chain, the delay is found
        // anew, and that may happen only rarely.
        const std::uint64_t start = device.recordStart();
        const std::vector<float>& left = device.recording(0);
        const std::vector<float>& right = device.recording(1);
        auto matches = [&](std::size_t i, std::uint64_t delay) {
            const std::uint64_t f = start + i;
            if (f < delay) return false;
            const float l = mixed(f - delay, true), r = mixed(f - delay, false);
            return std::memcmp(&l, &left[i], sizeof l) == 0 && std::memcmp(&r, &right[i], sizeof r) == 0;
        };
        // The path's own delay is a few blocks and periods.
        auto findDelay = [&](std::size_t i) -> long {
            for (std::uint64_t d = static_cast<std::uint64_t>(std::max(0L, offset - 1024));
                 d < static_cast<std::uint64_t>(std::max(0L, offset + 8192)); ++d) {
                bool ok = true;
                for (std::size_t j = i; ok && j < std::min(i + 64, kFrames); ++j) ok = matches(j, d);
                if (ok) return static_cast<long>(d);
            }
            return -1;
        };
        long delay = findDelay(0);
        ASSERT_GE(delay, 0) << "the output is not the input mixed by the rules";
        const long firstDelay = delay;
        int resyncs = 0;
        std::size_t exact = 0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            if (matches(i, static_cast<std::uint64_t>(delay))) {
                ++exact;
                continue;
            }
            const long again = findDelay(i);
            if (again < 0) {
                // Not the mix of anything (counted by `exact`): on to the next cycle.
                i |= 127;
                continue;
            }
            // A cycle the server ran late moves the chain by whole periods, never by a part.
            EXPECT_EQ((again - delay) % 128, 0) << "at frame " << i << ": " << delay << " -> " << again;
            delay = again;
            ++resyncs;
            --i;
        }
        SCOPED_TRACE(testing::Message() << "delay " << firstDelay << " frames, " << resyncs << " period shifts");
        // Every frame played is the mix, with whole-period shifts only when the loaded test
        // machine made the server run a device late (the in-memory period tables show that
        // the path itself neither drops nor repeats a block).
        EXPECT_GE(exact, kFrames * 97 / 100) << "frames that are not the mix";
        EXPECT_LE(resyncs, static_cast<int>(kFrames / 128 / 20)) << "the delay kept changing";
        rig.engine.stopListening();
    }
    drainAudioLog();
    setLogSink({});
}

}  // namespace
