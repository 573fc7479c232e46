#pragma once
// Hooks the level, RF and stream senders to the engine's timers: every 0.1 s the level
// and RF bytes go to all clients and the levels to the overlay, then the engine's level
// bytes are cleared; every tick the stream ring goes to the stream host. The RF byte of a
// display position comes from the registry's record named by the strip there.
// Register it with KALAudioEngine::addTickTarget. Main thread only.

#include "engine/EngineTickTarget.h"
#include "engine/Senders.h"

class KALAudioEngine;
class WallClock;
class WirelessManagerInterface;

class SendersTickTarget : public EngineTickTarget {
public:
    // All must outlive the target; `registry` may be null (every RF byte is then 0).
    SendersTickTarget(KALAudioEngine& engine, const WirelessManagerInterface* registry, WallClock& wallClock);
    // Leaves the engine's list of targets, so its timers never call a destroyed target.
    ~SendersTickTarget() override;
    SendersTickTarget(const SendersTickTarget&) = delete;
    SendersTickTarget& operator=(const SendersTickTarget&) = delete;

    void sendStream() override;
    void sendLevels() override;

    const LevelSender& levelSender() const { return levels_; }

private:
    KALAudioEngine& engine_;
    ReceiverRfLookup rfOf_;
    LevelSender levels_;
    StreamSender stream_;
};
