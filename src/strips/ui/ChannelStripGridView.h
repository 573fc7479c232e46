#pragma once
// The strip grid inside the main window's scroll view: a square document widget whose side
// is the scroll view's width less 15, the 256 strip views made once, cells of 128 x 128
// eight to a row, and the overlay above them. Scrolling pauses the overlay's redraws.

#include "strips/StripGridView.h"

#include <QObject>

#include <array>

class ChannelStripManager;
class ChannelStripView;
class QScrollArea;
class QWidget;
class StripOverlayView;

class ChannelStripGridView : public QObject, public StripGridView {
    Q_OBJECT
public:
    // Attaches to `scroll` (made the document's parent) and to `manager` (which makes its
    // strips now if it has none yet). Both must outlive this object.
    ChannelStripGridView(QScrollArea& scroll, ChannelStripManager& manager, QObject* parent = nullptr);
    ~ChannelStripGridView() override;

    void layoutStrips(const std::vector<std::int32_t>& order) override;
    void scrollStripIntoView(std::int32_t channel) override;
    void overlayNeedsDisplay() override;

    QWidget* documentView() const { return document_; }
    StripOverlayView* overlay() const { return overlay_; }
    ChannelStripView* viewForChannel(std::int32_t channel) const;

private:
    void ensureViews();

    QScrollArea& scroll_;
    ChannelStripManager& manager_;
    QWidget* document_ = nullptr;
    StripOverlayView* overlay_ = nullptr;
    std::array<ChannelStripView*, 256> views_{};
    bool made_ = false;
};
