#pragma once
// Every strip-manager operation the main window controller calls. ChannelStripManager
// implements it; controller tests use stand-ins.

#include "base/Value.h"

#include <cstdint>
#include <vector>

class ChannelStrip;
class ChannelStripDelegate;

class ChannelStripManagerInterface {
public:
    virtual ~ChannelStripManagerInterface() = default;

    // The controller. Strips take the delegate when they are made, so it is set before the
    // first layout; the controller sets it again at every push.
    virtual void setDelegate(ChannelStripDelegate* delegate) = 0;
    virtual ChannelStripDelegate* delegate() const = 0;

    // The push of the channel set-up: lays the grid out from the engine's enabled channels
    // and applies names, group colours, group numbers and receiver names from `chanList`
    // (channel entries, indexed by channel index).
    virtual void updateChannels(const Value::List& chanList) = 0;
    // Channel indices in display order at the last layout.
    virtual const std::vector<std::int32_t>& channelOrder() const = 0;
    // YES once a layout has finished.
    virtual bool ready() const = 0;

    // The strip of channel index c, or nullptr before the first layout, during one, or for
    // an index outside 0 to 255.
    virtual ChannelStrip* stripForChannel(std::int32_t c) = 0;

    // Listening interaction.
    virtual void clientClickedChannel(std::int32_t c) = 0;
    virtual void clientLongClickedChannel(std::int32_t c) = 0;
    virtual void activateChannels(const std::vector<std::int32_t>& channels) = 0;
    // Returns the enabled channels whose strips are active afterwards, in channel order.
    virtual std::vector<std::int32_t> setGroupState(bool state, std::int32_t groupIndex) = 0;
    // The overlay's arrow keys (solo mode only). Returns YES when the active channel moved.
    enum class ArrowKey { Up, Down, Left, Right, Other };
    virtual bool arrowKeyPressed(ArrowKey key) = 0;

    // Status pass (once a second from the controller's timer), warning query and reset.
    virtual void updateWarnings() = 0;
    virtual bool isWarningOn() const = 0;
    virtual void reset() = 0;

    // Repaints the Launchpad's pads.
    virtual void updateLaunchpad() = 0;

    // A bounds change of the grid's scroll view: pauses overlay redraws for 0.5 s.
    virtual void scrollViewScrolled() = 0;
};
