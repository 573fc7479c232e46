#include "strips/ui/ChannelStripView.h"

#include "HVAudio/ui/HVAudioPlot.h"
#include "strips/ChannelStrip.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <algorithm>

namespace {

QColor fromRgb(std::uint32_t rgb) { return QColor((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255); }

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ChannelStripView::ChannelStripView(ChannelStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip)
{
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    strip_.setChangeHandler([this] {
        imageValid_ = false;
        update();
    });
}

ChannelStripView::~ChannelStripView() { strip_.setChangeHandler({}); }

void ChannelStripView::updateBuffer(const float* buffer, std::uint32_t size)
{
    if (plot_) plot_->updateBuffer(buffer, size);
}

void ChannelStripView::updateFloat(float value)
{
    maxPlotVal_ = std::max(maxPlotVal_, value);
    if (plotCounter_ % 5 == 0) {
        if (plot_) plot_->updateFloat(maxPlotVal_);
        maxPlotVal_ = -1.0f;
    }
    // Counted without signed overflow: a strip fed for months wraps instead.
    plotCounter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(plotCounter_) + 1u);
}

QFont ChannelStripView::labelFont(int pointSize)
{
    QFont f;
    f.setFamilies({QStringLiteral("Nexa Bold"), QStringLiteral("Lato"), QStringLiteral("Sans Serif")});
    f.setBold(true);
    // The strip's sizes are points of its 128-point cell, which is 128 pixels here.
    f.setPixelSize(pointSize);
    return f;
}

QColor ChannelStripView::borderColor() const
{
    switch (strip_.border()) {
    case ChannelStrip::Border::Clear:
        return QColor(255, 255, 255, 0);
    case ChannelStrip::Border::Grey:
        return QColor(128, 128, 128);
    case ChannelStrip::Border::Active:
        return QColor(27, 255, 88);
    case ChannelStrip::Border::Solo:
        return QColor(255, 255, 255);
    }
    return QColor(128, 128, 128);
}

QColor ChannelStripView::titleBackground() const
{
    if (auto c = strip_.channelColor()) return fromRgb(*c);
    return QColor(Qt::transparent);
}

QColor ChannelStripView::stateColor(unsigned state)
{
    switch (state) {
    case ChannelStrip::AudioWarning:
        return QColor(200, 30, 40);  // audio fault: red
    case ChannelStrip::LowBattery:
        return QColor(230, 150, 20);  // battery: amber
    case ChannelStrip::LowRF:
        return QColor(60, 90, 220);  // RF: blue
    default:
        return QColor(38, 38, 42);  // normal: dark grey
    }
}

void ChannelStripView::paintEvent(QPaintEvent* event)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!imageValid_ || image_.size() != pixels || image_.devicePixelRatio() != dpr) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(dpr);
        image_.fill(Qt::transparent);
        QPainter ip(&image_);
        drawStrip(ip);
        imageValid_ = true;
        ++renders_;
    }
    QPainter p(this);
    const QRectF exposed = event->rect();
    p.drawImage(exposed, image_, QRectF(exposed.topLeft() * dpr, exposed.size() * dpr));
}

void ChannelStripView::drawStrip(QPainter& p) const
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal w = width(), h = height();
    const QRectF bounds(0, 0, w, h);
    QPainterPath rounded;
    rounded.addRoundedRect(bounds, 6, 6);
    p.setClipPath(rounded);

    // State background: a vertical gradient of the state's colour, with diagonal hatching
    // for the warning states so they read even on a dim screen.
    const unsigned state = strip_.channelState();
    const QColor base = stateColor(state);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, base.lighter(125));
    g.setColorAt(1, base.darker(140));
    p.fillRect(bounds, g);
    if (state >= 1 && state <= 3) {
        p.setPen(QPen(QColor(255, 255, 255, 28), 6));
        for (qreal x = -h; x < w; x += 18) p.drawLine(QPointF(x, h), QPointF(x + h, 0));
    }

    // Two grey lines behind the content, at 71 % and 52 % of the height from the foot.
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.drawLine(QPointF(0, h - 0.71 * h), QPointF(w, h - 0.71 * h));
    p.drawLine(QPointF(0, h - 0.52 * h), QPointF(w, h - 0.52 * h));

    // Title at the foot on the group colour.
    const QRectF titleRect(0, h - (h / 4 - 5), w, h / 4 - 5);
    p.fillRect(titleRect, titleBackground());
    p.setPen(Qt::black);
    p.setFont(labelFont(18));
    p.drawText(titleRect, Qt::AlignCenter, text(strip_.title()));

    // Number label at the top left, centred in its 32-point box; the longer debug text of
    // the counters runs from the left edge instead.
    p.setPen(Qt::white);
    const bool debugText = strip_.numberText().size() > 3;
    p.setFont(labelFont(debugText ? 9 : 16));
    p.drawText(QRectF(0, 5, debugText ? w : 32, 27), (debugText ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter,
               text(strip_.numberText()));

    // Battery icon and label, antenna label.
    const QRectF batRect(w - w / 4, 7, w / 4, 14);
    if (strip_.batteryIconShown()) {
        const QRectF body(batRect.left() - 16, batRect.top() + 3, 12, 8);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(body);
        p.fillRect(QRectF(body.right(), body.top() + 2, 2, 4), Qt::white);
    }
    p.setFont(labelFont(11));
    p.setPen(Qt::white);
    p.drawText(batRect, Qt::AlignLeft | Qt::AlignVCenter, text(strip_.batteryText()));
    p.drawText(QRectF(w / 2 - w / 6, 7, w / 4, 14), Qt::AlignLeft | Qt::AlignVCenter, text(strip_.antennaText()));

    // Border.
    p.setClipping(false);
    const int bw = strip_.borderWidth();
    p.setPen(QPen(borderColor(), bw));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bounds.adjusted(bw / 2.0, bw / 2.0, -bw / 2.0, -bw / 2.0), 6, 6);
}

void ChannelStripView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) strip_.mouseDown();
    event->accept();
}

void ChannelStripView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) strip_.mouseUp();
    event->accept();
}
