#pragma once
// The level and RF history overlay as logic. For each display position it keeps the last
// 180 redraws of the channel's input level and of its receiver's RF, and the two polylines
// that show them inside the position's grid cell. The drawing space runs from -1 to 1
// across the overlay's width and height with y upwards, in eight columns and eight rows of
// 0.25 each, one per grid cell; a widget maps it onto its pixels and draws the polylines,
// the RF line first and the level line over it. Every array is a fixed field: nothing is
// allocated after construction, and nothing here is ever cleared.

#include <array>
#include <cstdint>

class EAGLView {
public:
    static constexpr std::int32_t kPositions = 64;
    static constexpr std::int32_t kHistory = 180;
    // One polyline: kHistory (x, y) pairs, oldest point first.
    static constexpr std::int32_t kVertexFloats = 2 * kHistory;

    // Every history value 0, ring at 0, no position drawn, drawing enabled.
    EAGLView();
    EAGLView(const EAGLView&) = delete;
    EAGLView& operator=(const EAGLView&) = delete;

    // The latest bytes by display position, 64 each. Level bytes run 0 to 110; RF bytes are
    // the receiver's RF in percent, -1 for a receiver channel that is off, or 0.
    const std::int8_t* levels() const { return levels_.data(); }
    std::int8_t* levels() { return levels_.data(); }
    void setLevels(const std::int8_t* levels64);
    const std::int8_t* rfLevels() const { return rfLevels_.data(); }
    std::int8_t* rfLevels() { return rfLevels_.data(); }

    // The number of display positions drawn, 0 to 64 (other values are brought into range).
    std::int32_t levelCount() const { return levelCount_; }
    void setLevelCount(std::int32_t count);

    bool drawingEnabled() const { return drawingEnabled_; }
    void setDrawingEnabled(bool enabled) { drawingEnabled_ = enabled; }

    // One redraw: the polylines of every position below levelCount from the histories as
    // they stand; then, when drawing is enabled, one new value per curve from the latest
    // bytes, and the ring moves on by one (also when levelCount is 0). A new value is thus
    // drawn from the next redraw on, at the right end.
    void drawView();

    // What the last redraw drew: the number of positions (0 while drawing is disabled) and
    // their polylines.
    std::int32_t drawnCount() const { return drawnCount_; }
    const float* lineVertices(std::int32_t position) const { return lineVertices_[clampPosition(position)].data(); }
    const float* rfLineVertices(std::int32_t position) const { return rfLineVertices_[clampPosition(position)].data(); }

    // Ring index (0 to 179) of the oldest history value, which the next value replaces.
    std::int32_t curveStart() const { return curveStart_; }
    float curveValue(std::int32_t position, std::int32_t ringIndex) const;

    // History values: a level byte b gives b / 100 - 1, an RF byte b / 100 * 0.98 - 1.
    static float levelValue(std::int8_t b);
    static float rfValue(std::int8_t b);
    // Point j (0 = oldest) of a polyline of display position p: x from the column, y from
    // the row (counted from the top) and the history value. The value 0 lies a quarter of
    // a cell below the cell's top edge, -1 three quarters below it.
    static float pointX(std::int32_t position, std::int32_t j);
    static float pointY(std::int32_t position, float value);

private:
    static std::int32_t clampPosition(std::int32_t p);

    std::array<std::array<float, kHistory>, kPositions> curve_{};
    std::array<std::array<float, kHistory>, kPositions> rfCurve_{};
    std::array<std::array<float, kVertexFloats>, kPositions> lineVertices_{};
    std::array<std::array<float, kVertexFloats>, kPositions> rfLineVertices_{};
    std::array<std::int8_t, kPositions> levels_{};
    std::array<std::int8_t, kPositions> rfLevels_{};
    std::int32_t curveStart_ = 0;
    std::int32_t levelCount_ = 0;
    std::int32_t drawnCount_ = 0;
    bool drawingEnabled_ = true;
};
