#pragma once
// A waveform plot: the buffer it was last given (buffer plot) or a rolling history of buffer
// RMS values (rolling plot), drawn as one path stroked (and, with fill, filled) in the plot's
// colour. With shouldOptimizeForRealtimePlot on (the default) a display link rebuilds the path
// once per screen refresh and updates only store the points; off, every update redraws.
//
// The path is laid out with the zero line up: y grows upwards from the bottom of the view (or
// from its vertical centre with shouldCenterYAxis); painting turns it into widget coordinates.

#include "HVAudio/HVAudioUtilities.h"
#include "HVAudio/ui/HVAudioDisplayLink.h"
#include "HVAudio/ui/HVPlot.h"

#include <QPainterPath>
#include <QPointF>

#include <array>
#include <memory>

class HVAudioPlot : public HVPlot, public HVAudioDisplayLinkDelegate {
    Q_OBJECT
public:
    static constexpr std::int32_t defaultRollingHistoryLength = kDefaultRollingHistoryLength;
    static constexpr std::uint32_t initialPointCount = 100;
    static constexpr std::int32_t maximumRollingHistoryLength = kMaximumRollingHistoryLength;
    static constexpr std::uint32_t maximumPointCount = 8192;
    static constexpr bool isDeviceOriginFlipped = false;

    explicit HVAudioPlot(QWidget* parent = nullptr);
    ~HVAudioPlot() override;

    // Appends the buffer's RMS to the history, then shows the history (rolling plot) or the
    // buffer itself (buffer plot; at most 8192 samples of it).
    void updateBuffer(const float* buffer, std::uint32_t bufferSize) override;
    // Appends one value to the history; only a rolling plot shows it.
    virtual void updateFloat(float value);
    // Point i = (i, gain x value i), then the first and last points go to the zero line.
    // Lengths above 8192 keep the first 8192 values; 0 or less leaves no points.
    void setSampleData(const float* data, std::int32_t length);
    void clear() override;
    void redraw();

    std::int32_t rollingHistoryLength() const;
    std::int32_t setRollingHistoryLength(std::int32_t length);

    // The path through points[0, count) laid out in rect (y up). An empty path for no points.
    QPainterPath createPathWithPoints(const QPointF* points, std::uint32_t count, const QRectF& rect) const;

    void setColor(const QColor& c) override;
    void setBackgroundColor(const QColor& c) override;
    void setShouldFill(bool f) override;
    bool shouldOptimizeForRealtimePlot() const { return shouldOptimizeForRealtimePlot_; }
    void setShouldOptimizeForRealtimePlot(bool on);
    bool shouldCenterYAxis() const { return shouldCenterYAxis_; }
    void setShouldCenterYAxis(bool on) { shouldCenterYAxis_ = on; }

    void displayLinkNeedsDisplay(HVAudioDisplayLink* link) override;

    // What the plot holds and draws, for callers that inspect it.
    const QPointF* points() const { return points_.get(); }
    std::uint32_t pointCount() const { return pointCount_; }
    const HVAudioHistoryInfo* historyInfo() const { return historyInfo_; }
    HVAudioDisplayLink* displayLink() const { return displayLink_.get(); }
    // The installed path (y up, in the view's rectangle) and its stroke and fill colours
    // (an invalid fill colour: not filled).
    const QPainterPath& path() const { return path_; }
    QColor strokeColor() const { return color_; }
    QColor fillColor() const { return shouldFill_ ? color_ : QColor(); }

protected:
    // A hook for subclasses; the plot itself sets nothing up here.
    virtual void setupPlot() {}
    void resetHistoryBuffers();
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initPlot();

    bool shouldOptimizeForRealtimePlot_ = false;
    bool shouldCenterYAxis_ = true;
    std::unique_ptr<HVAudioDisplayLink> displayLink_;
    HVAudioHistoryInfo* historyInfo_ = nullptr;
    std::unique_ptr<QPointF[]> points_;
    std::uint32_t pointCount_ = 0;
    QPainterPath path_;
};
