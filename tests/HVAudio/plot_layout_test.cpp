// The OpenGL plot's point layout and the matrix that spans it across the view.

#include "HVAudio/ui/HVAudioPlotGL.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Point = HVAudioPlotGL::Point;

// Exact comparison is enough, because the expected coordinates are whole numbers and binary
// fractions that a float holds without rounding.
bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Lays out into a buffer of the maximum size and cuts it to the returned count. The -7 filling
// occurs in no expected row, so a point that is counted but never written shows up.
std::vector<Point> layout(const std::vector<float>& values, bool fill)
{
    std::vector<Point> out(HVAudioPlotGL::maximumPointCount, Point{-7.0f, -7.0f});
    out.resize(HVAudioPlotGL::layoutPoints(values.data(), std::int32_t(values.size()), fill, out.data()));
    return out;
}

// A line has one point per sample. A strip has two, the value and its partner on the zero line, so
// four samples make eight points. The first value becomes 0 in both; the last becomes 0 in the
// line, while the strip keeps 0.5 and comes down to zero through its partner.
TEST(PlotGLLayout, LinesAndTriangleStripsWithBothEndsOnTheZeroLine)
{
    struct Row {
        const char* name;
        std::vector<float> values;
        bool fill;
        std::vector<Point> points;
    } rows[] = {
        {"line", {0.5f, 0.5f, -0.25f, 0.5f}, false, {{0, 0}, {1, 0.5f}, {2, -0.25f}, {3, 0}}},
        {"strip",
         {0.5f, 0.5f, -0.25f, 0.5f},
         true,
         {{0, 0}, {0, 0}, {1, 0.5f}, {1, 0}, {2, -0.25f}, {2, 0}, {3, 0.5f}, {3, 0}}},
        {"one value", {0.9f}, false, {{0, 0}}},
        {"one value filled", {0.9f}, true, {{0, 0}, {0, 0}}},
    };
    for (const Row& r : rows) {
        const std::vector<Point> got = layout(r.values, r.fill);
        ASSERT_EQ(got.size(), r.points.size()) << r.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == r.points[i]) << r.name << " point " << i << ": " << got[i].x << "," << got[i].y;
    }
}

TEST(PlotGLLayout, CountsStayInsideThePointArray)
{
    std::vector<float> many(10000, 0.25f);
    // Exactly the maximum size, so the count returned must never exceed it. Filled, 4096 samples
    // just fit with 8192 points; 4097 would need 8194 and are cut.
    std::array<Point, HVAudioPlotGL::maximumPointCount> out{};
    struct Row {
        std::int32_t length;
        bool fill;
        std::uint32_t count;
    } rows[] = {
        {512, true, 1024},    {512, false, 512},  {0, false, 0},       {0, true, 0},
        {-3, false, 0},       {-3, true, 0},      {8192, false, 8192}, {8193, false, 8192},
        {10000, false, 8192}, {4096, true, 8192}, {4097, true, 8192},  {10000, true, 8192},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(HVAudioPlotGL::layoutPoints(many.data(), r.length, r.fill, out.data()), r.count)
            << r.length << (r.fill ? " filled" : "");
    }
    // Without values there is nothing to lay out, whatever the length says.
    EXPECT_EQ(HVAudioPlotGL::layoutPoints(nullptr, 5, false, out.data()), 0u);
}

TEST(PlotGLLayout, SamplesSpanTheViewWithTheZeroLineInTheMiddle)
{
    struct Row {
        const char* name;
        // Points, not samples: a strip has two per sample, so x is scaled by half the count when
        // interpolated. With 512 samples x maps to x * 2 / 512 - 1, which takes 256 to 0 and 128
        // to -0.5. Sample 511, the last, therefore ends just short of the right edge at 1. The
        // gain multiplies y, and mirroring negates it.
        std::uint32_t count;
        bool interpolated;
        float gain;
        bool mirrored;
        QPointF in, out;
    } rows[] = {
        {"first sample", 512, false, 1.0f, false, {0, 0.5}, {-1, 0.5}},
        {"middle, gain 2", 512, false, 2.0f, false, {256, 0.5}, {0, 1}},
        {"one past the last", 512, false, 1.0f, false, {512, 0}, {1, 0}},
        {"strip: 1024 points over 512 samples", 1024, true, 1.0f, false, {256, 0.25}, {0, 0.25}},
        {"mirrored", 512, false, 2.0f, true, {256, 0.5}, {0, -1}},
        {"mirrored strip", 1024, true, 1.0f, true, {128, -0.5}, {-0.5, 0.5}},
    };
    for (const Row& r : rows) {
        const QMatrix4x4 m = HVAudioPlotGL::modelViewMatrix(r.count, r.interpolated, r.gain, r.mirrored);
        const QVector3D p = m.map(QVector3D(float(r.in.x()), float(r.in.y()), 0.0f));
        EXPECT_NEAR(p.x(), r.out.x(), 1e-6) << r.name;
        EXPECT_NEAR(p.y(), r.out.y(), 1e-6) << r.name;
    }
}

}  // namespace
