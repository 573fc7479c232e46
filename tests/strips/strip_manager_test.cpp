/*
 * Puts the channel strip manager between fake engine sets, receivers and clients and a recording
 * grid, and checks what a layout, a status pass and a click change. A test fills the sets,
 * connects the grid, which creates the strips, and calls updateChannels, which lays them out;
 * before that, lookups by channel find nothing. Warnings come in two steps: advancing the clock
 * evaluates counters and receiver readings into strip states, and updateWarnings then sends those
 * states to the clients in display order.
 */
#include "strips/ChannelStripManager.h"
#include "strips/StripSettings.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Call = RecordingStripDelegate::Call;
using Ints = std::vector<std::int32_t>;

// A null or missing argument leaves its key out of the entry altogether, which is how the tests
// tell an absent field from an empty one.
Value entry(const char* name, std::optional<int> group, const char* device)
{
    Value e = Value::dictionary({}, true);
    if (name) e.set("channelName", name);
    if (group) e.set("groupIndex", *group);
    if (device) e.set("deviceName", device);
    return e;
}

Ints range(int from, int count)
{
    Ints v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

struct ManagerFixture : ::testing::Test, StripRig {
    RecordingGridView grid;

    // Lays the grid out with `enabled` and default entries for every channel.
    void push(Ints enabled, Ints soloed = {})
    {
        sets.enabled = std::move(enabled);
        sets.soloed = std::move(soloed);
        // The 64 entries carry no keys, so channels 0 to 63 fall back to a blank title, group 0
        // and no receiver name. Tests that want a receiver name set it after push.
        Value::List list;
        for (int c = 0; c < 64; ++c) list.push_back(entry(nullptr, std::nullopt, nullptr));
        manager.setDelegate(&delegate);
        manager.setGridView(&grid);
        manager.updateChannels(list);
        delegate.calls.clear();
    }
    // Dereferences without a check, so the grid must be connected first and c must lie in 0 to
    // 255.
    ChannelStrip& s(int c) { return *manager.strip(c); }
};

TEST_F(ManagerFixture, NoStripBeforeTheFirstLayout)
{
    EXPECT_FALSE(manager.isWarningOn());
    for (int c : {0, 1, 255}) EXPECT_EQ(manager.stripForChannel(c), nullptr);
    manager.setGridView(&grid);  // strips made, but no layout yet
    EXPECT_TRUE(manager.hasStrips());
    // strip() already gives the object here, but stripForChannel() stays null until a layout has
    // finished, and the engine's counter below is dropped for the same reason.
    EXPECT_EQ(manager.stripForChannel(0), nullptr);
    EXPECT_FALSE(manager.hasStripForChannel(0));
    manager.raiseWarningCounter(0, EngineStripAccess::WarningCounter::Peak);
    EXPECT_EQ(manager.strip(0)->peakWarnings(), 0);
}

TEST_F(ManagerFixture, LayoutTellsSoloMarksAndAppliesEntries)
{
    sets.enabled = {2, 0, 5};
    sets.soloed = {5};
    // The index in the list is the channel number, not the display position: the first entry goes
    // to channel 0, though that is shown second.
    Value::List list{entry("Vox", 3, "R1"), entry(nullptr, std::nullopt, nullptr), entry("Gtr", 1, "No device")};
    manager.setDelegate(&delegate);
    manager.setGridView(&grid);
    manager.updateChannels(list);

    EXPECT_TRUE(manager.ready());
    EXPECT_EQ(manager.channelOrder(), (Ints{2, 0, 5}));
    ASSERT_EQ(grid.layouts.size(), 1u);
    EXPECT_EQ(grid.layouts[0], (Ints{2, 0, 5}));
    EXPECT_EQ(delegate.calls,
              (std::vector<Call>{{"longClicked", false, 2}, {"longClicked", false, 0}, {"longClicked", true, 5}}));
    EXPECT_EQ(s(5).border(), ChannelStrip::Border::Solo);
    EXPECT_EQ(s(0).border(), ChannelStrip::Border::Grey);

    EXPECT_EQ(s(0).title(), "Vox");
    EXPECT_EQ(s(0).groupIndex(), 3);
    EXPECT_EQ(s(0).channelColor(), std::optional<std::uint32_t>(0xF68F1D));
    EXPECT_EQ(s(0).deviceName(), std::optional<std::string>("R1"));
    EXPECT_EQ(s(1).title(), " ");
    EXPECT_EQ(s(1).groupIndex(), 0);
    EXPECT_EQ(s(1).channelColor(), std::optional<std::uint32_t>(0x767676));
    EXPECT_FALSE(s(1).deviceName().has_value());
    EXPECT_EQ(s(2).deviceName(), std::optional<std::string>("No device"));
    // Beyond the list the strips keep what they had.
    EXPECT_EQ(s(3).title(), "4");
    EXPECT_FALSE(s(3).channelColor().has_value());

    EXPECT_NE(manager.stripForChannel(255), nullptr);
    EXPECT_EQ(manager.stripForChannel(-1), nullptr);
    EXPECT_EQ(manager.stripForChannel(256), nullptr);
}

TEST_F(ManagerFixture, NoStripIsFoundWhileALayoutRuns)
{
    push({0, 1});
    std::vector<bool> found;
    // This runs inside the layout, so it catches the manager in the middle of its work. A caller
    // that looks up a strip there has to cope with null.
    delegate.onLongClicked = [&](std::int32_t c) { found.push_back(manager.stripForChannel(c) != nullptr); };
    push({1, 2});  // each displayed strip tells its solo mark during the layout
    EXPECT_EQ(found, (std::vector<bool>{false, false}));
    manager.clientLongClickedChannel(2);  // outside a layout the strip is there
    EXPECT_EQ(found, (std::vector<bool>{false, false, true}));
}

TEST_F(ManagerFixture, EmptyLayoutAndChannelsWithoutStrip)
{
    push({});
    EXPECT_TRUE(manager.channelOrder().empty());
    EXPECT_EQ(grid.layouts.back(), Ints{});
    push({1, 300});
    // Channel 300 has no strip but still takes a display position, so positions stay in step with
    // the engine's enabled list.
    EXPECT_EQ(manager.displayPositionCount(), 2);
    EXPECT_FALSE(manager.deviceNameAtPosition(1).has_value());
}

TEST_F(ManagerFixture, GroupColourTable)
{
    EXPECT_EQ(ChannelStripManager::colorForGroup(0), 0x767676u);
    EXPECT_EQ(ChannelStripManager::colorForGroup(1), 0xEEE54Eu);
    EXPECT_EQ(ChannelStripManager::colorForGroup(8), 0xF7F6F6u);
    EXPECT_EQ(ChannelStripManager::colorForGroup(9), 0u);
    EXPECT_EQ(ChannelStripManager::colorForGroup(-1), 0u);
}

TEST_F(ManagerFixture, GridCells)
{
    struct Case {
        int p, row, column;
    };
    for (const Case c : {Case{0, 0, 0}, Case{7, 0, 7}, Case{8, 1, 0}, Case{9, 1, 1}, Case{63, 7, 7}}) {
        EXPECT_EQ(gridCellForPosition(c.p).row, c.row) << c.p;
        EXPECT_EQ(gridCellForPosition(c.p).column, c.column) << c.p;
    }
}

TEST_F(ManagerFixture, DelegateSetLaterReachesTheStrips)
{
    // The strips exist from this call on, before the delegate is known, so setDelegate has to hand
    // it on to strips already made.
    manager.setGridView(&grid);
    manager.setDelegate(&delegate);
    sets.enabled = {0};
    manager.updateChannels({});
    manager.clientClickedChannel(0);
    EXPECT_EQ(s(0).delegate(), &delegate);
}

TEST_F(ManagerFixture, EngineRaisesCountersAndReadsReceiverNames)
{
    sets.enabled = {3, 1};
    Value::List list{entry("a", 0, nullptr), entry("b", 0, "R2"), entry("c", 0, nullptr), entry("d", 0, "R4")};
    manager.setGridView(&grid);
    manager.updateChannels(list);
    // Counters are addressed by channel, receiver names by display position: with the order {3,
    // 1}, position 0 is channel 3 and reads R4. Channel 999 has no strip and the raise is ignored.
    manager.raiseWarningCounter(3, EngineStripAccess::WarningCounter::Peak);
    manager.raiseWarningCounter(3, EngineStripAccess::WarningCounter::Peak);
    manager.raiseWarningCounter(3, EngineStripAccess::WarningCounter::LPF);
    manager.raiseWarningCounter(999, EngineStripAccess::WarningCounter::Peak);
    EXPECT_EQ(s(3).peakWarnings(), 2);
    EXPECT_EQ(s(3).lpfWarnings(), 1);
    EXPECT_EQ(manager.deviceNameAtPosition(0), std::optional<std::string>("R4"));
    EXPECT_EQ(manager.deviceNameAtPosition(1), std::optional<std::string>("R2"));
    EXPECT_FALSE(manager.deviceNameAtPosition(2).has_value());
    EXPECT_FALSE(manager.deviceNameAtPosition(-1).has_value());
}

TEST_F(ManagerFixture, EveryStripIsEvaluatedEverySecondShownOrNot)
{
    push({0});
    // Channel 200 is not displayed. Three peak warnings are enough for the evaluation after one
    // second to light it, and reset clears the counter as well as the light, since a kept count
    // would light it again.
    s(200).setPeakWarnings(3);
    scheduler.advance(1.0);
    EXPECT_TRUE(s(200).warningOn());
    EXPECT_TRUE(manager.isWarningOn());
    manager.reset();
    EXPECT_FALSE(manager.isWarningOn());
    EXPECT_EQ(s(200).peakWarnings(), 0);
}

TEST_F(ManagerFixture, OverlayPausesWhileScrolling)
{
    manager.setGridView(&grid);
    scheduler.advance(0.5);
    const int before = grid.overlayRedraws;
    EXPECT_GE(before, 9);
    manager.scrollViewScrolled();
    scheduler.advance(0.4);
    manager.scrollViewScrolled();
    // The second scroll restarts the pause: 0.4 + 0.45 = 0.85 s have passed since the first scroll
    // but only 0.45 s since the second. The next 0.1 s brings that to 0.55 s and ends it, so the
    // pause lies between these two values.
    scheduler.advance(0.45);
    EXPECT_EQ(grid.overlayRedraws, before);
    EXPECT_TRUE(manager.scrolling());
    scheduler.advance(0.1);
    EXPECT_FALSE(manager.scrolling());
    scheduler.advance(0.2);
    EXPECT_GT(grid.overlayRedraws, before);
}

// ---- Status pass --------------------------------------------------------------------------

struct PassCase {
    const char* name;
    const char* device;  // nullptr: the entry names no receiver
    bool record;
    // Seconds since the reading was taken; exactly 5 still counts as fresh, 5.5 does not.
    double age;
    int battery;
    bool a, b;
    // -2 stands for no usable reading, -1 for a receiver that does not report its battery, which
    // the strip shows as a question mark.
    int sentBattery;
    const char* sentAntenna;
    const char* batteryLabel;
};

class StatusPassTable : public ManagerFixture, public ::testing::WithParamInterface<PassCase> {};

TEST_P(StatusPassTable, OnePosition)
{
    const PassCase& c = GetParam();
    sets.enabled = {0};
    manager.setGridView(&grid);
    manager.updateChannels({entry("x", 0, c.device)});
    if (c.record) receivers.records[c.device] = ReceiverReading{clock.now() - c.age, 40, c.battery, c.a, c.b};
    // Old labels are on show, so a pass that forgot to clear them would fail the rows that expect
    // empty text.
    s(0).setBatteryPower(20);  // shown before the pass
    s(0).setAntennaData("B");
    manager.updateWarnings();

    ASSERT_EQ(clients.commandsToEveryone(),
              (std::vector<std::string>{"ChannelWarnings", "BatteryData", "AntennaData"}));
    EXPECT_EQ(clients.toEveryone()[0].get("Value"), Value::array({Value(0)}));
    EXPECT_EQ(clients.toEveryone()[1].get("Value"), Value::array({Value(c.sentBattery)})) << c.name;
    EXPECT_EQ(clients.toEveryone()[2].get("Value"), Value::array({Value(c.sentAntenna)})) << c.name;
    EXPECT_EQ(s(0).batteryText(), c.batteryLabel) << c.name;
    EXPECT_EQ(s(0).antennaText(), c.sentAntenna) << c.name;
}

// A stale record counts like a missing one: at 5.5 s the clients get -2 and an empty antenna text
// although the record holds 75 and both antennas. Both antennas in use give AB, one gives its
// letter and none gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Records, StatusPassTable,
    ::testing::Values(PassCase{"fresh", "R1", true, 1.0, 75, true, false, 75, "A", "75%"},
                      PassCase{"age_exactly_5s", "R1", true, 5.0, 75, false, true, 75, "B", "75%"},
                      PassCase{"stale_5_5s", "R1", true, 5.5, 75, true, true, -2, "", ""},
                      PassCase{"both_antennas", "R1", true, 0.0, 10, true, true, 10, "AB", "10%"},
                      PassCase{"no_antenna", "R1", true, 0.0, 10, false, false, 10, "", "10%"},
                      PassCase{"battery_not_reported", "R1", true, 0.0, -1, true, false, -1, "A", "?"},
                      PassCase{"missing_record", "R1", false, 0.0, 0, false, false, -2, "", ""},
                      PassCase{"no_device", "No device", false, 0.0, 0, false, false, -2, "", ""},
                      // A record under the placeholder name reaches the clients, the strip
                      // still shows no battery.
                      PassCase{"no_device_with_record", "No device", true, 0.0, 75, true, false, 75, "A", ""},
                      PassCase{"no_name_clears_labels", nullptr, false, 0.0, 0, false, false, -2, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, StatusPassInDisplayOrderWithStates)
{
    // Channel 300 has no strip, yet it keeps its slot with state 0, battery -2 and an empty
    // antenna text. Without the slot, values behind such a channel would move to the wrong
    // position.
    sets.enabled = {4, 1, 300};
    manager.setGridView(&grid);
    manager.updateChannels({});
    s(1).setPeakWarnings(3);
    scheduler.advance(1.0);
    clients.sent.clear();
    manager.updateWarnings();
    ASSERT_EQ(clients.toEveryone().size(), 3u);
    EXPECT_EQ(clients.toEveryone()[0].get("Value"), Value::array({Value(0), Value(1), Value(0)}));
    EXPECT_EQ(clients.toEveryone()[1].get("Value"), Value::array({Value(-2), Value(-2), Value(-2)}));
    EXPECT_EQ(clients.toEveryone()[2].get("Value"), Value::array({Value(""), Value(""), Value("")}));
}

TEST_F(ManagerFixture, StatusPassWithNothingDisplayedSendsEmptyArrays)
{
    push({});
    manager.updateWarnings();
    ASSERT_EQ(clients.toEveryone().size(), 3u);
    for (const Value& m : clients.toEveryone()) EXPECT_EQ(m.get("Value"), Value::array());
}

TEST_F(ManagerFixture, DisabledWarningsSendNothingButResetStillClears)
{
    push({0});
    // Set after push, whose entries clear receiver names. The reading holds battery 50, so a pass
    // that ran would replace the 20% label.
    s(0).setDeviceName(std::string("R1"));
    receivers.records["R1"] = ReceiverReading{clock.now(), 10, 50, true, false};
    s(0).setBatteryPower(20);
    s(7).setRfWarningOn(true);
    settings.disableAll = true;
    manager.updateWarnings();
    EXPECT_TRUE(clients.toEveryone().empty());
    EXPECT_EQ(s(0).batteryText(), "20%");
    EXPECT_TRUE(manager.isWarningOn());
    manager.reset();
    EXPECT_FALSE(manager.isWarningOn());
}

TEST_F(ManagerFixture, HiddenStripsRfWarningCountsAndItsStaleBatteryCannotReturnAfterReset)
{
    push({0});
    s(9).setDeviceName(std::string("R9"));
    receivers.records["R9"] = ReceiverReading{clock.now(), 10, 20, false, false};
    s(9).setBatteryPower(20);  // shown while channel 9 was displayed
    scheduler.advance(1.0);
    EXPECT_TRUE(s(9).rfWarningOn());
    EXPECT_TRUE(s(9).batWarningOn());
    EXPECT_TRUE(manager.isWarningOn());

    manager.updateWarnings();  // the pass clears hidden strips' receiver labels
    EXPECT_EQ(s(9).batteryText(), "");
    receivers.records.clear();
    manager.reset();
    scheduler.advance(3.0);
    EXPECT_FALSE(manager.isWarningOn());
}

TEST_F(ManagerFixture, BatteryShownBeforeALayoutCannotRelightTheAlarmOnceHidden)
{
    push({9});
    s(9).setDeviceName(std::string("R9"));
    receivers.records["R9"] = ReceiverReading{clock.now(), 80, 20, true, false};
    manager.updateWarnings();
    ASSERT_EQ(s(9).batteryText(), "20%");

    // While warnings are off the pass does nothing, so only the layout can drop the label
    // of a strip that leaves the grid.
    settings.disableAll = true;
    // This layout takes channel 9 off the grid, and its entry for that channel also carries no
    // receiver name. The labels must be gone at once, since the evaluation keeps running for
    // hidden strips and a 20% label would light the alarm when warnings are enabled again.
    push({0});
    EXPECT_EQ(s(9).batteryText(), "");
    EXPECT_EQ(s(9).antennaText(), "");
    manager.reset();
    settings.disableAll = false;
    scheduler.advance(1.0);
    EXPECT_FALSE(manager.isWarningOn());
}

TEST_F(ManagerFixture, ANewReceiverNameDropsTheOldReceiversLabels)
{
    sets.enabled = {0};
    manager.setGridView(&grid);
    manager.updateChannels({entry("x", 0, "R1")});
    receivers.records["R1"] = ReceiverReading{clock.now(), 80, 20, true, false};
    manager.updateWarnings();
    ASSERT_EQ(s(0).batteryText(), "20%");
    // With warnings disabled the status pass cannot touch the labels, so what happens to them
    // below comes from updateChannels alone.
    settings.disableAll = true;
    manager.updateChannels({entry("x", 0, "R1")});  // same receiver: the labels stay
    EXPECT_EQ(s(0).batteryText(), "20%");
    manager.updateChannels({entry("x", 0, nullptr)});
    EXPECT_EQ(s(0).batteryText(), "");
    EXPECT_EQ(s(0).antennaText(), "");
}

// ---- Listening interaction ----------------------------------------------------------------

TEST_F(ManagerFixture, ClientClicks)
{
    manager.setDelegate(&delegate);
    // push empties the delegate's calls, so this click can show only in the strip: the next click
    // on 3 still reports true, which fits a click that left nothing active.
    manager.clientClickedChannel(3);  // before the first layout
    push({3, 4}, {4});
    manager.clientClickedChannel(3);
    manager.clientClickedChannel(4);  // soloed: stays inactive
    manager.clientClickedChannel(300);
    manager.clientClickedChannel(3);
    EXPECT_EQ(
        delegate.calls,
        (std::vector<Call>{
            {"setActive", true, 3}, {"setActive", false, 4}, {"setActive", false, 300}, {"setActive", false, 3}}));
    EXPECT_FALSE(s(4).isActive());
    EXPECT_TRUE(s(4).isSoloed());
}

TEST_F(ManagerFixture, ClientLongClickTogglesSoloOnce)
{
    push({2});
    manager.clientLongClickedChannel(2);
    manager.clientLongClickedChannel(2);
    manager.clientLongClickedChannel(256);
    EXPECT_EQ(delegate.calls, (std::vector<Call>{{"longClicked", true, 2}, {"longClicked", false, 2}}));
}

struct GuardCase {
    const char* name;
    int enabledCount;
    Ints soloed;
    int channel;
    bool takesEffect;
};

class SoloGuardTable : public ManagerFixture, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(SoloGuardTable, SixtyFourChannelLimit)
{
    const GuardCase& c = GetParam();
    push(range(0, c.enabledCount), c.soloed);
    // The layout reports solo marks for displayed strips, and channel 70 is not one of them, so
    // the mark is set by hand.
    for (int ch : c.soloed) s(ch).setSoloed(true);
    delegate.calls.clear();
    const bool before = s(c.channel).isSoloed();
    manager.clientLongClickedChannel(c.channel);
    EXPECT_EQ(s(c.channel).isSoloed() != before, c.takesEffect) << c.name;
    EXPECT_EQ(delegate.calls.size(), c.takesEffect ? 1u : 0u) << c.name;
}

// The limit applies to the channels that are enabled or soloed, taken together. 63 enabled and 70
// soloed make 64, so 100 would be the 65th and is refused; with 62 enabled it is the 64th and
// passes. Soloing an enabled channel adds nothing to the total, and removing a solo works even at
// the limit.
INSTANTIATE_TEST_SUITE_P(Limit, SoloGuardTable,
                         ::testing::Values(GuardCase{"63_enabled_outside", 63, {}, 100, true},
                                           GuardCase{"64_enabled_outside", 64, {}, 100, false},
                                           GuardCase{"63_enabled_1_soloed_outside", 63, {70}, 100, false},
                                           GuardCase{"62_enabled_1_soloed_outside", 62, {70}, 100, true},
                                           GuardCase{"64_enabled_inside", 64, {}, 10, true},
                                           GuardCase{"unsolo_always_works", 63, {70}, 70, true},
                                           GuardCase{"soloed_enabled_counted_once", 64, {5}, 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, ActivateChannelsMarksStripsAndScrollsInSoloMode)
{
    push(range(0, 64), {1});
    s(1).setSoloed(true);
    midi.plug("Launchpad:in", "");
    const std::size_t painted = midi.sent.size();
    // The list replaces the active marks as a whole. Channel 1 is in it but stays inactive,
    // because solo takes precedence over active.
    manager.activateChannels({0, 1, 60, 200});
    scheduler.runDue();
    EXPECT_TRUE(s(0).isActive());
    EXPECT_FALSE(s(1).isActive());
    EXPECT_TRUE(s(1).isSoloed());
    EXPECT_TRUE(s(200).isActive());  // hidden strips take the mark too
    EXPECT_TRUE(grid.scrolledTo.empty());
    EXPECT_EQ(midi.sent.size(), painted + 1);

    settings.solo = true;
    manager.activateChannels({60});
    scheduler.runDue();
    EXPECT_EQ(grid.scrolledTo, Ints{60});
    EXPECT_FALSE(s(0).isActive());

    manager.activateChannels({});
    scheduler.runDue();
    for (int c = 0; c < 256; ++c) EXPECT_FALSE(s(c).isActive()) << c;
    EXPECT_TRUE(s(1).isSoloed());
    EXPECT_EQ(midi.sent.size(), painted + 3);
}

TEST_F(ManagerFixture, GroupSwitching)
{
    for (bool solo : {true, false}) {
        settings.solo = solo;
        push({0, 1, 2, 3, 4}, {3});
        // Channel numbers follow the list: group 2 holds 0, 1, 3 and 10, of which 3 is soloed and
        // 10 is not enabled.
        Value::List list{entry("a", 2, nullptr), entry("b", 2, nullptr), entry("c", 1, nullptr), entry("d", 2, nullptr),
                         entry("e", 0, nullptr), entry("f", 0, nullptr), entry("g", 0, nullptr), entry("h", 0, nullptr),
                         entry("i", 0, nullptr), entry("j", 0, nullptr), entry("k", 2, nullptr)};
        manager.updateChannels(list);
        manager.activateChannels({2, 4, 10});
        // Switching group 2 on with 2 and 4 active: in solo mode the group replaces them and
        // leaves 0 and 1, otherwise it is added and gives 0, 1, 2, 4. Soloed channel 3 is left out
        // in both cases.
        const Ints result = manager.setGroupState(true, 2);
        if (solo) {
            EXPECT_EQ(result, (Ints{0, 1}));
            EXPECT_FALSE(s(2).isActive());
            EXPECT_FALSE(s(4).isActive());
        } else {
            EXPECT_EQ(result, (Ints{0, 1, 2, 4}));
            EXPECT_TRUE(s(2).isActive());
        }
        EXPECT_TRUE(s(3).isSoloed());
        EXPECT_FALSE(s(3).isActive());
        EXPECT_TRUE(s(10).isActive());  // not enabled: untouched, not listed
        // Switching the group off takes 0 and 1 away again. In solo mode nothing remains, because
        // 2 and 4 were already dropped when the group came on.
        EXPECT_EQ(manager.setGroupState(false, 2), solo ? Ints{} : (Ints{2, 4}));
    }
}

struct ArrowCase {
    const char* name;
    bool solo;
    int activePosition;  // -1: nothing active
    ChannelStripManagerInterface::ArrowKey key;
    int expectedPosition;  // -1: nothing happens
};

class ArrowTable : public ManagerFixture, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(ArrowTable, Keys)
{
    using K = ChannelStripManagerInterface::ArrowKey;
    (void)K::Up;
    const ArrowCase& c = GetParam();
    settings.solo = c.solo;
    const Ints enabled = range(100, 20);  // positions 0..19 hold channels 100..119
    push(enabled);
    // The arrow keys start from the engine's active set, not from the strips' marks, which is why
    // only this set is filled.
    sets.active = c.activePosition >= 0 ? Ints{enabled[static_cast<std::size_t>(c.activePosition)]} : Ints{};
    const Ints activeBefore = sets.active;
    const bool moved = manager.arrowKeyPressed(c.key);
    EXPECT_EQ(moved, c.expectedPosition >= 0) << c.name;
    if (c.expectedPosition >= 0) {
        const int ch = enabled[static_cast<std::size_t>(c.expectedPosition)];
        EXPECT_EQ(sets.active, Ints{ch}) << c.name;
        EXPECT_TRUE(s(ch).isActive()) << c.name;
    } else {
        EXPECT_EQ(sets.active, activeBefore) << c.name;
    }
    EXPECT_TRUE(delegate.calls.empty());
}

using K = ChannelStripManagerInterface::ArrowKey;
// Up and down move by 8 and left and right by 1, and a target outside 0 to 19 changes nothing:
// down from 15 would be 23. With no active channel the start is -1, so right gives 0 and down
// gives -1 + 8 = 7.
INSTANTIATE_TEST_SUITE_P(
    Solo, ArrowTable,
    ::testing::Values(
        ArrowCase{"up_from_9", true, 9, K::Up, 1}, ArrowCase{"down_from_9", true, 9, K::Down, 17},
        ArrowCase{"left_from_9", true, 9, K::Left, 8}, ArrowCase{"right_from_9", true, 9, K::Right, 10},
        ArrowCase{"up_from_0", true, 0, K::Up, -1}, ArrowCase{"left_from_0", true, 0, K::Left, -1},
        ArrowCase{"right_from_last", true, 19, K::Right, -1}, ArrowCase{"down_from_15_past_end", true, 15, K::Down, -1},
        ArrowCase{"none_active_right", true, -1, K::Right, 0}, ArrowCase{"none_active_down", true, -1, K::Down, 7},
        ArrowCase{"other_key", true, 9, K::Other, -1}, ArrowCase{"solo_mode_off", false, 9, K::Right, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, ArrowFromAnActiveChannelThatIsNotEnabledStartsAtMinusOne)
{
    settings.solo = true;
    push({10, 11, 12});
    // Channel 50 has no display position and counts as -1, so right lands on position 0, which is
    // channel 10. The new set replaces 50 instead of adding to it.
    sets.active = {50};
    EXPECT_TRUE(manager.arrowKeyPressed(K::Right));
    EXPECT_EQ(sets.active, Ints{10});
}

}  // namespace
