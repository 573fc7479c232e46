#pragma once
// The Launchpad control surface as the controller and the strips see it. The MIDI side
// comes later; until then the do-nothing surface stands in.

#include <cstdint>

class LaunchpadInterface {
public:
    virtual ~LaunchpadInterface() = default;

    // Repaints all 64 pads from the engine's enabled, active and soloed sets.
    virtual void updateLaunchpad() = 0;
    // Looks for a Launchpad among the MIDI devices (at start and on every device change).
    virtual void findEndpoint() {}
    // YES while a Launchpad destination is known.
    virtual bool hasEndpoint() const { return false; }
};

class NullLaunchpad : public LaunchpadInterface {
public:
    void updateLaunchpad() override {}
};

// Pad note of display position p: row p / 8 from the top, column p % 8.
inline std::int32_t channelToLPChannel(std::int32_t p) {
    return 16 * static_cast<std::int32_t>(p * 0.125) + p % 8;
}
// Display position of pad note n; a note in column 8 acts as the first pad of the next row.
inline std::int32_t lpChannelToChannel(std::int32_t n) {
    return n % 16 + 8 * static_cast<std::int32_t>(n * 0.0625);
}
