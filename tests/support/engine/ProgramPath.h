#pragma once
// The program's audio wiring on the in-memory server: the units share one client through the
// group, the engine drives them, and a device "system" (8 in, 8 out) is there before the
// input unit picks its default device. Header-only: tests that use it link the audio fakes.

#include "engine/HVAudioEngineUnits.h"
#include "engine/KALAudioEngine.h"
#include "support/HVAudio/FakeAudioBackend.h"
#include "support/ManualScheduler.h"

#include "HVAudio/AudioClientGroup.h"
#include "HVAudio/HVMicrophone.h"

struct InMemoryServer {
    explicit InMemoryServer(double rate) { backend.addDevice("system", 8, 8, rate); }
    FakeAudioBackend backend;
};

struct ProgramPath : InMemoryServer {
    explicit ProgramPath(double rate = 48000) : InMemoryServer(rate) {}
    ManualClock clock;
    ManualScheduler scheduler{clock};
    AudioClientGroup group{backend};
    HVMicrophone microphone{group};
    HVAudioEngineUnits units{group, microphone, nullptr, &group};
    KALAudioEngine engine{units, scheduler};
};
