/*
 * Answers the strips' narrow requests from the receiver registry, the audio engine and the user
 * settings store. Registry and engine are fetched anew through a stored function on every call,
 * and both an empty function and a null result count as absent. The settings store is held by
 * reference instead, so it must outlive its adapter. Nothing is cached here.
 */
#include "strips/StripAdapters.h"

#include "base/UserSettingsManager.h"
#include "engine/KALAudioEngineInterface.h"
#include "wireless/WirelessManagerInterface.h"

std::optional<ReceiverReading> WirelessReceiverLookup::receiver(const std::string& name) const
{
    const WirelessManagerInterface* m = manager_ ? manager_() : nullptr;
    if (!m) return std::nullopt;
    // Holding the shared pointer keeps the device alive while its values are copied; the returned
    // reading has no tie to it.
    std::shared_ptr<WirelessDevice> d = m->deviceNamed(name);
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
// The vector keeps the set's iteration order.
std::vector<std::int32_t> toVector(const ChannelSet& s) { return std::vector<std::int32_t>(s.begin(), s.end()); }
}  // namespace

std::vector<std::int32_t> EngineChannelSets::enabledChannels() const
{
    KALAudioEngineInterface* e = engine_ ? engine_() : nullptr;
    // The empty vector is spelled out because a bare {} cannot be an operand of the conditional
    // operator.
    return e ? toVector(e->enabledChannels()) : std::vector<std::int32_t>{};
}
std::vector<std::int32_t> EngineChannelSets::activeChannels() const
{
    KALAudioEngineInterface* e = engine_ ? engine_() : nullptr;
    return e ? toVector(e->activeChannels()) : std::vector<std::int32_t>{};
}
std::vector<std::int32_t> EngineChannelSets::soloedChannels() const
{
    KALAudioEngineInterface* e = engine_ ? engine_() : nullptr;
    return e ? toVector(e->soloedChannels()) : std::vector<std::int32_t>{};
}
void EngineChannelSets::setActiveChannels(std::vector<std::int32_t> channels)
{
    KALAudioEngineInterface* e = engine_ ? engine_() : nullptr;
    // Builds a complete new set from the list, so channels missing from it are not carried over
    // from the old one.
    if (e) e->setActiveChannels(ChannelSet(channels.begin(), channels.end()));
}

bool UserSettingsStripSettings::disableAllWarnings() const { return settings_.disableAllWarnings(); }
std::int32_t UserSettingsStripSettings::warningSensitivity() const { return settings_.warningSensitivity(); }
std::int32_t UserSettingsStripSettings::rfThreshold() const { return settings_.rfThreshold(); }
bool UserSettingsStripSettings::rfRecover() const { return settings_.rfRecover(); }
std::int32_t UserSettingsStripSettings::batThreshold() const { return settings_.batThreshold(); }
bool UserSettingsStripSettings::debugTextOn() const { return settings_.debugTextOn(); }
bool UserSettingsStripSettings::soloOn() const { return settings_.soloOn(); }
