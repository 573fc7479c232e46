#include "strips/ui/StripOverlayView.h"

#include "strips/ChannelStripManagerInterface.h"
#include "strips/EAGLView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

static_assert(EAGLView::kPositions == 64, "one set of bounds per display position");

StripOverlayView::StripOverlayView(ChannelStripManagerInterface& manager, const EAGLView& history, QWidget* parent)
    : QWidget(parent),
      manager_(manager),
      history_(history)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::StrongFocus);
}

QColor StripOverlayView::rfColor() { return QColor::fromRgbF(0.4f, 0.8f, 0.4f, 1.0f); }
QColor StripOverlayView::levelColor() { return QColor::fromRgbF(0.5f, 0.5f, 1.0f, 1.0f); }

void StripOverlayView::requestRedraw()
{
    ++redraws_;
    rasterise();
    if (!dirty_.isEmpty()) update(dirty_);
}

void StripOverlayView::resizeEvent(QResizeEvent*)
{
    canvas_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    canvas_.fill(Qt::transparent);
    drawn_ = 0;
    rasterise();
}

void StripOverlayView::rasterise()
{
    dirty_ = QRegion();
    if (canvas_.isNull()) return;
    const int count = std::clamp(history_.drawnCount(), 0, EAGLView::kPositions);
    constexpr std::size_t kFloats = EAGLView::kVertexFloats;
    // A position is drawn again when it is new, gone, or its polylines moved. The vertices
    // are compared as bytes: a block compare is many times faster than one float at a
    // time, and the vertices come from the same computation each time.
    std::array<bool, EAGLView::kPositions> again{};
    constexpr std::size_t kBytes = kFloats * sizeof(float);
    for (int k = 0; k < std::max(count, drawn_); ++k) {
        const auto i = static_cast<std::size_t>(k);
        again[i] = k >= count || k >= drawn_ ||
                   std::memcmp(history_.lineVertices(k), drawnVertices_[i].data(), kBytes) != 0 ||
                   std::memcmp(history_.rfLineVertices(k), drawnVertices_[i].data() + kFloats, kBytes) != 0;
    }
    // Clearing a position's pixels may clear some of a neighbour's that touch them: that
    // neighbour is drawn again too.
    for (bool grew = true; grew;) {
        grew = false;
        for (int k = 0; k < drawn_; ++k) {
            if (!again[static_cast<std::size_t>(k)]) continue;
            for (int j = 0; j < drawn_; ++j) {
                auto& a = again[static_cast<std::size_t>(j)];
                if (!a &&
                    drawnBounds_[static_cast<std::size_t>(j)].intersects(drawnBounds_[static_cast<std::size_t>(k)])) {
                    a = true;
                    grew = true;
                }
            }
        }
    }
    const auto clear = [this](const QRect& r) {
        dirty_ += r;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
            std::fill(line + r.left(), line + r.right() + 1, QRgb{0});
        }
    };
    for (int k = 0; k < drawn_; ++k)
        if (again[static_cast<std::size_t>(k)]) clear(drawnBounds_[static_cast<std::size_t>(k)]);
    drawn_ = count;
    const auto draw = [this](int k) {
        const auto i = static_cast<std::size_t>(k);
        QRect& bounds = drawnBounds_[i];
        bounds = QRect();
        plotPolyline(history_.rfLineVertices(k), rfColor().rgba(), bounds);
        plotPolyline(history_.lineVertices(k), levelColor().rgba(), bounds);  // over the RF line
        std::copy(history_.lineVertices(k), history_.lineVertices(k) + kFloats, drawnVertices_[i].begin());
        std::copy(history_.rfLineVertices(k), history_.rfLineVertices(k) + kFloats,
                  drawnVertices_[i].begin() + kFloats);
        dirty_ += bounds;
    };
    for (int k = 0; k < drawn_; ++k)
        if (again[static_cast<std::size_t>(k)]) draw(k);
    // Curves that now reach into a position left as it was (levels beyond the band can):
    // everything is drawn again, in order, so that the later position lies on top as always.
    bool overlap = false;
    for (int k = 0; k < drawn_ && !overlap; ++k)
        for (int j = 0; j < drawn_ && !overlap; ++j)
            overlap = again[static_cast<std::size_t>(k)] && !again[static_cast<std::size_t>(j)] &&
                      drawnBounds_[static_cast<std::size_t>(k)].intersects(drawnBounds_[static_cast<std::size_t>(j)]);
    if (overlap) {
        for (int k = 0; k < drawn_; ++k) clear(drawnBounds_[static_cast<std::size_t>(k)]);
        for (int k = 0; k < drawn_; ++k) draw(k);
    }
}

void StripOverlayView::plotPolyline(const float* v, QRgb color, QRect& bounds)
{
    const int w = canvas_.width();
    const int h = canvas_.height();
    const int stride = static_cast<int>(canvas_.bytesPerLine() / sizeof(QRgb));
    QRgb* bits = reinterpret_cast<QRgb*>(canvas_.bits());
    // The drawing space runs from -1 to 1 across the width and the height, y upwards; a
    // point lights the pixel it falls in. Points far outside are held near the edge.
    auto pixelX = [w](float x) {
        return static_cast<int>(std::floor(std::clamp((x + 1.0f) * 0.5f * static_cast<float>(w), -2.0f, w + 2.0f)));
    };
    auto pixelY = [h](float y) {
        return static_cast<int>(std::floor(std::clamp((1.0f - y) * 0.5f * static_cast<float>(h), -2.0f, h + 2.0f)));
    };
    int left = w, right = -1, top = h, bottom = -1;
    auto plot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        bits[y * stride + x] = color;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    };
    int x0 = pixelX(v[0]);
    int y0 = pixelY(v[1]);
    plot(x0, y0);
    for (int j = 1; j < EAGLView::kHistory; ++j) {
        const int x1 = pixelX(v[2 * j]);
        const int y1 = pixelY(v[2 * j + 1]);
        // One connected segment to the next point.
        const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        int x = x0, y = y0;
        while (x != x1 || y != y1) {
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
            plot(x, y);
        }
        x0 = x1;
        y0 = y1;
    }
    if (right >= left) bounds |= QRect(QPoint(left, top), QPoint(right, bottom));
}

void StripOverlayView::paintEvent(QPaintEvent* event)
{
    if (drawn_ == 0 || canvas_.isNull()) return;
    QPainter p(this);
    const QRect exposed = event->rect();
    for (int k = 0; k < drawn_; ++k) {
        const QRect r = drawnBounds_[static_cast<std::size_t>(k)] & exposed;
        if (!r.isEmpty()) p.drawImage(r, canvas_, r);
    }
}

void StripOverlayView::keyPressEvent(QKeyEvent* event)
{
    using Key = ChannelStripManagerInterface::ArrowKey;
    Key k = Key::Other;
    switch (event->key()) {
    case Qt::Key_Up:
        k = Key::Up;
        break;
    case Qt::Key_Down:
        k = Key::Down;
        break;
    case Qt::Key_Left:
        k = Key::Left;
        break;
    case Qt::Key_Right:
        k = Key::Right;
        break;
    default:
        break;
    }
    manager_.arrowKeyPressed(k);
    event->accept();  // the key is not passed on
}
