#pragma once
// The main-thread work that the engine's timers drive: the fault analysis pass and the
// level and stream senders. The engine owns the timers (see KALAudioEngine::startListening)
// and calls every registered target; the analysis and sender classes implement this and
// are registered with KALAudioEngineInterface::addTickTarget. All calls run on the main
// thread. A target reads the engine's state through KALAudioEngine's accessors.

class EngineTickTarget {
public:
    virtual ~EngineTickTarget() = default;

    // After each initializeEngineWithCurrentDevices, with the engine stopped: the new
    // sample rate (0 without an input device). Per-position filters are made anew here.
    virtual void engineInitialized(float /*sampleRate*/) {}

    // The analysis timer: every 512/48000 s while listening, default run-loop mode.
    virtual void processVisuals() {}

    // The stream timer: every 512/48000 s, default mode; keeps running after stopListening.
    virtual void sendStream() {}

    // The level timer: every 0.1 s, default and modal modes; keeps running after
    // stopListening.
    virtual void sendLevels() {}
};
