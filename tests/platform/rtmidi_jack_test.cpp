// The MIDI layer on the test environment's JACK server (these machines have no ALSA
// sequencer), and on a server of its own that goes away and comes back.

#include "HVAudio/AudioClientGroup.h"
#include "base/Log.h"
#include "platform/JackAudioBackend.h"
#include "platform/RtMidiPort.h"
#include "support/HVAudio/OwnJackServer.h"
#include "support/ManualScheduler.h"
#include "support/midi/VirtualLaunchpad.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using System = RtMidiPort::System;

struct Logged {
    std::vector<std::string> lines;
    Logged()
    {
        setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~Logged() { setLogSink({}); }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// Sets an environment variable for the scope.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const std::string& n, const std::string& value) : name(n)
    {
        if (const char* v = std::getenv(n.c_str())) old = v;
        setenv(n.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

bool pump(ManualScheduler& scheduler, const std::function<bool()>& done, double step = 0.05)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        scheduler.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The port under test on the JACK server that JACK_DEFAULT_SERVER names, with a virtual
// Launchpad opened before it so that the port finds the pad at once. Members go in reverse
// order: the port before the pad, both before the scheduler.
struct JackRig {
    Logged log;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    VirtualLaunchpad pad;
    bool padOpened = pad.open();
    RtMidiPort port{scheduler, jackOnly()};

    static RtMidiPort::Options jackOnly()
    {
        RtMidiPort::Options options;
        options.systems = {System::Jack};
        return options;
    }
};

TEST(RtMidiPortJack, OneSystemAtATimeEachSkippedOneWithOneLine)
{
    const bool haveAlsa = ::access("/dev/snd/seq", F_OK) == 0;
    struct Case {
        const char* name;
        std::vector<System> systems;
        bool noServer;
        System expected;
        int skipped;
    };
    const std::vector<Case> cases{
        {"jack", {System::Jack}, false, System::Jack, 0},
        {"alsa_first", {System::Alsa, System::Jack}, false, haveAlsa ? System::Alsa : System::Jack, haveAlsa ? 0 : 1},
        {"alsa_only", {System::Alsa}, false, haveAlsa ? System::Alsa : System::None, haveAlsa ? 0 : 1},
        {"jack_without_server", {System::Jack}, true, System::None, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedEnv> env;
        if (c.noServer) env.emplace("JACK_DEFAULT_SERVER", "lumvara-midi-no-such-server");
        Logged log;
        ManualClock clock;
        ManualScheduler scheduler(clock);
        RtMidiPort::Options options;
        options.systems = c.systems;
        RtMidiPort port(scheduler, options);
        EXPECT_EQ(port.system(), c.expected);
        EXPECT_EQ(log.count("skipped"), c.skipped);
        EXPECT_EQ(log.count("MIDI: using"), c.expected == System::None ? 0 : 1);
        EXPECT_EQ(log.count("running without a Launchpad"), c.expected == System::None ? 1 : 0);
        if (c.expected == System::None) {
            EXPECT_TRUE(port.destinations().empty());
            EXPECT_FALSE(port.send("Launchpad:in", {MidiCommand::noteOn(0, 60)}));
            scheduler.advance(2.0);  // nothing polls, nothing breaks
        }
    }
}

TEST(RtMidiPortJack, ServerGoneLetsThePortsGoAndAServerBackIsAttachedAgain)
{
    const std::string name = "lumvara-midi-" + std::to_string(getpid());
    std::optional<OwnServer> server;
    server.emplace(name, 128);
    ASSERT_TRUE(server->ready()) << server->log();
    ScopedEnv env("JACK_DEFAULT_SERVER", name);
    JackRig rig;
    ASSERT_TRUE(rig.padOpened);
    ASSERT_EQ(rig.port.system(), System::Jack);
    int changes = 0;
    std::vector<std::vector<MidiCommand>> batches;
    rig.port.setDevicesChangedHandler([&] { ++changes; });
    rig.port.setReceiveHandler([&](const std::vector<MidiCommand>& b) { batches.push_back(b); });

    EXPECT_EQ(rig.port.destinations(), std::vector<std::string>{rig.pad.inputPort()});
    EXPECT_EQ(rig.port.sources(), std::vector<std::string>{rig.pad.outputPort()});
    rig.port.listenTo({rig.pad.outputPort()});
    // A press sent before the connection is live in the server's cycle is lost, as on a cable.
    ASSERT_TRUE(pump(rig.scheduler, [&] { return rig.pad.listenedTo(); }));
    // The server freewheels while a message travels: what is checked is the server going and
    // coming back, not whether a loaded machine runs every client in every period. Never
    // while clients open: freewheeling clients can starve the threads an open waits for.
    ASSERT_TRUE(rig.pad.freewheel(true));
    rig.pad.pressPad(1, 2);
    ASSERT_TRUE(pump(
        rig.scheduler, [&] { return !batches.empty(); }, 0.005));
    EXPECT_EQ(batches[0][0], (MidiCommand{0x90, 18, 127, 3}));
    ASSERT_TRUE(rig.pad.freewheel(false));

    rig.pad.close();
    server.reset();
    // The ports vanish from the lists a moment before the layer hears the server go; the
    // server must not come back before the layer has let go of its clients (the test's own
    // clients are not among those the program closes before it opens one).
    ASSERT_TRUE(pump(rig.scheduler, [&] {
        return rig.port.destinations().empty() && changes > 0 && rig.log.count("the JACK server went away") > 0;
    }));
    EXPECT_TRUE(rig.port.listening().empty());
    EXPECT_EQ(rig.log.count("the JACK server went away"), 1);
    EXPECT_FALSE(rig.port.send(rig.pad.inputPort(), {MidiCommand::noteOn(0, 60)}));

    server.emplace(name, 128);
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_TRUE(rig.pad.open());
    ASSERT_TRUE(pump(rig.scheduler, [&] {
        return rig.port.destinations() == std::vector<std::string>{rig.pad.inputPort()};
    })) << "not attached to the server that came back";
    // The first send opens the output's client (never in freewheel, see above).
    EXPECT_TRUE(rig.port.send(rig.pad.inputPort(), {MidiCommand::noteOn(5, 15)}));
    ASSERT_TRUE(rig.pad.freewheel(true));
    EXPECT_TRUE(rig.port.send(rig.pad.inputPort(), {MidiCommand::noteOn(5, 60)}));
    ASSERT_TRUE(pump(rig.scheduler, [&] { return rig.pad.pads()[5] == 60; }));
    ASSERT_TRUE(rig.pad.freewheel(false));
    rig.port.listenTo(rig.port.sources());
    ASSERT_TRUE(pump(rig.scheduler, [&] { return rig.pad.listenedTo(); }));
    ASSERT_TRUE(rig.pad.freewheel(true));
    rig.pad.pressPad(0, 3);
    batches.clear();
    ASSERT_TRUE(pump(
        rig.scheduler, [&] { return !batches.empty(); }, 0.005));
    EXPECT_EQ(batches[0][0], (MidiCommand{0x90, 3, 127, 3}));
    ASSERT_TRUE(rig.pad.freewheel(false));
    rig.pad.close();
}

// On JACK every RtMidi object is a client that the server wakes every period, whether it
// has anything to do or not. While nothing is sent or listened to there is none; the
// output's client exists while it sends to a device and goes with the device.
TEST(RtMidiPortJack, NoMidiClientIsWokenWhileNothingIsSentOrListenedTo)
{
    const std::string name = "lumvara-midi-idle-" + std::to_string(getpid());
    OwnServer server(name, 128);
    ASSERT_TRUE(server.ready()) << server.log();
    ScopedEnv env("JACK_DEFAULT_SERVER", name);
    JackRig rig;
    ASSERT_TRUE(rig.padOpened);
    ASSERT_EQ(rig.port.system(), System::Jack);
    jack_status_t status{};
    jack_client_t* check = jack_client_open("lvcheck", JackNoStartServer, &status);
    ASSERT_NE(check, nullptr);
    const auto midiClient = [&] {
        char* uuid = jack_get_uuid_for_client_name(check, "Lumvara MIDI");
        if (uuid != nullptr) jack_free(uuid);
        return uuid != nullptr;
    };

    // The devices are listed all the same.
    EXPECT_EQ(rig.port.destinations(), std::vector<std::string>{rig.pad.inputPort()});
    EXPECT_EQ(rig.port.sources(), std::vector<std::string>{rig.pad.outputPort()});
    EXPECT_FALSE(midiClient());

    EXPECT_TRUE(rig.port.send(rig.pad.inputPort(), {MidiCommand::noteOn(5, 60)}));
    EXPECT_TRUE(midiClient());
    EXPECT_TRUE(pump(rig.scheduler, [&] { return rig.pad.pads()[5] == 60; }));
    EXPECT_FALSE(rig.port.send("Nobody:in", {MidiCommand::noteOn(5, 60)}));
    EXPECT_FALSE(midiClient()) << "a destination that is not there keeps a client";
    EXPECT_TRUE(rig.port.send(rig.pad.inputPort(), {MidiCommand::noteOn(6, 60)}));
    EXPECT_TRUE(pump(rig.scheduler, [&] { return rig.pad.pads()[6] == 60; }));

    rig.pad.close();
    EXPECT_TRUE(pump(rig.scheduler, [&] { return rig.port.destinations().empty(); }));
    EXPECT_FALSE(midiClient()) << "the output's client outlived its device";
    jack_client_close(check);
}

// The program's audio client and the MIDI layer's clients live in one process, on one server.
// When the server goes away, the MIDI layer (polling every second) tries to open a client
// again long before the audio side retries: the JACK library would then free the audio
// side's dead client under it, and closing that later crashed. Both must come back.
TEST(RtMidiPortJack, AudioAndMidiBothComeBackWhenTheirServerReturns)
{
    struct Unit : AudioProcessHandler {
        void process(const float* const*, std::uint32_t, float* const*, std::uint32_t, std::uint32_t) noexcept override
        {
            cycles.fetch_add(1);
        }
        void serverShutdown(bool) noexcept override { gone.store(true); }
        std::atomic<long> cycles{0};
        std::atomic<bool> gone{false};
    };
    const std::string name = "lumvara-midi-audio-" + std::to_string(getpid());
    std::optional<OwnServer> server;
    server.emplace(name, 256);
    ASSERT_TRUE(server->ready()) << server->log();
    ScopedEnv env("JACK_DEFAULT_SERVER", name);
    Logged log;
    ManualClock clock;
    ManualScheduler scheduler(clock);
    JackAudioBackend backend;
    AudioClientGroup group(backend);
    Unit unit;
    int status = 0;
    std::unique_ptr<AudioClient> audio = group.openClient("input", &unit, &status);
    ASSERT_NE(audio, nullptr) << status;
    ASSERT_EQ(audio->setPortCounts(1, 0), 0);
    ASSERT_EQ(audio->activate(), 0);
    RtMidiPort port(scheduler, JackRig::jackOnly());
    ASSERT_EQ(port.system(), System::Jack);
    ASSERT_TRUE(pump(scheduler, [&] { return unit.cycles.load() > 0; }));

    server.reset();
    ASSERT_TRUE(pump(scheduler, [&] { return unit.gone.load() && log.count("the JACK server went away") > 0; }));
    EXPECT_TRUE(group.serverGone());
    // A few more seconds of the layer trying to attach while no server answers.
    scheduler.advance(3.0);

    server.emplace(name, 256);
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_EQ(group.reattach(), 0);
    EXPECT_TRUE(audio->isAlive());
    const long before = unit.cycles.load();
    ASSERT_TRUE(pump(scheduler, [&] { return unit.cycles.load() > before; })) << "audio did not resume";
    ASSERT_TRUE(pump(scheduler, [&] { return log.count("MIDI: using") == 2; })) << "MIDI did not attach again";
    EXPECT_EQ(port.system(), System::Jack);
}

// A full repaint (64 note-ons in one send) arrives whole and in order at the periods people
// run, twice in a row as a layout and the click after it would send. The server freewheels
// meanwhile: what is checked is the batch, not whether a loaded machine runs every client
// in time.
TEST(RtMidiPortJack, AFullRepaintArrivesWholeAtEveryPeriod)
{
    const std::string name = "lumvara-midi-period-" + std::to_string(getpid());
    for (int period : {64, 1024, 2048}) {
        SCOPED_TRACE(period);
        OwnServer server(name, period);
        ASSERT_TRUE(server.ready()) << server.log();
        ScopedEnv env("JACK_DEFAULT_SERVER", name);
        JackRig rig;
        ASSERT_TRUE(rig.padOpened);
        ASSERT_EQ(rig.port.system(), System::Jack);
        std::vector<MidiCommand> batch;
        for (int p = 0; p < 64; ++p)
            batch.push_back(MidiCommand::noteOn(static_cast<std::uint8_t>(16 * (p / 8) + p % 8), p % 2 ? 60 : 15));
        // The output's client opens and connects before the server freewheels: a client or
        // connection made while it freewheels only joins the graph when the server's waits
        // time out (about half a minute a period).
        ASSERT_TRUE(rig.port.send(rig.pad.inputPort(), {}));
        ASSERT_TRUE(rig.pad.freewheel(true));
        ASSERT_TRUE(rig.port.send(rig.pad.inputPort(), batch));
        ASSERT_TRUE(rig.port.send(rig.pad.inputPort(), batch));
        ASSERT_TRUE(pump(rig.scheduler, [&] { return rig.pad.receivedCount() >= 128; })) << rig.pad.receivedCount();
        rig.pad.freewheel(false);
        const auto got = rig.pad.received();
        ASSERT_EQ(got.size(), 128u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const MidiCommand& want = batch[i % 64];
            EXPECT_EQ(got[i].status, want.status) << i;
            EXPECT_EQ(got[i].data1, want.data1) << i;
            EXPECT_EQ(got[i].data2, want.data2) << i;
        }
        EXPECT_EQ(rig.pad.oddMessages(), 0u);
        rig.pad.close();
    }
}

}  // namespace
