#pragma once
// What the engine asks of its delegate (the main window controller). Called on the main
// thread only, from the analysis pass.

#include <cstdint>

class Value;

class KALAudioEngineDelegate {
public:
    virtual ~KALAudioEngineDelegate() = default;

    // Each adds one to the like-named counter of the strip of channel index `channel`;
    // nothing happens when that channel has no strip. The engine itself sends only
    // symmetryWarning (it raises the other counters on the strip directly), but the
    // delegate answers all five.
    virtual void clipWarning(std::int32_t channel) = 0;
    virtual void symmetryWarning(std::int32_t channel) = 0;
    virtual void meanWarning(std::int32_t channel) = 0;
    virtual void hfWarning(std::int32_t channel) = 0;
    virtual void peakWarning(std::int32_t channel) = 0;

    // Never sent by the engine; kept so the protocol stays whole.
    virtual void updateLevels(const Value& /*levels*/) {}
};
