#pragma once
// The appearance settings every plot of the audio package shares, and the sizes of the
// rolling history and point arrays the plots are built around.

#include <QColor>
#include <QWidget>

#include <cstdint>

// Rolling history lengths the plots accept.
constexpr std::int32_t kDefaultRollingHistoryLength = 512;
constexpr std::int32_t kMaximumRollingHistoryLength = 8192;

// min(length, 8192), where a negative length counts as longer than the maximum (the length
// is taken as unsigned, as the history's users index with it).
constexpr std::int32_t clampRollingHistoryLength(std::int32_t length)
{
    return static_cast<std::uint32_t>(length) > static_cast<std::uint32_t>(kMaximumRollingHistoryLength)
               ? kMaximumRollingHistoryLength
               : length;
}

class HVPlot : public QWidget {
    Q_OBJECT
public:
    enum PlotType : std::int64_t { Buffer = 0, Rolling = 1 };

    explicit HVPlot(QWidget* parent = nullptr);
    ~HVPlot() override;

    QColor backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(const QColor& c) { backgroundColor_ = c; }
    QColor color() const { return color_; }
    virtual void setColor(const QColor& c) { color_ = c; }
    float gain() const { return gain_; }
    void setGain(float g) { gain_ = g; }
    std::int64_t plotType() const { return plotType_; }
    void setPlotType(std::int64_t t) { plotType_ = t; }
    bool shouldFill() const { return shouldFill_; }
    virtual void setShouldFill(bool f) { shouldFill_ = f; }
    bool shouldMirror() const { return shouldMirror_; }
    void setShouldMirror(bool m) { shouldMirror_ = m; }

    // The base plot keeps no data: both do nothing.
    virtual void clear() {}
    virtual void updateBuffer(const float* buffer, std::uint32_t bufferSize);

protected:
    QColor backgroundColor_;  // invalid = none
    QColor color_;
    float gain_ = 1.0f;
    std::int64_t plotType_ = Buffer;
    bool shouldFill_ = false;
    bool shouldMirror_ = false;
};
