#pragma once
// An image push button with a text label. It shows its "down" image while the mouse is
// pressed and its "up" image otherwise, or the red "alarm" image while an alarm is set, and
// tells its delegate on every release, wherever the pointer is by then. The images are our
// own, drawn by code.

#include "strips/LVButtonDelegate.h"

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

class LVButton : public QWidget, public LVButtonInterface {
    Q_OBJECT
public:
    enum class Image { Up, Down, Red };

    explicit LVButton(QWidget* parent = nullptr);
    LVButton(const QRect& frame, QWidget* parent);

    std::string title() const override;
    void setTitle(const std::string& title) override;
    void setAlarm(bool on) override;
    bool alarm() const override { return alarm_; }
    void setOpacity(double opacity) override;
    double opacity() const override { return opacity_; }
    void setDelegate(LVButtonDelegate* delegate) override { delegate_ = delegate; }
    LVButtonDelegate* delegate() const { return delegate_; }

    QLabel* field() const { return field_; }
    Image currentImage() const { return current_; }

    // The label font: "Nexa Light" when installed, else a free one.
    static QFont labelFont(int pointSize);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUp();
    void placeField();

    QLabel* field_ = nullptr;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
    LVButtonDelegate* delegate_ = nullptr;
    Image current_ = Image::Up;
    bool alarm_ = false;
    double opacity_ = 1.0;
};
