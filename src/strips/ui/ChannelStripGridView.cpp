#include "strips/ui/ChannelStripGridView.h"

#include "strips/ChannelStripManager.h"
#include "strips/ui/ChannelStripView.h"
#include "strips/ui/StripOverlayView.h"

#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>

ChannelStripGridView::ChannelStripGridView(QScrollArea& scroll, ChannelStripManager& manager, QObject* parent)
    : QObject(parent), scroll_(scroll), manager_(manager) {
    const int side = std::max(0, scroll_.width() - 15);
    document_ = new QWidget;
    document_->setFixedSize(side, side);
    QPalette dark = document_->palette();
    dark.setColor(QPalette::Window, QColor(24, 24, 26));
    document_->setPalette(dark);
    document_->setAutoFillBackground(true);
    scroll_.setWidget(document_);
    scroll_.setWidgetResizable(false);
    scroll_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    overlay_ = new StripOverlayView(manager_, document_);
    overlay_->setGeometry(0, 0, side, side);

    // A bounds change of the visible area pauses the overlay for 0.5 s.
    connect(scroll_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { manager_.scrollViewScrolled(); });
    connect(scroll_.horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { manager_.scrollViewScrolled(); });

    manager_.setGridView(this);
    ensureViews();
    if (manager_.ready()) layoutStrips(manager_.channelOrder());
}

ChannelStripGridView::~ChannelStripGridView() {
    if (manager_.gridView() == this) manager_.setGridView(nullptr);
}

void ChannelStripGridView::ensureViews() {
    if (made_ || !manager_.hasStrips()) return;
    for (std::int32_t c = 0; c < ChannelStripManager::kStripCount; ++c) {
        auto* v = new ChannelStripView(*manager_.strip(c), document_);
        v->hide();
        views_[static_cast<std::size_t>(c)] = v;
    }
    made_ = true;
}

ChannelStripView* ChannelStripGridView::viewForChannel(std::int32_t channel) const {
    if (channel < 0 || channel >= ChannelStripManager::kStripCount) return nullptr;
    return views_[static_cast<std::size_t>(channel)];
}

void ChannelStripGridView::layoutStrips(const std::vector<std::int32_t>& order) {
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
    overlay_->raise();
    scroll_.verticalScrollBar()->setValue(0);
}

void ChannelStripGridView::scrollStripIntoView(std::int32_t channel) {
    ChannelStripView* v = viewForChannel(channel);
    if (v && !v->isHidden()) scroll_.ensureWidgetVisible(v, 0, 0);
}

void ChannelStripGridView::overlayNeedsDisplay() { overlay_->requestRedraw(); }
