// The strip manager's side of the history overlay: the level bytes from the engine's level
// sender, the RF byte of each position's receiver, and the 50 ms redraw that moves the
// histories on unless the grid is scrolling.

#include "engine/Senders.h"
#include "strips/ChannelStripManager.h"
#include "strips/EAGLView.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

constexpr const char* kReceiver = "Lead Vox RX";

struct OverlayFixture : ::testing::Test, StripRig {
    RecordingGridView grid;

    // Channels 4 and 2 displayed, in that order; channel 2 (position 1) names `device`.
    void layout(const char* device)
    {
        // A channel's place in this list is its position: channel 4 is position 0 and channel 2 is
        // position 1. The entries built below are indexed by channel number instead.
        sets.enabled = {4, 2};
        Value::List list;
        for (int c = 0; c < 8; ++c) {
            Value e = Value::dictionary({}, true);
            if (c == 2 && device) e.set("deviceName", device);
            list.push_back(e);
        }
        manager.setGridView(&grid);
        manager.updateChannels(list);
    }
    // Stamps the reading relative to the manual clock, so its age stays exact until a test moves
    // that clock.
    void heard(double secondsAgo, int rf)
    {
        receivers.records[kReceiver] = ReceiverReading{clock.now() - secondsAgo, rf, 50, true, false};
    }
    // Dereferences without a check: call it only after layout() or setGridView(), since the
    // pointer is null before.
    EAGLView& ekg() { return *manager.ekg(); }
};

TEST_F(OverlayFixture, NoOverlayBeforeTheStripsAreMade)
{
    EXPECT_EQ(manager.ekg(), nullptr);
    std::array<std::int8_t, 64> levels{};
    manager.updateLevels(levels.data());  // nothing to hand them to, and no fault
    // Setting the grid view is what creates the overlay. The levels handed over before it left no
    // trace, so the count is 0.
    manager.setGridView(&grid);
    ASSERT_NE(manager.ekg(), nullptr);
    EXPECT_EQ(manager.ekg()->levelCount(), 0);
}

TEST_F(OverlayFixture, LevelBytesAndTheNumberOfPositionsAreCopied)
{
    layout(nullptr);
    std::array<std::int8_t, 64> levels{};
    levels[0] = 30;
    levels[1] = 110;
    // Byte 63 lies far beyond the two displayed positions, so it shows that all 64 bytes are
    // copied, not just the first levelCount() of them.
    levels[63] = 7;
    manager.updateLevels(levels.data());
    EXPECT_EQ(ekg().levelCount(), 2);
    for (int p = 0; p < 64; ++p) EXPECT_EQ(ekg().levels()[p], levels[static_cast<std::size_t>(p)]) << p;
    levels[0] = 0;
    EXPECT_EQ(ekg().levels()[0], 30) << "the bytes are a copy";

    sets.enabled = {4};
    manager.updateChannels({});
    manager.updateLevels(levels.data());
    EXPECT_EQ(ekg().levelCount(), 1);
}

struct RfCase {
    const char* name;
    const char* device;  // nullptr: the entry names no receiver
    bool record;
    // An age of 3.0 still counts and 3.5 does not, so the cases place the cut-off between them
    // without fixing it exactly.
    double age;  // seconds since the receiver was last heard
    // Wider than the byte it ends up in: 133 is clamped to 127, while -1 passes through unchanged.
    int rf;
    std::int8_t shown;
};

class OverlayRfTable : public OverlayFixture, public ::testing::WithParamInterface<RfCase> {};

TEST_P(OverlayRfTable, RfByteOfPositionOne)
{
    const RfCase& c = GetParam();
    layout(c.device);
    if (c.record) heard(c.age, c.rf);
    // Position 1 must be rewritten even when there is no RF to show, and position 5, past the two
    // displayed, must be cleared too. Without the 99s a skipped write would look like a correct 0.
    ekg().rfLevels()[1] = 99;  // a byte of an earlier update does not survive
    ekg().rfLevels()[5] = 99;
    std::array<std::int8_t, 64> levels{};
    manager.updateLevels(levels.data());
    EXPECT_EQ(ekg().rfLevels()[1], c.shown);
    EXPECT_EQ(ekg().rfLevels()[0], 0);
    EXPECT_EQ(ekg().rfLevels()[5], 0);
}

// The generator turns the name field into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Receivers, OverlayRfTable,
                         ::testing::Values(RfCase{"NoReceiverName", nullptr, false, 0, 0, 0},
                                           RfCase{"NoRecordOfThatName", kReceiver, false, 0, 0, 0},
                                           RfCase{"HeardJustNow", kReceiver, true, 0.0, 80, 80},
                                           RfCase{"HeardThreeSecondsAgo", kReceiver, true, 3.0, 80, 80},
                                           RfCase{"HeardThreeAndAHalfSecondsAgo", kReceiver, true, 3.5, 80, 0},
                                           RfCase{"ChannelOff", kReceiver, true, 1.0, -1, -1},
                                           RfCase{"BeyondTheByteSaturates", kReceiver, true, 0.0, 133, 127}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayFixture, StaleReceiverDrawsAtTheFloorWhileClientsStillGetItsRf)
{
    layout(kReceiver);
    heard(3.5, 80);
    // This lookup ignores the reading's age, so the clients still get 80 after 3.5 seconds; the
    // age limit acts only on the manager's way to the overlay.
    const ReceiverRfLookup rfOf = [this](const std::string& name) -> std::optional<std::int32_t> {
        const auto r = receivers.receiver(name);
        return r ? std::optional<std::int32_t>(r->rf) : std::nullopt;
    };
    std::array<std::int8_t, 64> levels{};
    levels[1] = 90;
    LevelSender sender;
    sender.sendLevels(levels.data(), 2, &manager, rfOf, &clients);

    const std::vector<Value> sent = clients.toEveryone();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].get("Command").string(), "RfLevelData");
    ASSERT_EQ(sent[1].get("Value").bytes().size(), 2u);
    EXPECT_EQ(static_cast<std::int8_t>(sent[1].get("Value").bytes()[1]), 80);

    manager.drawChannels();  // records
    manager.drawChannels();  // draws what was recorded
    const float floorY = EAGLView::pointY(1, -1.0f);
    // Index 2 * 179 + 1 is the y of the last of 180 x,y pairs, where the newest value is drawn.
    EXPECT_FLOAT_EQ(ekg().rfLineVertices(1)[2 * 179 + 1], floorY);
    // Level 90 maps to 90 / 100 - 1 = -0.1.
    EXPECT_FLOAT_EQ(ekg().lineVertices(1)[2 * 179 + 1], EAGLView::pointY(1, -0.1f));
}

TEST_F(OverlayFixture, RedrawTickMovesTheHistoriesUnlessTheGridScrolls)
{
    layout(nullptr);
    std::array<std::int8_t, 64> levels{};
    levels[0] = 50;
    manager.updateLevels(levels.data());
    scheduler.advance(1.0);
    // One second holds twenty 50 ms ticks; the range allows one tick either way.
    const int afterOneSecond = ekg().curveStart();
    EXPECT_GE(afterOneSecond, 19);
    EXPECT_LE(afterOneSecond, 21);
    EXPECT_EQ(ekg().drawnCount(), 2);
    EXPECT_FLOAT_EQ(ekg().lineVertices(0)[2 * 179 + 1], EAGLView::pointY(0, -0.5f));

    manager.scrollViewScrolled();
    scheduler.advance(0.45);
    EXPECT_EQ(ekg().curveStart(), afterOneSecond) << "the history stands still while the grid scrolls";
    // This makes 0.75 s since the scroll, by when the pause must have ended.
    scheduler.advance(0.3);
    EXPECT_NE(ekg().curveStart(), afterOneSecond);
}

}  // namespace
