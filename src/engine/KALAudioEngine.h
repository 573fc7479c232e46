#pragma once
// The audio engine: binds the input and output devices, keeps the channel sets, mixes the
// listened channels to the monitor pair and the client stream, meters every enabled
// channel, and runs the analysis and sender timers.
//
// Threads: everything public runs on the main thread except the two audio callbacks
// (microphone: input thread; output: output thread). The input callback takes one
// snapshot of the mix plan (enabled count, positions to mix with their gain and pan
// factors) per buffer from a triple buffer that the main thread republishes whenever the
// channel sets change; neither side waits, locks, allocates or frees.
//
// What other engine components read (main thread):
// - ringBuffer(): the analysis ring, 64 channels; ring channel i carries the channel at
//   display position i. The analysis pass is its only consumer.
// - streamBuffer(): the stream ring, 2 channels (0: mono sum in streaming mode 0 or left in
//   mode 1; 1: right in mode 1, zeros in mode 0). The stream sender is its only consumer.
//
// Ring sizes. A server period of P frames puts P frames into every ring at once (the input
// unit hands them over as P/128 blocks back to back), and the period may change while
// running (PipeWire does so). So every ring holds two periods of the largest period the
// program supports (kMaxPeriodFrames) on top of the slack a 128-frame period needs: 2560
// analysis slots, 1280 stream slots at 48 kHz (2560 above), 6 output blocks. All of it is
// allocated here, once: a period change at run time needs nothing.
// - copyLevels()/clearLevels(): the 64 level bytes by display position.

#include "engine/Analysis.h"
#include "engine/EngineAudioUnits.h"
#include "engine/KALAudioEngineInterface.h"
#include "engine/RingBuffer.h"

#include "HVAudio/AudioBackend.h"
#include "HVAudio/HVAudioFFT.h"
#include "HVAudio/HVMicrophone.h"
#include "HVAudio/HVOutput.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Scheduler;
class UserSettingsManager;

class KALAudioEngine : public KALAudioEngineInterface,
                       public HVMicrophoneDelegate,
                       public HVOutputDataSource,
                       public HVAudioFFTDelegate {
public:
    static constexpr int kMaxPositions = 64;
    static constexpr int kBlockFrames = 128;
    static constexpr int kMaxPeriodFrames = static_cast<int>(kLargestServerPeriod);
    // Rounded up to whole windows of the longest length (which the 48 kHz window divides):
    // windows taken from a ring that started empty then never wrap around its end, so the
    // analysis reads every one where it lies instead of copying one in ten out first.
    static constexpr int kAnalysisRingFrames =
        (2560 + 2 * kMaxPeriodFrames + kAnalysisMaxWindow - 1) / kAnalysisMaxWindow * kAnalysisMaxWindow;
    static constexpr int kStreamRingFrames48k = 1280 + 2 * kMaxPeriodFrames;
    static constexpr int kStreamRingMaxFrames = 2560 + 2 * kMaxPeriodFrames;
    // The output block ring: slots, and the refill count and queue depth at small periods.
    static constexpr int kBlockRingBaseBlocks = 6;
    static constexpr int kBlockRingBlocks = kBlockRingBaseBlocks + 2 * kMaxPeriodFrames / kBlockFrames;
    static constexpr int kBlockRingRefill = 5;
    // 512/48000 s as the single-precision value the timers were always given.
    static constexpr double kTickInterval = static_cast<double>(512.0f / 48000.0f);
    static constexpr double kLevelInterval = 0.1;
    // How often the main thread looks whether the audio server went away, and how often it
    // tries to attach again while it is away.
    static constexpr double kServerWatchInterval = 0.5;
    static constexpr double kServerRetryInterval = 3.0;

    // What the operator must hear of the audio server: it stopped (monitoring stopped with
    // it), it is back and the show carries on, or it is back without the show's devices
    // (the devices must be chosen again).
    enum class AudioServerState { Stopped, Running, BackWithOtherDevices };
    using AudioServerStateHandler = std::function<void(AudioServerState)>;

    // The shared engine on the program's audio backend and scheduler (services must be
    // installed first). Made once, on the main thread, before audio starts.
    static KALAudioEngine& sharedInstance();

    // Rings and buffers are allocated here, once. `units` and `scheduler` must outlive the
    // engine. The current device UIDs start as the units' default devices.
    KALAudioEngine(EngineAudioUnits& units, Scheduler& scheduler);
    ~KALAudioEngine() override;
    KALAudioEngine(const KALAudioEngine&) = delete;
    KALAudioEngine& operator=(const KALAudioEngine&) = delete;

    // --- KALAudioEngineInterface ------------------------------------------------------------
    std::string currentInputDeviceUID() const override { return currentInputDeviceUID_; }
    void setCurrentInputDeviceUID(const std::string& uid) override { currentInputDeviceUID_ = uid; }
    std::string currentOutputDeviceUID() const override { return currentOutputDeviceUID_; }
    void setCurrentOutputDeviceUID(const std::string& uid) override { currentOutputDeviceUID_ = uid; }
    std::int32_t initializeEngineWithCurrentDevices() override;
    void resetChannels() override;
    std::int32_t availableChannels() const override { return availableChannels_; }
    std::int32_t outputChannels() const override { return outputChannels_; }
    float sampleRate() const override { return sampleRate_.load(std::memory_order_relaxed); }
    bool areDevicesAvailable(const Value& show) const override;
    void updateEnabledChannels(const Value::List& chanList) override;
    void startListening() override;
    void stopListening() override;
    bool isListening() const override { return isListening_.load(std::memory_order_acquire); }
    std::int32_t outputChannel() const override { return outputChannel_; }
    void setOutputChannel(std::int32_t channel) override;
    ChannelSet enabledChannels() const override { return enabledChannels_; }
    ChannelSet activeChannels() const override { return activeChannels_; }
    void setActiveChannels(const ChannelSet& channels) override;
    ChannelSet soloedChannels() const override { return soloedChannels_; }
    void setSoloedChannels(const ChannelSet& channels) override;
    ChannelSet channelDetectionDisableds() const override { return channelDetectionDisableds_; }
    bool mute() const override { return mute_.load(std::memory_order_acquire); }
    void setMute(bool mute) override { mute_.store(mute, std::memory_order_release); }
    KALAudioEngineDelegate* delegate() const override { return delegate_; }
    void setDelegate(KALAudioEngineDelegate* delegate) override { delegate_ = delegate; }
    EngineStripAccess* stripAccess() const override { return strips_; }
    void setStripAccess(EngineStripAccess* strips) override { strips_ = strips; }
    ClientManagerInterface* clientManager() const override { return clients_; }
    void setClientManager(ClientManagerInterface* clients) override { clients_ = clients; }
    void addTickTarget(EngineTickTarget* target) override;
    void removeTickTarget(EngineTickTarget* target) override;

    // --- The audio server going away and coming back (main thread) -----------------------
    // From the first initialisation on, a timer watches the units; while the server is away
    // it tries to attach again every kServerRetryInterval seconds without blocking. Back with
    // the current devices, the units carry on as they were (listening or not); otherwise
    // the handler hears BackWithOtherDevices and the units stay attached, idle.
    void setAudioServerStateHandler(AudioServerStateHandler handler) { serverHandler_ = std::move(handler); }
    bool audioServerStopped() const { return serverStopped_; }
    void watchAudioServer();

    // --- Devices ---------------------------------------------------------------------------
    // The device of the stored UID, or the system default with "In device not found!" /
    // "Out device not found!".
    HVAudioDevice currentInputDevice();
    HVAudioDevice currentOutputDevice();

    // --- State for the analysis pass and the senders (main thread) ---------------------------
    RingBuffer& ringBuffer() { return ringBuffer_; }
    RingBuffer& streamBuffer() { return streamBuffer_; }
    std::int32_t enabledCount() const { return static_cast<std::int32_t>(enabledChannels_.size()); }
    // The current lists without a copy, for readers on the timers that must not allocate.
    // A reference stays valid for the engine's life; its contents change at the next
    // initialisation, reset, push or (active and soloed) assignment.
    const ChannelSet& enabledChannelsRef() const { return enabledChannels_; }
    const ChannelSet& activeChannelsRef() const { return activeChannels_; }
    const ChannelSet& soloedChannelsRef() const { return soloedChannels_; }
    const ChannelSet& channelDetectionDisabledsRef() const { return channelDetectionDisableds_; }
    // Gains (dB) and pans by display position, as the last push read them.
    const std::vector<float>& channelGains() const { return channelGains_; }
    const std::vector<float>& channelPans() const { return channelPans_; }
    // Copies the 64 level bytes; clearLevels sets all 64 to 0.
    void copyLevels(std::int8_t* out64) const;
    void clearLevels();
    // The streaming mode the input callback uses: 0 mono sum, 1 left and right.
    std::int32_t streamingMode() const;
    // Where the streaming mode is read from, once per input buffer: the user settings
    // (the shared engine reads UserSettingsManager::sharedInstance()), else an atomic the
    // caller owns, else setStreamingMode's own value.
    void setUserSettings(const UserSettingsManager* settings) { settings_ = settings; }
    void setStreamingModeSource(const std::atomic<std::int32_t>* source) { streamingModeSource_ = source; }
    void setStreamingMode(std::int32_t mode) { ownStreamingMode_.store(mode, std::memory_order_relaxed); }
    Scheduler& scheduler() { return scheduler_; }
    const std::vector<EngineTickTarget*>& tickTargets() const { return tickTargets_; }

    // The timer targets; each calls every registered tick target.
    void processVisuals();
    void sendStream();
    void sendLevels();

    // Audio-thread time source for the "took too long" check (seconds, monotonic); tests
    // replace it. Must be wait-free.
    using AudioClock = double (*)();
    void setAudioClock(AudioClock clock) { audioClock_ = clock; }

    // A rolling FFT (512-frame window) at the input unit's rate when the engine was made, with
    // no delegate. Nothing feeds it: no transform runs while the program runs.
    HVAudioFFTRolling* fft() const { return fft_.get(); }
    // Does nothing.
    void fft(HVAudioFFT* fft, float* updatedWithFFTData, std::uint64_t bufferSize) override
    {
        (void)fft, (void)updatedWithFFTData, (void)bufferSize;
    }

    // --- Audio callbacks ---------------------------------------------------------------------
    using HVMicrophoneDelegate::microphone;
    // Input thread: one buffer of numberOfChannels planar channels (display positions).
    void microphone(HVMicrophone* microphone, float** hasAudioReceived, std::uint32_t withBufferSize,
                    std::uint32_t withNumberOfChannels) override;
    // Output thread: fills the stereo list with one mixed block, or silence.
    OSStatus output(HVOutput* output, AudioBufferList* shouldFillAudioBufferList, std::uint32_t withNumberOfFrames,
                    const AudioTimeStamp* timestamp) override;

    // --- Helpers ----------------------------------------------------------------------------
    // Root mean square of the first numSamples values (squares summed in double).
    static double calcAudioRMS(const float* buffer, int numSamples, int start = 0, int len = 0, int bufSize = 0);
    // Root mean square of the len values from index start.
    static double calcShortAudioRMS(const float* buffer, int numSamples, int start, int len);
    // 20*log10(rms) -> 2*(max(dB,-50)+50), truncated, capped at 110; NaN and +inf give 110.
    static std::int8_t levelByteForRMS(double rms);
    // Gain factor 10^(dB/20); a non-finite gain counts as 0 dB.
    static float gainFactor(float gainDb);
    // Linear balance law: pan p in -100..100; left factor 1 for p < 0 else 1-|p|/100, right
    // 1-|p|/100 for p < 0 else 1. A non-finite pan counts as 0.
    static void panFactors(float pan, float& left, float& right);
    static int indexForChannel(int) { return 0; }
    static float getDistance(float ph1, float ph2);
    static float meanOf(const float* values, int len);
    static float standardDeviationOf(const float* values, int len);

private:
    // What the input callback needs for one buffer, published whole by the main thread.
    struct MixPlan {
        std::int32_t enabledCount = 0;
        std::int32_t mixCount = 0;  // positions to mix: active-not-soloed first, then soloed
        std::array<std::int16_t, kMaxPositions> position{};
        std::array<float, kMaxPositions> leftFactor{};   // gain * left pan factor
        std::array<float, kMaxPositions> rightFactor{};  // gain * right pan factor
        std::array<float, kMaxPositions> monoFactor{};   // gain
    };

    void publishMixPlan();
    const MixPlan& takeMixPlan() noexcept;
    void rebuildFromEntries(const Value::List& chanList);
    void cancelTimers();
    void raiseLevels(float* const* buffer, std::uint32_t frames, std::uint32_t channels) noexcept;
    void mixChunk(const MixPlan& plan, float* const* buffer, std::uint32_t offset, std::uint32_t frames) noexcept;

    EngineAudioUnits& units_;
    Scheduler& scheduler_;

    std::string currentInputDeviceUID_;
    std::string currentOutputDeviceUID_;
    std::int32_t availableChannels_ = 0;
    std::int32_t outputChannels_ = 0;
    std::int32_t outputChannel_ = 0;
    std::atomic<float> sampleRate_{0.0f};
    bool monitorMade_ = false;

    ChannelSet enabledChannels_;
    ChannelSet activeChannels_;
    ChannelSet soloedChannels_;
    ChannelSet channelDetectionDisableds_;
    std::vector<float> channelGains_;
    std::vector<float> channelPans_;

    KALAudioEngineDelegate* delegate_ = nullptr;
    EngineStripAccess* strips_ = nullptr;
    ClientManagerInterface* clients_ = nullptr;
    std::vector<EngineTickTarget*> tickTargets_;

    std::atomic<bool> isListening_{false};
    std::atomic<bool> mute_{false};
    const UserSettingsManager* settings_ = nullptr;
    const std::atomic<std::int32_t>* streamingModeSource_ = nullptr;
    std::atomic<std::int32_t> ownStreamingMode_{0};
    AudioClock audioClock_;

    // Triple buffer of mix plans: the writer fills back_, then swaps it into middle_; the
    // reader swaps middle_ with its front_ when the fresh bit is set.
    static constexpr unsigned kFresh = 4;
    std::array<MixPlan, 3> plans_{};
    std::atomic<unsigned> middle_{1};
    unsigned back_ = 2;   // main thread
    unsigned front_ = 0;  // input thread

    RingBuffer ringBuffer_;
    RingBuffer streamBuffer_;
    BlockRingBuffer blockRing_;
    std::unique_ptr<HVAudioFFTRolling> fft_;
    std::array<std::atomic<std::int8_t>, kMaxPositions> levels_{};

    // Input-thread scratch: left, right, mono sum and the zero channel of the stream.
    std::vector<float> mixLeft_, mixRight_, mixMono_, zeros_;
    // Output-thread scratch for a render cycle shorter than a block.
    std::vector<float> outLeft_, outRight_;

    AudioServerStateHandler serverHandler_;
    bool serverStopped_ = false;
    double serverRetryDue_ = 0;  // seconds of watching left before the next attempt
    std::uint64_t serverTimer_ = 0;

    std::uint64_t visualTimer_ = 0;
    std::uint64_t streamTimer_ = 0;
    std::uint64_t sendLevelTimer_ = 0;
};
