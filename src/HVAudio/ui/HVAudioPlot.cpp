/*
 * Draws audio as a line or filled shape in three stages: updates turn samples into points,
 * redraw() turns the points into a cached path, and paintEvent() paints that path. With realtime
 * optimization on, updates only store points and the display link calls redraw() at the screen's
 * pace; with it off, each update redraws by itself. Points, path and history are shared between
 * these stages without a lock, so updates belong on the GUI thread.
 */
#include "HVAudio/ui/HVAudioPlot.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {
// The zeros clear() lays out, so that clearing allocates nothing.
const std::array<float, HVAudioPlot::maximumPointCount> kZeros{};
}  // namespace

HVAudioPlot::HVAudioPlot(QWidget* parent) : HVPlot(parent) { initPlot(); }

HVAudioPlot::~HVAudioPlot()
{
    // The link holds this plot as its delegate, so it goes before the data its ticks would draw.
    displayLink_.reset();
    HVAudioUtilities::freeHistoryInfo(historyInfo_);
}

void HVAudioPlot::initPlot()
{
    shouldCenterYAxis_ = true;
    // This starts the link before points_ exists, which works because ticks come from the event
    // loop and cannot arrive in the middle of this method.
    setShouldOptimizeForRealtimePlot(true);
    gain_ = 1.0f;
    plotType_ = Buffer;
    shouldMirror_ = false;
    setShouldFill(false);
    resetHistoryBuffers();
    setColor(QColor::fromHsvF(0.0f, 1.0f, 1.0f, 1.0f));
    setBackgroundColor(QColor());
    setupPlot();
    // The points start on the zero line, each at its own x, so that the first drawing is the
    // flat line of an empty plot (points all at x 0 would draw a dot).
    points_ = std::make_unique<QPointF[]>(maximumPointCount);
    for (std::uint32_t i = 0; i < maximumPointCount; ++i) points_[i] = QPointF(i, 0.0);
    pointCount_ = initialPointCount;
    redraw();
}

void HVAudioPlot::resetHistoryBuffers()
{
    HVAudioUtilities::freeHistoryInfo(historyInfo_);
    historyInfo_ =
        HVAudioUtilities::historyInfoWithDefaultLength(defaultRollingHistoryLength, maximumRollingHistoryLength);
}

void HVAudioPlot::setColor(const QColor& c)
{
    HVPlot::setColor(c);
    update();
}

void HVAudioPlot::setBackgroundColor(const QColor& c)
{
    HVPlot::setBackgroundColor(c);
    update();
}

void HVAudioPlot::setShouldFill(bool f)
{
    HVPlot::setShouldFill(f);
    update();
}

void HVAudioPlot::setShouldOptimizeForRealtimePlot(bool on)
{
    shouldOptimizeForRealtimePlot_ = on;
    if (on) {
        // A repeated "on" keeps the running link: dropping it would leave the plot with the
        // flag on and nothing redrawing it.
        if (!displayLink_) {
            displayLink_ = HVAudioDisplayLink::displayLinkWithDelegate(this, screen());
            displayLink_->start();
        }
    } else if (displayLink_) {
        displayLink_->stop();
        displayLink_.reset();
    }
}

void HVAudioPlot::updateBuffer(const float* buffer, std::uint32_t bufferSize)
{
    // The history is fed whatever the plot type, so a switch to Rolling has earlier audio to show.
    HVAudioUtilities::appendBufferRMS(buffer, bufferSize, historyInfo_);
    if (plotType_ == Rolling) {
        setSampleData(historyInfo_->buffer, rollingHistoryLength());
    } else if (plotType_ == Buffer) {
        // The minimum is taken while the size is still unsigned; a size above the signed range
        // would otherwise turn negative and be clamped to no points.
        setSampleData(buffer, static_cast<std::int32_t>(std::min<std::uint32_t>(bufferSize, maximumPointCount)));
    }
    if (!shouldOptimizeForRealtimePlot_) redraw();
}

void HVAudioPlot::updateFloat(float value)
{
    HVAudioUtilities::appendFloat(value, historyInfo_);
    if (plotType_ == Rolling) setSampleData(historyInfo_->buffer, rollingHistoryLength());
    if (!shouldOptimizeForRealtimePlot_) redraw();
}

// Copies the samples, scaled by the gain, so the caller's buffer is not needed afterwards. The
// first and last points are pinned to zero so that a filled shape closes along the zero line: with
// gain 2, the samples 0.1, 0.5, -0.3, 0.2 become 0, 1.0, -0.6, 0. Null data or a length of 0 or
// less leaves no points.
void HVAudioPlot::setSampleData(const float* data, std::int32_t length)
{
    const std::uint32_t n =
        data ? static_cast<std::uint32_t>(std::clamp<std::int32_t>(length, 0, maximumPointCount)) : 0;
    QPointF* p = points_.get();
    for (std::uint32_t i = 0; i < n; ++i) p[i] = QPointF(i, double(gain_ * data[i]));
    if (n > 0) {
        p[n - 1].setY(0.0);
        p[0].setY(0.0);
    }
    pointCount_ = n;
}

void HVAudioPlot::clear()
{
    if (pointCount_ == 0) return;
    resetHistoryBuffers();
    // The point count is kept, so the flat line has the same horizontal spacing as the plot it
    // replaces.
    setSampleData(kZeros.data(), static_cast<std::int32_t>(pointCount_));
    redraw();
}

std::int32_t HVAudioPlot::rollingHistoryLength() const { return historyInfo_->length; }

std::int32_t HVAudioPlot::setRollingHistoryLength(std::int32_t length)
{
    // Rolling updates read this many values from the history buffer, so the length must stay
    // within its capacity.
    historyInfo_->length = clampRollingHistoryLength(length);
    return historyInfo_->length;
}

QPainterPath HVAudioPlot::createPathWithPoints(const QPointF* points, std::uint32_t count, const QRectF& rect) const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (count == 0 || !points) return path;
    const double h2 = std::floor(rect.height() * 0.5);
    const double sy = (shouldCenterYAxis_ ? h2 : 2.0 * h2) * (isDeviceOriginFlipped ? -1.0 : 1.0);
    QTransform t;
    // QTransform applies the step added last first, so a point is scaled and then moved to the
    // middle line. With 100 points in a 200 by 101 rectangle at the origin, h2 is 50 and the point
    // (50, 0.5) lands at (100, 75) when isDeviceOriginFlipped is false. Without centering, zero
    // stays at y 0 and full scale reaches 100.
    if (shouldCenterYAxis_) t.translate(0.0, rect.y() + h2);
    t.scale(rect.width() / count, sy);
    auto addLines = [&](const QTransform& m) {
        path.moveTo(m.map(points[0]));
        for (std::uint32_t i = 1; i < count; ++i) path.lineTo(m.map(points[i]));
    };
    addLines(t);
    if (shouldMirror_) {
        QTransform mirrored = t;
        // Added last, so it negates y before the shift and reflects the curve about the zero line
        // rather than about the edge of the widget.
        mirrored.scale(1.0, -1.0);
        addLines(mirrored);
    }
    if (shouldFill_) path.closeSubpath();
    return path;
}

void HVAudioPlot::redraw()
{
    path_ = createPathWithPoints(points_.get(), pointCount_, QRectF(rect()));
    update();
}

void HVAudioPlot::displayLinkNeedsDisplay(HVAudioDisplayLink*) { redraw(); }

void HVAudioPlot::resizeEvent(QResizeEvent* event)
{
    HVPlot::resizeEvent(event);
    // The cached path holds coordinates for the old size, so a repaint alone would draw it at the
    // wrong scale.
    redraw();
}

void HVAudioPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // An invalid color, which is what initPlot() sets, paints no background.
    if (backgroundColor_.isValid()) painter.fillRect(rect(), backgroundColor_);
    // The path has y growing upwards from the bottom edge.
    painter.translate(0.0, height());
    painter.scale(1.0, -1.0);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(color_, 1.0);
    // A cosmetic pen keeps its width of one pixel whatever the painter's transform.
    pen.setCosmetic(true);
    painter.setPen(pen);
    if (shouldFill_) {
        painter.setBrush(color_);
    } else {
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawPath(path_);
}
