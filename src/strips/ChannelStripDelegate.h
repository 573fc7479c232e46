#pragma once
// What the strips tell the main window controller. The controller applies the listening
// rules to the engine's sets; the strips only report what the operator did.

#include <cstdint>

class ChannelStripDelegate {
public:
    virtual ~ChannelStripDelegate() = default;

    // A click (on a strip, a Launchpad pad or from a client) changed the listening mark of
    // `channel`; `active` is the strip's mark afterwards (NO when there is no strip).
    virtual void setActive(bool active, std::int32_t channel) = 0;
    // The solo mark of `channel` now has the value `soloed`.
    virtual void longClicked(bool soloed, std::int32_t channel) = 0;
    // A Launchpad group control asks for group `group` to be switched.
    virtual void toggleGroup(std::int32_t group) = 0;
    // The channel entry's RF-warning switch: YES when RF warnings are off for `channel`.
    virtual bool isRfWarningDisabled(std::int32_t channel) = 0;
};
