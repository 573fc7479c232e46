// The arrow keys as an operator reaches them: the main window with its controller and the
// real strip manager and grid, a click on a strip through the window (the history overlay
// lies over it), then arrow keys to whatever widget holds the keyboard focus.

#include "app/ui/MainWindow.h"
#include "strips/ChannelStripManager.h"
#include "strips/MidiPort.h"
#include "strips/StripAdapters.h"
#include "strips/StripSettings.h"
#include "strips/ui/ChannelStripGridView.h"
#include "strips/ui/ChannelStripView.h"
#include "strips/ui/StripOverlayView.h"
#include "support/app/ControllerRig.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class NoReceivers : public ReceiverLookup {
public:
    std::optional<ReceiverReading> receiver(const std::string&) const override { return std::nullopt; }
};

// Declared in the order that lets each part outlive what points at it: the strip manager
// outlives the window (its grid and strip views), the window outlives the controller.
struct KeyboardRig {
    ManualClock clock{100.0};
    ManualScheduler scheduler{clock};
    FixedStripSettings stripSettings;
    NoReceivers receivers;
    std::unique_ptr<ControllerRig> controller;
    EngineChannelSets sets{std::function<KALAudioEngineInterface*()>(
        [this]() -> KALAudioEngineInterface* { return controller ? &controller->engine : nullptr; })};
    NoMidiPort midi;
    ChannelStripManager manager{scheduler, clock, stripSettings, receivers, sets, nullptr, midi};
    MainWindow window;
    ChannelStripGridView* grid = nullptr;

    explicit KeyboardRig(int enabledChannels)
    {
        stripSettings.solo = true;
        controller = std::make_unique<ControllerRig>(nullptr, &window, [this] { return &manager; });
        controller->settings.solo = true;
        window.setController(controller->vc.get());
        window.show();
        grid = new ChannelStripGridView(*window.scrollView(), manager, &window);
        controller->engine.inputs = 64;
        controller->vc->devicesChanged("in", "out", std::nullopt);
        Value rows = controller->vc->chanList();
        for (Value& e : rows.list())
            e.set("channelEnabled", Value(e.get("channelNumber").intValue() <= enabledChannels));
        controller->vc->channelsChanged(rows, controller->vc->groupList(), 0);
        QApplication::processEvents();
    }
    ~KeyboardRig()
    {
        window.setController(nullptr);
        controller.reset();
    }
    std::vector<int> active() const { return controller->engine.activeChannels(); }
};

// A click where the operator clicks: on the window, at the middle of the strip's cell.
void clickStrip(KeyboardRig& rig, int channel)
{
    ChannelStripView* v = rig.grid->viewForChannel(channel);
    ASSERT_NE(v, nullptr);
    ASSERT_FALSE(v->isHidden());
    const QPoint at = v->mapTo(&rig.window, QPoint(64, 64));
    QTest::mouseClick(rig.window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
}

void pressKey(Qt::Key key)
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget holds the keyboard focus";
    QTest::keyClick(focus, key);
    QApplication::processEvents();
}

TEST(StripKeysGui, AfterAClickOnAStripArrowKeysStepTheActiveChannel)
{
    KeyboardRig rig(20);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    ASSERT_EQ(rig.manager.channelOrder().size(), 20u);

    clickStrip(rig, 9);
    ASSERT_EQ(rig.active(), std::vector<int>{9}) << "the click did not reach the controller";
    EXPECT_TRUE(rig.manager.strip(9)->isActive());

    QScrollBar* bar = rig.window.scrollView()->verticalScrollBar();
    struct Step {
        Qt::Key key;
        int channel;  // the active channel afterwards
    };
    // From position 9: right, left, up, down by one position or one row of eight; at the
    // grid's edge a key changes nothing.
    const Step steps[] = {{Qt::Key_Right, 10}, {Qt::Key_Left, 9}, {Qt::Key_Up, 1},   {Qt::Key_Left, 0},
                          {Qt::Key_Left, 0},   {Qt::Key_Up, 0},   {Qt::Key_Down, 8}, {Qt::Key_Down, 16}};
    for (const Step& s : steps) {
        const int scrolled = bar->value();
        pressKey(s.key);
        EXPECT_EQ(rig.active(), std::vector<int>{s.channel}) << "after key " << s.key;
        EXPECT_TRUE(rig.manager.strip(s.channel)->isActive()) << "after key " << s.key;
        if (s.key == Qt::Key_Left || s.key == Qt::Key_Right) {
            EXPECT_EQ(bar->value(), scrolled) << "the scroll view took the key";
        }
    }
    EXPECT_FALSE(rig.manager.strip(9)->isActive());
}

TEST(StripKeysGui, ArrowKeysNeverScrollTheGrid)
{
    // 64 channels: the grid is taller than the window and could scroll.
    KeyboardRig rig(64);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    QScrollBar* bar = rig.window.scrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    clickStrip(rig, 2);
    ASSERT_EQ(rig.active(), std::vector<int>{2});
    // Down from the top row in solo mode moves a row and keeps the active strip in view,
    // Up comes back: the grid is where the active strip is, never 20 pixels per key.
    pressKey(Qt::Key_Down);
    EXPECT_EQ(rig.active(), std::vector<int>{10});
    pressKey(Qt::Key_Up);
    EXPECT_EQ(rig.active(), std::vector<int>{2});
    EXPECT_EQ(bar->value(), 0);
    // Keys other than the arrows change nothing and do not scroll either.
    pressKey(Qt::Key_PageDown);
    EXPECT_EQ(rig.active(), std::vector<int>{2});
    EXPECT_EQ(bar->value(), 0);
}

}  // namespace
