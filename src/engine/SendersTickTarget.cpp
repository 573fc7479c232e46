/*
 * Feeds the two senders from the engine, asking it anew on each call for the ring, mode, strips
 * and client manager. Only the registry lookup is fixed at construction.
 */
#include "engine/SendersTickTarget.h"

#include "engine/KALAudioEngine.h"
#include "wireless/WirelessDevice.h"
#include "wireless/WirelessManagerInterface.h"

SendersTickTarget::SendersTickTarget(KALAudioEngine& engine, const WirelessManagerInterface* registry,
                                     WallClock& wallClock)
    : engine_(engine),
      stream_(wallClock, KALAudioEngine::kStreamRingMaxFrames)
{
    if (registry) {
        // The shared pointer keeps the record alive while its rf is read. Without a registry rfOf_
        // stays empty, which LevelSender checks for.
        rfOf_ = [registry](const std::string& name) -> std::optional<std::int32_t> {
            const std::shared_ptr<WirelessDevice> device = registry->deviceNamed(name);
            if (!device) return std::nullopt;
            return device->rf();
        };
    }
}

SendersTickTarget::~SendersTickTarget() { engine_.removeTickTarget(this); }

void SendersTickTarget::sendStream()
{
    stream_.sendStream(engine_.streamBuffer(), engine_.streamingMode(), engine_.clientManager());
}

void SendersTickTarget::sendLevels()
{
    std::int8_t levels[kSenderPositions];
    engine_.copyLevels(levels);
    levels_.sendLevels(levels, engine_.enabledCount(), engine_.stripAccess(), rfOf_, engine_.clientManager());
    // Clearing must follow the copy, or the send would carry wiped levels.
    engine_.clearLevels();
}
