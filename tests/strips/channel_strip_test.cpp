/*
 * Drives one ChannelStrip with a hand-moved clock and scheduler, fixed settings, fake receiver
 * records and a delegate that records what it is told. Most warning tests set counters, a battery
 * value or a receiver record and then call warningCallback, which updates the audio, RF and
 * battery flags and picks the one state to show. The flags and counters carry over from pass to
 * pass, so the order of the steps within a test matters. The table tests derive from the same
 * fixture, and each row gets a fresh strip. Press tests go through mouseDown, scheduler time and
 * mouseUp, and check the marks and the delegate calls.
 */
#include "strips/ChannelStrip.h"
#include "strips/StripSettings.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

namespace {

using Call = RecordingStripDelegate::Call;

// Members are built in the order they are declared, so strip has to stay last: its constructor
// takes the clock, scheduler, settings and receivers above it. The index 4 counts from zero, which
// is why the strip shows "5" while the delegate calls carry 4.
struct StripFixture : ::testing::Test {
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    FixedStripSettings settings;
    FakeReceivers receivers;
    RecordingStripDelegate delegate;
    ChannelStrip strip{4, clock, scheduler, settings, receivers};

    StripFixture() { strip.setDelegate(&delegate); }

    // Peak comes first here but last in the debug text, which runs clip, symmetry, mean, hf, lpf,
    // peak.
    void setCounters(int peak, int clip, int sym, int mean, int hf, int lpf)
    {
        strip.setPeakWarnings(peak);
        strip.setClipWarnings(clip);
        strip.setSymmetryWarnings(sym);
        strip.setMeanWarnings(mean);
        strip.setHfWarnings(hf);
        strip.setLpfWarnings(lpf);
    }
    // Names the strip's receiver and stores a record under the same name, because the strip finds
    // its RF level by looking that name up. Calling it again replaces the record.
    void withReceiver(int rf)
    {
        strip.setDeviceName(std::string("R1"));
        ReceiverReading r;
        r.rf = rf;
        r.lastSeen = clock.now();
        receivers.records["R1"] = r;
    }
};

TEST_F(StripFixture, NewStripShowsItsNumberAndNoWarning)
{
    EXPECT_EQ(strip.title(), "5");
    EXPECT_EQ(strip.numberText(), "5");
    EXPECT_EQ(strip.batteryText(), "");
    EXPECT_FALSE(strip.batteryIconShown());
    EXPECT_EQ(strip.channelState(), 0u);
    EXPECT_EQ(strip.border(), ChannelStrip::Border::Clear);
    EXPECT_FALSE(strip.channelColor().has_value());
}

// One row of the audio rule. At sensitivity 1 the warning needs a sum of at least 7 from two or
// more kinds; at 0 it needs at least 11 from three or more; at 2 a single counter at 2 is enough.
// A peak count of 3 also raises it alone at 0 and 1, and one lpf warning does so at 1 and 2.
struct AudioCase {
    const char* name;
    int sensitivity;
    int peak, clip, sym, mean, hf, lpf;
    bool expected;
};

class AudioWarningTable : public StripFixture, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioWarningTable, Evaluates)
{
    const AudioCase& c = GetParam();
    settings.sensitivity = c.sensitivity;
    setCounters(c.peak, c.clip, c.sym, c.mean, c.hf, c.lpf);
    strip.warningCallback();
    EXPECT_EQ(strip.warningOn(), c.expected) << c.name;
    // With no battery shown and no receiver named, audio is the only warning that can be on, so
    // the shown state is either 1 or 0.
    EXPECT_EQ(strip.channelState(), c.expected ? 1u : 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sensitivities, AudioWarningTable,
                         ::testing::Values(AudioCase{"s1_two_kinds_sum7", 1, 0, 4, 3, 0, 0, 0, true},
                                           AudioCase{"s1_one_kind_sum7", 1, 0, 7, 0, 0, 0, 0, false},
                                           AudioCase{"s1_sum6_two_kinds", 1, 0, 3, 3, 0, 0, 0, false},
                                           AudioCase{"s1_peak3", 1, 3, 0, 0, 0, 0, 0, true},
                                           AudioCase{"s1_peak2", 1, 2, 0, 0, 0, 0, 0, false},
                                           AudioCase{"s1_lpf1", 1, 0, 0, 0, 0, 0, 1, true},
                                           AudioCase{"s0_three_kinds_sum10", 0, 0, 4, 3, 3, 0, 0, false},
                                           AudioCase{"s0_three_kinds_sum11", 0, 0, 4, 4, 3, 0, 0, true},
                                           AudioCase{"s0_two_kinds_sum20", 0, 0, 10, 0, 10, 0, 0, false},
                                           AudioCase{"s0_peak3", 0, 3, 0, 0, 0, 0, 0, true},
                                           AudioCase{"s2_one_counter_at_2", 2, 0, 0, 0, 0, 2, 0, true},
                                           AudioCase{"s2_one_counter_at_1", 2, 0, 0, 0, 1, 0, 0, false},
                                           AudioCase{"s2_lpf1", 2, 0, 0, 0, 0, 0, 1, true},
                                           AudioCase{"s7_reads_as_2", 7, 0, 2, 0, 0, 0, 0, true},
                                           AudioCase{"s_negative_reads_as_2", -1, 0, 0, 2, 0, 0, 0, true},
                                           AudioCase{"lpf_not_in_sum", 1, 0, 6, 0, 0, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One row of the RF rule. The flag goes up strictly below the threshold and comes down strictly
// above it, so a level equal to the threshold leaves it as it was. Coming down also needs the
// recover setting. Settings of 20 and 80 are used as given, while 10 and 90 are read as 50. A
// level of -1 or a missing record leaves the flag alone.
struct RfCase {
    const char* name;
    int thresholdSetting;
    bool recover;
    bool disabled;
    bool flagBefore;
    int rf;  // -2: no record at all
    bool expected;
};

class RfWarningTable : public StripFixture, public ::testing::WithParamInterface<RfCase> {};

TEST_P(RfWarningTable, Evaluates)
{
    const RfCase& c = GetParam();
    settings.rfThresholdValue = c.thresholdSetting;
    settings.rfRecoverOn = c.recover;
    // Disabling RF for this strip only stops the flag from going up. A flag that is already up
    // stays at a low level and can still recover, as the last three rows show.
    if (c.disabled) delegate.rfDisabled.insert(4);
    if (c.rf == -2)
        strip.setDeviceName(std::string("gone"));
    else
        withReceiver(c.rf);
    // Puts the strip in the state an earlier pass would have left, so that one callback is enough
    // to test keeping and recovering.
    strip.setRfWarningOn(c.flagBefore);
    strip.warningCallback();
    EXPECT_EQ(strip.rfWarningOn(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Thresholds, RfWarningTable,
                         ::testing::Values(RfCase{"below_raises", 50, false, false, false, 49, true},
                                           RfCase{"at_threshold_keeps_off", 50, true, false, false, 50, false},
                                           RfCase{"at_threshold_keeps_on", 50, true, false, true, 50, true},
                                           RfCase{"recovers_at_51", 50, true, false, true, 51, false},
                                           RfCase{"no_recovery_when_off", 50, false, false, true, 90, true},
                                           RfCase{"setting_10_reads_50", 10, false, false, false, 45, true},
                                           RfCase{"setting_90_reads_50_raise", 90, false, false, false, 49, true},
                                           RfCase{"setting_90_reads_50_recover", 90, true, false, true, 51, false},
                                           RfCase{"setting_20_inclusive", 20, false, false, false, 19, true},
                                           RfCase{"setting_20_at", 20, false, false, false, 20, false},
                                           RfCase{"setting_80_inclusive", 80, false, false, false, 79, true},
                                           RfCase{"channel_off_keeps_on", 50, true, false, true, -1, true},
                                           RfCase{"channel_off_keeps_off", 50, true, false, false, -1, false},
                                           RfCase{"no_record_keeps_on", 50, true, false, true, -2, true},
                                           RfCase{"disabled_does_not_raise", 50, false, true, false, 10, false},
                                           RfCase{"disabled_keeps_on", 50, false, true, true, 10, true},
                                           RfCase{"disabled_still_recovers", 50, true, true, true, 60, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StripFixture, StripWithoutReceiverNameSeesNoRf)
{
    strip.setRfWarningOn(true);
    // Recovery is on, so the flag would be free to clear if a level were read; it stays up because
    // there is no name to look up.
    settings.rfRecoverOn = true;
    strip.setDeviceName(std::nullopt);
    strip.warningCallback();
    EXPECT_TRUE(strip.rfWarningOn());
}

TEST_F(StripFixture, ReceiverNameIsLookedUpAsItIs)
{
    // "No device" is only a name: a record of that name is read like any other.
    strip.setRfWarningOn(true);
    settings.rfRecoverOn = true;
    receivers.records["No device"] = ReceiverReading{clock.now(), 90, 50, false, false};
    strip.setDeviceName(std::string(ChannelStrip::kNoDevice));
    strip.warningCallback();
    EXPECT_FALSE(strip.rfWarningOn());
}

TEST_F(StripFixture, BatteryWarningFollowsShownBattery)
{
    // The limit is inclusive: 30 raises the warning and 31 clears it. Unlike RF, it comes down
    // without any recover setting.
    settings.batThresholdValue = 30;
    struct Step {
        int power;  // what the status pass shows
        bool expected;
    };
    // The steps share one strip, so their order counts. The unknown value -1 follows a raised
    // flag, and the empty value -2 follows both a cleared and a raised one, which shows that they
    // keep the flag rather than set it.
    const Step steps[] = {
        {30, true}, {31, false}, {0, true}, {-1, true} /* "?" keeps */, {75, false}, {-2, false} /* empty keeps */,
        {20, true}, {-2, true}};
    for (const Step& s : steps) {
        strip.setBatteryPower(s.power);
        strip.warningCallback();
        EXPECT_EQ(strip.batWarningOn(), s.expected) << "battery " << s.power;
    }
}

TEST_F(StripFixture, BatteryDisplay)
{
    struct Case {
        int v;
        const char* text;
        bool icon;
    };
    // -1 means a battery of unknown level, shown as "?" with the icon. -2 and -3 both clear the
    // text and hide the icon.
    const Case cases[] = {{75, "75%", true}, {0, "0%", true}, {-1, "?", true}, {-2, "", false}, {-3, "", false}};
    for (const Case& c : cases) {
        strip.setBatteryPower(50);  // something shown before
        strip.setBatteryPower(c.v);
        EXPECT_EQ(strip.batteryText(), c.text) << c.v;
        EXPECT_EQ(strip.batteryIconShown(), c.icon) << c.v;
    }
}

TEST_F(StripFixture, ShownStateCyclesAudioRfBattery)
{
    settings.batThresholdValue = 30;
    strip.setPeakWarnings(3);
    strip.setBatteryPower(20);
    std::vector<unsigned> seen;
    for (int i = 0; i < 4; ++i) {
        clock.advance(1.0);
        strip.warningCallback();
        seen.push_back(strip.channelState());
    }
    // The state is picked from the warnings that are on, in the order audio (1), RF (3), battery
    // (2), by the counter modulo their number. With audio and battery on, counters 0 to 3 modulo 2
    // give 1, 2, 1, 2.
    EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 1, 2}));

    withReceiver(10);
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0);
        strip.warningCallback();
        seen.push_back(strip.channelState());
    }
    // counter is now 4, 5, 6: 4 % 3 = 1 -> RF, then battery, then audio.
    EXPECT_EQ(seen, (std::vector<unsigned>{3, 2, 1}));
}

TEST_F(StripFixture, IsolatedFaultFadesBetweenFourAndFiveSeconds)
{
    settings.debugText = true;
    const double t0 = clock.now();
    // One clip warning is below the audio rule at every sensitivity, so no flag goes up that would
    // hold the counter.
    strip.setClipWarnings(1);
    // Exactly four seconds after the fault is still too early; the count survives this pass and is
    // gone in the one half a second later.
    clock.set(t0 + 4.0);
    strip.warningCallback();
    EXPECT_EQ(strip.clipWarnings(), 1);
    EXPECT_EQ(strip.numberText(), "5:1,0,0,0,0,0");
    clock.set(t0 + 4.5);
    strip.warningCallback();
    EXPECT_EQ(strip.clipWarnings(), 0);
    EXPECT_EQ(strip.numberText(), "5:0,0,0,0,0,0");
}

TEST_F(StripFixture, RfWarningHoldsTheCountersUntilItClears)
{
    settings.rfRecoverOn = true;
    withReceiver(10);
    strip.setClipWarnings(1);
    // Ten seconds is well past the fade time, so only the RF warning can be what keeps the count
    // at 1.
    clock.advance(10.0);
    strip.warningCallback();
    ASSERT_TRUE(strip.rfWarningOn());
    EXPECT_EQ(strip.clipWarnings(), 1);
    // lastSeen is left as it was, so the record is 11 seconds old at the next pass and its level
    // still counts.
    receivers.records["R1"].rf = 60;
    clock.advance(1.0);
    strip.warningCallback();  // RF clears, and with it the counters' hold
    EXPECT_FALSE(strip.rfWarningOn());
    EXPECT_EQ(strip.clipWarnings(), 0);
}

TEST_F(StripFixture, AudioWarningHoldsCountersUntilReset)
{
    strip.setPeakWarnings(3);
    // Ten passes over ten seconds would have faded an isolated fault. The raised flag keeps the
    // counters that caused it until resetWarnings drops the flag, the counters and the shown state
    // together.
    for (int i = 0; i < 10; ++i) {
        clock.advance(1.0);
        strip.warningCallback();
    }
    EXPECT_TRUE(strip.warningOn());
    EXPECT_EQ(strip.peakWarnings(), 3);
    strip.resetWarnings();
    EXPECT_FALSE(strip.warningOn());
    EXPECT_EQ(strip.channelState(), 0u);
    EXPECT_EQ(strip.peakWarnings(), 0);
}

TEST_F(StripFixture, DisabledWarningsDropFlagsButFreezeTheShownState)
{
    strip.setPeakWarnings(3);
    strip.setBatteryPower(10);
    withReceiver(10);
    strip.warningCallback();
    // All three must be up first, otherwise the check that they drop would pass without proving
    // anything.
    ASSERT_TRUE(strip.warningOn() && strip.rfWarningOn() && strip.batWarningOn());
    const unsigned shown = strip.channelState();
    const int counter = strip.counter();
    settings.disableAll = true;
    // This goes past the fade time, so the peak count still being 3 shows that a disabled pass
    // does not fade counters either.
    clock.advance(10.0);
    strip.warningCallback();
    EXPECT_FALSE(strip.warningOn() || strip.rfWarningOn() || strip.batWarningOn());
    EXPECT_EQ(strip.channelState(), shown);
    EXPECT_EQ(strip.counter(), counter);
    EXPECT_EQ(strip.peakWarnings(), 3);
    // A reset clears the shown state even while warnings are disabled, which the callback does not
    // do.
    strip.resetWarnings();
    EXPECT_EQ(strip.channelState(), 0u);
}

TEST_F(StripFixture, DebugTextShowsCountersOnlyWhenUpdated)
{
    settings.debugText = true;
    // Each counter gets the number of its place in the debug text, so two swapped counters would
    // show up in the string.
    strip.setClipWarnings(1);
    strip.setSymmetryWarnings(2);
    strip.setMeanWarnings(3);
    strip.setHfWarnings(4);
    strip.setLpfWarnings(5);
    strip.setPeakWarnings(6);
    strip.updateWarnings();
    EXPECT_EQ(strip.numberText(), "5:1,2,3,4,5,6");
    EXPECT_FALSE(strip.warnsUpdated());
    // Turning debug text off restores the plain number even though no counter has changed. Turning
    // it on again shows nothing until a counter is written, because updateWarnings clears the
    // updated mark.
    settings.debugText = false;
    strip.updateWarnings();
    EXPECT_EQ(strip.numberText(), "5");
    settings.debugText = true;
    strip.updateWarnings();  // nothing written since: unchanged
    EXPECT_EQ(strip.numberText(), "5");
}

TEST_F(StripFixture, MarksAndBorders)
{
    strip.setActive(true);
    EXPECT_TRUE(strip.isActive());
    EXPECT_EQ(strip.border(), ChannelStrip::Border::Active);
    EXPECT_EQ(strip.borderWidth(), 2);
    // Soloing takes the active mark away, and ending the solo does not bring it back: the border
    // goes to grey, not to active.
    strip.setSoloed(true);
    EXPECT_FALSE(strip.isActive());
    EXPECT_EQ(strip.border(), ChannelStrip::Border::Solo);
    strip.setActive(true);  // a soloed strip ignores it
    EXPECT_FALSE(strip.isActive());
    strip.setSoloed(false);
    EXPECT_EQ(strip.border(), ChannelStrip::Border::Grey);
    EXPECT_EQ(strip.borderWidth(), 1);
    // Each setSoloed reports longClicked with the new state, while setActive called directly
    // reports nothing.
    EXPECT_EQ(delegate.calls, (std::vector<Call>{{"longClicked", true, 4}, {"longClicked", false, 4}}));
}

// One press, held for the given number of seconds. From 0.5 s on, the limit included, it is a long
// press that toggles solo; below that it is a click that toggles the active mark, or does nothing
// on a soloed strip.
struct PressCase {
    const char* name;
    bool soloedBefore;
    double held;
    bool activeAfter;
    bool soloedAfter;
    std::vector<Call> calls;
};

class PressTable : public StripFixture, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressTable, Press)
{
    const PressCase& c = GetParam();
    if (c.soloedBefore) strip.setSoloed(true);
    // The setSoloed call above has already reported a longClicked, which must not count towards
    // the press.
    delegate.calls.clear();
    strip.mouseDown();
    scheduler.advance(c.held);
    strip.mouseUp();
    // Runs well past the half second, so a long-click timer that outlived a short press would fire
    // here and change the solo state or the calls.
    scheduler.advance(2.0);  // nothing left to fire
    EXPECT_EQ(strip.isActive(), c.activeAfter);
    EXPECT_EQ(strip.isSoloed(), c.soloedAfter);
    EXPECT_EQ(delegate.calls, c.calls);
}

// A long press expects longClicked twice with the same value. setSoloed alone accounts for one of
// them, as MarksAndBorders shows, and the press adds the other.
INSTANTIATE_TEST_SUITE_P(
    Timing, PressTable,
    ::testing::Values(
        PressCase{"click", false, 0.2, true, false, {{"setActive", true, 4}}},
        PressCase{"just_short", false, 0.499, true, false, {{"setActive", true, 4}}},
        PressCase{"long", false, 0.6, false, true, {{"longClicked", true, 4}, {"longClicked", true, 4}}},
        PressCase{"exactly_half_second", false, 0.5, false, true, {{"longClicked", true, 4}, {"longClicked", true, 4}}},
        PressCase{"long_on_soloed", true, 0.6, false, false, {{"longClicked", false, 4}, {"longClicked", false, 4}}},
        PressCase{"click_on_soloed", true, 0.2, false, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StripFixture, PressLengthKeepsItsPrecisionAfterWeeksOfUptime)
{
    // At 3,000,000 s a single-precision time has a step of 0.25 s: a 0.47 s click would
    // read as 0.5 s and be lost (the long-click timer has not fired yet either).
    clock.set(3000000.0);
    strip.mouseDown();
    scheduler.advance(0.47);
    strip.mouseUp();
    EXPECT_TRUE(strip.isActive());
    EXPECT_EQ(delegate.calls, (std::vector<Call>{{"setActive", true, 4}}));
}

TEST_F(StripFixture, SecondClickPutsTheMarkOut)
{
    // Two separate clicks of 0.1 s each. The second finds the mark on and puts it out, and the
    // delegate hears both changes.
    for (int i = 0; i < 2; ++i) {
        strip.mouseDown();
        scheduler.advance(0.1);
        strip.mouseUp();
    }
    EXPECT_FALSE(strip.isActive());
    EXPECT_EQ(delegate.calls, (std::vector<Call>{{"setActive", true, 4}, {"setActive", false, 4}}));
}

TEST_F(StripFixture, ReleaseWithoutPressDoesNothing)
{
    strip.mouseUp();
    EXPECT_FALSE(strip.isActive());
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(StripFixture, ChangeHandlerHearsVisibleChanges)
{
    int changes = 0;
    strip.setChangeHandler([&] { ++changes; });
    strip.setTitle("Vox");
    strip.setChannelColor(0x60A9F0);
    strip.setPeakWarnings(3);
    strip.warningCallback();
    // The title, the colour and the shown warning state each count as a visible change. The check
    // is a lower bound, so a setter may notify more than once without failing it.
    EXPECT_GE(changes, 3);
    EXPECT_EQ(strip.channelColor(), std::optional<std::uint32_t>(0x60A9F0));
}

}  // namespace
