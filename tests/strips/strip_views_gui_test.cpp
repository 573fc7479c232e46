#include "strips/ChannelStripManager.h"
#include "strips/EAGLView.h"
#include "strips/StripSettings.h"
#include "strips/ui/ChannelStripGridView.h"
#include "strips/ui/ChannelStripView.h"
#include "strips/ui/StripOverlayView.h"
#include "support/ManualScheduler.h"
#include "support/strips/StripFakes.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace {

using Call = RecordingStripDelegate::Call;

struct GridFixture : ::testing::Test, StripRig {
    QScrollArea scroll;
    std::unique_ptr<ChannelStripGridView> grid;

    GridFixture()
    {
        scroll.resize(1039, 600);
        manager.setDelegate(&delegate);
        grid = std::make_unique<ChannelStripGridView>(scroll, manager);
        scroll.show();
    }
    void push(std::vector<std::int32_t> enabled, Value::List list = {})
    {
        sets.enabled = std::move(enabled);
        manager.updateChannels(list);
        delegate.calls.clear();
    }
    ChannelStripView& view(int c) { return *grid->viewForChannel(c); }
    QColor pixel(ChannelStripView& v, int x, int y) { return v.grab().toImage().pixelColor(x, y); }
};

// Qt's test module is not part of the build; plain events do the same here.
void press(QWidget* w)
{
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(64, 64), w->mapToGlobal(QPointF(64, 64)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void release(QWidget* w)
{
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(64, 64), w->mapToGlobal(QPointF(64, 64)), Qt::LeftButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void key(QWidget* w, int k)
{
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

bool near(const QColor& a, const QColor& b, int tol = 12)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

TEST_F(GridFixture, DocumentIsSquareAndScrollsOnlyVertically)
{
    EXPECT_EQ(grid->documentView()->width(), 1024);
    EXPECT_EQ(grid->documentView()->height(), 1024);
    EXPECT_EQ(scroll.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(GridFixture, PositionNineIsRowOneColumnOne)
{
    std::vector<std::int32_t> order;
    for (int c = 20; c < 40; ++c) order.push_back(c);
    push(order);
    EXPECT_EQ(view(29).pos(), QPoint(128, 128));
    EXPECT_EQ(view(20).pos(), QPoint(0, 0));
    EXPECT_EQ(view(27).pos(), QPoint(896, 0));
    EXPECT_EQ(view(28).pos(), QPoint(0, 128));
    EXPECT_FALSE(view(20).isHidden());
    EXPECT_TRUE(view(0).isHidden());
    EXPECT_TRUE(view(40).isHidden());

    push({5});  // a new layout hides what is no longer displayed
    EXPECT_TRUE(view(29).isHidden());
    EXPECT_EQ(view(5).pos(), QPoint(0, 0));
}

TEST_F(GridFixture, ClickAndLongClickReachTheController)
{
    push({0, 1});
    press(&view(1));
    scheduler.advance(0.2);
    release(&view(1));
    EXPECT_EQ(delegate.calls, (std::vector<Call>{{"setActive", true, 1}}));

    delegate.calls.clear();
    press(&view(0));
    scheduler.advance(0.6);
    release(&view(0));
    EXPECT_EQ(delegate.calls, (std::vector<Call>{{"longClicked", true, 0}, {"longClicked", true, 0}}));
    EXPECT_TRUE(manager.strip(0)->isSoloed());
}

TEST_F(GridFixture, BordersAndTitleColour)
{
    Value e = Value::dictionary({{"channelName", Value("Vox")}, {"groupIndex", Value(2)}}, true);
    push({0, 1}, {e});
    ChannelStripView& v = view(0);
    EXPECT_EQ(v.titleBackground(), QColor(0x60, 0xA9, 0xF0));
    EXPECT_TRUE(near(pixel(v, 20, 118), QColor(0x60, 0xA9, 0xF0), 2));  // title band at the foot

    EXPECT_EQ(v.borderColor(), QColor(128, 128, 128));
    manager.activateChannels({0});
    EXPECT_EQ(v.borderColor(), QColor(27, 255, 88));
    EXPECT_TRUE(near(pixel(v, 1, 64), QColor(27, 255, 88)));
    manager.clientLongClickedChannel(0);
    EXPECT_EQ(v.borderColor(), QColor(255, 255, 255));
    EXPECT_TRUE(near(pixel(v, 1, 64), QColor(255, 255, 255)));
}

TEST_F(GridFixture, NumberIsCentredInItsBox)
{
    push({0});
    const QImage img = view(0).grab().toImage();
    double sum = 0;
    int count = 0;
    for (int y = 5; y < 32; ++y)
        for (int x = 2; x < 40; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                sum += x;
                ++count;
            }
        }
    ASSERT_GT(count, 0);
    EXPECT_NEAR(sum / count, 16.0, 3.0);  // the box is 32 points wide
}

TEST_F(GridFixture, TitleLettersAreSizedInPointsOfTheCell)
{
    // The title font is 18 points of the same unit as the 128-point cell: capitals about
    // 13 points high, well inside the 27-point title band.
    Value e = Value::dictionary({{"channelName", Value("HHH")}, {"groupIndex", Value(2)}}, true);
    push({0}, {e});
    const QImage img = view(0).grab().toImage();
    int top = 128, bottom = -1;
    for (int y = 128 - 27; y < 128; ++y)
        for (int x = 4; x < 124; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    ASSERT_GE(bottom, top);
    EXPECT_NEAR(bottom - top + 1, 13, 2);
}

TEST_F(GridFixture, StateBackgroundFollowsTheStrip)
{
    push({0});
    const QColor normal = pixel(view(0), 64, 50);
    manager.strip(0)->setPeakWarnings(3);
    scheduler.advance(1.0);
    ASSERT_EQ(manager.strip(0)->channelState(), 1u);
    EXPECT_NE(pixel(view(0), 64, 50), normal);
}

TEST_F(GridFixture, ScrollingPausesOverlayRedraws)
{
    std::vector<std::int32_t> order;
    for (int c = 0; c < 64; ++c) order.push_back(c);
    push(order);
    scheduler.advance(0.2);
    const int before = grid->overlay()->redrawRequests();
    EXPECT_GT(before, 0);
    scroll.verticalScrollBar()->setValue(300);
    scheduler.advance(0.45);
    EXPECT_EQ(grid->overlay()->redrawRequests(), before);
    scheduler.advance(0.2);
    EXPECT_GT(grid->overlay()->redrawRequests(), before);
}

TEST_F(GridFixture, ArrowKeysOnTheOverlayMoveTheActiveChannel)
{
    settings.solo = true;
    push({3, 4, 5});
    sets.active = {3};
    key(grid->overlay(), Qt::Key_Right);
    EXPECT_EQ(sets.active, std::vector<std::int32_t>{4});
    EXPECT_TRUE(manager.strip(4)->isActive());
}

// The pixels of `color` inside one 128-point cell of the rendered grid.
struct CellPixels {
    int count = 0;
    int top = 1 << 20, bottom = -1, left = 1 << 20, right = -1;
};
CellPixels pixelsInCell(const QImage& img, int row, int column, const QColor& color)
{
    CellPixels found;
    for (int y = row * 128; y < (row + 1) * 128; ++y)
        for (int x = column * 128; x < (column + 1) * 128; ++x)
            if (img.pixelColor(x, y).rgb() == color.rgb()) {
                ++found.count;
                found.top = std::min(found.top, y - row * 128);
                found.bottom = std::max(found.bottom, y - row * 128);
                found.left = std::min(found.left, x - column * 128);
                found.right = std::max(found.right, x - column * 128);
            }
    return found;
}

TEST_F(GridFixture, OverlayDrawsEachCurveInsideItsOwnCell)
{
    std::vector<std::int32_t> order;
    for (int c = 0; c < 10; ++c) order.push_back(c);
    push(order);
    receivers.records["RX"] = ReceiverReading{clock.now(), 100, 50, true, false};
    Value::List list;
    for (int c = 0; c < 10; ++c) list.push_back(Value::dictionary({}, true));
    list[9].set("deviceName", "RX");
    manager.updateChannels(list);
    std::array<std::int8_t, 64> levels{};
    levels[9] = 50;                 // position 9: half way down its band
    for (int i = 0; i < 95; ++i) {  // levels every 0.1 s for more than 180 redraws
        receivers.records["RX"].lastSeen = clock.now();
        manager.updateLevels(levels.data());
        scheduler.advance(0.1);
    }
    const QImage img = grid->documentView()->grab().toImage();
    ASSERT_EQ(img.width(), 1024);

    // Position 9 is row 1, column 1. The value-0 line is 32 points below the cell's top and
    // the floor (-1) 96: the level -0.5 lies 64 points down, the RF of 100 (-0.02) at 33.
    const CellPixels level9 = pixelsInCell(img, 1, 1, StripOverlayView::levelColor());
    ASSERT_GT(level9.count, 0) << "no level curve in the cell of position 9";
    EXPECT_NEAR(level9.top, 64, 1);
    EXPECT_NEAR(level9.bottom, 64, 1);
    EXPECT_LE(level9.left, 1);
    EXPECT_GE(level9.right, 125);
    EXPECT_LE(level9.right, 127) << "the curve stays in its cell";
    const CellPixels rf9 = pixelsInCell(img, 1, 1, StripOverlayView::rfColor());
    ASSERT_GT(rf9.count, 0);
    EXPECT_NEAR(rf9.top, 33, 1);
    EXPECT_NEAR(rf9.bottom, 33, 1);

    // A silent position without receiver: the level line lies on the floor, over its RF line.
    const CellPixels level8 = pixelsInCell(img, 1, 0, StripOverlayView::levelColor());
    ASSERT_GT(level8.count, 0);
    EXPECT_NEAR(level8.top, 96, 1);
    EXPECT_NEAR(level8.bottom, 96, 1);
    // No curve where no position is drawn.
    EXPECT_EQ(pixelsInCell(img, 1, 2, StripOverlayView::levelColor()).count, 0);
    EXPECT_EQ(pixelsInCell(img, 2, 0, StripOverlayView::rfColor()).count, 0);
}

TEST_F(GridFixture, RepaintsBetweenTicksNeitherMoveNorChangeTheCurves)
{
    push({0, 1, 2});
    std::array<std::int8_t, 64> levels{};
    levels[1] = 90;
    manager.updateLevels(levels.data());
    scheduler.advance(0.5);
    const int ring = manager.ekg()->curveStart();
    const QImage before = grid->documentView()->grab().toImage();
    // A strip under the overlay repaints (its state, its border), and the window is exposed
    // again: the overlay is painted each time, from what the last tick drew.
    for (int i = 0; i < 5; ++i) {
        view(1).repaint();
        grid->overlay()->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(manager.ekg()->curveStart(), ring);
    EXPECT_EQ(grid->documentView()->grab().toImage(), before);
    scheduler.advance(0.05);
    EXPECT_EQ(manager.ekg()->curveStart(), (ring + 1) % 180) << "the next tick moves it on";
}

// Counts the paint events one widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& w) { w.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Lets the repaints that were asked for happen.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

// Processes events until `done` or a generous bound.
template <class F> bool waitFor(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents();
    }
    return done();
}

TEST_F(GridFixture, StripRepaintsOnlyWhenWhatItShowsChanges)
{
    Value e = Value::dictionary({{"channelName", Value("Vox")}}, true);
    e.set("deviceName", "RX");
    receivers.records["RX"] = ReceiverReading{clock.now(), 80, 70, true, false};
    push({0}, {e});
    ChannelStripView& v = view(0);
    PaintCounter counter(v);
    // The once-a-second status pass brings the receiver's battery and antenna.
    manager.updateWarnings();
    ASSERT_TRUE(waitFor([&] { return counter.paints > 0; })) << "the strip never painted";
    ASSERT_EQ(manager.strip(0)->batteryText(), "70%");
    ASSERT_EQ(manager.strip(0)->antennaText(), "A");
    settle();
    const QImage shown = v.grab().toImage();
    const int renders = v.renderCount();
    counter.paints = 0;

    // Passes with the same reading, evaluations and overlay ticks between them: nothing the
    // strip shows changed, so it is neither painted nor drawn again.
    for (int i = 0; i < 5; ++i) {
        receivers.records["RX"].lastSeen = clock.now();
        manager.updateWarnings();
        scheduler.advance(1.0);
        settle();
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(v.renderCount(), renders);

    // The battery drops: the strip is drawn once more and shows it.
    receivers.records["RX"].lastSeen = clock.now();
    receivers.records["RX"].battery = 60;
    manager.updateWarnings();
    ASSERT_TRUE(waitFor([&] { return counter.paints > 0; })) << "a new battery reading did not repaint the strip";
    EXPECT_EQ(manager.strip(0)->batteryText(), "60%");
    EXPECT_EQ(v.renderCount(), renders + 1);
    EXPECT_NE(v.grab().toImage(), shown);

    // The level history moves over the strip: the strip is painted again under the overlay,
    // from its drawing as it stands, without drawing it afresh.
    settle();
    counter.paints = 0;
    std::array<std::int8_t, 64> levels{};
    for (int i = 0; i < 6; ++i) {
        levels[0] = static_cast<std::int8_t>(20 + 15 * i);
        manager.updateLevels(levels.data());
        scheduler.advance(0.1);
        settle();
    }
    EXPECT_TRUE(waitFor([&] { return counter.paints > 0; })) << "the overlay's redraws did not reach the strip";
    EXPECT_EQ(v.renderCount(), renders + 1);
}

TEST_F(GridFixture, OverlayRedrawingChangedCurvesOnlyDrawsWhatAFullDrawingDraws)
{
    std::vector<std::int32_t> order;
    for (int c = 0; c < 64; ++c) order.push_back(c);
    push(order);
    // Position 16's RF line lies near its cell's top (RF 100, 33 points down).
    const auto hasReceiver = [](int p) { return p % 3 == 0 || p == 16; };
    Value::List list;
    for (int c = 0; c < 64; ++c) {
        Value e = Value::dictionary({}, true);
        if (hasReceiver(c)) e.set("deviceName", "RX" + std::to_string(c));
        list.push_back(e);
    }
    manager.updateChannels(list);
    StripOverlayView& overlay = *grid->overlay();
    std::array<std::int8_t, 64> levels{};
    // Positions below 32 hold still; the others move, some beyond the band, so that their
    // curves reach into the cells below. With `intoStill`, position 8 moves too, down into
    // the cell of position 16, which holds still, across its RF line.
    const auto step = [&](int i, bool intoStill) {
        for (int p = 0; p < 64; ++p) {
            const bool moves = p >= 32 || (intoStill && p == 8);
            levels[static_cast<std::size_t>(p)] = !moves       ? std::int8_t(p * 3)
                                                  : p % 8 == 0 ? std::int8_t(i % 2 ? 127 : -128)
                                                               : std::int8_t((p * 7 + i * 13) % 111);
            if (hasReceiver(p))
                receivers.records["RX" + std::to_string(p)] = ReceiverReading{clock.now(),
                                                                              moves     ? (p * 5 + i * 3) % 101
                                                                              : p == 16 ? 100
                                                                                        : 50,
                                                                              50, true, false};
        }
        manager.updateLevels(levels.data());
    };
    for (int i = 0; i < 100; ++i) {  // the histories of the still positions are flat by now
        step(i, false);
        scheduler.advance(0.1);  // two redraw ticks
    }

    // The still positions are not repainted: the dirty pixels lie in the lower half only.
    EXPECT_FALSE(overlay.dirtyRegion().isEmpty());
    EXPECT_FALSE(overlay.dirtyRegion().intersects(QRect(0, 0, 1024, 4 * 128 - 8)))
        << "still curves were repainted: " << overlay.dirtyRegion().boundingRect().top();

    // What the overlay shows equals a drawing of everything afresh.
    StripOverlayView fresh(manager, *manager.ekg());
    fresh.resize(overlay.size());
    EXPECT_TRUE(overlay.grab().toImage() == fresh.grab().toImage()) << "the overlay differs from a full drawing";

    // A moving curve reaches into a still position's cell, over its curves: right at the
    // first redraw tick that draws it (a new value is drawn from the tick after it came).
    step(2, true);
    scheduler.advance(0.1);
    StripOverlayView reaching(manager, *manager.ekg());
    reaching.resize(overlay.size());
    EXPECT_TRUE(overlay.grab().toImage() == reaching.grab().toImage())
        << "a curve reaching into a still cell lies under its curves";

    // Everything falls silent: the moving curves flatten, and a full drawing still agrees.
    levels.fill(0);
    for (int i = 0; i < 100; ++i) {
        manager.updateLevels(levels.data());
        scheduler.advance(0.1);
    }
    StripOverlayView silent(manager, *manager.ekg());
    silent.resize(overlay.size());
    EXPECT_TRUE(overlay.grab().toImage() == silent.grab().toImage())
        << "the silent overlay differs from a full drawing";
}

TEST(GridLifetime, GridOutlivingItsScrollViewIsHarmless)
{
    StripRig rig;
    auto& [clock, scheduler, settings, receivers, sets, clients, launchpad, delegate, manager] = rig;
    auto* scroll = new QScrollArea;
    scroll->resize(1039, 600);
    ChannelStripGridView grid(*scroll, manager);
    sets.enabled = {0, 1};
    manager.updateChannels({});
    delete scroll;  // takes the document, the strip views and the overlay with it

    scheduler.advance(1.0);  // redraw requests and evaluations
    sets.enabled = {2};
    manager.updateChannels({});
    settings.solo = true;
    manager.activateChannels({2});
    EXPECT_EQ(grid.documentView(), nullptr);
    EXPECT_EQ(grid.viewForChannel(2), nullptr);
}

}  // namespace
