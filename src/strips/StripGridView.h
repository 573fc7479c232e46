#pragma once
// The grid as the strip manager sees it: the widget side (src/strips/ui) implements it and
// places, scrolls and repaints; the manager decides what goes where.

#include <cstdint>
#include <vector>

class StripGridView {
public:
    virtual ~StripGridView() = default;
    // Takes every strip out of the grid, puts the strips of `order` (channel indices in
    // display order) into their cells, scrolls to the top and keeps the overlay above them.
    virtual void layoutStrips(const std::vector<std::int32_t>& order) = 0;
    // Scrolls the grid so that the strip of `channel` is visible (when it is displayed).
    virtual void scrollStripIntoView(std::int32_t channel) = 0;
    // The history overlay should redraw.
    virtual void overlayNeedsDisplay() = 0;
};

// Cell of display position p: eight to a row, row 0 at the top; cells are 128 x 128.
struct GridCell {
    std::int32_t row;
    std::int32_t column;
};
constexpr std::int32_t kGridColumns = 8;
constexpr std::int32_t kGridCellSize = 128;
inline GridCell gridCellForPosition(std::int32_t p) { return GridCell{p / kGridColumns, p % kGridColumns}; }
