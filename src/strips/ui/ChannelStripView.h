#pragma once
// Draws one ChannelStrip: the state background, the title on the group colour at the foot,
// the channel number, the battery and antenna labels, the battery icon and the listening /
// solo border. Mouse presses go to the strip's logic, which decides click or long click.

#include <QColor>
#include <QWidget>

class ChannelStrip;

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChannelStrip& strip_;
};
