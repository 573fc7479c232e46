#include "app/ViewController.h"
#include "client/ClientMessages.h"
#include "strips/ChannelStrip.h"
#include "strips/StripPorts.h"
#include "strips/StripSettings.h"
#include "support/ManualScheduler.h"
#include "support/app/AppFakes.h"
#include "support/app/ControllerRig.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Flattens a Value list for comparison. EXPECT does not stop the loop, so an element of another
// kind fails the test but still lands in the result. Arrays and ordered sets come out alike, which
// is why callers check the container kind separately.
std::vector<std::int32_t> ints(const Value& list)
{
    std::vector<std::int32_t> out;
    for (const Value& v : list.list()) {
        EXPECT_TRUE(v.isInteger());
        out.push_back(v.intValue());
    }
    return out;
}

// The rig is a base class, so test bodies can name engine, strips, clients and the rest directly.
// GoogleTest builds a new fixture for each test, so nothing recorded in one test carries over to
// the next.
class Controller : public ::testing::Test, protected ControllerRig {
protected:
    // The current path starts as something the controller must clear or replace.
    Controller() { app->setCurrentPath(std::string("unset")); }

    std::optional<std::string> currentPath() const { return app->currentPath(); }

    // Gives channels `g` the group number of entry index.
    void setGroups(const std::vector<std::pair<int, int>>& channelGroup)
    {
        // Edits a copy of the list and hands it back through channelsChanged, so this is a full
        // push with its own events and client messages, not a quiet change of a field. The first
        // number of a pair is a row index and must lie inside the list: {3, 2} puts row 3 in group
        // 2. The output pair is passed back unchanged.
        Value rows = vc->chanList();
        for (auto [c, g] : channelGroup) rows[static_cast<std::size_t>(c)].set("groupIndex", Value(g));
        vc->channelsChanged(rows, vc->groupList(), engine.pair);
    }

    void clearSent()
    {
        // Only the two logs are emptied. What the strips recorded, such as activations and
        // groupSwitches, stays, so tests look at back() or compare sizes for those.
        clients.sent.clear();
        events.clear();
    }

    MemoryShowFiles& files = memoryFiles;
};

}  // namespace

// Covers the time before a device is confirmed: the three subsystems exist and the engine already
// reports to the controller, but there is no channel list and no client manager. Both arrive with
// the confirmation.
TEST_F(Controller, ViewLoadMakesSubsystemsInOrderAndNoClientServer)
{
    vc->viewDidLoad();
    EXPECT_EQ(created, (std::vector<std::string>{"strips", "wireless", "engine"}));
    EXPECT_EQ(engine.delegate(), vc.get());
    EXPECT_EQ(wireless.discoveries, 1);
    EXPECT_EQ(view.left, "0 clients connected");
    EXPECT_EQ(view.middle, "Streaming: OFF");
    EXPECT_TRUE(vc->chanList().isNull());

    vc->viewDidAppear();
    EXPECT_EQ(view.reset.title(), "Reset");
    EXPECT_EQ(view.soloClear.title(), "Solo clear");
    EXPECT_EQ(view.channelIO.title(), "Ch I/O");
    EXPECT_EQ(view.reset.delegate(), vc.get());
    EXPECT_EQ(view.version, "V0.1");
    EXPECT_EQ(view.startupDialogs, 1);
    EXPECT_FALSE(view.openShown);
    EXPECT_EQ(vc->clientManager(), nullptr);
}

// The confirmation creates the client manager last and links it both ways, as delegate of the
// controller and as a member known to the engine.
TEST_F(Controller, ConfirmationWithoutFileBringsTheDefaultShow)
{
    start(16, 2);
    EXPECT_EQ(created.back(), "clients");
    EXPECT_EQ(clients.delegate(), vc.get());
    EXPECT_EQ(engine.clientManager(), &clients);
    // Nine names against eight buttons: entry 0 is "None", the choice for a channel without a
    // group, so it has no button.
    EXPECT_EQ(vc->groupList().size(), 9u);
    ASSERT_EQ(vc->chanList().size(), 16u);
    EXPECT_EQ(vc->chanList().at(0).get("channelEnabled"), Value(true));
    EXPECT_EQ(engine.pair, 0);
    EXPECT_FALSE(currentPath().has_value());
    EXPECT_EQ(view.right, "16 channels / 48000.00 Hz");
    EXPECT_TRUE(view.openShown);
    EXPECT_EQ(defaults.values["InputDeviceUID"], Value("in-uid"));
    EXPECT_EQ(defaults.values["OutputDeviceUID"], Value("out-uid"));
    EXPECT_EQ(engine.inUID, "in-uid");
    EXPECT_EQ(engine.outUID, "out-uid");
    EXPECT_TRUE(engine.listening);
    EXPECT_EQ(clients.startCount, 1);
    ASSERT_EQ(view.groups.size(), 8u);
    // A button shows only while some channel uses its group, and the default show puts no channel
    // in one.
    for (const auto& b : view.groups) EXPECT_TRUE(b->isHidden());
    EXPECT_EQ(strips.delegate(), vc.get());
    ASSERT_EQ(strips.layouts.size(), 1u);
    EXPECT_EQ(strips.layouts[0].size(), 16u);
}

TEST_F(Controller, StatusLabelOfSixtyFourInputs)
{
    start(64, 2);
    EXPECT_EQ(view.right, "64 channels / 48000.00 Hz");
}

// Compares the whole log, so an extra, missing or moved call fails as well. Clients are told of
// the new set-up and the strips are rebuilt before the engine starts.
TEST_F(Controller, DeviceChangeAndPushRunInOrder)
{
    start();
    const std::vector<std::string> expected = {
        "engine.init",
        "engine.resetChannels",
        "engine.setOutputChannel 0",
        "engine.updateEnabledChannels",
        "clients.everyone ChannelCount",
        "clients.everyone GroupNames",
        "clients.everyone Channels",
        "engine.setOutputChannel 0",
        "wireless.activate",
        "strips.setDelegate",
        "strips.updateChannels",
        "engine.start",
    };
    // This first push begins with engine.init. A later push through channelsChanged begins with
    // engine.stop instead, as TableCopiesAndHandBack checks.
    EXPECT_EQ(events, expected);
    const auto count = clients.toEveryone("ChannelCount");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0].get("Value"), Value(16));
    EXPECT_EQ(clients.toEveryone("Channels")[0].get("Value"), vc->chanList());
    EXPECT_EQ(clients.toEveryone("GroupNames")[0].get("Value"), vc->groupList());
}

// A show with more entries than the device has inputs is refused as a whole, not cut: 17 entries
// against 16 inputs give one alert, and the default list of 16 takes its place.
TEST_F(Controller, RefusedFileAtConfirmationStillPushesTheDefaultShow)
{
    Value::List many;
    for (int n = 1; n <= 17; ++n) many.push_back(Value::dictionary({{"channelNumber", Value(std::to_string(n))}}));
    files.files["/shows/big.lmf"] = Value::dictionary({{"chanList", Value::array(many)}});
    start(16, 2, std::string("/shows/big.lmf"));
    EXPECT_EQ(alerter.alerts, std::vector<std::string>{show::channelAmountAlert(17, 16)});
    EXPECT_EQ(alerter.maxModalDepthSeen, 1);
    EXPECT_FALSE(currentPath().has_value());
    EXPECT_EQ(vc->chanList().size(), 16u);
    // The refusal must not lead to a second push: the default show goes to the engine once, after
    // the file has been turned down.
    EXPECT_EQ(engine.pushes.size(), 1u);

    // A file that is missing or unreadable is refused the same way.
    vc->devicesChanged("in-uid", "out-uid", std::string("/shows/missing.lmf"));
    EXPECT_EQ(alerter.alerts.back(), show::unreadableFileAlert());
    EXPECT_FALSE(currentPath().has_value());
    EXPECT_EQ(vc->chanList().size(), 16u);
}

// The entries are given out of order, 03 before 01, and come back sorted by channel number. The
// list keeps its two entries although the device has 16 inputs.
TEST_F(Controller, AcceptedFileAtConfirmationBecomesTheCurrentPath)
{
    Value::List entries;
    entries.push_back(Value::dictionary({{"channelNumber", Value("03")},
                                         {"channelEnabled", Value(true)},
                                         {"groupIndex", Value(2)},
                                         {"deviceName", Value("RX 1")}}));
    entries.push_back(Value::dictionary(
        {{"channelNumber", Value("01")}, {"channelEnabled", Value(true)}, {"deviceName", Value("No device")}}));
    files.files["/shows/a.lmf"] = Value::dictionary(
        {{"chanList", Value::array(entries)}, {"groupList", show::defaultGroupList()}, {"outputChannel", Value(2)}});
    wireless.names = {"RX 1", "RX 2"};
    start(16, 4, std::string("/shows/a.lmf"));
    EXPECT_TRUE(alerter.alerts.empty());
    EXPECT_EQ(currentPath(), std::optional<std::string>("/shows/a.lmf"));
    ASSERT_EQ(vc->chanList().size(), 2u);
    EXPECT_EQ(vc->chanList().at(0).get("channelNumber"), Value("01"));
    EXPECT_EQ(engine.pair, 2);
    // The engine counts from zero, so channel numbers "01" and "03" become indices 0 and 2.
    EXPECT_EQ(engine.enabled, (ChannelSet{0, 2}));
    // The entry with "No device" is left out, so the receiver side is asked for one name only,
    // even though RX 2 is also available.
    EXPECT_EQ(wireless.activeNames, std::vector<std::string>{"RX 1"});
    EXPECT_EQ(wireless.requested, std::vector<std::string>{"RX 1"});
    // Group 2 is used: its button shows, in its own place; the others hide.
    ASSERT_EQ(view.groups.size(), 8u);
    for (const auto& b : view.groups) EXPECT_EQ(b->isHidden(), b->groupID() != 2);
    EXPECT_DOUBLE_EQ(view.group(2)->frame.x, 100.0);
}

// The pair is raised to 0 when it is below that, while a valid one passes unchanged: -1 becomes 0
// and 2 stays 2.
TEST_F(Controller, PushNeverHandsTheEngineANegativePair)
{
    start(16, 4);
    vc->channelsChanged(vc->chanList(), vc->groupList(), -1);
    EXPECT_EQ(engine.pair, 0);
    vc->channelsChanged(vc->chanList(), vc->groupList(), 2);
    EXPECT_EQ(engine.pair, 2);
}

// A confirmation cancels the timer of the one before it. If the old one stayed, two timers would
// run the status pass and the work would double with each confirmation.
TEST_F(Controller, OneControllerTimerWhateverTheNumberOfConfirmations)
{
    start();
    const TimerId first = vc->controllerTimer();
    vc->devicesChanged("in-uid", "out-uid", std::nullopt);
    EXPECT_FALSE(scheduler.isScheduled(first));
    EXPECT_TRUE(scheduler.isScheduled(vc->controllerTimer()));
    EXPECT_DOUBLE_EQ(scheduler.periodOf(vc->controllerTimer()), 1.0);
    // The default mode is what makes the timer stand still while a modal panel is up, which
    // TimerLightsTheAlarmUntilReset relies on.
    EXPECT_EQ(scheduler.modeOf(vc->controllerTimer()), TimerMode::Default);
    scheduler.advance(3.0);
    // Three seconds at a period of one second give 3 passes. A leftover first timer would make it
    // 6.
    EXPECT_EQ(strips.statusPasses, 3);
}

// The alarm is latched: a pass can light it, but a pass that finds no warning does not put it out.
// Only the click on Reset does so here, and the same click resets the strips.
TEST_F(Controller, TimerLightsTheAlarmUntilReset)
{
    start();
    settings.disableAll = true;
    scheduler.advance(1.0);
    // disableAll shows as a dimmed button. The opacity is set again in each pass, so it returns to
    // 1.0 on the first pass after the setting is off.
    EXPECT_DOUBLE_EQ(view.reset.opacity(), 0.3);
    EXPECT_FALSE(view.reset.alarm());
    strips.warningOn = true;
    settings.disableAll = false;
    scheduler.advance(1.0);
    EXPECT_DOUBLE_EQ(view.reset.opacity(), 1.0);
    EXPECT_TRUE(view.reset.alarm());
    strips.warningOn = false;
    // Five more passes with no warning present show that the light does not depend on the current
    // state of the strips.
    scheduler.advance(5.0);
    EXPECT_TRUE(view.reset.alarm());
    view.reset.click();
    EXPECT_FALSE(view.reset.alarm());
    EXPECT_EQ(strips.resets, 1);

    // The pass pauses while an alert or a panel is up.
    const int before = strips.statusPasses;
    // Entering and leaving must be paired, or the timer would stay paused. The count is read right
    // after leaving, so it also shows that the three missed passes are not made up at once.
    scheduler.enterModal();
    scheduler.advance(3.0);
    scheduler.leaveModal();
    EXPECT_EQ(strips.statusPasses, before);
}

// In solo mode a click replaces the active set instead of adding to it: with 3 active, a click on
// 5 leaves {5}. The strips are told because the mark on another strip has to go out.
TEST_F(Controller, SoloModeClicks)
{
    settings.solo = true;
    start();
    engine.active = {3};
    clearSent();
    vc->setActive(true, 5);
    EXPECT_EQ(engine.active, (ChannelSet{5}));
    EXPECT_EQ(strips.activations.back(), std::vector<std::int32_t>{5});
    auto msgs = clients.toEveryone("ActiveChannels");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].get("Value").isOrderedSet());
    EXPECT_EQ(ints(msgs[0].get("Value")), std::vector<std::int32_t>{5});
    EXPECT_EQ(strips.launchpadRepaints, 1);

    // Switching off the only active channel empties the set and sends clients an empty list, but
    // the strips get no activation call, so the size is compared and not the last entry.
    const std::size_t activationsBefore = strips.activations.size();
    vc->setActive(false, 5);  // the only active channel clicked again
    EXPECT_TRUE(engine.active.empty());
    EXPECT_EQ(strips.activations.size(), activationsBefore);
    EXPECT_TRUE(clients.toEveryone("ActiveChannels").back().get("Value").size() == 0);
}

// A click on a member of a lit group picks that channel alone. The click on 5 arrives with false,
// yet {3, 5} becomes {5} and not {3}, the group button goes out, and the strips are told to mark 5
// again.
TEST_F(Controller, SoloModeClickWhileAGroupIsOn)
{
    settings.solo = true;
    start();
    setGroups({{3, 2}, {5, 2}});
    // Stands for the strip side, which decides what a group switch makes active. The controller
    // takes the returned list as the engine's new active set.
    strips.groupResult = [](bool on, std::int32_t) {
        return on ? std::vector<std::int32_t>{3, 5} : std::vector<std::int32_t>{};
    };
    view.group(2)->press();
    EXPECT_EQ(engine.active, (ChannelSet{3, 5}));
    EXPECT_TRUE(view.group(2)->state());
    vc->setActive(false, 5);  // the strip put its own mark out
    EXPECT_FALSE(view.group(2)->state());
    EXPECT_EQ(engine.active, (ChannelSet{5}));
    EXPECT_EQ(strips.activations.back(), std::vector<std::int32_t>{5});
}

// Without solo mode clicks add and remove single channels, and the order of clicking is kept in
// what clients receive. No activation call goes to the strips in this mode.
TEST_F(Controller, ClicksWithoutSoloMode)
{
    settings.solo = false;
    start();
    engine.active.clear();
    for (int c : {1, 7, 3}) vc->setActive(true, c);
    EXPECT_EQ(engine.active, (ChannelSet{1, 7, 3}));
    vc->setActive(false, 7);
    EXPECT_EQ(engine.active, (ChannelSet{1, 3}));
    vc->setActive(true, 1);  // already in: no change, still told
    EXPECT_EQ(engine.active, (ChannelSet{1, 3}));
    auto msgs = clients.toEveryone("ActiveChannels");
    // Five clicks give five messages and five repaints: three additions, one removal, and the
    // repeated click on 1 that changes nothing.
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_TRUE(msgs.back().get("Value").isOrderedSet());
    EXPECT_EQ(ints(msgs.back().get("Value")), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(strips.launchpadRepaints, 5);
    EXPECT_TRUE(strips.activations.empty());
}

// Pressing a group button puts the other buttons out. toggleGroup flips just the named one, so the
// two ways into the same group switch differ in what happens to the rest.
TEST_F(Controller, GroupButtonsAndLaunchpadGroupControls)
{
    settings.solo = true;
    start();
    setGroups({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    for (int g : {1, 2, 4}) view.group(g)->setState(true);
    view.group(3)->press();
    for (int g : {1, 2, 4}) EXPECT_FALSE(view.group(g)->state()) << g;
    EXPECT_TRUE(view.group(3)->state());
    EXPECT_EQ(strips.groupSwitches.back(), (std::pair<std::int32_t, bool>{3, true}));

    view.group(1)->setState(true);
    vc->toggleGroup(3);  // the Launchpad leaves the other buttons alone
    EXPECT_TRUE(view.group(1)->state());
    EXPECT_FALSE(view.group(3)->state());
    EXPECT_EQ(strips.groupSwitches.back(), (std::pair<std::int32_t, bool>{3, false}));

    // A number without a button counts as a switch to off. The strip side is still called, with
    // {12, false}, so it must cope with group numbers it does not have.
    vc->toggleGroup(12);  // no such button
    EXPECT_EQ(strips.groupSwitches.back(), (std::pair<std::int32_t, bool>{12, false}));
}

TEST_F(Controller, GroupSwitchSendsTheActiveListAsAnArray)
{
    start();
    strips.groupResult = [](bool, std::int32_t) { return std::vector<std::int32_t>{4, 6}; };
    clearSent();
    vc->setGroupState(2, true);
    EXPECT_EQ(engine.active, (ChannelSet{4, 6}));
    auto msgs = clients.toEveryone("ActiveChannels");
    ASSERT_EQ(msgs.size(), 1u);
    // The container kind is part of the message: a group switch sends an array, a click sends an
    // ordered set. ints() would accept either.
    EXPECT_TRUE(msgs[0].get("Value").isArray());
    EXPECT_EQ(ints(msgs[0].get("Value")), (std::vector<std::int32_t>{4, 6}));
}

// Solo state lives in two places, the engine's ordered set and the channelSoloed field of each
// row, and both must change together.
TEST_F(Controller, SoloChangesKeepEntriesInLine)
{
    start();
    vc->longClicked(true, 2);
    vc->longClicked(true, 0);
    vc->longClicked(true, 2);  // already soloed
    EXPECT_EQ(engine.soloed, (ChannelSet{2, 0}));
    auto msgs = clients.toEveryone("SoloChannels");
    // The repeated long click on 2 adds no duplicate and keeps 2 in first place, but it is still
    // announced, hence three messages for three calls.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_TRUE(msgs.back().get("Value").isOrderedSet());
    EXPECT_EQ(ints(msgs.back().get("Value")), (std::vector<std::int32_t>{2, 0}));
    for (std::size_t i = 0; i < vc->chanList().size(); ++i)
        EXPECT_EQ(vc->chanList().at(i).get("channelSoloed"), Value(i == 0 || i == 2)) << i;
    vc->longClicked(false, 2);
    EXPECT_EQ(engine.soloed, (ChannelSet{0}));
    EXPECT_EQ(vc->chanList().at(2).get("channelSoloed"), Value(false));
    // Saving writes the new values.
    EXPECT_EQ(vc->settingsDictionary().get("chanList").at(0).get("channelSoloed"), Value(true));
}

// Clears the active channels only. Soloed channels and the lit group button are left as they were,
// and the strips do get an empty activation list here, unlike when the last active channel is
// clicked off.
TEST_F(Controller, SoloClearKeepsSoloedChannels)
{
    start();
    engine.active = {1, 2};
    engine.soloed = {4};
    view.group(3)->setState(true);
    clearSent();
    view.soloClear.click();
    EXPECT_TRUE(engine.active.empty());
    EXPECT_EQ(engine.soloed, (ChannelSet{4}));
    EXPECT_TRUE(view.group(3)->state());
    EXPECT_EQ(strips.activations.back(), std::vector<std::int32_t>{});
    auto msgs = clients.toEveryone("ActiveChannels");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs[0].get("Value").isOrderedSet());
}

// Closing the window by itself changes no data. Edits made in the table reach the controller
// through channelsChanged.
TEST_F(Controller, ChannelIOButtonOpensTheTableAndClosingBringsOpenBack)
{
    start();
    view.channelIO.click();
    EXPECT_EQ(view.channelIOTables, 1);
    EXPECT_FALSE(view.openShown);
    const Value before = vc->chanList();
    vc->ioWindowClosed();
    EXPECT_TRUE(view.openShown);
    EXPECT_EQ(vc->chanList(), before);
}

// The table works on rows with added choice lists, deviceNames and groupNames, which must not leak
// into the controller's own list. Receiver names come sorted after "No device": beta, Alpha, gamma
// are offered as Alpha, beta, gamma.
TEST_F(Controller, TableCopiesAndHandBack)
{
    wireless.names = {"beta", "Alpha", "gamma"};
    start(4, 4);
    const ChannelTableCopies t = vc->channelTableCopies();
    EXPECT_EQ(t.channelAmount, 4);
    EXPECT_EQ(t.outputChannelCount, 4);
    ASSERT_EQ(t.channelList.size(), 4u);
    const Value& row = t.channelList.at(0);
    EXPECT_EQ(row.get("deviceName"), Value("No device"));
    EXPECT_EQ(row.get("deviceNames"),
              Value::array({Value("No device"), Value("Alpha"), Value("beta"), Value("gamma")}));
    EXPECT_EQ(row.get("groupNames").size(), 9u);
    EXPECT_EQ(row.get("groupNames").at(0), Value("None"));
    EXPECT_FALSE(vc->chanList().at(0).contains("deviceNames"));  // copies only

    engine.active = {0, 3};
    Value rows = t.channelList;
    rows[3].set("channelEnabled", Value(true));
    rows[3].set("deviceName", Value("beta"));
    // Makes five rows for a device with four inputs. Unlike a show file with too many entries, the
    // extra row is dropped and no refusal follows.
    rows.append(rows.at(0));  // more rows than channels: cut
    clearSent();
    vc->channelsChanged(rows, t.groupList, 2);
    EXPECT_EQ(vc->chanList().size(), 4u);
    EXPECT_EQ(engine.pair, 2);
    // Row 0 is enabled by the default show and row 3 was enabled above, which gives {0, 3}.
    EXPECT_EQ(engine.enabled, (ChannelSet{0, 3}));
    EXPECT_EQ(wireless.activeNames, std::vector<std::string>{"beta"});
    EXPECT_EQ(strips.activations.back(), (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(clients.commandsToEveryone(),
              (std::vector<std::string>{"ChannelCount", "GroupNames", "Channels", "ActiveChannels"}));
    EXPECT_TRUE(clients.toEveryone("ActiveChannels")[0].get("Value").isArray());
    // The engine is stopped before the lists change and started again as the very last step, so
    // the whole push happens while it stands still.
    EXPECT_EQ(events.front(), "engine.stop");
    EXPECT_EQ(events.back(), "engine.start");
}

// The query must answer false for an index without a row, before there is a list as well as
// outside it. With four channels, 4 is the first index past the end.
TEST_F(Controller, RfWarningQuery)
{
    EXPECT_FALSE(vc->isRfWarningDisabled(0));  // no list yet
    start(4, 2);
    Value rows = vc->chanList();
    rows[1].set("rfDisabled", Value(true));
    vc->channelsChanged(rows, vc->groupList(), 0);
    struct Case {
        int c;
        bool disabled;
    };
    for (const Case& c : std::vector<Case>{{0, false}, {1, true}, {3, false}, {4, false}, {-1, false}, {1000, false}})
        EXPECT_EQ(vc->isRfWarningDisabled(c.c), c.disabled) << c.c;
}

namespace {
// A lookup that finds no receiver, enough to build a real ChannelStrip whose counters can be read.
class NoReceivers : public ReceiverLookup {
public:
    std::optional<ReceiverReading> receiver(const std::string&) const override { return std::nullopt; }
};
}  // namespace

TEST_F(Controller, EngineWarningCallsRaiseStripCounters)
{
    start();
    FixedStripSettings stripSettings;
    NoReceivers receivers;
    ChannelStrip strip(3, clock, scheduler, stripSettings, receivers);
    // The controller finds strips through this map by channel index. Channel 4 has no entry, so
    // the warning for it must end without effect.
    strips.strips[3] = &strip;
    vc->symmetryWarning(3);
    vc->symmetryWarning(3);
    vc->clipWarning(3);
    vc->meanWarning(3);
    vc->hfWarning(3);
    vc->peakWarning(3);
    vc->symmetryWarning(4);  // no strip: nothing
    // Two symmetry calls against one of each other kind show that a warning raises its own counter
    // by one and leaves the rest alone.
    EXPECT_EQ(strip.symmetryWarnings(), 2);
    EXPECT_EQ(strip.clipWarnings(), 1);
    EXPECT_EQ(strip.meanWarnings(), 1);
    EXPECT_EQ(strip.hfWarnings(), 1);
    EXPECT_EQ(strip.peakWarnings(), 1);
    // A counter at its largest value stays there instead of overflowing.
    strip.setSymmetryWarnings(std::numeric_limits<std::int32_t>::max());
    vc->symmetryWarning(3);
    EXPECT_EQ(strip.symmetryWarnings(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(strip.lpfWarnings(), 0);
}

// A new client gets the full state in a fixed order, starting with the channel count, so it needs
// no earlier message to build its picture. These go to that client only, not to everyone.
TEST_F(Controller, NewClientReceivesExactlySevenMessages)
{
    settings.streaming = 0;
    start(32, 2);
    engine.soloed = {7};
    engine.active = {2, 1};
    clients.sent.clear();
    StandInClientSocket& k = clients.connectClient("127.0.0.2");  // the server tells the controller
    ASSERT_EQ(clients.sent.size(), 7u);
    const char* names[] = {"ChannelCount", "SampleRate",   "StreamChannels", "GroupNames",
                           "Channels",     "SoloChannels", "ActiveChannels"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(clients.sent[i].to, &k);
        EXPECT_EQ(clients.sent[i].message.get("Command"), Value(names[i]));
    }
    EXPECT_EQ(clients.sent[0].message.get("Value"), Value(32));
    // The kind is checked as well as the number, since a double of 48000 would also compare well
    // after conversion.
    EXPECT_TRUE(clients.sent[1].message.get("Value").isFloat32());
    EXPECT_EQ(clients.sent[1].message.get("Value").floatValue(), 48000.0f);
    // The stream channel count is the setting plus one: 0 is sent as 1, and 1 as 2.
    EXPECT_EQ(clients.sent[2].message.get("Value"), Value(1));
    EXPECT_EQ(clients.sent[3].message.get("Value").size(), 9u);
    EXPECT_EQ(clients.sent[4].message.get("Value").size(), 32u);
    EXPECT_TRUE(clients.sent[5].message.get("Value").isArray());
    EXPECT_EQ(ints(clients.sent[5].message.get("Value")), std::vector<std::int32_t>{7});
    EXPECT_TRUE(clients.sent[6].message.get("Value").isArray());
    EXPECT_EQ(ints(clients.sent[6].message.get("Value")), (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(view.left, "1 client(s) connected");

    settings.streaming = 1;
    vc->connected(k);
    // The first connection filled places 0 to 6 and this call adds seven more from 7 on, so the
    // third of them, StreamChannels, is at 9.
    EXPECT_EQ(clients.sent[9].message.get("Value"), Value(2));

    clients.disconnectClient(k);
    EXPECT_EQ(view.left, "0 client(s) connected");
}

// A command is carried out first and then sent on unchanged to everyone, so messages caused by its
// effect come before the echo. The cases run on one controller in this order, and the checks after
// the loop depend on what has piled up.
TEST_F(Controller, ClientCommandsAreCarriedOutThenEchoed)
{
    settings.solo = false;
    start();
    StandInClientSocket k("127.0.0.2");
    struct Case {
        Value message;
        std::vector<std::string> everyone;  // commands sent to everyone, in order
    };
    auto msg = [](const char* cmd, std::optional<Value> v = std::nullopt) {
        return v ? ClientMessage::make(cmd, *v) : ClientMessage::make(cmd);
    };
    // ChannelClicked yields just the echo because no onClientClick is set here. A list of active
    // channels also has no separate effect message, as its echo already carries the list. A
    // dictionary without a command is echoed too and shows up as an empty name.
    const std::vector<Case> cases = {
        {msg("ChannelClicked", Value(5)), {"ChannelClicked"}},  // the strip side calls setActive
        {msg("ChannelLongClicked", Value(6)), {"ChannelLongClicked"}},
        {msg("GroupClicked", Value(2)), {"ActiveChannels", "GroupClicked"}},
        {msg("ActiveChannels", Value::array({Value(1), Value(2)})), {"ActiveChannels"}},
        {msg("StartStream"), {"StartStream"}},
        {msg("ResetWarnings"), {"ResetWarnings"}},
        {msg("Clear"), {"ActiveChannels", "Clear"}},
        {msg("StopStream"), {"StopStream"}},
        {msg("Whatever", Value(1)), {"Whatever"}},
        {Value::dictionary({{"Value", Value(3)}}), {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.debugString());
        clients.sent.clear();
        vc->messageReceived(c.message, k);
        EXPECT_EQ(clients.commandsToEveryone(), c.everyone);
        ASSERT_FALSE(clients.sent.empty());
        EXPECT_EQ(clients.sent.back().message, c.message);  // unchanged echo, last
    }
    EXPECT_EQ(strips.clientClicks, std::vector<std::int32_t>{5});
    EXPECT_EQ(strips.clientLongClicks, std::vector<std::int32_t>{6});
    EXPECT_EQ(strips.groupSwitches.front(), (std::pair<std::int32_t, bool>{2, true}));
    // The first recorded activation belongs to the ActiveChannels message, so the group click
    // before it made none. The later Clear is what leaves the engine with no active channel.
    EXPECT_EQ(strips.activations[0], (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(strips.resets, 1);
    EXPECT_TRUE(engine.active.empty());
}

TEST_F(Controller, AClientClickReachesEveryClientAsEffectThenEcho)
{
    settings.solo = true;
    start();
    // The strip side answers a client click by running the click rule on the controller.
    strips.onClientClick = [this](std::int32_t c) { vc->setActive(true, c); };
    StandInClientSocket k("127.0.0.2");
    clients.sent.clear();
    const Value click = ClientMessage::make("ChannelClicked", Value(4));
    vc->messageReceived(click, k);
    EXPECT_EQ(clients.commandsToEveryone(), (std::vector<std::string>{"ActiveChannels", "ChannelClicked"}));
    EXPECT_EQ(ints(clients.sent[0].message.get("Value")), std::vector<std::int32_t>{4});
    EXPECT_EQ(clients.sent[1].message, click);
}

TEST_F(Controller, GroupClickedWithNoSuchButtonSwitchesOffAndSendsEmptyActive)
{
    settings.solo = true;
    start();
    strips.groupResult = [](bool on, std::int32_t) {
        return on ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{};
    };
    engine.active = {1, 2};
    StandInClientSocket k("127.0.0.2");
    clients.sent.clear();
    vc->messageReceived(ClientMessage::make("GroupClicked", Value(9)), k);
    EXPECT_EQ(strips.groupSwitches.back(), (std::pair<std::int32_t, bool>{9, false}));
    EXPECT_TRUE(engine.active.empty());
    auto msgs = clients.toEveryone("ActiveChannels");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].get("Value").size(), 0u);
}

// Values are not converted: text "5", 2.0 and true are no channel or group numbers, and 1LL << 40
// does not fit 32 bits. One bad element rejects a whole list, so [1, "2"] does not activate 1.
// Each message still produces its echo and nothing else.
TEST_F(Controller, CommandsWithBadValueKindsChangeNothingButAreEchoed)
{
    start();
    // A channel is active beforehand so that a command wrongly treated as an empty list would be
    // noticed.
    engine.active = {1};
    StandInClientSocket k("127.0.0.2");
    const std::vector<Value> bad = {
        ClientMessage::make("ChannelClicked", Value("5")),
        ClientMessage::make("ChannelClicked"),
        ClientMessage::make("ChannelLongClicked", Value(2.0)),
        ClientMessage::make("GroupClicked", Value(true)),
        ClientMessage::make("GroupClicked", Value(1LL << 40)),
        ClientMessage::make("ActiveChannels", Value(3)),
        ClientMessage::make("ActiveChannels", Value::array({Value(1), Value("2")})),
        Value::dictionary({{"Command", Value(7)}}),
    };
    for (const Value& m : bad) {
        SCOPED_TRACE(m.debugString());
        clients.sent.clear();
        vc->messageReceived(m, k);
        ASSERT_EQ(clients.sent.size(), 1u);
        EXPECT_EQ(clients.sent[0].message, m);
    }
    EXPECT_TRUE(strips.clientClicks.empty());
    EXPECT_TRUE(strips.clientLongClicks.empty());
    EXPECT_TRUE(strips.groupSwitches.empty());
    EXPECT_TRUE(strips.activations.empty());
    EXPECT_EQ(engine.active, (ChannelSet{1}));
}

// Indices outside the device are dropped one by one and the rest is used, unlike an element of the
// wrong kind, which rejects the list.
TEST_F(Controller, ClientActiveChannelsKeepOnlyChannelsOfTheDevice)
{
    start(16, 2);
    StandInClientSocket k("127.0.0.2");
    struct Case {
        Value::List sent;
        ChannelSet active;
    };
    // With 16 inputs the valid range is 0 to 15, so {3, -1, 999, 3, 15, 16} becomes {3, 15}. A
    // list with no valid index is still obeyed and empties the active set. The lowest 32-bit value
    // is written as a subtraction because 2147483648 does not fit an int.
    const std::vector<Case> cases = {
        {{Value(3), Value(-1), Value(999), Value(3), Value(15), Value(16)}, {3, 15}},
        {{Value(0), Value(2147483647), Value(-2147483647 - 1)}, {0}},
        {{Value(16)}, {}},
    };
    for (const auto& c : cases) {
        const Value m = ClientMessage::make("ActiveChannels", Value::array(c.sent));
        SCOPED_TRACE(m.debugString());
        clients.sent.clear();
        vc->messageReceived(m, k);
        EXPECT_EQ(engine.active, c.active);
        EXPECT_EQ(strips.activations.back(), std::vector<std::int32_t>(c.active.begin(), c.active.end()));
        ASSERT_EQ(clients.sent.size(), 1u);
        EXPECT_EQ(clients.sent[0].message, m);  // the echo is unchanged
    }

    // A long list from a client: repeats dropped, first places kept.
    Value::List many;
    // Multiples of five, 4000 of the 20000 values, are sent as 2. That leaves 16000 different
    // numbers, with 2 in front because it stands at place 0.
    for (int i = 0; i < 20000; ++i) many.push_back(Value(i % 5 == 0 ? 2 : i));
    std::vector<std::int32_t> parsed;
    ASSERT_TRUE(ClientMessage::channelIndices(Value::array(many), parsed));
    // Parsing removes repeats but knows no device limit. The range check comes later, in the
    // controller, and reduces these 16000 to twelve.
    ASSERT_EQ(parsed.size(), 16000u);
    EXPECT_EQ((std::vector<std::int32_t>(parsed.begin(), parsed.begin() + 4)), (std::vector<std::int32_t>{2, 1, 3, 4}));
    vc->messageReceived(ClientMessage::make("ActiveChannels", Value::array(many)), k);
    EXPECT_EQ(engine.active, (ChannelSet{2, 1, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14}));  // 0, 5, 10, 15 were sent as 2
}

// An array at the top level is dropped without an echo, while an empty dictionary is logged and
// still echoed.
TEST_F(Controller, NonDictionaryIsDroppedAndEmptyDictionaryLogged)
{
    start();
    StandInClientSocket k("127.0.0.2");
    std::vector<std::string> lines;
    // The sink is global and this one writes to a local vector, so the old sink has to be put back
    // before the test ends.
    LogSink old = setLogSink([&lines](const std::string& l) { lines.push_back(l); });
    clients.sent.clear();
    vc->parseDictionary(Value::array({Value(1)}), k);
    EXPECT_TRUE(clients.sent.empty());
    vc->parseDictionary(Value::dictionary(), k);
    // Restored ahead of the checks, since a failing ASSERT returns from the test at once.
    setLogSink(old);
    EXPECT_EQ(lines, std::vector<std::string>{"EMPTY DICTIONARY RECEIVED!"});
    ASSERT_EQ(clients.sent.size(), 1u);
}

TEST_F(Controller, StreamCommands)
{
    start();
    StandInClientSocket a("127.0.0.2"), b("127.0.0.4"), udp("", 0, true);
    vc->messageReceived(ClientMessage::make("StartStream"), a);
    EXPECT_EQ(clients.streamHost(), std::optional<std::string>("127.0.0.2"));
    EXPECT_EQ(view.middle, "Streaming to: 127.0.0.2");
    vc->messageReceived(ClientMessage::make("StopStream"), b);  // another host
    EXPECT_EQ(clients.streamHost(), std::optional<std::string>("127.0.0.2"));
    EXPECT_EQ(view.middle, "Streaming: OFF");
    clients.sent.clear();
    // This socket has no host to stream to, so the command has no effect beyond its echo.
    vc->messageReceived(ClientMessage::make("StartStream"), udp);  // a datagram has no connection
    EXPECT_EQ(view.middle, "Streaming: OFF");
    EXPECT_EQ(clients.sent.size(), 1u);
    vc->messageReceived(ClientMessage::make("StopStream"), a);
    EXPECT_FALSE(clients.streamHost().has_value());
}

// The name and the pair are changed first so that the reset can be seen. The default list is sized
// for the current device, here 8 channels, and the pair goes from 2 back to 0.
TEST_F(Controller, NewDocumentPushesTheDefaultShowWithPairZero)
{
    start(8, 4);
    Value rows = vc->chanList();
    rows[2].set("channelName", Value("Vox"));
    vc->channelsChanged(rows, vc->groupList(), 2);
    vc->newDocument();
    EXPECT_EQ(vc->chanList(), show::defaultChannelList(8));
    EXPECT_EQ(vc->groupList(), show::defaultGroupList());
    EXPECT_EQ(engine.pair, 0);
}

// toggleMute returns the new state, while mute returns the text for the next action: after muting
// it says "Unmute".
TEST_F(Controller, MuteToggles)
{
    start();
    EXPECT_TRUE(vc->toggleMute());
    EXPECT_FALSE(vc->toggleMute());
    EXPECT_EQ(vc->mute(), "Unmute");  // not muted before: now muted
    EXPECT_TRUE(engine.muted);
    EXPECT_EQ(vc->mute(), "Mute");
    EXPECT_FALSE(engine.muted);
}

// The stored value is the same dictionary that settingsDictionary builds, and it includes the
// device identifiers beside the lists.
TEST_F(Controller, ViewDisappearingStoresTheShow)
{
    start();
    vc->viewWillDisappear();
    EXPECT_EQ(defaults.values["Settings"], vc->settingsDictionary());
    EXPECT_EQ(defaults.values["Settings"].get("inputDeviceUID"), Value("in-uid"));
}

// Confirming again starts the server anew, which drops the connected clients. They have to connect
// again and then receive the state of the new device.
TEST_F(Controller, SecondConfirmationRestartsTheServerAndNewClientsGetTheNewSetUp)
{
    start(16, 2);
    clients.connectClient("127.0.0.2");
    // Must be set before the confirmation, as the controller takes the channel count from the
    // engine while handling it.
    engine.inputs = 32;
    vc->devicesChanged("in2", "out2", std::nullopt);
    EXPECT_EQ(clients.startCount, 2);
    EXPECT_EQ(clients.connectedSocketCount(), 0u);
    clients.sent.clear();
    clients.connectClient("127.0.0.2");
    ASSERT_EQ(clients.sent.size(), 7u);
    EXPECT_EQ(clients.sent[0].message.get("Value"), Value(32));
    EXPECT_EQ(clients.sent[4].message.get("Value").size(), 32u);
    EXPECT_EQ(view.right, "32 channels / 48000.00 Hz");
}
