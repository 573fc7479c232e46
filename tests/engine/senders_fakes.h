#pragma once
// Stand-ins shared by the analysis and sender tests: strips that count raised counters and
// name receivers by display position, and a delegate that records the symmetry messages.
// The client server is the shared RecordingClientManager.

#include "engine/EngineStripAccess.h"
#include "engine/KALAudioEngineDelegate.h"
#include "support/client/RecordingClientManager.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FakeStrips : public EngineStripAccess {
public:
    std::map<std::pair<int, WarningCounter>, int> counts;  // raised counters by channel
    std::vector<std::optional<std::string>> names;         // deviceName by display position
    std::vector<std::vector<std::int8_t>> overlay;         // every updateLevels, 64 bytes each

    bool hasStripForChannel(std::int32_t) const override { return true; }
    void raiseWarningCounter(std::int32_t channel, WarningCounter c) override { ++counts[{channel, c}]; }
    std::int32_t displayPositionCount() const override { return static_cast<std::int32_t>(names.size()); }
    std::optional<std::string> deviceNameAtPosition(std::int32_t p) const override
    {
        return p >= 0 && p < displayPositionCount() ? names[p] : std::nullopt;
    }
    void updateLevels(const std::int8_t* levels) override { overlay.emplace_back(levels, levels + 64); }

    int count(int channel, WarningCounter c) const
    {
        auto it = counts.find({channel, c});
        return it == counts.end() ? 0 : it->second;
    }
    int total() const
    {
        int t = 0;
        for (const auto& [k, v] : counts) t += v;
        return t;
    }
};

// The analysis sends the delegate only symmetryWarning; it raises the others on the strip.
class SymmetryDelegate : public KALAudioEngineDelegate {
public:
    std::vector<int> symmetry;
    void clipWarning(std::int32_t) override { ADD_FAILURE() << "the pass raises clip on the strip"; }
    void symmetryWarning(std::int32_t channel) override { symmetry.push_back(channel); }
    void meanWarning(std::int32_t) override { ADD_FAILURE() << "the pass raises mean on the strip"; }
    void hfWarning(std::int32_t) override { ADD_FAILURE() << "the pass raises hf on the strip"; }
    void peakWarning(std::int32_t) override { ADD_FAILURE() << "the pass raises peak on the strip"; }
};
