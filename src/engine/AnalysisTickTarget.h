#pragma once
// Hooks the analysis pass to the engine: every analysis tick it analyses the next window of
// the engine's analysis ring for the enabled channels, with the user settings as they are
// at that moment; each initialisation makes new filters at the engine's sample rate.
// Register it with KALAudioEngine::addTickTarget. Main thread only.

#include "engine/AnalysisPass.h"
#include "engine/EngineTickTarget.h"

class KALAudioEngine;
class UserSettingsManager;

class AnalysisTickTarget : public EngineTickTarget {
public:
    // Both must outlive the target. Filters are made at once for the engine's current rate.
    AnalysisTickTarget(KALAudioEngine& engine, const UserSettingsManager& settings);
    // Leaves the engine's list of targets, so its timers never call a destroyed target.
    ~AnalysisTickTarget() override;
    AnalysisTickTarget(const AnalysisTickTarget&) = delete;
    AnalysisTickTarget& operator=(const AnalysisTickTarget&) = delete;

    void engineInitialized(float sampleRate) override;
    void processVisuals() override;

    AnalysisPass& pass() { return pass_; }

private:
    KALAudioEngine& engine_;
    const UserSettingsManager& settings_;
    AnalysisPass pass_;
};
