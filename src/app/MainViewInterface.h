#pragma once
// The main window as its controller sees it: the status labels, the three command buttons,
// the group view that holds the group buttons, the menu's Open command and the dialogs the
// window opens. The Qt window implements it; controller tests record.

#include "app/ShowModel.h"

#include <cstdint>
#include <string>

class GroupButtonInterface;
class LVButtonInterface;

class MainViewInterface {
public:
    virtual ~MainViewInterface() = default;

    virtual void setLeftLabel(const std::string& text) = 0;
    virtual void setMiddleLabel(const std::string& text) = 0;
    virtual void setRightLabel(const std::string& text) = 0;
    virtual void setVersionLabel(const std::string& text) = 0;

    // The three command buttons (owned by the view, alive as long as it is).
    virtual LVButtonInterface& resetButton() = 0;
    virtual LVButtonInterface& soloClearButton() = 0;
    virtual LVButtonInterface& channelIOButton() = 0;

    // The group view: its size, and its group buttons. removeGroupButtons() deletes every
    // button made before, so pointers to them must not be used afterwards.
    virtual double groupViewWidth() const = 0;
    virtual double groupViewHeight() const = 0;
    virtual void removeGroupButtons() = 0;
    // A new group button in the group view at `frame` (the group view's coordinates), in
    // the colour of group `groupNumber`; the view owns it.
    virtual GroupButtonInterface* addGroupButton(const std::string& name, std::int32_t groupNumber,
                                                 const show::Frame& frame) = 0;

    // Shows and enables, or hides and disables, the menu's Open command.
    virtual void showOpenInMenu(bool show) = 0;

    // Opens the start-up device dialog (each appearance of the window) and the channel I/O
    // table ("Ch I/O"). Until those dialogs exist a view may do nothing here.
    virtual void openStartupDialog() = 0;
    virtual void openChannelIOTable() = 0;
};
