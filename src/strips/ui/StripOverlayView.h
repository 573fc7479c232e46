#pragma once
// The transparent layer over the grid. It lets mouse presses through to the strips and
// takes the arrow keys, which move the single active channel in solo mode. The level and
// RF history curves are drawn here in a later step; until then it paints nothing.

#include <QWidget>

class ChannelStripManagerInterface;

class StripOverlayView : public QWidget {
    Q_OBJECT
public:
    StripOverlayView(ChannelStripManagerInterface& manager, QWidget* parent = nullptr);
    int redrawRequests() const { return redraws_; }
    void requestRedraw();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ChannelStripManagerInterface& manager_;
    int redraws_ = 0;
};
