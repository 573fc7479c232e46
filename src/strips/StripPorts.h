#pragma once
// The narrow views of the receiver registry and of the engine's channel sets that the
// strips need. Adapters over the real registry and engine implement them, so the strip
// logic is tested with plain tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the strips read of one receiver record.
struct ReceiverReading {
    double lastSeen = 0.0;     // monotonic seconds, on the same clock the strips use
    std::int32_t rf = 0;       // 0..100 as a rule, -1 when the receiver reports the channel off
    std::int32_t battery = 0;  // percent, -1 when not reported
    bool antennaA = false;
    bool antennaB = false;
};

class ReceiverLookup {
public:
    virtual ~ReceiverLookup() = default;
    // The record under `name`, whatever its age; none when the registry holds none.
    virtual std::optional<ReceiverReading> receiver(const std::string& name) const = 0;
};

// The engine's ordered channel sets (channel indices). The active set is only ever
// replaced whole.
class StripChannelSets {
public:
    virtual ~StripChannelSets() = default;
    virtual std::vector<std::int32_t> enabledChannels() const = 0;
    virtual std::vector<std::int32_t> activeChannels() const = 0;
    virtual std::vector<std::int32_t> soloedChannels() const = 0;
    virtual void setActiveChannels(std::vector<std::int32_t> channels) = 0;
};
