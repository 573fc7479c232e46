// The waveform plot's point layout and path, and what it paints offscreen.

#include "HVAudio/ui/HVAudioPlot.h"

#include <QImage>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// A realtime-off plot of a fixed size, so updates redraw at once.
struct PlotFixture : ::testing::Test {
    HVAudioPlot plot;
    // At 200 x 100 the half height is 50, and 200 samples fall one per pixel column; the expected
    // coordinates below rest on both.
    PlotFixture()
    {
        plot.resize(200, 100);
        plot.setShouldOptimizeForRealtimePlot(false);
    }
};

// Flattens the path so that it can be compared with a list of points. The kind of each element is
// lost here, which is why moveCount() checks the sub-paths separately.
std::vector<QPointF> elements(const QPainterPath& path)
{
    std::vector<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i) out.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return out;
}

// Counts the sub-paths: each one opens with a move, and isMoveTo() adds 1 for it and 0 for a line.
// A mirrored plot is expected to have two, one per curve.
int moveCount(const QPainterPath& path)
{
    int n = 0;
    for (int i = 0; i < path.elementCount(); ++i) n += path.elementAt(i).isMoveTo();
    return n;
}

TEST_F(PlotFixture, NewPlotIsAFlatLineOfOneHundredPointsAtTheVerticalCentre)
{
    // A plot of its own, because the fixture has already switched realtime drawing off on the
    // shared one and the defaults are checked here.
    HVAudioPlot fresh;
    fresh.resize(200, 100);
    fresh.show();  // a shown plot lays itself out at its size
    ASSERT_EQ(fresh.pointCount(), 100u);
    ASSERT_EQ(fresh.path().elementCount(), 100);
    for (const QPointF& p : elements(fresh.path())) EXPECT_EQ(p.y(), 50.0);
    // 100 points over 200 pixels give a step of 2, so the last one lies at 99 * 2 = 198, one step
    // short of the right edge.
    EXPECT_EQ(fresh.path().elementAt(99).x, 198.0);
    EXPECT_TRUE(fresh.shouldOptimizeForRealtimePlot());
    ASSERT_NE(fresh.displayLink(), nullptr);
    EXPECT_FALSE(fresh.displayLink()->isStopped());
    EXPECT_EQ(fresh.color().toRgb(), QColor(255, 0, 0));
    EXPECT_FALSE(fresh.backgroundColor().isValid());
    EXPECT_EQ(fresh.rollingHistoryLength(), 512);
}

TEST_F(PlotFixture, BufferPlotScalesByGainAndPinsBothEndsToTheZeroLine)
{
    std::vector<float> ramp(512);
    // With gain 2 sample i becomes i / 512, which a float holds exactly. The ramp starts at 0
    // anyway, so it is the last row that shows the pinning: 511 / 512 is replaced by 0.
    for (int i = 0; i < 512; ++i) ramp[i] = float(i) / 1024.0f;
    plot.setGain(2.0f);
    plot.updateBuffer(ramp.data(), 512);
    ASSERT_EQ(plot.pointCount(), 512u);
    struct Row {
        int index;
        double x, y;
    } rows[] = {
        {0, 0, 0.0}, {1, 1, 1.0 / 512}, {256, 256, 0.5}, {510, 510, 510.0 / 512}, {511, 511, 0.0},
    };
    for (const Row& r : rows) {
        EXPECT_DOUBLE_EQ(plot.points()[r.index].x(), r.x) << r.index;
        EXPECT_DOUBLE_EQ(plot.points()[r.index].y(), r.y) << r.index;
    }
}

// Four values 0, 0.5, -0.5, 0 in a 200-wide view: x steps of 50. The height is odd so that
// the half height is rounded down (50).
TEST_F(PlotFixture, PathLayoutForCentringMirrorAndFill)
{
    // Both end values are already 0, so pinning the ends changes nothing. Centred, a value v lies
    // at 50 + v * 50: 0.5 gives 75 and -0.5 gives 25. Not centred, the zero line is y 0 and 0.5
    // gives 50. Mirroring adds a second curve with the offsets negated. Filling adds one last
    // element back at the start of the zero line, so mirrored and filled makes 4 + 4 + 1 = 9.
    const float values[] = {0.0f, 0.5f, -0.5f, 0.0f};
    struct Row {
        const char* name;
        bool centred, mirror, fill;
        std::vector<QPointF> path;
    } rows[] = {
        {"centred", true, false, false, {{0, 50}, {50, 75}, {100, 25}, {150, 50}}},
        {"bottom", false, false, false, {{0, 0}, {50, 50}, {100, -50}, {150, 0}}},
        {"mirrored",
         true,
         true,
         false,
         {{0, 50}, {50, 75}, {100, 25}, {150, 50}, {0, 50}, {50, 25}, {100, 75}, {150, 50}}},
        {"filled", true, false, true, {{0, 50}, {50, 75}, {100, 25}, {150, 50}, {0, 50}}},
        {"mirrored bottom filled",
         false,
         true,
         true,
         {{0, 0}, {50, 50}, {100, -50}, {150, 0}, {0, 0}, {50, -50}, {100, 50}, {150, 0}, {0, 0}}},
    };
    plot.resize(200, 101);
    for (const Row& r : rows) {
        // The settings and the points are all in place before redraw(), so the path read below
        // belongs to this row and not to the one before.
        plot.setShouldCenterYAxis(r.centred);
        plot.setShouldMirror(r.mirror);
        plot.setShouldFill(r.fill);
        plot.setSampleData(values, 4);
        plot.redraw();
        EXPECT_EQ(elements(plot.path()), r.path) << r.name;
        EXPECT_EQ(moveCount(plot.path()), r.mirror ? 2 : 1) << r.name;
        EXPECT_EQ(plot.fillColor(), r.fill ? plot.color() : QColor()) << r.name;
    }
}

TEST_F(PlotFixture, RollingHistoryLengthIsClampedToTheMaximum)
{
    // Zero is a valid length and stays 0, but a negative one gives the maximum, as if it were a
    // very large number. The returned value, the getter and the history's own length have to
    // agree.
    struct Row {
        std::int32_t asked, got;
    } rows[] = {
        {10000, 8192}, {8193, 8192}, {8192, 8192}, {100, 100}, {0, 0}, {-1, 8192}, {INT_MIN, 8192},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(plot.setRollingHistoryLength(r.asked), r.got) << r.asked;
        EXPECT_EQ(plot.rollingHistoryLength(), r.got) << r.asked;
        EXPECT_EQ(plot.historyInfo()->length, r.got) << r.asked;
    }
}

TEST_F(PlotFixture, RollingPlotShowsTheHistoryAndABufferPlotIgnoresFloats)
{
    plot.setRollingHistoryLength(4);
    // Buffer plot: the values go to the history only.
    plot.setPlotType(HVPlot::Buffer);
    // The ends are 0 so that pinning leaves them alone; only a change made by updateFloat() could
    // disturb these four points.
    const float shown[] = {0.0f, 0.3f, 0.3f, 0.0f};
    plot.setSampleData(shown, 4);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) plot.updateFloat(v);
    EXPECT_EQ(plot.historyInfo()->buffer[0], 1.0f);
    EXPECT_EQ(plot.pointCount(), 4u);
    // Compared with 0.3f, not 0.3: the point carries the float's value, which differs from the
    // double 0.3 by about 1e-8, too much for this check.
    EXPECT_DOUBLE_EQ(plot.points()[1].y(), 0.3f);

    // Rolling plot: the display buffer (1, 2, 3, 4 after five appends of length 4, one behind
    // the ring) with its ends on the zero line.
    plot.clear();
    // The length is set again because clear() on a plot with points remakes the history at its
    // default length of 512.
    plot.setRollingHistoryLength(4);
    plot.setPlotType(HVPlot::Rolling);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) plot.updateFloat(v);
    ASSERT_EQ(plot.pointCount(), 4u);
    // The display buffer's 1 and 4 are overwritten by the pinned ends; 2 and 3 come through
    // unchanged.
    const double want[] = {0.0, 2.0, 3.0, 0.0};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(plot.points()[i].y(), want[i]) << i;

    // A buffer on a rolling plot shows the history at its length: 512 by default.
    HVAudioPlot rolling;
    rolling.setPlotType(HVPlot::Rolling);
    const std::vector<float> buf(256, 0.5f);
    rolling.updateBuffer(buf.data(), 256);
    EXPECT_EQ(rolling.pointCount(), 512u);
}

TEST_F(PlotFixture, ClearOnAPlotWithoutPointsLeavesTheHistory)
{
    // Zero points is the state under test. The length 7 set next differs from the default, so a
    // remade history would show up as 512.
    plot.setSampleData(nullptr, 0);
    plot.setRollingHistoryLength(7);
    plot.clear();
    EXPECT_EQ(plot.rollingHistoryLength(), 7);  // the history was not remade
    EXPECT_EQ(plot.pointCount(), 0u);
    plot.redraw();
    EXPECT_TRUE(plot.path().isEmpty());

    // With points, clear lays out as many zeros and remakes the history.
    const float values[] = {0.0f, 0.5f, 0.5f, 0.0f};
    plot.setSampleData(values, 4);
    // The plot now has points, so the length 7 set above is lost along with the old history.
    plot.clear();
    EXPECT_EQ(plot.pointCount(), 4u);
    EXPECT_EQ(plot.points()[1].y(), 0.0);
    EXPECT_EQ(plot.rollingHistoryLength(), 512);
}

TEST_F(PlotFixture, LengthsOutsideThePointArrayStayInsideIt)
{
    std::vector<float> big(10000, 0.25f);
    struct Row {
        std::int32_t length;
        std::uint32_t count;
    } rows[] = {
        {0, 0}, {-5, 0}, {1, 1}, {8192, 8192}, {8193, 8192}, {10000, 8192},
    };
    for (const Row& r : rows) {
        plot.setSampleData(big.data(), r.length);
        EXPECT_EQ(plot.pointCount(), r.count) << r.length;
        // A single point is both ends at once and has no neighbour, and with an unsigned count of
        // 0 the index count - 1 would wrap round. For the clamped rows the pinned end must be the
        // last point kept, 8191, not the last sample given.
        if (r.count > 1) {
            EXPECT_EQ(plot.points()[r.count - 1].y(), 0.0) << r.length;
            EXPECT_EQ(plot.points()[r.count - 2].y(), 0.25) << r.length;
        }
    }
    // A buffer plot given more samples than points shows the first 8192.
    plot.updateBuffer(big.data(), 10000);
    EXPECT_EQ(plot.pointCount(), 8192u);
    EXPECT_EQ(plot.path().elementCount(), 8192);
}

TEST_F(PlotFixture, RealtimeUpdatesWaitForTheDisplayLink)
{
    const std::vector<float> half(64, 0.5f);
    plot.setShouldOptimizeForRealtimePlot(true);
    HVAudioDisplayLink* link = plot.displayLink();
    ASSERT_NE(link, nullptr);
    plot.setShouldOptimizeForRealtimePlot(true);  // a repeated "on" keeps the running link
    EXPECT_EQ(plot.displayLink(), link);
    EXPECT_FALSE(link->isStopped());

    // A copy of the path taken before the update, so that the comparison below shows whether
    // updateBuffer() touched it.
    const QPainterPath before = plot.path();
    plot.updateBuffer(half.data(), 64);
    EXPECT_EQ(plot.path(), before);
    link->update();  // one screen refresh
    EXPECT_EQ(plot.path().elementCount(), 64);

    plot.setShouldOptimizeForRealtimePlot(false);
    EXPECT_EQ(plot.displayLink(), nullptr);
    // 32 samples rather than 64, so a path left over from the refresh above cannot pass for a
    // redraw.
    plot.updateBuffer(half.data(), 32);
    EXPECT_EQ(plot.path().elementCount(), 32);
}

// --- painted pixels ---

bool redNear(const QImage& img, int x, int y, int radius = 1)
{
    // Searches a square of side 2 * radius + 1. Radius 1 allows for a line that lands a pixel off;
    // radius 0 tests one pixel exactly.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int px = x + dx, py = y + dy;
            // Probes near an edge reach outside the image, where there is no pixel to read.
            if (px < 0 || py < 0 || px >= img.width() || py >= img.height()) continue;
            const QColor c = img.pixelColor(px, py);
            // Nearly pure red only: a pixel half blended with the black background has a red of
            // about 128 and does not count.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
        }
    return false;
}

TEST_F(PlotFixture, PaintsASineWhereTheLayoutPutsIt)
{
    plot.setBackgroundColor(Qt::black);
    std::vector<float> sine(200);
    // One full period over 200 samples and 200 pixels, so the sample index is also the column: the
    // peak is at 50, the crossing at 100 and the trough at 150.
    for (int i = 0; i < 200; ++i) sine[i] = 0.8f * float(std::sin(2.0 * std::numbers::pi * i / 200.0));
    struct Row {
        const char* name;
        bool mirror;
        struct Probe {
            int x, y;
            bool red;
        };
        // At x 25 the curve is 0.8 * sin(45°) * 50, about 28 pixels above the centre, so row 50
        // must be blank there: no zero line is drawn. Mirrored, the peak and trough columns are
        // lit on both sides.
        std::vector<Probe> probes;
    } rows[] = {
        // Peak 0.8 at x 50: 40 px above the centre row 50; trough at x 150: 40 px below.
        {"plain",
         false,
         {{50, 10, true}, {150, 90, true}, {50, 90, false}, {150, 10, false}, {100, 50, true}, {25, 50, false}}},
        {"mirrored", true, {{50, 10, true}, {150, 90, true}, {50, 90, true}, {150, 10, true}}},
    };
    for (const Row& r : rows) {
        plot.setShouldMirror(r.mirror);
        plot.updateBuffer(sine.data(), 200);
        const QImage img = plot.grab().toImage();
        // The probes are in widget coordinates, so the image must have one pixel for each of them.
        ASSERT_EQ(img.size(), QSize(200, 100));
        for (const auto& p : r.probes)
            EXPECT_EQ(redNear(img, p.x, p.y), p.red) << r.name << " at " << p.x << "," << p.y;
        EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::black)) << r.name;
    }
}

TEST_F(PlotFixture, FilledPlotPaintsBetweenTheCurveAndTheZeroLine)
{
    plot.setBackgroundColor(Qt::black);
    plot.setShouldFill(true);
    std::vector<float> sine(200);
    for (int i = 0; i < 200; ++i) sine[i] = 0.8f * float(std::sin(2.0 * std::numbers::pi * i / 200.0));
    plot.updateBuffer(sine.data(), 200);
    const QImage img = plot.grab().toImage();
    // At x 50 the band runs from row 10 to row 50 and at x 150 from row 50 to row 90. The probes
    // sit in the middle of these bands, so a radius of 0 is enough and an outline alone would not
    // pass.
    EXPECT_TRUE(redNear(img, 50, 30, 0));   // inside the upper lobe
    EXPECT_TRUE(redNear(img, 150, 70, 0));  // inside the lower lobe
    EXPECT_FALSE(redNear(img, 50, 70, 0));  // below the zero line under the upper lobe
}

}  // namespace
