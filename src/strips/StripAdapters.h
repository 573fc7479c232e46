#pragma once
// The strips' narrow ports over the real receiver registry and audio engine.

#include "strips/StripPorts.h"
#include "strips/StripSettings.h"

#include <functional>

class KALAudioEngineInterface;
class UserSettingsManager;
class WirelessManagerInterface;

class WirelessReceiverLookup : public ReceiverLookup {
public:
    explicit WirelessReceiverLookup(const WirelessManagerInterface& manager) : manager_([&manager] { return &manager; })
    {
    }
    // Finds the registry at each use (it may be made after the strips); none reads as no record.
    explicit WirelessReceiverLookup(std::function<const WirelessManagerInterface*()> manager)
        : manager_(std::move(manager))
    {
    }
    std::optional<ReceiverReading> receiver(const std::string& name) const override;

private:
    std::function<const WirelessManagerInterface*()> manager_;
};

class EngineChannelSets : public StripChannelSets {
public:
    explicit EngineChannelSets(KALAudioEngineInterface& engine) : engine_([&engine] { return &engine; }) {}
    // Finds the engine at each use (it may be made after the strips); no engine reads as
    // empty sets and drops a change.
    explicit EngineChannelSets(std::function<KALAudioEngineInterface*()> engine) : engine_(std::move(engine)) {}
    std::vector<std::int32_t> enabledChannels() const override;
    std::vector<std::int32_t> activeChannels() const override;
    std::vector<std::int32_t> soloedChannels() const override;
    void setActiveChannels(std::vector<std::int32_t> channels) override;

private:
    std::function<KALAudioEngineInterface*()> engine_;
};

// The strips' settings read from the program's user settings store.
class UserSettingsStripSettings : public StripSettings {
public:
    explicit UserSettingsStripSettings(const UserSettingsManager& settings) : settings_(settings) {}
    bool disableAllWarnings() const override;
    std::int32_t warningSensitivity() const override;
    std::int32_t rfThreshold() const override;
    bool rfRecover() const override;
    std::int32_t batThreshold() const override;
    bool debugTextOn() const override;
    bool soloOn() const override;

private:
    const UserSettingsManager& settings_;
};
