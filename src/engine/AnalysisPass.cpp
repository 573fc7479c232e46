#include "engine/AnalysisPass.h"

#include "engine/EngineStripAccess.h"
#include "engine/KALAudioEngineDelegate.h"
#include "engine/RingBuffer.h"

#include <algorithm>

AnalysisPass::AnalysisPass()
    : processBuffer_(static_cast<std::size_t>(kAnalysisMaxPositions) * kAnalysisMaxWindow, 0.0f),
      lpBuffer_(kAnalysisMaxWindow, 0.0f) {
    for (int i = 0; i < kAnalysisMaxPositions; ++i) windows_[i] = processBuffer_.data() + static_cast<std::size_t>(i) * kAnalysisMaxWindow;
}

void AnalysisPass::initialize(double sampleRate) {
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
                      const AnalysisSettings& settings, EngineStripAccess* strips, KALAudioEngineDelegate* delegate) {
    const int n = window_;
    if (n == 0 || ring.dataInBuffer() < n) return 0;

    const int positions = std::min<int>(static_cast<int>(enabledChannels.size()), kAnalysisMaxPositions);
    ring.consume(windows_.data(), n, positions);

    using Counter = EngineStripAccess::WarningCounter;
    for (int i = 0; i < positions; ++i) {
        const int ch = enabledChannels[i];
        AnalysisSwitches sw;
        sw.detectionDisabled = std::find(detectionDisabled.begin(), detectionDisabled.end(), ch) != detectionDisabled.end();
        sw.disableAllWarnings = settings.disableAllWarnings;
        sw.lowSensitivity = settings.lowSensitivity;

        const WindowFindings f = analyseWindow(windows_[i], n, segment_, positions_[i], lpBuffer_.data(), sw);
        findings_[i] = f;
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
