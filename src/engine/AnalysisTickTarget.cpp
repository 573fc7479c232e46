/*
 * Passes the engine's initialisation and tick callbacks on to one AnalysisPass, which holds
 * everything carried between ticks.
 */
#include "engine/AnalysisTickTarget.h"

#include "base/UserSettingsManager.h"
#include "engine/KALAudioEngine.h"

AnalysisTickTarget::AnalysisTickTarget(KALAudioEngine& engine, const UserSettingsManager& settings)
    : engine_(engine),
      settings_(settings)
{
    // Covers an engine initialised before this target registers; a rate of 0 leaves the pass off
    // until engineInitialized() brings a usable one.
    pass_.initialize(engine_.sampleRate());
}

AnalysisTickTarget::~AnalysisTickTarget() { engine_.removeTickTarget(this); }

void AnalysisTickTarget::engineInitialized(float sampleRate) { pass_.initialize(sampleRate); }

void AnalysisTickTarget::processVisuals()
{
    AnalysisSettings s;
    s.disableAllWarnings = settings_.disableAllWarnings();
    s.lowSensitivity = settings_.lowSensitivity();
    // Strips and delegate are fetched anew each tick, so neither pointer is kept between ticks;
    // either may be null.
    pass_.run(engine_.ringBuffer(), engine_.enabledChannelsRef(), engine_.channelDetectionDisabledsRef(), s,
              engine_.stripAccess(), engine_.delegate());
}
