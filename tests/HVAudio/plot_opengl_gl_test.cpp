// The OpenGL plot on Xvfb with Mesa: its context, what it draws, and pausing.
// (The LeakSanitizer suppression for Qt's X11 plugin is in display_link_gl_test.cpp, which
// shares this program.)

#include "HVAudio/ui/HVAudioPlotGL.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QWindow>

#include "support/wireless/QtTestLoop.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

namespace {

// Runs the event loop for a while, or until a condition holds (10 s at most).
void runFor(int ms)
{
    runEventsUntil([] { return false; }, ms / 1000.0);
}
bool waitUntil(const std::function<bool()>& done) { return runEventsUntil(done, 10.0); }

// A shown 256 x 128 plot, white on black, that has drawn at least one frame.
struct GLPlotFixture : ::testing::Test {
    HVAudioPlotGL plot;
    void SetUp() override
    {
        plot.resize(256, 128);
        plot.setBackgroundColor(Qt::black);
        plot.setColor(Qt::white);
        plot.show();
        ASSERT_TRUE(waitUntil([&] { return plot.framesDrawn() > 0; })) << "the plot never drew";
    }
    bool whiteNear(const QImage& img, int x, int y, int radius = 1)
    {
        for (int dy = -radius; dy <= radius; ++dy) {
            const int py = y + dy;
            if (py < 0 || py >= img.height()) continue;
            // A one-pixel line on a row boundary is spread over two rows by multisampling.
            if (img.pixelColor(x, py).lightness() > 90) return true;
        }
        return false;
    }
};

TEST_F(GLPlotFixture, GetsACoreProfileContextOfAtLeast32)
{
    ASSERT_NE(plot.context(), nullptr);
    const QSurfaceFormat f = plot.context()->format();
    EXPECT_EQ(f.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_GE(f.version(), qMakePair(3, 2)) << f.majorVersion() << "." << f.minorVersion();
    EXPECT_NE(plot.info().vertexBuffer, 0u);
    EXPECT_NE(plot.info().vertexArray, 0u);
    // Before any data: 8192 points on the zero line. (On a view narrower than 8192 pixels
    // its segments are shorter than a pixel, which a line strip barely lights: the pictures
    // are checked with one point per pixel below.)
    EXPECT_EQ(plot.info().pointCount, 8192u);
    EXPECT_EQ(plot.uploadedPointCount(), 8192u);
}

// 256 samples of 0.5: the curve lies at a quarter of the height from the top (row 32) at
// gain 1, at row 16 at gain 1.5; mirrored also at row 96; filled, the band down to the zero
// line is lit.
TEST_F(GLPlotFixture, DrawsAKnownBufferWhereTheLayoutPutsIt)
{
    const std::vector<float> half(256, 0.5f);
    struct Probe {
        int y;
        bool lit;
    };
    struct Row {
        const char* name;
        float gain;
        bool mirror, fill;
        std::vector<Probe> probes;
        int drawsPerFrame;
    } rows[] = {
        {"line", 1.0f, false, false, {{32, true}, {16, false}, {48, false}, {96, false}}, 1},
        {"gain 1.5", 1.5f, false, false, {{16, true}, {32, false}, {96, false}}, 1},
        {"mirrored", 1.0f, true, false, {{32, true}, {96, true}, {64, false}, {112, false}}, 2},
        {"filled", 1.0f, false, true, {{33, true}, {48, true}, {60, true}, {20, false}, {80, false}}, 1},
    };
    for (const Row& r : rows) {
        plot.setGain(r.gain);
        plot.setShouldMirror(r.mirror);
        plot.setShouldFill(r.fill);
        plot.updateBuffer(half.data(), 256);
        EXPECT_EQ(plot.uploadedPointCount(), r.fill ? 512u : 256u) << r.name;
        const int calls = plot.drawCalls();
        const QImage img = plot.grabFramebuffer();
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(plot.drawCalls() - calls, r.drawsPerFrame) << r.name;
        for (const Probe& p : r.probes) {
            EXPECT_EQ(whiteNear(img, 128, p.y, p.lit ? 1 : 0), p.lit) << r.name << " row " << p.y;
        }
        EXPECT_EQ(img.pixelColor(128, 4).lightness(), 0) << r.name;  // the black background
    }
}

TEST_F(GLPlotFixture, PausingStopsRedrawsButUpdatesStillLoadTheBuffer)
{
    // Running: the display link draws frames on its own.
    const int start = plot.framesDrawn();
    ASSERT_TRUE(waitUntil([&] { return plot.framesDrawn() > start + 3; }));

    plot.pauseDrawing();
    runFor(100);  // a frame asked for just before the pause may still arrive
    const int paused = plot.framesDrawn();
    const std::vector<float> quarter(300, 0.25f);
    plot.updateBuffer(quarter.data(), 300);
    EXPECT_EQ(plot.uploadedPointCount(), 300u);
    runFor(300);
    EXPECT_EQ(plot.framesDrawn(), paused);

    plot.resumeDrawing();
    EXPECT_TRUE(waitUntil([&] { return plot.framesDrawn() > paused + 3; }));
}

TEST_F(GLPlotFixture, RollingPlotShowsTheHistoryAtItsLength)
{
    plot.setPlotType(HVPlot::Rolling);
    const std::vector<float> buf(128, 0.5f);
    plot.updateBuffer(buf.data(), 128);
    EXPECT_EQ(plot.info().pointCount, 512u);
    EXPECT_EQ(plot.uploadedPointCount(), 512u);

    struct Row {
        std::int32_t asked, got;
    } rows[] = {
        {10000, 8192}, {8193, 8192}, {8192, 8192}, {64, 64}, {0, 0}, {-1, 8192}, {INT_MIN, 8192},
    };
    for (const Row& r : rows) EXPECT_EQ(plot.setRollingHistoryLength(r.asked), r.got) << r.asked;

    plot.setRollingHistoryLength(64);
    plot.updateBuffer(buf.data(), 128);
    EXPECT_EQ(plot.info().pointCount, 64u);

    // Clearing leaves one zero point and an empty history.
    plot.clear();
    EXPECT_EQ(plot.info().pointCount, 1u);
    EXPECT_EQ(plot.info().historyInfo->buffer[10], 0.0f);
}

TEST_F(GLPlotFixture, ClearColourFollowsTheBackground)
{
    struct Row {
        QColor colour;
        float rgba[4];
        bool onTop;
    } rows[] = {
        {QColor::fromRgbF(0.5f, 0.25f, 1.0f, 1.0f), {0.5f, 0.25f, 1.0f, 1.0f}, false},
        {QColor(), {0, 0, 0, 0}, false},
        {QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.0f), {0.2f, 0.4f, 0.6f, 0.0f}, true},
    };
    for (const Row& r : rows) {
        plot.setBackgroundColor(r.colour);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(plot.clearColor()[i], r.rgba[i], 1e-3) << i;
        EXPECT_EQ(plot.testAttribute(Qt::WA_AlwaysStackOnTop), r.onTop);
    }
}

}  // namespace
