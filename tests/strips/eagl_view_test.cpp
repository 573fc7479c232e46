// The history overlay's tables: where each point of a curve lies, what a byte becomes, and
// how the redraws move the ring.

#include "strips/EAGLView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr float kTol = 1e-5f;

float yAt(const EAGLView& v, int position, int j) { return v.lineVertices(position)[2 * j + 1]; }
float rfYAt(const EAGLView& v, int position, int j) { return v.rfLineVertices(position)[2 * j + 1]; }
float xAt(const EAGLView& v, int position, int j) { return v.lineVertices(position)[2 * j]; }

// The value-0 line and the -1 line of a row, the curve band's top and floor.
float zeroLine(int row) { return 1.0f - 0.25f * row - 0.0625f; }
float floorLine(int row) { return zeroLine(row) - 0.125f; }

struct Overlay {
    std::unique_ptr<EAGLView> v = std::make_unique<EAGLView>();
    void redraws(int n)
    {
        for (int i = 0; i < n; ++i) v->drawView();
    }
};

TEST(EAGLView, WithNoPositionNothingIsDrawnAndTheRingStillMoves)
{
    Overlay o;
    EXPECT_EQ(o.v->levelCount(), 0);
    EXPECT_TRUE(o.v->drawingEnabled());
    o.v->levels()[0] = 100;
    for (int i = 1; i <= 181; ++i) {
        o.v->drawView();
        EXPECT_EQ(o.v->drawnCount(), 0);
        EXPECT_EQ(o.v->curveStart(), i % 180) << "redraw " << i;
    }
    EXPECT_EQ(o.v->curveValue(0, 0), 0.0f) << "nothing is recorded for a position not drawn";
}

TEST(EAGLView, TheFirst180RedrawsShowTheUnfilledPartOnTheValueZeroLine)
{
    Overlay o;
    o.v->setLevelCount(1);
    o.v->levels()[0] = 50;  // -0.5
    o.v->rfLevels()[0] = 50;
    const float level = EAGLView::pointY(0, -0.5f);
    const float rf = EAGLView::pointY(0, 50 / 100.0f * 0.98f - 1.0f);
    for (int m : {0, 1, 90, 179}) {
        Overlay fresh;
        fresh.v->setLevelCount(1);
        fresh.v->levels()[0] = 50;
        fresh.v->rfLevels()[0] = 50;
        fresh.redraws(m);     // m values recorded
        fresh.v->drawView();  // draws them
        for (int j = 0; j < 180; ++j) {
            const bool filled = j >= 180 - m;  // the newest at the right
            EXPECT_NEAR(yAt(*fresh.v, 0, j), filled ? level : zeroLine(0), kTol) << "m " << m << " j " << j;
            EXPECT_NEAR(rfYAt(*fresh.v, 0, j), filled ? rf : zeroLine(0), kTol) << "m " << m << " j " << j;
        }
    }
    // After 181 redraws every point shows a recorded value.
    o.redraws(181);
    for (int j = 0; j < 180; ++j) EXPECT_NEAR(yAt(*o.v, 0, j), level, kTol) << j;
}

struct ByteCase {
    const char* name;
    std::int8_t level;
    std::int8_t rf;
    float levelAboveZero;  // in the drawing space, above the value-0 line
    float rfAboveZero;
};

class ByteTable : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteTable, ValueAndHeight)
{
    const ByteCase& c = GetParam();
    Overlay o;
    o.v->setLevelCount(12);
    o.v->levels()[11] = c.level;
    o.v->rfLevels()[11] = c.rf;
    o.redraws(2);  // the first records, the second draws
    const int row = 1;
    EXPECT_NEAR(yAt(*o.v, 11, 179) - zeroLine(row), c.levelAboveZero, kTol);
    EXPECT_NEAR(rfYAt(*o.v, 11, 179) - zeroLine(row), c.rfAboveZero, kTol);
    EXPECT_NEAR(yAt(*o.v, 11, 178), zeroLine(row), kTol) << "the older point is still unfilled";
}

INSTANTIATE_TEST_SUITE_P(Bytes, ByteTable,
                         ::testing::Values(
                             // 110 is 0.1 of a value above the top line: 0.1 x 0.125 above it.
                             ByteCase{"Loudest", 110, 100, 0.1f * 0.125f, -0.02f * 0.125f},
                             ByteCase{"Silent", 0, 0, -0.125f, -0.125f},  // both on the floor, the -1 line
                             ByteCase{"FullScale", 100, 50, 0.0f, (0.49f - 1.0f) * 0.125f},
                             // A receiver channel that is off reads -1: just below the floor.
                             ByteCase{"ReceiverOff", 40, -1, -0.6f * 0.125f, (-0.0098f - 1.0f) * 0.125f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EAGLView, RfOfMinusOneLiesJustBelowTheFloor)
{
    EXPECT_NEAR(EAGLView::rfValue(-1), -1.0098f, kTol);
    EXPECT_LT(EAGLView::pointY(0, EAGLView::rfValue(-1)), floorLine(0));
    EXPECT_GT(EAGLView::pointY(0, EAGLView::rfValue(-1)), floorLine(0) - 0.002f);
    EXPECT_NEAR(EAGLView::levelValue(110), 0.1f, kTol);
}

struct CellCase {
    int position;
    float left;   // x of the oldest point
    float zeroY;  // y of the value 0
};

class CellTable : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellTable, PointsLieInTheCellOfThePosition)
{
    const CellCase& c = GetParam();
    Overlay o;
    o.v->setLevelCount(64);
    o.v->drawView();
    EXPECT_NEAR(xAt(*o.v, c.position, 0), c.left, kTol);
    EXPECT_NEAR(xAt(*o.v, c.position, 179), c.left + 179.0f / 720.0f, kTol);
    EXPECT_LT(xAt(*o.v, c.position, 179), c.left + 0.25f) << "the curve stays inside its cell";
    for (int j : {0, 90, 179}) EXPECT_NEAR(yAt(*o.v, c.position, j), c.zeroY, kTol);
    EXPECT_NEAR(EAGLView::pointY(c.position, -1.0f), c.zeroY - 0.125f, kTol);
}

INSTANTIATE_TEST_SUITE_P(Cells, CellTable,
                         ::testing::Values(CellCase{0, -1.0f, 0.9375f},     // top left
                                           CellCase{7, 0.75f, 0.9375f},     // top right
                                           CellCase{8, -1.0f, 0.6875f},     // second row
                                           CellCase{9, -0.75f, 0.6875f},    // row 1, column 1
                                           CellCase{63, 0.75f, -0.8125f}),  // bottom right
                         [](const auto& info) { return "Position" + std::to_string(info.param.position); });

TEST(EAGLView, PositionNineSpansItsCell)
{
    EXPECT_NEAR(EAGLView::pointX(9, 0), -0.75f, kTol);
    EXPECT_NEAR(EAGLView::pointX(9, 179), -0.5014f, 1e-4f);
    EXPECT_NEAR(EAGLView::pointY(9, 0.0f), 0.6875f, kTol);
}

TEST(EAGLView, DisabledDrawingDrawsAndRecordsNothing)
{
    Overlay o;
    o.v->setLevelCount(3);
    o.v->levels()[1] = 80;
    o.v->setDrawingEnabled(false);
    o.redraws(5);
    EXPECT_EQ(o.v->drawnCount(), 0);
    EXPECT_EQ(o.v->curveStart(), 0);
    EXPECT_EQ(o.v->curveValue(1, 0), 0.0f);
    o.v->setDrawingEnabled(true);
    o.v->drawView();
    EXPECT_EQ(o.v->drawnCount(), 3);
    EXPECT_NEAR(o.v->curveValue(1, 0), -0.2f, kTol);
}

TEST(EAGLView, APositionThatComesBackShowsItsOldCurve)
{
    Overlay o;
    o.v->setLevelCount(2);
    o.v->levels()[1] = 60;
    o.redraws(10);  // ring indices 0 to 9 of position 1 hold -0.4
    o.v->setLevelCount(1);
    o.v->levels()[1] = 100;  // not recorded while position 1 is not drawn
    o.redraws(5);
    EXPECT_EQ(o.v->drawnCount(), 1);
    o.v->setLevelCount(2);
    o.v->drawView();
    // Ring indices 15.. are unfilled, then 0 to 9 hold the old values, 10 to 14 were skipped.
    const int start = 15;  // curveStart at that redraw
    for (int j = 0; j < 180; ++j) {
        const int i = (start + j) % 180;
        const float want = i < 10 ? EAGLView::pointY(1, -0.4f) : zeroLine(0);
        EXPECT_NEAR(yAt(*o.v, 1, j), want, kTol) << "ring index " << i;
    }
}

TEST(EAGLView, LevelCountStaysWithinTheSixtyFourPositions)
{
    Overlay o;
    for (auto [set, want] : {std::pair{-3, 0}, {0, 0}, {64, 64}, {65, 64}, {1000, 64}}) {
        o.v->setLevelCount(set);
        EXPECT_EQ(o.v->levelCount(), want) << set;
    }
    o.v->drawView();
    EXPECT_EQ(o.v->drawnCount(), 64);
}

}  // namespace
