#include "engine/AnalysisPass.h"

#include "engine/EngineStripAccess.h"
#include "engine/KALAudioEngineDelegate.h"
#include "engine/RingBuffer.h"

#include <algorithm>

AnalysisPass::AnalysisPass()
    : processBuffer_(static_cast<std::size_t>(kAnalysisMaxPositions) * kAnalysisMaxWindow, 0.0f)
{
    for (int i = 0; i < kAnalysisMaxPositions; ++i)
        windows_[i] = processBuffer_.data() + static_cast<std::size_t>(i) * kAnalysisMaxWindow;
}

void AnalysisPass::initialize(double sampleRate)
{
    sampleRate_ = sampleRate;
    window_ = analysisWindowLength(sampleRate);
    segment_ = analysisSegmentLength(sampleRate);
    for (AnalysisPositionState& p : positions_) {
        if (window_ > 0) {
            p.makeFilters(sampleRate);
        } else {
            p.highPass = Biquad();
            p.lowPass = Biquad();
        }
    }
}

int AnalysisPass::run(RingBuffer& ring, const ChannelSet& enabledChannels, const ChannelSet& detectionDisabled,
                      const AnalysisSettings& settings, EngineStripAccess* strips, KALAudioEngineDelegate* delegate)
{
    const int n = window_;
    if (n == 0 || ring.dataInBuffer() < n) return 0;

    const int positions = std::min<int>(static_cast<int>(enabledChannels.size()), kAnalysisMaxPositions);
    std::array<AnalysisSwitches, kAnalysisMaxPositions> sw{};
    for (int i = 0; i < positions; ++i) {
        const int ch = enabledChannels[static_cast<std::size_t>(i)];
        sw[i].detectionDisabled =
            std::find(detectionDisabled.begin(), detectionDisabled.end(), ch) != detectionDisabled.end();
        sw[i].disableAllWarnings = settings.disableAllWarnings;
        sw[i].lowSensitivity = settings.lowSensitivity;
    }

    // The window is read where it lies in the ring when it can be: copying it out first
    // costs about as much as the head walk. Should the producer have rewritten it
    // meanwhile, the carried state goes back to what it was and the pass runs again on a
    // copy, which skips the rewritten frames as every consumer does.
    std::array<const float*, kAnalysisMaxPositions> inPlace{};
    std::uint64_t start = 0;
    bool analysed = false;
    if (ring.peek(inPlace.data(), n, positions, start)) {
        std::copy_n(positions_.begin(), positions, saved_.begin());
        analyse(inPlace.data(), positions, sw);
        analysed = ring.finishPeek(start, n);
        if (!analysed) std::copy_n(saved_.begin(), positions, positions_.begin());
    }
    if (!analysed) {
        ring.consume(windows_.data(), n, positions);
        analyse(windows_.data(), positions, sw);
    }

    using Counter = EngineStripAccess::WarningCounter;
    for (int i = 0; i < positions; ++i) {
        const int ch = enabledChannels[static_cast<std::size_t>(i)];
        const WindowFindings& f = findings_[i];
        if (!f.analysed) continue;

        if (f.symmetryWarning && delegate) delegate->symmetryWarning(ch);
        if (strips) {
            if (f.meanWarning) strips->raiseWarningCounter(ch, Counter::Mean);
            if (f.clipWarning) strips->raiseWarningCounter(ch, Counter::Clip);
            if (f.lpfWarning) strips->raiseWarningCounter(ch, Counter::LPF);
            if (f.hfWarning) strips->raiseWarningCounter(ch, Counter::HF);
            if (f.peakWarning) strips->raiseWarningCounter(ch, Counter::Peak);
        }
    }
    return n;
}

void AnalysisPass::analyse(const float* const* windows, int positions,
                           const std::array<AnalysisSwitches, kAnalysisMaxPositions>& sw)
{
    const int n = window_;
    // First what the windows show as they came, then the filters of the analysed positions
    // a group at a time (their recursions overlap), then what the filtered windows show.
    std::array<int, kAnalysisMaxPositions> analysed{};
    int count = 0;
    for (int i = 0; i < positions; ++i) {
        // The windows lie in separate pages, where the processor's own prefetching stops;
        // asking for the next one while this one is walked hides part of its fetch.
        if (i + 1 < positions) {
            const char* next = reinterpret_cast<const char*>(windows[i + 1]);
            for (std::size_t b = 0; b < static_cast<std::size_t>(n) * sizeof(float); b += 64)
                __builtin_prefetch(next + b, 0, 3);
        }
        findings_[i] = analyseWindowHead(windows[i], n, sw[i]);
        if (findings_[i].analysed) analysed[count++] = i;
    }
    // The filtered windows themselves are not needed, only their sums of squares.
    for (int g = 0; g < count; g += Biquad::kGroup) {
        const int k = std::min(Biquad::kGroup, count - g);
        Biquad* lows[Biquad::kGroup];
        Biquad* highs[Biquad::kGroup];
        const float* samples[Biquad::kGroup];
        Biquad::SplitSquares squares[Biquad::kGroup];
        for (int j = 0; j < k; ++j) {
            const int i = analysed[g + j];
            lows[j] = &positions_[i].lowPass;
            highs[j] = &positions_[i].highPass;
            samples[j] = windows[i];
        }
        Biquad::runSplitGroup(lows, highs, samples, nullptr, nullptr, k, n, squares, segment_);
        for (int j = 0; j < k; ++j) {
            const int i = analysed[g + j];
            analyseWindowTail(findings_[i], squares[j], n, segment_, positions_[i], sw[i]);
        }
    }
}
