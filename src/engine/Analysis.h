#pragma once
// Fault analysis of one window of one display position: six tests on the samples of a
// channel (full scale, symmetry, level step, flat top, low frequency, high-frequency
// bursts). analyseWindow() is a pure function of the window, the switches and the
// position's carried state (two filters and the burst run counter); it only reports
// which strip counters to raise, so callers and tests decide what to do with that.

#include "engine/Biquad.h"

// The largest window the analysis buffers hold: 1024 frames, the window at 96 kHz.
inline constexpr int kAnalysisMaxWindow = 1024;
// Display positions (and channels) the engine handles at most.
inline constexpr int kAnalysisMaxPositions = 64;

// Frames per window for a sample rate: rate / 48000 × 512, truncated (512 at 48 kHz,
// 1024 at 96 kHz). Returns 0 for rates whose window the buffers cannot hold or that are
// too short to analyse (no rate, or above 96 kHz): no pass runs at such a rate.
int analysisWindowLength(double sampleRate);
// Frames per high-frequency segment: rate / 48000 × 64, truncated (64 at 48 kHz); 0 when
// analysisWindowLength() is 0.
int analysisSegmentLength(double sampleRate);

// State one display position carries from one window to the next.
struct AnalysisPositionState {
    Biquad highPass;     // 18 kHz, Q 8
    Biquad lowPass;      // 50 Hz, Q 8
    int hitCounter = 0;  // passes in a row in which the burst condition held

    // Fresh filters for the sample rate; the burst counter is left alone.
    void makeFilters(double sampleRate);
};

// The settings and per-channel switch read for each position of each pass.
struct AnalysisSwitches {
    bool detectionDisabled = false;   // the channel's own switch
    bool disableAllWarnings = false;  // the user setting
    int lowSensitivity = 2;           // 0 off; 1: -6 dB; 2: -24 dB; 3: -30 dB; others: -24 dB
};

// What one window showed. The measured quantities are kept for diagnostics and tests;
// the six booleans say which counter to raise.
struct WindowFindings {
    bool analysed = false;  // false: detection was off, nothing ran and the state is untouched
    float rms = 0.0f;
    float levelDb = 0.0f;    // 20·log10(rms), single precision
    int fullScaleCount = 0;  // samples with magnitude above 0.99
    int signBalance = 0;     // inner samples in 0.1 < |x| ≤ 1: +1 positive, -1 negative
    bool levelStep = false;  // some neighbouring pair differs by 2 dB or more
    int zeroCrossings = 0;
    int peaks = 0;                // strict local maxima of the signed value
    float lowFrequencyDb = 0.0f;  // level after the 50 Hz low-pass
    int hfSegments = 0;           // segments 1..7 above 0.04 after the 18 kHz high-pass

    bool symmetryWarning = false;  // → the delegate's symmetryWarning
    bool meanWarning = false;      // level-step test → meanWarnings
    bool clipWarning = false;      // flat-top test → clipWarnings
    bool lpfWarning = false;       // low-frequency test → lpfWarnings
    bool hfWarning = false;        // high-frequency burst test → hfWarnings
    bool peakWarning = false;      // full-scale test → peakWarnings
};

// Analyses window[0 .. n-1] with segments of `segment` frames. The window is filtered in
// place by the high-pass filter (its samples are high-passed afterwards); lowPassScratch
// must hold n floats. n must be between 3 and kAnalysisMaxWindow and 8·segment ≤ n.
WindowFindings analyseWindow(float* window, int n, int segment, AnalysisPositionState& state, float* lowPassScratch,
                             const AnalysisSwitches& switches);

// The same analysis in two halves around the filters, so that a caller can filter several
// positions side by side (Biquad::runSplitGroup) in between: the head reads the window as
// it came (nothing more to do when it returns analysed == false); then the caller runs
// the window through state.lowPass (first) and state.highPass (second) with the sums of
// squares per segment of `segment` frames; the tail finishes with those sums.
// analyseWindow() is exactly head, filters, tail.
WindowFindings analyseWindowHead(const float* window, int n, const AnalysisSwitches& switches);
void analyseWindowTail(WindowFindings& findings, const Biquad::SplitSquares& squares, int n, int segment,
                       AnalysisPositionState& state, const AnalysisSwitches& switches);

// Sum of the squares of n samples in double, in four partial sums (so that the loop
// vectorises) added in a fixed order. Also what the engine's meters use.
double analysisSumOfSquares(const float* samples, int n);
// Root mean square of n samples: sums of squares in double, the result as a float.
float analysisRms(const float* samples, int n);
