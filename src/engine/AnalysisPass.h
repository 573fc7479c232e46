#pragma once
// One analysis pass of the engine: every tick it takes the next window of every enabled
// channel from the analysis ring and runs the fault tests of analyseWindow() on each,
// raising the strip counters (the symmetry test through the engine's delegate).
//
// The filters and burst counters are kept by display position, not by channel: after a
// push that changes the enabled channels, position i carries on with the state that the
// channel previously at position i left. Filters are made anew by initialize(); the burst
// counters are never reset except by the test itself. All buffers are allocated once, in
// the constructor. Main thread only.

#include "engine/Analysis.h"
#include "engine/KALAudioEngineInterface.h"

#include <array>
#include <vector>

class RingBuffer;
class EngineStripAccess;
class KALAudioEngineDelegate;

// The user settings the pass reads.
struct AnalysisSettings {
    bool disableAllWarnings = false;
    int lowSensitivity = 2;
};

class AnalysisPass {
public:
    AnalysisPass();
    AnalysisPass(const AnalysisPass&) = delete;
    AnalysisPass& operator=(const AnalysisPass&) = delete;

    // New filters for every position at the engine's sample rate (at each initialisation).
    // A rate without a usable window (no device, or above 96 kHz) turns the pass off.
    void initialize(double sampleRate);
    double sampleRate() const { return sampleRate_; }
    int windowLength() const { return window_; }

    // One pass. Does nothing when fewer than one window is queued; never analyses more
    // than one window. Returns the frames taken per channel (0 or the window length).
    // `strips` and `delegate` may be null: nothing is raised through a missing one.
    int run(RingBuffer& ring, const ChannelSet& enabledChannels, const ChannelSet& detectionDisabled,
            const AnalysisSettings& settings, EngineStripAccess* strips, KALAudioEngineDelegate* delegate);

    // The carried state of a display position (for tests and diagnostics).
    const AnalysisPositionState& positionState(int position) const { return positions_[position]; }
    AnalysisPositionState& positionState(int position) { return positions_[position]; }
    // What the last pass found at a display position.
    const WindowFindings& lastFindings(int position) const { return findings_[position]; }

private:
    // The tests of one window per position: findings_ and the carried state of positions
    // 0 to positions - 1.
    void analyse(const float* const* windows, int positions,
                 const std::array<AnalysisSwitches, kAnalysisMaxPositions>& sw);

    double sampleRate_ = 0.0;
    int window_ = 0;
    int segment_ = 0;
    std::array<AnalysisPositionState, kAnalysisMaxPositions> positions_{};
    std::array<AnalysisPositionState, kAnalysisMaxPositions> saved_{};  // while a window is read in place
    std::array<WindowFindings, kAnalysisMaxPositions> findings_{};
    std::vector<float> processBuffer_;  // kAnalysisMaxPositions windows of kAnalysisMaxWindow
    std::array<float*, kAnalysisMaxPositions> windows_{};
};
