#pragma once
// Draws one ChannelStrip: the state background, the title on the group colour at the foot,
// the channel number, the battery and antenna labels, the battery icon and the listening /
// solo border. Mouse presses go to the strip's logic, which decides click or long click.
//
// The drawing is kept in an image that is made again only when the strip reports a visible
// change: the transparent history overlay above the grid repaints 20 times a second over
// every strip, and each of those paints only copies the exposed part of the image.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>

class ChannelStrip;
class HVAudioPlot;

class ChannelStripView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 128;

    ChannelStripView(ChannelStrip& strip, QWidget* parent = nullptr);
    ~ChannelStripView() override;

    ChannelStrip& strip() const { return strip_; }

    // What paintEvent uses; public so tests can check the look without reading pixels.
    QColor borderColor() const;
    QColor titleBackground() const;
    static QColor stateColor(unsigned state);
    // "Nexa Bold" when installed, else Lato, at the given size in points of the cell.
    static QFont labelFont(int pointSize);

    // A waveform plot the strip can feed. Nothing in the program assigns one, so what the two
    // forwarders send goes nowhere until a plot is set.
    HVAudioPlot* plot() const { return plot_; }
    void setPlot(HVAudioPlot* plot) { plot_ = plot; }
    void updateBuffer(const float* buffer, std::uint32_t size);
    // Keeps the largest value since the last forward; the first call and every fifth after it
    // forward that value to the plot and start again from -1.
    void updateFloat(float value);
    std::int32_t plotCounter() const { return plotCounter_; }
    float maxPlotVal() const { return maxPlotVal_; }

    // How many times the strip was drawn afresh into its image (a paint that only copies
    // the image does not count).
    int renderCount() const { return renders_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drawStrip(QPainter& p) const;

    ChannelStrip& strip_;
    QImage image_;
    bool imageValid_ = false;
    int renders_ = 0;
    HVAudioPlot* plot_ = nullptr;
    std::int32_t plotCounter_ = 0;
    float maxPlotVal_ = -1.0f;
};
