#pragma once
// A group toggle button as its owner sees it (the widget lives in strips/ui). The state is
// the owner's record of whether the group is on; the button shows it nowhere.

#include <cstdint>

class GroupButtonDelegate {
public:
    virtual ~GroupButtonDelegate() = default;
    // A press: the button has already switched its state to newState.
    virtual void groupPressed(std::int32_t group, bool newState) = 0;
};

class GroupButtonInterface {
public:
    virtual ~GroupButtonInterface() = default;
    virtual std::int32_t groupID() const = 0;
    virtual void setGroupID(std::int32_t group) = 0;
    virtual bool state() const = 0;
    // Only stores the state: no redraw, no delegate call.
    virtual void setState(bool on) = 0;
    virtual void setDelegate(GroupButtonDelegate* delegate) = 0;
    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
};
