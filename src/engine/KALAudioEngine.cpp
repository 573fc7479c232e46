#include "engine/KALAudioEngine.h"

#include "engine/Analysis.h"
#include "engine/EngineTickTarget.h"
#include "engine/SimdLanes.h"

#include "base/Log.h"
#include "base/Scheduler.h"
#include "base/UserSettingsManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool listHas(const std::vector<HVAudioDevice>& list, const std::string& uid)
{
    return std::any_of(list.begin(), list.end(), [&](const HVAudioDevice& d) { return d.UID() == uid; });
}

bool contains(const ChannelSet& set, int ch) { return std::find(set.begin(), set.end(), ch) != set.end(); }

// An ordered set: first occurrence wins.
ChannelSet withoutDuplicates(const ChannelSet& in)
{
    ChannelSet out;
    out.reserve(in.size());
    for (int ch : in)
        if (!contains(out, ch)) out.push_back(ch);
    return out;
}

}  // namespace

KALAudioEngine::KALAudioEngine(EngineAudioUnits& units, Scheduler& scheduler)
    : units_(units),
      scheduler_(scheduler),
      audioClock_(&steadySeconds),
      ringBuffer_(kMaxPositions, kAnalysisRingFrames),
      streamBuffer_(2, kStreamRingFrames48k, kStreamRingMaxFrames),
      blockRing_(kBlockFrames, kBlockRingBlocks, kBlockRingRefill, kBlockRingBaseBlocks - 1),
      mixLeft_(kBlockFrames, 0.0f),
      mixRight_(kBlockFrames, 0.0f),
      mixMono_(kBlockFrames, 0.0f),
      zeros_(kBlockFrames, 0.0f),
      outLeft_(kBlockFrames, 0.0f),
      outRight_(kBlockFrames, 0.0f)
{
    for (auto& l : levels_) l.store(0, std::memory_order_relaxed);
    fft_ = HVAudioFFTRolling::fftWithWindowSize(512, static_cast<float>(units_.inputSampleRate()));
    currentInputDeviceUID_ = units_.defaultInputDevice().UID();
    currentOutputDeviceUID_ = units_.defaultOutputDevice().UID();
}

KALAudioEngine::~KALAudioEngine()
{
    cancelTimers();
    if (serverTimer_) scheduler_.cancel(serverTimer_);
    if (isListening()) {
        units_.stopMonitor();
        units_.stopInput();
    }
    units_.setInputDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------
// Devices

HVAudioDevice KALAudioEngine::currentInputDevice()
{
    for (const auto& d : units_.inputDevices())
        if (d.UID() == currentInputDeviceUID_) return d;
    logLine("In device not found!");
    return units_.defaultInputDevice();
}

HVAudioDevice KALAudioEngine::currentOutputDevice()
{
    for (const auto& d : units_.outputDevices()) {
        if (d.UID() == currentOutputDeviceUID_) {
            logf("Current output device id %s", d.name().c_str());
            return d;
        }
    }
    logLine("Out device not found!");
    return units_.defaultOutputDevice();
}

bool KALAudioEngine::areDevicesAvailable(const Value& show) const
{
    const Value& in = show.get("inputDeviceUID");
    const Value& out = show.get("outputDeviceUID");
    if (!in.isString() || !out.isString()) return false;
    return listHas(units_.inputDevices(), in.string()) && listHas(units_.outputDevices(), out.string());
}

std::int32_t KALAudioEngine::initializeEngineWithCurrentDevices()
{
    // Callers stop the engine first; a listening engine is stopped rather than rebuilt
    // under the running audio threads.
    if (isListening()) stopListening();

    if (currentInputDeviceUID_.empty()) currentInputDeviceUID_ = units_.defaultInputDevice().UID();
    if (currentOutputDeviceUID_.empty()) currentOutputDeviceUID_ = units_.defaultOutputDevice().UID();

    const HVAudioDevice input = currentInputDevice();
    units_.setInputDevice(input);
    units_.mapInputChannels({0});
    availableChannels_ = std::max<std::int32_t>(0, units_.inputDeviceChannelCount());
    logf("Got %d channels from HV", availableChannels_);

    activeChannels_.clear();
    enabledChannels_ = {0};
    channelGains_ = {0.0f};
    channelPans_ = {0.0f};

    units_.setInputDelegate(this);
    logf("Using %s as input device", input.name().c_str());

    const double rate = units_.inputSampleRate();
    const float sampleRate = std::isfinite(rate) && rate > 0 ? static_cast<float>(rate) : 0.0f;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);

    // The stream ring keeps the same slack in time at every rate: 1280 frames at 48 kHz,
    // on top of the room for the largest period.
    streamBuffer_.setBufferLen(sampleRate > 48000.0f ? kStreamRingMaxFrames : kStreamRingFrames48k);
    ringBuffer_.reset();
    clearLevels();

    const HVAudioDevice output = currentOutputDevice();
    units_.makeMonitorOutput(this, sampleRate, output);
    monitorMade_ = true;
    logf("Using %s as output device", output.name().c_str());
    outputChannels_ = std::max<std::int32_t>(0, units_.monitorOutputChannelCount());

    publishMixPlan();
    for (EngineTickTarget* t : tickTargets_) t->engineInitialized(sampleRate);
    // Common mode: a server that goes away while an alert is up is still noticed.
    if (!serverTimer_)
        serverTimer_ =
            scheduler_.scheduleRepeating(kServerWatchInterval, TimerMode::Common, [this] { watchAudioServer(); });
    return availableChannels_;
}

void KALAudioEngine::watchAudioServer()
{
    if (!serverStopped_) {
        if (!units_.serverGone()) return;
        serverStopped_ = true;
        serverRetryDue_ = kServerRetryInterval;
        clearLevels();
        if (serverHandler_) serverHandler_(AudioServerState::Stopped);
        return;
    }
    serverRetryDue_ -= kServerWatchInterval;
    if (serverRetryDue_ > 1e-9) return;
    serverRetryDue_ = kServerRetryInterval;
    if (units_.reattachServer() != 0) return;  // still away
    serverStopped_ = false;
    // What was queued before the server went is stale; the show carries on from here.
    ringBuffer_.reset();
    streamBuffer_.reset();
    clearLevels();
    const bool sameDevices = listHas(units_.inputDevices(), currentInputDeviceUID_) &&
                             listHas(units_.outputDevices(), currentOutputDeviceUID_);
    if (serverHandler_)
        serverHandler_(sameDevices ? AudioServerState::Running : AudioServerState::BackWithOtherDevices);
}

void KALAudioEngine::resetChannels()
{
    enabledChannels_ = {0};
    channelGains_ = {0.0f};
    channelPans_ = {0.0f};
    activeChannels_.clear();
    publishMixPlan();
}

// ---------------------------------------------------------------------------------------
// Channel set-up

void KALAudioEngine::updateEnabledChannels(const Value::List& chanList)
{
    stopListening();
    rebuildFromEntries(chanList);
    std::vector<std::int32_t> map(enabledChannels_.begin(), enabledChannels_.end());
    units_.mapInputChannels(map);
    // Windows and levels of the old channel at a position never count for the new one.
    ringBuffer_.reset();
    clearLevels();
    publishMixPlan();
    startListening();
}

void KALAudioEngine::rebuildFromEntries(const Value::List& chanList)
{
    enabledChannels_.clear();
    soloedChannels_.clear();
    channelGains_.clear();
    channelPans_.clear();
    channelDetectionDisableds_.clear();

    // Channel numbers come from a show file: only the device's channels, each once, and at
    // most 64 of them take a display position.
    auto acceptEnabled = [this](int ch, std::int32_t number) {
        if (ch < 0 || ch >= availableChannels_) {
            logf("Skipping channel %d: the input device has %d channels", number, availableChannels_);
            return false;
        }
        if (contains(enabledChannels_, ch)) {
            logf("Skipping channel %d: listed twice", number);
            return false;
        }
        if (static_cast<int>(enabledChannels_.size()) >= kMaxPositions) {
            logf("Skipping channel %d: more than %d channels enabled", number, kMaxPositions);
            return false;
        }
        return true;
    };

    for (const Value& entry : chanList) {
        if (!entry.isDictionary()) continue;
        // Channel numbers are 1-based; the bottom of the integer range wraps round as a C
        // int would instead of overflowing (and then names no channel of the device).
        const std::int32_t number = entry.get("channelNumber").intValue();
        const int ch = static_cast<int>(static_cast<std::uint32_t>(number) - 1u);
        const bool enabled = entry.get("channelEnabled").boolValue();
        const bool soloed = entry.get("channelSoloed").boolValue();

        // Listed whether or not the entry is enabled, once per entry.
        if (entry.get("detectionDisabled").boolValue()) channelDetectionDisableds_.push_back(ch);

        if ((enabled || soloed) && acceptEnabled(ch, number)) {
            enabledChannels_.push_back(ch);
            float gain = 0.0f;
            float pan = 0.0f;
            if (const Value* g = entry.find("channelGain")) {
                gain = g->floatValue();
                // A gain without a pan keeps its place: pan 0.
                if (const Value* p = entry.find("channelPan")) pan = p->floatValue();
            }
            if (!std::isfinite(gain)) {
                logf("Channel %d: gain is not a number, using 0 dB", number);
                gain = 0.0f;
            }
            if (!std::isfinite(pan)) {
                logf("Channel %d: pan is not a number, using 0", number);
                pan = 0.0f;
            }
            if (pan < -100.0f || pan > 100.0f) logf("Channel %d: pan %g is outside -100 to 100", number, pan);
            channelGains_.push_back(gain);
            channelPans_.push_back(pan);
        }
        if (soloed && contains(enabledChannels_, ch) && !contains(soloedChannels_, ch)) soloedChannels_.push_back(ch);
    }
}

void KALAudioEngine::setActiveChannels(const ChannelSet& channels)
{
    activeChannels_ = withoutDuplicates(channels);
    publishMixPlan();
}

void KALAudioEngine::setSoloedChannels(const ChannelSet& channels)
{
    soloedChannels_ = withoutDuplicates(channels);
    publishMixPlan();
}

void KALAudioEngine::setOutputChannel(std::int32_t channel)
{
    if (monitorMade_) units_.setMonitorOutputChannel(channel);
    outputChannel_ = channel;
}

// ---------------------------------------------------------------------------------------
// Mix plan publication (main thread) and snapshot (input thread)

void KALAudioEngine::publishMixPlan()
{
    MixPlan& plan = plans_[back_];
    plan.enabledCount = static_cast<std::int32_t>(enabledChannels_.size());
    plan.mixCount = 0;
    auto add = [&](int ch) {
        const auto it = std::find(enabledChannels_.begin(), enabledChannels_.end(), ch);
        if (it == enabledChannels_.end()) return;  // not enabled: not heard
        const auto pos = static_cast<std::size_t>(it - enabledChannels_.begin());
        if (pos >= kMaxPositions || plan.mixCount >= kMaxPositions) return;
        const float g = gainFactor(pos < channelGains_.size() ? channelGains_[pos] : 0.0f);
        float fl = 1.0f, fr = 1.0f;
        panFactors(pos < channelPans_.size() ? channelPans_[pos] : 0.0f, fl, fr);
        const auto k = static_cast<std::size_t>(plan.mixCount++);
        plan.position[k] = static_cast<std::int16_t>(pos);
        plan.leftFactor[k] = g * fl;
        plan.rightFactor[k] = g * fr;
        plan.monoFactor[k] = g;
    };
    // Active and not soloed first, then the soloed: a channel in both is mixed once.
    for (int ch : activeChannels_)
        if (!contains(soloedChannels_, ch)) add(ch);
    for (int ch : soloedChannels_) add(ch);

    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

const KALAudioEngine::MixPlan& KALAudioEngine::takeMixPlan() noexcept
{
    if (middle_.load(std::memory_order_acquire) & kFresh)
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
    return plans_[front_];
}

// ---------------------------------------------------------------------------------------
// Listening and timers

void KALAudioEngine::cancelTimers()
{
    for (std::uint64_t* id : {&visualTimer_, &streamTimer_, &sendLevelTimer_}) {
        if (*id) scheduler_.cancel(*id);
        *id = 0;
    }
}

void KALAudioEngine::startListening()
{
    if (isListening()) return;
    isListening_.store(true, std::memory_order_release);
    streamBuffer_.reset();
    units_.startInput();

    cancelTimers();  // all three are made anew
    visualTimer_ = scheduler_.scheduleRepeating(kTickInterval, TimerMode::Default, [this] { processVisuals(); });
    streamTimer_ = scheduler_.scheduleRepeating(kTickInterval, TimerMode::Default, [this] { sendStream(); });
    // Levels keep going while a modal alert or a file panel is up.
    sendLevelTimer_ = scheduler_.scheduleRepeating(kLevelInterval, TimerMode::Common, [this] { sendLevels(); });

    if (monitorMade_) units_.startMonitor();
}

void KALAudioEngine::stopListening()
{
    if (!isListening()) return;
    // Only the analysis stops; clients keep getting levels (zeros) and the stream sender
    // keeps draining what is left.
    if (visualTimer_) scheduler_.cancel(visualTimer_);
    visualTimer_ = 0;
    if (monitorMade_) units_.stopMonitor();
    units_.stopInput();
    isListening_.store(false, std::memory_order_release);
}

void KALAudioEngine::addTickTarget(EngineTickTarget* target)
{
    if (target && std::find(tickTargets_.begin(), tickTargets_.end(), target) == tickTargets_.end())
        tickTargets_.push_back(target);
}

void KALAudioEngine::removeTickTarget(EngineTickTarget* target)
{
    tickTargets_.erase(std::remove(tickTargets_.begin(), tickTargets_.end(), target), tickTargets_.end());
}

void KALAudioEngine::processVisuals()
{
    for (EngineTickTarget* t : tickTargets_) t->processVisuals();
}

void KALAudioEngine::sendStream()
{
    for (EngineTickTarget* t : tickTargets_) t->sendStream();
}

void KALAudioEngine::sendLevels()
{
    drainAudioLog();
    for (EngineTickTarget* t : tickTargets_) t->sendLevels();
}

// ---------------------------------------------------------------------------------------
// Levels

void KALAudioEngine::copyLevels(std::int8_t* out64) const
{
    for (std::size_t i = 0; i < kMaxPositions; ++i) out64[i] = levels_[i].load(std::memory_order_relaxed);
}

void KALAudioEngine::clearLevels()
{
    for (auto& l : levels_) l.store(0, std::memory_order_relaxed);
}

std::int32_t KALAudioEngine::streamingMode() const
{
    if (settings_) return settings_->streamingMode();
    const std::atomic<std::int32_t>* src = streamingModeSource_ ? streamingModeSource_ : &ownStreamingMode_;
    return src->load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Audio callbacks

void KALAudioEngine::microphone(HVMicrophone* microphone, float** buffer, std::uint32_t bufferSize,
                                std::uint32_t numberOfChannels)
{
    const MixPlan& plan = takeMixPlan();
    // The output queue follows the server period: refill to one period, hold at most two.
    if (microphone != nullptr) {
        const std::uint32_t period = microphone->serverPeriod();
        blockRing_.setPeriodBlocks(static_cast<int>((period + kBlockFrames - 1) / kBlockFrames));
    }
    if (numberOfChannels != static_cast<std::uint32_t>(plan.enabledCount)) {
        char line[96];
        std::snprintf(line, sizeof line, "Got %u channels...should've got %d", numberOfChannels, plan.enabledCount);
        logFromAudioThread(line);
        return;
    }
    if (!isListening_.load(std::memory_order_acquire)) {
        logFromAudioThread("Not ready");
        return;
    }
    if (buffer == nullptr && numberOfChannels > 0) return;
    const bool stereoStream = streamingMode() == 1;
    const double started = audioClock_();

    ringBuffer_.produce(buffer, static_cast<int>(bufferSize), static_cast<int>(numberOfChannels));

    // The monitor blocks are 128 frames; a longer buffer is mixed block by block.
    for (std::uint32_t off = 0; off < bufferSize; off += kBlockFrames) {
        const std::uint32_t n = std::min<std::uint32_t>(kBlockFrames, bufferSize - off);
        mixChunk(plan, buffer, off, n);
        blockRing_.produce(mixLeft_.data(), mixRight_.data(), static_cast<int>(n));
        const float* const stream[2] = {stereoStream ? mixLeft_.data() : mixMono_.data(),
                                        stereoStream ? mixRight_.data() : zeros_.data()};
        streamBuffer_.produce(stream, static_cast<int>(n), 2);
    }

    raiseLevels(buffer, bufferSize, numberOfChannels);

    const double took = audioClock_() - started;
    const float rate = sampleRate_.load(std::memory_order_relaxed);
    const double limit = rate > 0 ? static_cast<double>(bufferSize) / rate : HUGE_VAL;
    if (took > limit) {
        char line[128];
        std::snprintf(line, sizeof line, "WARNING: PROCESSING TOOK TOO LONG: Took %f, max was %f", took, limit);
        logFromAudioThread(line);
    }
}

void KALAudioEngine::mixChunk(const MixPlan& plan, float* const* buffer, std::uint32_t offset,
                              std::uint32_t frames) noexcept
{
    float* __restrict L = mixLeft_.data();
    float* __restrict R = mixRight_.data();
    float* __restrict M = mixMono_.data();
    std::fill_n(L, frames, 0.0f);
    std::fill_n(R, frames, 0.0f);
    std::fill_n(M, frames, 0.0f);
    for (std::int32_t k = 0; k < plan.mixCount; ++k) {
        const auto pos = static_cast<std::uint32_t>(plan.position[static_cast<std::size_t>(k)]);
        const float* __restrict x = buffer[pos];
        if (x == nullptr) continue;
        x += offset;
        const float gl = plan.leftFactor[static_cast<std::size_t>(k)];
        const float gr = plan.rightFactor[static_cast<std::size_t>(k)];
        const float g = plan.monoFactor[static_cast<std::size_t>(k)];
        for (std::uint32_t f = 0; f < frames; ++f) {
            L[f] += x[f] * gl;
            R[f] += x[f] * gr;
            M[f] += x[f] * g;
        }
    }
}

namespace {

// riseFloor[b]: a mean square below this cannot give a level byte above b, so the
// logarithm is not needed to know the byte does not rise. Byte b + 1 needs
// 20 log10(rms) >= (b + 1) / 2 - 50 dB; the floor sits a little under that bound so that
// float rounding in the byte formula never makes a skipped block one that would have risen.
const std::array<double, 111> riseFloor = [] {
    std::array<double, 111> t{};
    for (int b = 0; b < 111; ++b)
        t[static_cast<std::size_t>(b)] = std::pow(10.0, ((b + 1) / 2.0 - 50.0) / 10.0) * 0.999;
    return t;
}();

// Sums of squares of four channels' blocks side by side, each exactly as
// analysisSumOfSquares adds it (four partial double sums taking every fourth sample, the
// samples after the last whole four going to the first, then added in order). One
// channel alone waits on every add; four interleaved keep the adder busy.
[[gnu::always_inline]] inline void sumsOfSquaresOfFourInline(const float* const* blocks, int n, double* sums) noexcept
{
    using simd::V4d;
    using simd::V4f;
    V4d acc[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            V4f x;
            std::memcpy(&x, blocks[k] + i, sizeof x);
            const V4d d = __builtin_convertvector(x, V4d);
            acc[k] += d * d;
        }
    }
    for (int k = 0; k < 4; ++k) {
        double s0 = acc[k][0];
        for (int j = i; j < n; ++j) {
            const double x = blocks[k][j];
            s0 += x * x;
        }
        sums[k] = s0 + acc[k][1] + acc[k][2] + acc[k][3];
    }
}

// The same walk in AVX registers where the processor has them (no fused multiply-adds, so
// the sums stay exact matches of analysisSumOfSquares): in the baseline's SSE2 registers
// the four accumulators of four channels do not fit and go through memory on every step.
__attribute__((target("avx2"))) void sumsOfSquaresOfFourAvx2(const float* const* blocks, int n, double* sums) noexcept
{
    sumsOfSquaresOfFourInline(blocks, n, sums);
}

void sumsOfSquaresOfFour(const float* const* blocks, int n, double* sums) noexcept
{
    if (simd::hasAvx2()) {
        sumsOfSquaresOfFourAvx2(blocks, n, sums);
        return;
    }
    sumsOfSquaresOfFourInline(blocks, n, sums);
}

}  // namespace

void KALAudioEngine::raiseLevels(float* const* buffer, std::uint32_t frames, std::uint32_t channels) noexcept
{
    const std::uint32_t n = std::min<std::uint32_t>(channels, kMaxPositions);
    if (frames == 0) return;
    const double scale = 1.0 / static_cast<double>(frames);
    const int count = static_cast<int>(frames);
    auto raise = [&](std::uint32_t c, double sumOfSquares) {
        auto& level = levels_[c];
        const std::int8_t current = level.load(std::memory_order_relaxed);
        const double meanSquare = sumOfSquares * scale;
        // NaN fails the comparison and goes on to the formula (which gives 110).
        if (current >= 0 && meanSquare < riseFloor[static_cast<std::size_t>(current)]) return;
        const std::int8_t b = levelByteForRMS(std::sqrt(meanSquare));
        if (b > current) level.store(b, std::memory_order_relaxed);
    };
    // The channels whose level can still rise, summed four at a time.
    std::array<std::uint32_t, 4> group{};
    std::array<const float*, 4> blocks{};
    std::size_t inGroup = 0;
    for (std::uint32_t c = 0; c < n; ++c) {
        if (buffer[c] == nullptr) continue;
        if (levels_[c].load(std::memory_order_relaxed) >= 110) continue;  // the cap: nothing rises above it
        group[inGroup] = c;
        blocks[inGroup] = buffer[c];
        if (++inGroup < group.size()) continue;
        double sums[4];
        sumsOfSquaresOfFour(blocks.data(), count, sums);
        for (std::size_t k = 0; k < group.size(); ++k) raise(group[k], sums[k]);
        inGroup = 0;
    }
    for (std::size_t k = 0; k < inGroup; ++k) raise(group[k], analysisSumOfSquares(blocks[k], count));
}

OSStatus KALAudioEngine::output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp*)
{
    if (list == nullptr || list->mNumberBuffers < 1) return 0;
    AudioBuffer* bufs = list->mBuffers;
    float* left = static_cast<float*>(bufs[0].mData);
    float* right = list->mNumberBuffers > 1 ? static_cast<float*>(bufs[1].mData) : nullptr;
    // Never write past what the buffers hold.
    std::uint32_t n = frames;
    n = std::min<std::uint32_t>(n, bufs[0].mDataByteSize / sizeof(float));
    if (right) n = std::min<std::uint32_t>(n, bufs[1].mDataByteSize / sizeof(float));
    if (left) std::fill_n(left, n, 0.0f);
    if (right) std::fill_n(right, n, 0.0f);

    if (mute_.load(std::memory_order_acquire)) return 0;

    if (n >= static_cast<std::uint32_t>(kBlockFrames) && left && right) {
        blockRing_.consume(left, right);
    } else if (blockRing_.consume(outLeft_.data(), outRight_.data())) {
        const std::uint32_t m = std::min<std::uint32_t>(n, kBlockFrames);
        if (left) std::copy_n(outLeft_.data(), m, left);
        if (right) std::copy_n(outRight_.data(), m, right);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Helpers

double KALAudioEngine::calcAudioRMS(const float* buffer, int numSamples, int, int, int)
{
    if (buffer == nullptr || numSamples <= 0) return 0.0;
    return std::sqrt(analysisSumOfSquares(buffer, numSamples) / numSamples);
}

double KALAudioEngine::calcShortAudioRMS(const float* buffer, int, int start, int len)
{
    if (buffer == nullptr || len <= 0 || start < 0) return 0.0;  // never read before the array
    return calcAudioRMS(buffer + start, len);
}

std::int8_t KALAudioEngine::levelByteForRMS(double rms)
{
    const float v = 20.0f * std::log10(static_cast<float>(rms));
    float b = 2.0f * (std::max(v, -50.0f) + 50.0f);
    if (!(b <= 110.0f)) b = 110.0f;  // above the cap, +inf and NaN
    return static_cast<std::int8_t>(static_cast<int>(b));
}

float KALAudioEngine::gainFactor(float gainDb)
{
    if (!std::isfinite(gainDb)) gainDb = 0.0f;
    return std::pow(10.0f, gainDb / 20.0f);
}

void KALAudioEngine::panFactors(float pan, float& left, float& right)
{
    if (!std::isfinite(pan)) pan = 0.0f;
    const float a = 1.0f - std::fabs(pan) / 100.0f;
    left = pan < 0 ? 1.0f : a;
    right = pan < 0 ? a : 1.0f;
}

float KALAudioEngine::getDistance(float ph1, float ph2)
{
    constexpr float pi = std::numbers::pi_v<float>;
    float d = ph1 - ph2;
    if (d > pi) d -= pi;
    if (d < -pi) d += pi;
    return d;
}

float KALAudioEngine::meanOf(const float* values, int len)
{
    if (values == nullptr || len <= 0) return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < len; ++i) sum += values[i];
    return static_cast<float>(sum / len);
}

float KALAudioEngine::standardDeviationOf(const float* values, int len)
{
    if (values == nullptr || len <= 0) return 0.0f;
    const double mean = meanOf(values, len);
    double sum = 0.0;
    for (int i = 0; i < len; ++i) sum += (values[i] - mean) * (values[i] - mean);
    return static_cast<float>(std::sqrt(sum / len));
}
