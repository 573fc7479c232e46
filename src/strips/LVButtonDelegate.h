#pragma once
// The image push button with a text label, as its owners see it (the widget lives in
// strips/ui). The owner tells its buttons apart by the label's text.

#include <string>

class LVButtonInterface;

class LVButtonDelegate {
public:
    virtual ~LVButtonDelegate() = default;
    // The button was released (wherever the pointer was).
    virtual void LVButtonClicked(LVButtonInterface* button) = 0;
};

class LVButtonInterface {
public:
    virtual ~LVButtonInterface() = default;
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    // YES shows the alarm image, NO the normal one.
    virtual void setAlarm(bool on) = 0;
    virtual bool alarm() const = 0;
    // Opacity of the whole button, 0 to 1.
    virtual void setOpacity(double opacity) = 0;
    virtual double opacity() const = 0;
    virtual void setDelegate(LVButtonDelegate* delegate) = 0;
};
