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
