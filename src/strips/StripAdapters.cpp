#include "strips/StripAdapters.h"

#include "engine/KALAudioEngineInterface.h"
#include "wireless/WirelessManagerInterface.h"

std::optional<ReceiverReading> WirelessReceiverLookup::receiver(const std::string& name) const {
    std::shared_ptr<WirelessDevice> d = manager_.deviceNamed(name);
    if (!d) return std::nullopt;
    ReceiverReading r;
    r.lastSeen = d->lastSeen();
    r.rf = d->rf();
    r.battery = d->battery();
    r.antennaA = d->isA_active();
    r.antennaB = d->isB_active();
    return r;
}

namespace {
std::vector<std::int32_t> toVector(const ChannelSet& s) { return std::vector<std::int32_t>(s.begin(), s.end()); }
}  // namespace

std::vector<std::int32_t> EngineChannelSets::enabledChannels() const { return toVector(engine_.enabledChannels()); }
std::vector<std::int32_t> EngineChannelSets::activeChannels() const { return toVector(engine_.activeChannels()); }
std::vector<std::int32_t> EngineChannelSets::soloedChannels() const { return toVector(engine_.soloedChannels()); }
void EngineChannelSets::setActiveChannels(std::vector<std::int32_t> channels) {
    engine_.setActiveChannels(ChannelSet(channels.begin(), channels.end()));
}
