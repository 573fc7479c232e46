#pragma once
// The user settings the strips read. They are read afresh at every use, so a change in the
// settings dialog takes effect at the next evaluation. The application hands in an adapter
// over its settings store; tests use plain values.

#include <cstdint>

class StripSettings {
public:
    virtual ~StripSettings() = default;
    virtual bool disableAllWarnings() const = 0;
    virtual std::int32_t warningSensitivity() const = 0;
    virtual std::int32_t rfThreshold() const = 0;
    virtual bool rfRecover() const = 0;
    virtual std::int32_t batThreshold() const = 0;
    virtual bool debugTextOn() const = 0;
    virtual bool soloOn() const = 0;
};

// Plain values, for tests and for callers that have no settings store.
class FixedStripSettings : public StripSettings {
public:
    bool disableAll = false;
    std::int32_t sensitivity = 1;
    std::int32_t rfThresholdValue = 50;
    bool rfRecoverOn = false;
    std::int32_t batThresholdValue = 30;
    bool debugText = false;
    bool solo = false;

    bool disableAllWarnings() const override { return disableAll; }
    std::int32_t warningSensitivity() const override { return sensitivity; }
    std::int32_t rfThreshold() const override { return rfThresholdValue; }
    bool rfRecover() const override { return rfRecoverOn; }
    std::int32_t batThreshold() const override { return batThresholdValue; }
    bool debugTextOn() const override { return debugText; }
    bool soloOn() const override { return solo; }
};
