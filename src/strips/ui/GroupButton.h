#pragma once
// A group toggle: an LVButton with the group's name above a thin bar in the group's colour.
// A press flips the state and tells the delegate; the state is shown nowhere (the button's
// image follows only the mouse).

#include "strips/GroupButtonDelegate.h"
#include "strips/LVButtonDelegate.h"

#include <QColor>
#include <QWidget>

class LVButton;

class GroupButton : public QWidget, public GroupButtonInterface, public LVButtonDelegate {
    Q_OBJECT
public:
    // `frame` is in the parent's coordinates. The button fills all but the lowest 5 points;
    // the 7-point colour bar lies along the bottom edge, under the button.
    GroupButton(const QString& text, const QColor& color, const QRect& frame, std::int32_t groupNumber,
                QWidget* parent = nullptr);

    std::int32_t groupID() const override { return groupID_; }
    void setGroupID(std::int32_t group) override { groupID_ = group; }
    bool state() const override { return state_; }
    void setState(bool on) override { state_ = on; }
    void setDelegate(GroupButtonDelegate* delegate) override { delegate_ = delegate; }
    GroupButtonDelegate* delegate() const { return delegate_; }
    bool isHidden() const override { return QWidget::isHidden(); }
    void setHidden(bool hidden) override { QWidget::setHidden(hidden); }

    void LVButtonClicked(LVButtonInterface* button) override;

    void setGroupName(const QString& name);
    // Does what a press does.
    void groupPressed();

    LVButton* myButton() const { return myButton_; }
    QRect barFrame() const;
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LVButton* myButton_ = nullptr;
    QColor color_;
    std::int32_t groupID_ = 0;
    bool state_ = false;
    GroupButtonDelegate* delegate_ = nullptr;
};

// A plain view with an active and a passive look per group.
class GroupButtonBackground : public QWidget {
    Q_OBJECT
public:
    GroupButtonBackground(const QRect& frame, std::int32_t groupNumber, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return active_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor activeColor_;
    QColor passiveColor_;
    bool active_ = false;
};
