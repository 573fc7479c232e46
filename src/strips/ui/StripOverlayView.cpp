#include "strips/ui/StripOverlayView.h"

#include "strips/ChannelStripManagerInterface.h"

#include <QKeyEvent>

StripOverlayView::StripOverlayView(ChannelStripManagerInterface& manager, QWidget* parent)
    : QWidget(parent), manager_(manager) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::StrongFocus);
}

void StripOverlayView::requestRedraw() {
    ++redraws_;
    update();
}

void StripOverlayView::paintEvent(QPaintEvent*) {}

void StripOverlayView::keyPressEvent(QKeyEvent* event) {
    using Key = ChannelStripManagerInterface::ArrowKey;
    Key k = Key::Other;
    switch (event->key()) {
    case Qt::Key_Up: k = Key::Up; break;
    case Qt::Key_Down: k = Key::Down; break;
    case Qt::Key_Left: k = Key::Left; break;
    case Qt::Key_Right: k = Key::Right; break;
    default: break;
    }
    manager_.arrowKeyPressed(k);
    event->accept();  // the key is not passed on
}
