#pragma once
// The transparent layer over the grid. It draws the level and RF history curves that the
// overlay's logic (EAGLView) computed at its last redraw, lets mouse presses through to
// the strips, and takes the arrow keys, which move the single active channel in solo mode.
// The scroll view hands it the keyboard focus, so a click on a strip leads the arrow keys
// here instead of to the scroll view.
//
// The curves are one-pixel polylines, RF first and level over it. They are rasterised into
// an image of the widget's size when the history moves on (requestRedraw), and painting
// only copies each drawn position's part of that image: a transparent widget is painted
// again whenever a strip under it repaints, and that must neither move the history nor
// cost a rasterisation.
// A position whose two polylines are what it drew last time (a steady level, a steady RF)
// is left as it is: neither drawn again nor repainted, nor are the strips under it.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <array>

#include "strips/EAGLView.h"

class ChannelStripManagerInterface;

class StripOverlayView : public QWidget {
    Q_OBJECT
public:
    // Both must outlive this widget.
    StripOverlayView(ChannelStripManagerInterface& manager, const EAGLView& history, QWidget* parent = nullptr);
    int redrawRequests() const { return redraws_; }
    // The history moved on: draws the curves that changed afresh and schedules a repaint of
    // the pixels they cover now or covered before (the strips under them repaint there too).
    void requestRedraw();
    // What the last requestRedraw scheduled for repainting.
    const QRegion& dirtyRegion() const { return dirty_; }

    // The colours of the two curves.
    static QColor rfColor();
    static QColor levelColor();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rasterise();
    // One polyline of EAGLView::kHistory points in the drawing space; grows `bounds` by
    // the pixels it touches.
    void plotPolyline(const float* vertices, QRgb color, QRect& bounds);

    ChannelStripManagerInterface& manager_;
    const EAGLView& history_;
    int redraws_ = 0;
    QImage canvas_;                        // the curves on transparency, made at each resize only
    int drawn_ = 0;                        // positions in the canvas
    std::array<QRect, 64> drawnBounds_{};  // the canvas pixels of each position's curves
    // The polylines each position was drawn from: level, then RF.
    std::array<std::array<float, 2 * EAGLView::kVertexFloats>, 64> drawnVertices_{};
    QRegion dirty_;
};
