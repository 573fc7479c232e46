#include "strips/ui/ChannelStripGridView.h"

#include "strips/ChannelStripManager.h"
#include "strips/ui/ChannelStripView.h"
#include "strips/ui/StripOverlayView.h"

#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>

ChannelStripGridView::ChannelStripGridView(QScrollArea& scroll, ChannelStripManager& manager, QObject* parent)
    : QObject(parent),
      scroll_(&scroll),
      manager_(manager)
{
    // Eight cells of 128 each way, whatever the window's width: the overlay's eight by
    // eight cells then lie exactly on the strips' cells.
    const int side = kGridColumns * kGridCellSize;
    document_ = new QWidget;
    document_->setFixedSize(side, side);
    QPalette dark = document_->palette();
    dark.setColor(QPalette::Window, QColor(24, 24, 26));
    document_->setPalette(dark);
    document_->setAutoFillBackground(true);
    scroll.setWidget(document_);
    scroll.setWidgetResizable(false);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    manager_.setGridView(this);  // makes the strips and the overlay's history
    overlay_ = new StripOverlayView(manager_, *manager_.ekg(), document_);
    overlay_->setGeometry(0, 0, side, side);
    // A child made inside a widget already on screen stays hidden until shown.
    overlay_->show();
    // A click on a strip or between them gives the keyboard focus to the scroll view, which
    // hands it to the overlay: the arrow keys step the active channel instead of scrolling.
    const bool scrollHadFocus = scroll.hasFocus();
    scroll.setFocusProxy(overlay_);
    if (scrollHadFocus) overlay_->setFocus();

    // A bounds change of the visible area pauses the overlay for 0.5 s.
    connect(scroll.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { manager_.scrollViewScrolled(); });
    connect(scroll.horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { manager_.scrollViewScrolled(); });

    ensureViews();
    if (manager_.ready()) layoutStrips(manager_.channelOrder());
}

ChannelStripGridView::~ChannelStripGridView()
{
    if (manager_.gridView() == this) manager_.setGridView(nullptr);
}

StripOverlayView* ChannelStripGridView::overlay() const { return overlay_.data(); }

void ChannelStripGridView::ensureViews()
{
    if (made_ || !manager_.hasStrips() || !document_) return;
    for (std::int32_t c = 0; c < ChannelStripManager::kStripCount; ++c) {
        auto* v = new ChannelStripView(*manager_.strip(c), document_);
        v->hide();
        views_[static_cast<std::size_t>(c)] = v;
    }
    made_ = true;
    if (overlay_) overlay_->raise();
}

ChannelStripView* ChannelStripGridView::viewForChannel(std::int32_t channel) const
{
    // The strip views are the document's children: gone with it.
    if (!document_ || channel < 0 || channel >= ChannelStripManager::kStripCount) return nullptr;
    return views_[static_cast<std::size_t>(channel)];
}

void ChannelStripGridView::layoutStrips(const std::vector<std::int32_t>& order)
{
    if (!document_ || !scroll_) return;
    ensureViews();
    for (ChannelStripView* v : views_)
        if (v) v->hide();
    for (std::size_t p = 0; p < order.size(); ++p) {
        ChannelStripView* v = viewForChannel(order[p]);
        if (!v) continue;  // no strip: the cell stays empty
        const GridCell cell = gridCellForPosition(static_cast<std::int32_t>(p));
        v->move(kGridCellSize * cell.column, kGridCellSize * cell.row);
        v->show();
    }
    if (overlay_) overlay_->raise();
    scroll_->verticalScrollBar()->setValue(0);
}

void ChannelStripGridView::scrollStripIntoView(std::int32_t channel)
{
    ChannelStripView* v = viewForChannel(channel);
    if (v && scroll_ && !v->isHidden()) scroll_->ensureWidgetVisible(v, 0, 0);
}

void ChannelStripGridView::overlayNeedsDisplay()
{
    if (overlay_) overlay_->requestRedraw();
}
