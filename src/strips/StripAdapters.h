#pragma once
// The strips' narrow ports over the real receiver registry and audio engine.

#include "strips/StripPorts.h"

class KALAudioEngineInterface;
class WirelessManagerInterface;

class WirelessReceiverLookup : public ReceiverLookup {
public:
    explicit WirelessReceiverLookup(const WirelessManagerInterface& manager) : manager_(manager) {}
    std::optional<ReceiverReading> receiver(const std::string& name) const override;

private:
    const WirelessManagerInterface& manager_;
};

class EngineChannelSets : public StripChannelSets {
public:
    explicit EngineChannelSets(KALAudioEngineInterface& engine) : engine_(engine) {}
    std::vector<std::int32_t> enabledChannels() const override;
    std::vector<std::int32_t> activeChannels() const override;
    std::vector<std::int32_t> soloedChannels() const override;
    void setActiveChannels(std::vector<std::int32_t> channels) override;

private:
    KALAudioEngineInterface& engine_;
};
