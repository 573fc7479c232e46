// Device choice, initialisation, the rebuild of the channel lists from the entries,
// starting and stopping, and the timers on the manual scheduler.

#include "support/engine/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Sets up the engine on fake audio units and a manual scheduler, and checks the chosen devices,
// the lists rebuilt from channel entries, the start and stop calls and the timer ticks. Most tests
// go through EngineHarness::push, which leaves the engine listening; two build a second engine on
// the harness's units to see its state before that. Initialising comes first and leaves the engine
// stopped, and updating the enabled channels then maps the input and starts it. Entries number
// channels from 1, while the lists and the channel map count from 0. Time moves when a test
// advances the scheduler, so tick counts are repeatable.
TEST(EngineSetup, StartsOnTheDefaultDevicesAndInitialisesOnThem)
{
    EngineHarness h;
    LogLines log;
    FakeEngineAudioUnits& u = h.units;
    KALAudioEngine fresh(u, h.scheduler);
    EXPECT_EQ(fresh.currentInputDeviceUID(), "system");
    EXPECT_EQ(fresh.currentOutputDeviceUID(), "system");
    EXPECT_FALSE(fresh.isListening());
    EXPECT_TRUE(fresh.enabledChannels().empty());

    TickCounter ticks;
    fresh.addTickTarget(&ticks);
    EXPECT_EQ(fresh.initializeEngineWithCurrentDevices(), 16);
    EXPECT_EQ(fresh.availableChannels(), 16);
    EXPECT_EQ(fresh.outputChannels(), 8);
    EXPECT_EQ(fresh.sampleRate(), 48000.0f);
    // Initialising enables the first channel alone and makes none active, so nothing is heard
    // until a list is pushed and a channel chosen.
    EXPECT_EQ(fresh.enabledChannels(), ChannelSet{0});
    EXPECT_TRUE(fresh.activeChannels().empty());
    EXPECT_EQ(u.channelMaps.back(), std::vector<std::int32_t>{0});
    // The engine registers itself on both sides: it receives the input buffers and supplies the
    // monitor's samples.
    EXPECT_EQ(u.inputDelegate, &fresh);
    EXPECT_EQ(u.monitorSource, &fresh);
    EXPECT_EQ(u.monitorRate, 48000.0f);
    // At 48000 Hz the ring is 1280 + 8192 = 9472 frames.
    EXPECT_EQ(fresh.streamBuffer().bufferLen(), 1280 + 2 * 4096);
    EXPECT_EQ(ticks.initialized, 1);
    EXPECT_EQ(ticks.lastRate, 48000.0f);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"Got 16 channels from HV", "Using system as input device",
                                        "Current output device id system", "Using system as output device"}));
}

TEST(EngineSetup, UnknownDeviceFallsBackToTheDefault)
{
    EngineHarness h("unplugged", "gone");
    LogLines log;
    // The fallback is applied to the units alone. The stored UID can therefore differ from the
    // device in use, so it does not tell which device is open.
    EXPECT_EQ(h.engine.initializeEngineWithCurrentDevices(), 16);
    EXPECT_EQ(h.units.inputDevice.UID(), "system");
    EXPECT_EQ(h.units.monitorDevice.UID(), "system");
    EXPECT_TRUE(log.contains("In device not found!"));
    EXPECT_TRUE(log.contains("Out device not found!"));
    EXPECT_EQ(h.engine.currentInputDeviceUID(), "unplugged") << "the stored UID is kept";
}

TEST(EngineSetup, StreamRingScalesWithTheRate)
{
    EngineHarness h("wide", "monitors");
    EXPECT_EQ(h.engine.initializeEngineWithCurrentDevices(), 80);
    EXPECT_EQ(h.engine.sampleRate(), 96000.0f);
    EXPECT_EQ(h.engine.outputChannels(), 4);
    // The slack for a 128-frame period keeps its length in time; the room for two of the
    // largest periods comes on top.
    EXPECT_EQ(h.engine.streamBuffer().bufferLen(), 2560 + 2 * 4096);
    // The ring is sized during initialisation, so the new UID takes effect with the next call.
    // Going from 96000 to 48000 Hz halves the first part from 2560 to 1280, and the 8192 on top
    // stays.
    h.engine.setCurrentInputDeviceUID("system");
    h.engine.initializeEngineWithCurrentDevices();
    EXPECT_EQ(h.engine.streamBuffer().bufferLen(), 1280 + 2 * 4096);
}

TEST(EngineSetup, ResetChannelsKeepsTheSoloedSet)
{
    EngineHarness h;
    h.push({{.number = 1}, {.number = 3, .soloed = true}});
    h.engine.setActiveChannels({0});
    h.engine.stopListening();
    // Reset puts the enabled list back to channel 0 and empties the active set. Soloed channel 2
    // stays, even though it is no longer enabled.
    h.engine.resetChannels();
    EXPECT_EQ(h.engine.enabledChannels(), ChannelSet{0});
    EXPECT_TRUE(h.engine.activeChannels().empty());
    EXPECT_EQ(h.engine.soloedChannels(), ChannelSet{2});
}

// Expected lists for one set of entries. The gains and pans run parallel to the enabled list, one
// value per position, so a skipped entry must leave no gap in them. The detection list is
// separate: it can name channels that are not enabled, and can repeat them.
struct RebuildCase {
    const char* name;
    std::vector<EntrySpec> entries;
    ChannelSet enabled;
    ChannelSet soloed;
    ChannelSet detectionOff;
    std::vector<float> gains;
    std::vector<float> pans;
};

TEST(EngineSetup, RebuildsTheListsFromTheEntries)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Text is read up to the first character that is not part of a number, so "12dB" gives 12 and
    // "abc" gives 0; NaN and infinity also give 0. A missing gain zeroes the pan as well. For a
    // channel listed twice the first entry's gain stays, but a solo on the second still counts.
    // The device range of 1 to 16 limits the enabled and soloed lists, not the detection list:
    // there the lowest int minus 1 wraps round to the highest.
    const RebuildCase cases[] = {
        {"enabled in list order",
         {{.number = 5}, {.number = 2}, {.number = 9, .enabled = false}},
         {4, 1},
         {},
         {},
         {0, 0},
         {0, 0}},
        {"soloed but not enabled is enabled and soloed",
         {{.number = 1}, {.number = 4, .enabled = false, .soloed = true}},
         {0, 3},
         {3},
         {},
         {0, 0},
         {0, 0}},
        {"detection off is listed even when not enabled",
         {{.number = 1, .detectionDisabled = true}, {.number = 7, .enabled = false, .detectionDisabled = true}},
         {0},
         {},
         {0, 6},
         {0},
         {0}},
        {"detection off is a list: an entry listed twice appears twice",
         {{.number = 2, .detectionDisabled = true}, {.number = 2, .enabled = false, .detectionDisabled = true}},
         {1},
         {},
         {1, 1},
         {0},
         {0}},
        {"gains as text and as numbers",
         {{.number = 1, .gain = Value("-6.0"), .pan = Value("50")},
          {.number = 2, .gain = Value(-6.0), .pan = Value(-25)},
          {.number = 3, .gain = Value("0.0"), .pan = Value("0")},
          {.number = 4, .gain = Value(0.0), .pan = Value(0.0)}},
         {0, 1, 2, 3},
         {},
         {},
         {-6, -6, 0, 0},
         {50, -25, 0, 0}},
        {"bad numbers read as far as they go",
         {{.number = 1, .gain = Value("abc"), .pan = Value("x")},
          {.number = 2, .gain = Value("12dB"), .pan = Value(" -40%")},
          {.number = 3,
           .gain = Value(static_cast<double>(nan)),
           .pan = Value(std::numeric_limits<double>::infinity())}},
         {0, 1, 2},
         {},
         {},
         {0, 12, 0},
         {0, -40, 0}},
        {"no gain: gain 0 and pan 0 even with a pan",
         {{.number = 1, .gain = Value(), .pan = Value("80")}, {.number = 2, .gain = Value("3"), .pan = Value("20")}},
         {0, 1},
         {},
         {},
         {0, 3},
         {0, 20}},
        {"gain without pan keeps the later pans in place",
         {{.number = 1, .gain = Value("-3"), .pan = Value()}, {.number = 2, .gain = Value("3"), .pan = Value("20")}},
         {0, 1},
         {},
         {},
         {-3, 3},
         {0, 20}},
        {"channels outside the device and duplicates are skipped",
         {{.number = 0},
          {.number = 17},
          {.number = -3},
          {.number = 2, .gain = Value("1")},
          {.number = 2, .soloed = true, .gain = Value("9")},
          {.number = 3, .gain = Value("2"), .pan = Value("5")}},
         {1, 2},
         {1},
         {},
         {1, 2},
         {0, 5}},
        {"the lowest channel number wraps round instead of overflowing",
         {{.number = 1}, {.number = std::numeric_limits<int>::min(), .soloed = true, .detectionDisabled = true}},
         {0},
         {},
         {std::numeric_limits<int>::max()},
         {0},
         {0}},
    };
    for (const RebuildCase& c : cases) {
        EngineHarness h;
        h.push(c.entries);
        EXPECT_EQ(h.engine.enabledChannels(), c.enabled) << c.name;
        EXPECT_EQ(h.engine.soloedChannels(), c.soloed) << c.name;
        EXPECT_EQ(h.engine.channelDetectionDisableds(), c.detectionOff) << c.name;
        EXPECT_EQ(h.engine.channelGains(), c.gains) << c.name;
        EXPECT_EQ(h.engine.channelPans(), c.pans) << c.name;
        // The map handed to the input unit is the enabled list itself, so buffer k of the callback
        // carries device channel map[k].
        const std::vector<std::int32_t> map(c.enabled.begin(), c.enabled.end());
        EXPECT_EQ(h.units.channelMaps.back(), map) << c.name;
        EXPECT_TRUE(h.engine.isListening()) << c.name;
    }
}

TEST(EngineSetup, NeverMoreThan64Enabled)
{
    EngineHarness h("wide", "system");
    std::vector<EntrySpec> entries;
    // Entry 70 asks for solo but comes after the 64 positions are taken. It gets none, so its solo
    // is dropped too.
    for (int n = 1; n <= 80; ++n) entries.push_back({.number = n, .soloed = n == 70});
    h.push(entries);
    ASSERT_EQ(h.engine.enabledChannels().size(), 64u);
    EXPECT_EQ(h.engine.enabledChannels().back(), 63);
    EXPECT_TRUE(h.engine.soloedChannels().empty()) << "a channel that got no position is not soloed";
    EXPECT_EQ(h.engine.channelGains().size(), 64u);
}

TEST(EngineSetup, PushStopsMapsAndStartsAgain)
{
    EngineHarness h;
    h.push({{.number = 1}});
    EXPECT_EQ(h.units.inputStarts, 1);
    EXPECT_TRUE(h.units.inputRunning);
    EXPECT_TRUE(h.units.monitorRunning);
    // A push while listening stops the input once and starts it again, so the new map is never
    // swapped in under a running unit. The first push found the input stopped and added no stop to
    // the count.
    h.engine.updateEnabledChannels(channelList({{.number = 2}, {.number = 4}}));
    EXPECT_EQ(h.units.inputStops, 1);
    EXPECT_EQ(h.units.inputStarts, 2);
    EXPECT_TRUE(h.units.inputRunning);
}

TEST(EngineSetup, StartAndStopAreIdempotent)
{
    EngineHarness h;
    h.push({{.number = 1}});
    // Counted after the first start, so a second start that added timers would show up as a higher
    // number.
    const auto timers = h.scheduler.timerCount();
    h.engine.startListening();
    EXPECT_EQ(h.units.inputStarts, 1);
    EXPECT_EQ(h.scheduler.timerCount(), timers);
    h.engine.stopListening();
    h.engine.stopListening();
    EXPECT_EQ(h.units.inputStops, 1);
    EXPECT_FALSE(h.units.monitorRunning);
    EXPECT_FALSE(h.engine.isListening());
}

TEST(EngineSetup, StartingEmptiesTheStreamRing)
{
    EngineHarness h;
    h.push({{.number = 1}});
    AudioBlock in(1, 128, 0.5f);
    h.feed(in);
    h.engine.stopListening();
    EXPECT_EQ(h.engine.streamBuffer().dataInBuffer(), 128) << "stopping leaves the queued stream";
    // A new start must not send frames queued before the stop, so the 128 frames that outlived
    // stopListening are discarded here.
    h.engine.startListening();
    EXPECT_EQ(h.engine.streamBuffer().dataInBuffer(), 0);
}

TEST(EngineSetup, InitialisingAListeningEngineStopsItFirst)
{
    EngineHarness h;
    h.push({{.number = 1}});
    // Initialising does not start the engine again afterwards; a caller that was listening has to
    // do that itself.
    h.engine.initializeEngineWithCurrentDevices();
    EXPECT_FALSE(h.engine.isListening());
    EXPECT_FALSE(h.units.inputRunning);
}

TEST(EngineSetup, OutputPairGoesToTheMonitorOutput)
{
    EngineHarness h;
    h.engine.setOutputChannel(4);  // before any monitor output exists: only stored
    EXPECT_EQ(h.engine.outputChannel(), 4);
    h.push({{.number = 1}});
    // With the monitor output in place, the pair is passed on to it at once as well as stored.
    h.engine.setOutputChannel(2);
    EXPECT_EQ(h.units.monitorChannel, 2);
    EXPECT_EQ(h.engine.outputChannel(), 2);
}

TEST(EngineSetup, SetsAreReplacedWholeAndKeepOrder)
{
    EngineHarness h;
    h.push({{.number = 1}, {.number = 2}, {.number = 3}});
    // The repeated 2 is dropped and its first place kept. The order is the caller's, not sorted.
    h.engine.setActiveChannels({2, 0, 2});
    EXPECT_EQ(h.engine.activeChannels(), (ChannelSet{2, 0}));
    h.engine.setSoloedChannels({1});
    EXPECT_EQ(h.engine.soloedChannels(), ChannelSet{1});
}

TEST(EngineSetup, DevicesAvailableNeedsBothUids)
{
    EngineHarness h;
    // A null UID leaves its key out of the dictionary, which makes the case of a show with no
    // output device.
    auto show = [](Value in, Value out) {
        Value d = Value::dictionary();
        if (!in.isNull()) d.set("inputDeviceUID", in);
        if (!out.isNull()) d.set("outputDeviceUID", out);
        return d;
    };
    EXPECT_TRUE(h.engine.areDevicesAvailable(show("interface", "monitors")));
    EXPECT_FALSE(h.engine.areDevicesAvailable(show("monitors", "monitors"))) << "monitors has no inputs";
    EXPECT_FALSE(h.engine.areDevicesAvailable(show("system", Value())));
    // A UID that is a number and not text counts as unavailable, even with a valid output.
    EXPECT_FALSE(h.engine.areDevicesAvailable(show(Value(3), "system")));
}

// --- Timers -------------------------------------------------------------------------------

TEST(EngineTimers, TicksPerSecondWhileListeningAndAfterStop)
{
    EngineHarness h;
    TickCounter ticks;
    h.engine.addTickTarget(&ticks);
    h.push({{.number = 1}});
    h.scheduler.advance(1.0);
    // Visual and stream ticks come about 94 times a second, with one tick of tolerance. Levels
    // come every 0.1 s, so exactly 10.
    EXPECT_NEAR(ticks.visuals, 94, 1);
    EXPECT_NEAR(ticks.streams, 94, 1);
    EXPECT_EQ(ticks.levels, 10);

    h.engine.stopListening();
    // The counter is reset in place, because the engine holds its address as a tick target.
    ticks = TickCounter{};
    h.scheduler.advance(1.0);
    EXPECT_EQ(ticks.visuals, 0) << "analysis stops";
    EXPECT_NEAR(ticks.streams, 94, 1) << "the stream sender goes on";
    EXPECT_EQ(ticks.levels, 10) << "levels go on";

    h.engine.startListening();  // replaces all three timers: no doubled ticks
    ticks = TickCounter{};
    h.scheduler.advance(1.0);
    EXPECT_NEAR(ticks.visuals, 94, 1);
    EXPECT_NEAR(ticks.streams, 94, 1);
    EXPECT_EQ(ticks.levels, 10);
}

TEST(EngineTimers, ModalPausesAnalysisAndStreamButNotLevels)
{
    EngineHarness h;
    TickCounter ticks;
    h.engine.addTickTarget(&ticks);
    h.push({{.number = 1}});
    {
        // Half a second passes inside the modal scope, so the level timer alone fires, 5 times at
        // 10 per second.
        ModalScope modal(h.scheduler);
        h.scheduler.advance(0.5);
    }
    EXPECT_EQ(ticks.visuals, 0);
    EXPECT_EQ(ticks.streams, 0);
    EXPECT_EQ(ticks.levels, 5);
}

TEST(EngineTimers, RemovedTargetIsNotCalled)
{
    EngineHarness h;
    TickCounter a, b;
    h.engine.addTickTarget(&a);
    h.engine.addTickTarget(&b);
    h.engine.addTickTarget(&a);
    h.push({{.number = 1}});
    h.engine.removeTickTarget(&b);
    // 0.1 s is one level period, so a target registered twice and called twice would count 2.
    h.scheduler.advance(0.1);
    EXPECT_EQ(a.levels, 1) << "a target added twice is called once";
    EXPECT_EQ(b.levels, 0);
}

}  // namespace

// The engine keeps a rolling FFT made at the input unit's rate when it was made, with no
// delegate, and never hands it a buffer: audio in, analysis ticks, nothing transformed.
TEST(EngineSetupFft, RollingFftAtTheInputRateThatNothingFeeds)
{
    EngineHarness h;
    h.push({{.number = 1}, {.number = 2}});
    ASSERT_EQ(h.units.inputSampleRate(), 48000.0);
    // The second engine takes its FFT rate from the units when it is constructed, before it is
    // initialised, so the rate checked above must already be 48000.
    KALAudioEngine fresh(h.units, h.scheduler);
    HVAudioFFTRolling* fft = fresh.fft();
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(fft->windowSize(), 512u);
    EXPECT_EQ(fft->maximumBufferSize(), 4096u);
    EXPECT_EQ(fft->sampleRate(), 48000.0f);
    EXPECT_EQ(fft->delegate(), nullptr);
    EXPECT_EQ(fft->timeDomainBufferSize(), 512);

    fresh.initializeEngineWithCurrentDevices();
    fresh.resetChannels();
    fresh.updateEnabledChannels(channelList({{.number = 1}, {.number = 2}}));
    AudioBlock block(2, 128, 0.5f);
    // 40 blocks of 128 frames make 5120, ten windows of 512. If this audio reached the FFT, there
    // would be output to see below.
    for (int i = 0; i < 40; ++i) fresh.microphone(nullptr, block.buffers(), block.frames(), block.channels());
    fresh.processVisuals();
    // Initialising keeps the same FFT object, so the pointer taken earlier stays usable for these
    // checks.
    EXPECT_EQ(fresh.fft(), fft);
    EXPECT_EQ(fft->outputLength(), 0u);
    EXPECT_EQ(fft->maxFrequencyIndex(), 0u);
    // The engine's delegate handler does nothing.
    fresh.fft(fft, fft->fftData(), 0);
}
