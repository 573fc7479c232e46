/*
 * Drives ChannelStripManager through a fake MIDI port in both directions: the pad colours it sends
 * to a Launchpad, and the clicks, long clicks and group switches it makes from received messages.
 * Repaint requests are queued on the scheduler, so a test calls runDue before it looks at
 * midi.sent. Received batches go in through midi.deliver, and their effect shows in the recording
 * delegate and the captured log lines. Tests move time by hand with scheduler.advance.
 */
#include "base/Log.h"
#include "strips/ChannelStripManager.h"
#include "strips/MidiPort.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using Call = RecordingStripDelegate::Call;
using Ints = std::vector<std::int32_t>;
using Calls = std::vector<Call>;

MidiCommand msg(std::initializer_list<std::uint8_t> bytes)
{
    const std::vector<std::uint8_t> b(bytes);
    return MidiCommand::fromBytes(b.data(), b.size());
}
MidiCommand press(std::uint8_t note) { return msg({0x90, note, 127}); }
// A release is a note-on with velocity 0, not a note-off; a message with status 0x80 is expected
// to be logged as unknown.
MidiCommand release(std::uint8_t note) { return msg({0x90, note, 0}); }

struct LaunchpadFixture : ::testing::Test, StripRig {
    RecordingGridView grid;
    std::vector<std::string> logged;
    std::vector<double> longClickTimes;

    void SetUp() override
    {
        setLogSink([this](const std::string& line) { logged.push_back(line); });
        delegate.onLongClicked = [this](std::int32_t) { longClickTimes.push_back(clock.now()); };
    }
    // The sink holds a pointer to this fixture, so it has to go before the fixture does, or the
    // next log line would write into a destroyed vector.
    void TearDown() override { setLogSink({}); }

    // Lays the grid out with `enabled` (display order) and no entries.
    void layout(Ints enabled)
    {
        // The enabled set has to be in place before updateChannels, which reads it for the display
        // order.
        sets.enabled = std::move(enabled);
        manager.setDelegate(&delegate);
        manager.setGridView(&grid);
        manager.updateChannels({});
        scheduler.runDue();
        // A layout reports the solo mark of each displayed strip, so the records are emptied here.
        // midi.sent is kept, and a test that counts paints clears it itself.
        delegate.calls.clear();
        logged.clear();
        longClickTimes.clear();
    }
    bool loggedLine(const std::string& text) const
    {
        for (const auto& l : logged)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The last batch sent to `destination`, or none.
    std::optional<std::vector<MidiCommand>> lastPaint(const std::string& destination) const
    {
        for (auto it = midi.sent.rbegin(); it != midi.sent.rend(); ++it)
            if (it->destination == destination) return it->commands;
        return std::nullopt;
    }
};

// ---------------------------------------------------------------------------------------

TEST(LaunchpadMapping, PadNotesBothWays)
{
    struct Case {
        std::int32_t position, note;
    };
    for (const Case c :
         {Case{0, 0}, Case{7, 7}, Case{8, 16}, Case{9, 17}, Case{23, 39}, Case{56, 112}, Case{63, 119}}) {
        // Pad notes run in rows of 16 while positions run in rows of 8, so note = position + 8 *
        // (position / 8): position 23 is row 2, column 7, which gives 2 * 16 + 7 = 39.
        EXPECT_EQ(ChannelStripManager::channelToLPChannel(c.position), c.note) << c.position;
        EXPECT_EQ(ChannelStripManager::lpChannelToChannel(c.note), c.position) << c.note;
    }
    // Column 8 acts as the first pad of the next row; note 120 names a position never shown.
    for (const Case c : {Case{8, 8}, Case{16, 24}, Case{64, 120}, Case{71, 127}})
        EXPECT_EQ(ChannelStripManager::lpChannelToChannel(c.note), c.position) << c.note;
}

TEST(MidiCommandBytes, ShortMessagesReadMissingDataAsZero)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        MidiCommand expected;
    };
    // The length field keeps the number of bytes that really came, up to 3: one byte gives length
    // 1 with both data bytes 0, and the six-byte message keeps its first three.
    const std::vector<Case> cases{
        {{}, MidiCommand{0, 0, 0, 0}},
        {{0x90}, MidiCommand{0x90, 0, 0, 1}},
        {{0xB0, 104}, MidiCommand{0xB0, 104, 0, 2}},
        {{0x90, 5, 127}, MidiCommand{0x90, 5, 127, 3}},
        {{0xF0, 1, 2, 3, 4, 0xF7}, MidiCommand{0xF0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        const MidiCommand m = MidiCommand::fromBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(m, c.expected) << m.description();
        EXPECT_EQ(m.bytes().size(), c.expected.length);
    }
    EXPECT_EQ(MidiCommand::noteOn(16, 60).bytes(), (std::vector<std::uint8_t>{0x90, 16, 60}));
    EXPECT_EQ(msg({0x90, 0, 127}).description().rfind("90 00 7F", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Painting

TEST_F(LaunchpadFixture, TenEnabledChannelsPaintSixtyFourPadsInPositionOrder)
{
    midi.plug("Launchpad Mini:Launchpad Mini MIDI 1", "");
    layout({30, 2, 7, 11, 4, 5, 6, 40, 8, 9});
    sets.active = {7, 30, 99};
    sets.soloed = {7, 4, 200};
    midi.sent.clear();
    manager.updateLaunchpad();
    EXPECT_TRUE(midi.sent.empty()) << "painted before the main loop was free";
    scheduler.runDue();

    ASSERT_EQ(midi.sent.size(), 1u);
    const auto& pads = midi.sent[0].commands;
    ASSERT_EQ(pads.size(), 64u);
    // Values by position: channel 30 is active (60), 2 is idle (15), 7 is both active and soloed
    // and solo wins (63), 11 is idle, 4 is soloed (63), and the rest are idle.
    const std::vector<int> expected{60, 15, 63, 15, 63, 15, 15, 15, 15, 15};
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(pads[p].status, 0x90) << p;  // note-on, MIDI channel 0
        EXPECT_EQ(pads[p].data1, ChannelStripManager::channelToLPChannel(p)) << p;
        // Pads past the ten enabled channels are sent too, with 12, so no pad keeps the colour of
        // an earlier, longer layout.
        EXPECT_EQ(pads[p].data2, p < 10 ? expected[p] : 12) << p;
        EXPECT_EQ(pads[p].length, 3) << p;
    }
}

TEST_F(LaunchpadFixture, ALayoutPaintsOnceThoughEveryStripAsksForARepaint)
{
    midi.plug("Launchpad:in", "");
    // The controller repaints after each solo report, and a layout reports every strip.
    delegate.onLongClicked = [this](std::int32_t) { manager.updateLaunchpad(); };
    std::vector<std::int32_t> all(64);
    std::iota(all.begin(), all.end(), 0);
    midi.sent.clear();
    layout(all);
    ASSERT_EQ(midi.sent.size(), 1u);
    for (const auto& pad : midi.sent[0].commands) EXPECT_EQ(pad.data2, 15);

    // A failed send is not the end: the next repaint sends every pad again.
    midi.sendsFail = true;
    // sendsFail stays set, so both sends fail, and the fake still records them: 1 + 2 = 3 batches.
    // If a failed send left the request marked as pending, the second one would not come.
    manager.updateLaunchpad();
    scheduler.runDue();
    manager.updateLaunchpad();
    scheduler.runDue();
    EXPECT_EQ(midi.sent.size(), 3u);
    EXPECT_EQ(midi.sent.back().commands.size(), 64u);
}

TEST_F(LaunchpadFixture, RepaintsGoOnWhileAnAlertIsUp)
{
    midi.plug("Launchpad:in", "");
    layout({0});
    midi.sent.clear();
    // The repaint falls due while the modal state is on. Exactly one batch afterwards means it was
    // neither dropped nor sent twice.
    scheduler.enterModal();
    sets.active = {0};  // the controller sets the engine's set, then tells the strips
    manager.activateChannels({0});
    scheduler.runDue();
    scheduler.leaveModal();
    ASSERT_EQ(midi.sent.size(), 1u);
    EXPECT_EQ(midi.sent[0].commands[0].data2, 60);
}

// ---------------------------------------------------------------------------------------
// Finding the Launchpad

TEST_F(LaunchpadFixture, FoundAndLostAsDevicesComeAndGo)
{
    layout({0, 1});
    EXPECT_FALSE(manager.launchpadEndpoint());
    manager.updateLaunchpad();
    scheduler.runDue();
    EXPECT_TRUE(midi.sent.empty());

    // Another controller does not count, and the match is case-sensitive.
    midi.plug("Keyboard:in", "Keyboard:out");
    midi.plug("launchpad clone:in", "launchpad clone:out");
    EXPECT_FALSE(manager.launchpadEndpoint());
    EXPECT_TRUE(loggedLine("Launchpad NOT FOUND!"));
    EXPECT_TRUE(midi.listened.empty());
    EXPECT_TRUE(midi.sent.empty());

    logged.clear();
    midi.plug("Launchpad Mini:in", "Launchpad Mini:out");
    EXPECT_EQ(manager.launchpadEndpoint(), std::optional<std::string>("Launchpad Mini:in"));
    EXPECT_TRUE(loggedLine("Launchpad FOUND"));
    // No runDue comes before this check: a device change paints directly, while updateLaunchpad
    // waits for the scheduler.
    ASSERT_EQ(midi.sent.size(), 1u) << "painted at once";
    EXPECT_EQ(midi.sent[0].commands[0].data2, 15);
    EXPECT_EQ(midi.listened, (std::vector<std::string>{"Launchpad Mini:out"}));

    // With two, each is painted and the last one found takes the repaints.
    midi.sent.clear();
    midi.plug("Launchpad S:in", "Launchpad S:out");
    ASSERT_EQ(midi.sent.size(), 2u);
    EXPECT_EQ(midi.sent[0].destination, "Launchpad Mini:in");
    EXPECT_EQ(midi.sent[1].destination, "Launchpad S:in");
    EXPECT_EQ(manager.launchpadEndpoint(), std::optional<std::string>("Launchpad S:in"));
    EXPECT_EQ(midi.listened, (std::vector<std::string>{"Launchpad Mini:out", "Launchpad S:out"}));

    midi.unplug("Launchpad S:in", "Launchpad S:out");
    EXPECT_EQ(manager.launchpadEndpoint(), std::optional<std::string>("Launchpad Mini:in"));
    midi.unplug("Launchpad Mini:in", "Launchpad Mini:out");
    EXPECT_FALSE(manager.launchpadEndpoint());
    EXPECT_TRUE(loggedLine("Launchpad NOT FOUND!"));
    EXPECT_TRUE(midi.listened.empty());
    midi.sent.clear();
    manager.activateChannels({1});
    scheduler.runDue();
    EXPECT_TRUE(midi.sent.empty()) << "a lost Launchpad is not painted";
}

TEST_F(LaunchpadFixture, GoneManagerTakesNoMoreMidi)
{
    {
        // This second manager shares the rig's port. Its destructor takes the receive handler
        // away, because a handler left behind would call into a dead object on the next plug or
        // message.
        ChannelStripManager other(scheduler, clock, settings, receivers, sets, &clients, midi);
        EXPECT_TRUE(midi.hasReceiveHandler());
    }
    EXPECT_FALSE(midi.hasReceiveHandler());
    midi.plug("Launchpad:in", "Launchpad:out");  // must not reach the gone manager
    midi.deliver({press(0)});
}

// ---------------------------------------------------------------------------------------
// Received messages

struct Step {
    double at;  // seconds after the first step
    std::vector<MidiCommand> batch;
};
// Trailing fields may be left out of a row and are then empty. An empty longClicksAt demands that
// there was no long click, and an empty logs demands that no failure line was written.
struct MessageCase {
    const char* name;
    std::vector<Step> steps;
    double until;  // the clock runs on to here after the last step
    Calls calls;
    std::vector<double> longClicksAt;
    std::vector<std::string> logs;  // lines that must appear
};

// LaunchpadFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LaunchpadMessages : public LaunchpadFixture, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LaunchpadMessages, Table)
{
    const MessageCase& c = GetParam();
    // Positions hold other channel numbers, so a position is never taken for a channel.
    layout({20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
    const double t0 = clock.now();
    for (const Step& s : c.steps) {
        // Step times count from t0, so the clock moves by what is left: for steps at 0 and 0.2 it
        // advances 0 and then 0.2 seconds. A timer that falls between two steps, such as the long
        // click at 0.5, fires inside this call, before the next batch arrives.
        scheduler.advance(t0 + s.at - clock.now());
        midi.deliver(s.batch);
    }
    // Running on past the last step gives a timer that should have been cancelled the time to fire
    // and show up in the calls.
    scheduler.advance(t0 + c.until - clock.now());
    EXPECT_EQ(delegate.calls, c.calls);
    std::vector<double> at;
    for (double t : longClickTimes) at.push_back(t - t0);
    ASSERT_EQ(at.size(), c.longClicksAt.size());
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], c.longClicksAt[i], 1e-9);
    for (const auto& line : c.logs) EXPECT_TRUE(loggedLine(line)) << line;
    if (c.logs.empty()) {
        EXPECT_FALSE(loggedLine("Unknown MIDI command"));
        EXPECT_FALSE(loggedLine("Channel not found!"));
    }
    EXPECT_TRUE(loggedLine("Received: ")) << "every message is logged";
}

// Position p holds channel 20 + p, so note 17, position 9, reports channel 29. A hold of 0.5 s is
// a long click, and the release after it adds no click. A second press restarts the measurement:
// pressed at 0 and 0.3 and released at 0.6 gives 0.3 s, a plain click. A control change with value
// 127 asks for group controller - 103, so 104 gives 1, 111 gives 8 and 1 gives -102, passed on as
// it is.
INSTANTIATE_TEST_SUITE_P(
    Pads, LaunchpadMessages,
    ::testing::Values(
        MessageCase{"click_after_0_2_s",
                    {{0, {press(0)}}, {0.2, {release(0)}}},
                    1.0,
                    {{"setActive", true, 20}},
                    {},
                    {"Tool 0.2"}},
        MessageCase{"held_0_6_s_long_clicks_at_0_5_s",
                    {{0, {press(0)}}, {0.6, {release(0)}}},
                    1.0,
                    {{"longClicked", true, 20}},
                    {0.5},
                    {"Tool 0.6"}},
        MessageCase{"press_and_release_in_one_batch", {{0, {press(1), release(1)}}}, 1.0, {{"setActive", true, 21}}},
        MessageCase{"note_8_acts_on_position_8_like_note_16",
                    {{0, {press(8)}}, {0.1, {release(8)}}, {0.2, {press(16)}}, {0.3, {release(16)}}},
                    1.0,
                    {{"setActive", true, 28}, {"setActive", false, 28}},
                    {}},
        MessageCase{"second_row", {{0, {press(17)}}, {0.1, {release(17)}}}, 1.0, {{"setActive", true, 29}}, {}},
        MessageCase{"any_midi_channel",
                    {{0, {msg({0x93, 2, 127})}}, {0.1, {msg({0x9F, 2, 0})}}},
                    1.0,
                    {{"setActive", true, 22}},
                    {}},
        MessageCase{"velocity_64_does_nothing", {{0, {msg({0x90, 0, 64})}}, {0.2, {msg({0x90, 0, 64})}}}, 1.0, {}, {}},
        MessageCase{"a_new_press_replaces_the_first",
                    {{0, {press(0)}}, {0.3, {press(0)}}, {0.6, {release(0)}}},
                    1.5,
                    {{"setActive", true, 20}},
                    {},
                    {"Tool 0.3"}},
        MessageCase{"release_without_press_only_logs", {{0, {release(0)}}}, 1.0, {}, {}, {"Tool ", "chan 20"}},
        MessageCase{"note_off_is_unknown", {{0, {msg({0x80, 0, 64})}}}, 1.0, {}, {}, {"Unknown MIDI command"}},
        MessageCase{"cc_104_value_0_is_unknown", {{0, {msg({0xB0, 104, 0})}}}, 1.0, {}, {}, {"Unknown MIDI command"}},
        MessageCase{
            "cc_104_value_127_toggles_group_1", {{0, {msg({0xB0, 104, 127})}}}, 1.0, {{"toggleGroup", false, 1}}, {}},
        MessageCase{"cc_111_toggles_group_8", {{0, {msg({0xB5, 111, 127})}}}, 1.0, {{"toggleGroup", false, 8}}, {}},
        MessageCase{
            "cc_1_asks_for_group_minus_102", {{0, {msg({0xB0, 1, 127})}}}, 1.0, {{"toggleGroup", false, -102}}, {}},
        MessageCase{"pad_beyond_the_enabled_channels",
                    {{0, {press(10)}}, {0.1, {release(10)}}},
                    1.0,
                    {},
                    {},
                    {"Channel not found!"}},
        MessageCase{"note_120_is_never_a_pad", {{0, {press(120)}}}, 1.0, {}, {}, {"Channel not found!"}},
        MessageCase{"one_byte_note_on_reads_as_a_release", {{0, {msg({0x90})}}}, 1.0, {}, {}, {"chan 20"}},
        MessageCase{
            "two_byte_control_change_reads_value_0", {{0, {msg({0xB0, 104})}}}, 1.0, {}, {}, {"Unknown MIDI command"}},
        MessageCase{"empty_message_is_unknown", {{0, {msg({})}}}, 1.0, {}, {}, {"Unknown MIDI command"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pad is resolved through the enabled set at the moment of the click, so position 0 finds
// channel 3 although nothing was laid out. There is no strip to toggle, and the delegate is told
// false.
TEST_F(LaunchpadFixture, ClickOnAPadBeforeAnyLayoutTellsNo)
{
    sets.enabled = {3};
    manager.setDelegate(&delegate);
    midi.deliver({press(0), release(0)});
    EXPECT_EQ(delegate.calls, (Calls{{"setActive", false, 3}}));
}

}  // namespace
