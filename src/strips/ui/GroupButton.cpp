/*
 * Paints a group toggle with its colour bar, and a separate two-colour background. A click on the
 * inner button comes back through LVButtonClicked to groupPressed, which flips the state and
 * reports it with the group number.
 */
#include "strips/ui/GroupButton.h"

#include "base/ColorHelper.h"
#include "strips/ui/LVButton.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

GroupButton::GroupButton(const QString& text, const QColor& color, const QRect& frame, std::int32_t groupNumber,
                         QWidget* parent)
    : QWidget(parent),
      color_(color),
      groupID_(groupNumber)
{
    setGeometry(frame);
    // The button ends 5 above the bottom and the bar is 7 high, so they overlap by 2: at height 40
    // the button covers rows 0 to 34 and the bar 33 to 39.
    myButton_ = new LVButton(QRect(0, 0, frame.width(), frame.height() - 5), this);
    myButton_->setTitle(text.toStdString());
    myButton_->setDelegate(this);
    // The bar is painted by this view, under the button.
}

QRect GroupButton::barFrame() const { return QRect(0, height() - 7, width(), 7); }

void GroupButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(barFrame()), 3, 3);
    p.fillPath(path, color_);
}

void GroupButton::LVButtonClicked(LVButtonInterface*) { groupPressed(); }

void GroupButton::groupPressed()
{
    // Flipped before the call, so the delegate gets the new state; without a delegate it still
    // flips.
    state_ = !state_;
    if (delegate_ != nullptr) delegate_->groupPressed(groupID_, state_);
}

void GroupButton::setGroupName(const QString& name) { myButton_->setTitle(name.toStdString()); }

GroupButtonBackground::GroupButtonBackground(const QRect& frame, std::int32_t groupNumber, QWidget* parent)
    : QWidget(parent)
{
    setGeometry(frame);
    const RGBAColor c = ColorHelper::colorForGroup(groupNumber);
    activeColor_ = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    // A factor of 250 divides the colour's brightness by 2.5, so 200 becomes 80.
    passiveColor_ = activeColor_.darker(250);
}

void GroupButtonBackground::setActive(bool active)
{
    active_ = active;
    update();
}

void GroupButtonBackground::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), active_ ? activeColor_ : passiveColor_);
}
