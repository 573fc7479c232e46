// The player on real JACK servers: a file played through the player's output arrives at a
// probe device whole and in order, and the end of the file pauses the player. Dummy servers
// of the test's own at the periods people run, in freewheel mode while the file plays (so a
// loaded machine cannot make the server skip a late client's period).
#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVAudioFile.h"
#include "HVAudio/HVAudioNotificationCenter.h"
#include "HVAudio/HVAudioPlayer.h"
#include "base/Log.h"
#include "platform/JackAudioBackend.h"
#include "platform/JackDeadClients.h"
#include "support/HVAudio/OwnJackServer.h"
#include "support/HVAudio/SoundFiles.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kFileFrames = 12000;  // 0.25 s at 48 kHz
constexpr float kStep = 1.0f / 100000.0f;

// A device with two physical playback ports that keeps every frame it is given that is not
// silent on both sides, up to a bound.
class Probe {
public:
    explicit Probe(const std::string& server)
    {
        jack_status_t st{};
        const auto opts = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | JackServerName);
        c_ = jack_client_open(name().c_str(), opts, &st, server.c_str());
        if (!c_) return;
        for (int i = 0; i < 2; ++i) {
            ports_[i] = jack_port_register(c_, ("playback_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0);
        }
        jack_set_process_callback(c_, &Probe::process, this);
        jack_set_freewheel_callback(c_, &Probe::onFreewheel, this);
        jack_activate(c_);
    }
    ~Probe()
    {
        if (!c_) return;
        closeJackClientApart(
            [this] {
                jack_deactivate(c_);
                jack_client_close(c_);
            },
            true);
    }
    static std::string name() { return "lvplayprobe" + std::to_string(getpid()); }
    bool ok() const { return c_ != nullptr; }
    bool connected() const { return c_ && jack_port_connected(ports_[0]) > 0 && jack_port_connected(ports_[1]) > 0; }
    double rate() const { return jack_get_sample_rate(c_); }
    void freewheel(bool on) { jack_set_freewheel(c_, on ? 1 : 0); }
    // Leaving freewheel, the server puts back the connections there were when it began,
    // also those of a client that was deactivated meanwhile (the player pauses at the end
    // of the file): the probe would then wait for that client every cycle, never run, and
    // every later change to the graph (a client closing) would wait out the server's
    // timeouts, for minutes on a loaded machine. So the probe drops its connections.
    void disconnect()
    {
        for (auto* p : ports_) jack_port_disconnect(c_, p);
    }
    // Told that freewheel ended, and cycles at the normal rate run the probe again.
    bool running() const
    {
        return leftFreewheel_.load(std::memory_order_acquire) &&
               cycles_.load(std::memory_order_acquire) >= cyclesAtSwitch_.load(std::memory_order_acquire) + 3;
    }

    static constexpr std::size_t kKeep = 1 << 17;
    std::vector<float> left = std::vector<float>(kKeep), right = std::vector<float>(kKeep);
    std::atomic<std::size_t> count{0};

private:
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<Probe*>(arg);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->ports_[0], n));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->ports_[1], n));
        std::size_t k = self->count.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n && k < kKeep; ++i) {
            if (l[i] == 0.0f && r[i] == 0.0f) continue;
            self->left[k] = l[i];
            self->right[k] = r[i];
            ++k;
        }
        self->count.store(k, std::memory_order_release);
        self->cycles_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    static void onFreewheel(int starting, void* arg)
    {
        auto* self = static_cast<Probe*>(arg);
        self->cyclesAtSwitch_.store(self->cycles_.load(std::memory_order_acquire), std::memory_order_release);
        self->leftFreewheel_.store(starting == 0, std::memory_order_release);
    }
    jack_client_t* c_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::atomic<bool> leftFreewheel_{false};
    std::atomic<std::uint64_t> cycles_{0}, cyclesAtSwitch_{0};
};

HVAudioDevice deviceNamed(AudioBackend& backend, const std::string& uid)
{
    for (const auto& d : HVAudioDevice::devices(backend)) {
        if (d.UID() == uid) return d;
    }
    return {};
}

void playThrough(const std::string& serverName, int period)
{
    SCOPED_TRACE(period);
    Probe probe(serverName);
    ASSERT_TRUE(probe.ok());
    SoundFileFolder dir;
    // Frame i: (i + 1) steps on the left, the negative on the right; never zero, all distinct.
    const auto path = dir.write("ramp.wav", int(probe.rate()), 2, kFileFrames,
                                [](auto i, int c) { return (c ? -1.0f : 1.0f) * float(i + 1) * kStep; });
    auto reader = HVAudioFile::audioFileWithURL(path);
    ASSERT_NE(reader, nullptr);

    JackAudioBackend backend(serverName);
    ManualClock clock;
    ManualScheduler scheduler(clock);
    HVAudioPlayer player(backend, scheduler);
    std::vector<std::string> notes;
    const auto token = HVAudioNotificationCenter::defaultCenter().addObserver(
        "", &player, [&](const std::string& n, const void*) { notes.push_back(n); });
    player.setDevice(deviceNamed(backend, Probe::name()));
    player.output()->setOutputChannel(0);
    // Running and connected before the file comes, so nothing plays into the void.
    player.play();
    ASSERT_TRUE(ownServerWaitFor([&] { return probe.connected(); }));
    probe.freewheel(true);
    player.setAudioFile(reader.get());

    auto ended = [&] {
        for (const auto& n : notes) {
            if (n == HVAudioPlayerDidReachEndOfFileNotification) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        scheduler.advance(0.005);
    }
    probe.freewheel(false);
    probe.disconnect();
    // Nothing closes before the server runs its normal cycles again.
    EXPECT_TRUE(ownServerWaitFor([&] { return probe.running(); }));
    HVAudioNotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(ended());
    EXPECT_FALSE(player.isPlaying());

    // What sounded, silence aside (the worker may fall behind a freewheeling server, which
    // leaves gaps; it must never drop, repeat or reorder a frame): every frame of the file
    // once, in order, both channels.
    const std::size_t n = probe.count.load(std::memory_order_acquire);
    std::vector<float> heard;
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(probe.right[i], -probe.left[i]) << i;
        heard.push_back(probe.left[i]);
    }
    for (std::size_t i = 0; i < heard.size(); ++i) {
        ASSERT_EQ(heard[i], float(i + 1) * kStep) << "frame " << i << " of " << heard.size() << " heard";
    }
    ASSERT_EQ(heard.size(), std::size_t(kFileFrames));
}

}  // namespace

TEST(HVAudioPlayerJack, AFilePlaysThroughToAProbeWholeAndInOrder)
{
    setLogSink([](const std::string&) {});
    for (int period : {64, 1024, 2048}) {
        OwnServer server("lumvara-player-test", period);
        ASSERT_TRUE(server.ready()) << "jackd did not start";
        playThrough(server.name(), period);
    }
    drainAudioLog();
    setLogSink({});
}
