#pragma once
// The narrow view of the channel strips that the engine's analysis and level sender need.
// The strips live in a higher layer; the strip manager implements this class and the
// program hands it to the engine (KALAudioEngineInterface::setStripAccess). Everything
// here runs on the main thread.

#include <cstdint>
#include <optional>
#include <string>

class EngineStripAccess {
public:
    // The warning counters of a strip that the fault analysis raises.
    enum class WarningCounter {
        Clip,      // clipWarnings: the flat-top test
        Symmetry,  // symmetryWarnings (the analysis raises it through the engine's delegate)
        Mean,      // meanWarnings: the level-step test
        HF,        // hfWarnings: the high-frequency burst test
        LPF,       // lpfWarnings: the low-frequency test
        Peak,      // peakWarnings: the full-scale test
    };

    virtual ~EngineStripAccess() = default;

    // Whether channel index `channel` has a strip now (stripForChannel returns one). False
    // before the first layout, during one, and for channels without a strip.
    virtual bool hasStripForChannel(std::int32_t channel) const = 0;

    // Adds one to `counter` of the strip of channel index `channel` (read, then set to the
    // value plus one). Does nothing when the channel has no strip.
    virtual void raiseWarningCounter(std::int32_t channel, WarningCounter counter) = 0;

    // Number of display positions in the strip manager's display order (channelOrder)
    // at its last layout.
    virtual std::int32_t displayPositionCount() const = 0;

    // The receiver name (deviceName) of the strip at display position `position` of that
    // display order: none when the position is out of range, has no strip, or the strip
    // names no receiver.
    virtual std::optional<std::string> deviceNameAtPosition(std::int32_t position) const = 0;

    // Hands the 64 level bytes (by display position) to the level overlay; the strips copy
    // them at once.
    virtual void updateLevels(const std::int8_t* levels64) = 0;
};
