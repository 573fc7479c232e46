#pragma once
// The strip grid inside the main window's scroll view: a square document widget of eight by
// eight cells of 128 x 128 (1024 square), the 256 strip views made once, and the history
// overlay above them, which also holds the keyboard focus for the arrow keys. Scrolling
// pauses the overlay's redraws.

#include "strips/StripGridView.h"

#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <array>

class ChannelStripManager;
class ChannelStripView;
class StripOverlayView;

class ChannelStripGridView : public QObject, public StripGridView {
    Q_OBJECT
public:
    // Attaches to `scroll` (made the document's parent) and to `manager` (which makes its
    // strips now if it has none yet). The manager must outlive this object; the scroll view
    // may go first, which takes the document, the strip views and the overlay with it and
    // leaves this object doing nothing.
    ChannelStripGridView(QScrollArea& scroll, ChannelStripManager& manager, QObject* parent = nullptr);
    ~ChannelStripGridView() override;

    void layoutStrips(const std::vector<std::int32_t>& order) override;
    void scrollStripIntoView(std::int32_t channel) override;
    void overlayNeedsDisplay() override;

    QWidget* documentView() const { return document_.data(); }
    StripOverlayView* overlay() const;
    ChannelStripView* viewForChannel(std::int32_t channel) const;

private:
    void ensureViews();

    QPointer<QScrollArea> scroll_;
    ChannelStripManager& manager_;
    QPointer<QWidget> document_;
    QPointer<StripOverlayView> overlay_;
    std::array<ChannelStripView*, 256> views_{};
    bool made_ = false;
};
