/*
 * Paints a push button from gradients and reports its clicks. Both constructors go through setUp,
 * which makes the child label that holds the title, so the label exists before any other method
 * uses it. The mouse handlers and setAlarm only change current_ and ask for an update; paintEvent
 * later picks the colours from it.
 */
#include "strips/ui/LVButton.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

LVButton::LVButton(QWidget* parent) : QWidget(parent) { setUp(); }

LVButton::LVButton(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    // The frame is set first, so that placeField in setUp already lays the label out for the final
    // size.
    setGeometry(frame);
    setUp();
}

QFont LVButton::labelFont(int pointSize)
{
    QFont f;
    f.setFamilies({QStringLiteral("Nexa Light"), QStringLiteral("Lato"), QStringLiteral("Sans Serif")});
    f.setPointSize(pointSize);
    return f;
}

void LVButton::setUp()
{
    current_ = Image::Up;
    field_ = new QLabel(this);
    field_->setFont(labelFont(14));
    field_->setAlignment(Qt::AlignCenter);
    field_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    field_->setTextInteractionFlags(Qt::NoTextInteraction);
    // Clicks on the label are the button's.
    field_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeField();
}

void LVButton::placeField()
{
    // Two thirds of the height, its lower edge 3 points above the button's.
    const int h = height() * 2 / 3;
    // With a height of 30, h is 20 and the top is 30 - 3 - 20 = 7, so the label ends at 27.
    field_->setGeometry(0, height() - 3 - h, width(), h);
}

void LVButton::resizeEvent(QResizeEvent*) { placeField(); }

std::string LVButton::title() const { return field_->text().toStdString(); }

void LVButton::setTitle(const std::string& title) { field_->setText(QString::fromStdString(title)); }

void LVButton::setAlarm(bool on)
{
    alarm_ = on;
    current_ = on ? Image::Red : Image::Up;
    update();
}

void LVButton::setOpacity(double opacity)
{
    opacity_ = opacity;
    if (opacityEffect_ == nullptr) {
        // The effect is made at the first call and reused after that; setGraphicsEffect gives the
        // widget ownership of it.
        opacityEffect_ = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(opacityEffect_);
    }
    opacityEffect_->setOpacity(opacity);
}

void LVButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    current_ = Image::Down;
    update();
}

void LVButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    current_ = Image::Up;
    update();
    // Slots connected directly to the signal run before the delegate is told; the delegate is
    // optional.
    emit clicked();
    if (delegate_ != nullptr) delegate_->LVButtonClicked(this);
}

void LVButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The one-pixel outline is centred on the path, so half a pixel of inset keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor top, bottom;
    switch (current_) {
    case Image::Up:
        top = QColor(92, 92, 98);
        bottom = QColor(46, 46, 50);
        break;
    case Image::Down:
        top = QColor(36, 36, 40);
        bottom = QColor(70, 70, 76);
        break;
    case Image::Red:
        top = QColor(220, 50, 50);
        bottom = QColor(130, 16, 16);
        break;
    }
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, g);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.drawPath(path);
}
