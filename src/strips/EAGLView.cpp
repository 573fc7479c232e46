#include "strips/EAGLView.h"

#include <algorithm>

namespace {

constexpr std::int32_t kColumns = 8;
constexpr float kCell = 0.25f;                // one grid cell in the drawing space
constexpr float kPointStep = 0.125f / 90.0f;  // 179 steps span nearly the cell's width
constexpr float kValueScale = 0.125f;         // a value of 1 is half a cell high
constexpr float kZeroBelowTop = 0.0625f;      // the value-0 line, a quarter of a cell below the top

}  // namespace

EAGLView::EAGLView() = default;

std::int32_t EAGLView::clampPosition(std::int32_t p) { return std::clamp(p, 0, kPositions - 1); }

void EAGLView::setLevels(const std::int8_t* levels64)
{
    if (levels64) std::copy(levels64, levels64 + kPositions, levels_.begin());
}

void EAGLView::setLevelCount(std::int32_t count) { levelCount_ = std::clamp(count, 0, kPositions); }

float EAGLView::levelValue(std::int8_t b) { return static_cast<float>(b) / 100.0f - 1.0f; }

float EAGLView::rfValue(std::int8_t b) { return static_cast<float>(b) / 100.0f * 0.98f - 1.0f; }

float EAGLView::pointX(std::int32_t position, std::int32_t j)
{
    const std::int32_t column = position % kColumns;
    return -1.0f + kCell * static_cast<float>(column) + static_cast<float>(j) * kPointStep;
}

float EAGLView::pointY(std::int32_t position, float value)
{
    const std::int32_t row = position / kColumns;
    return value * kValueScale + 1.0f - kCell * static_cast<float>(row) - kZeroBelowTop;
}

float EAGLView::curveValue(std::int32_t position, std::int32_t ringIndex) const
{
    return curve_[clampPosition(position)][std::clamp(ringIndex, 0, kHistory - 1)];
}

void EAGLView::drawView()
{
    // The history ring read oldest first is two plain runs (from the start index to the
    // end, then from 0), so the loops need no index wrap per point. Same values as a
    // point-by-point walk.
    const std::int32_t firstRun = kHistory - curveStart_;
    for (std::int32_t k = 0; k < levelCount_; ++k) {
        float* line = lineVertices_[k].data();
        float* rfLine = rfLineVertices_[k].data();
        const float* level = curve_[k].data();
        const float* rf = rfCurve_[k].data();
        auto run = [&](std::int32_t from, std::int32_t to, std::int32_t ringOffset) {
            for (std::int32_t j = from; j < to; ++j) {
                const float x = pointX(k, j);
                line[2 * j] = x;
                line[2 * j + 1] = pointY(k, level[j + ringOffset]);
                rfLine[2 * j] = x;
                rfLine[2 * j + 1] = pointY(k, rf[j + ringOffset]);
            }
        };
        run(0, firstRun, curveStart_);
        run(firstRun, kHistory, -firstRun);
    }
    if (!drawingEnabled_) {
        drawnCount_ = 0;
        return;
    }
    drawnCount_ = levelCount_;
    for (std::int32_t k = 0; k < levelCount_; ++k) {
        curve_[k][curveStart_] = levelValue(levels_[k]);
        rfCurve_[k][curveStart_] = rfValue(rfLevels_[k]);
    }
    curveStart_ = (curveStart_ + 1) % kHistory;
}
