#pragma once
// The system's one audio input. A channel map picks which device input channels reach the
// delegate and in which order; the delegate always receives 32-bit float planar audio, one
// buffer per mapped channel, at the device's rate, in blocks of exactly 128 frames
// whatever the server's period (input is re-blocked; no sample is lost or doubled).
//
// On the server each mapped channel k is our input port k+1, connected from the device's
// capture port map[k]+1; the connections are made again at every start.

#include "HVAudio/AudioBackend.h"
#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVAudioFloatConverter.h"
#include "HVAudio/HVAudioUtilities.h"
#include "HVAudio/HVOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class HVMicrophone;

// Every method is optional (empty by default). Named after the sender, as the delegate
// protocol is: microphone:changedPlayingState:, microphone:changedDevice:, ...
class HVMicrophoneDelegate {
public:
    virtual ~HVMicrophoneDelegate() = default;
    // After a successful start (true) or stop (false); calling thread.
    virtual void microphone(HVMicrophone* microphone, bool changedPlayingState)
    {
        (void)microphone, (void)changedPlayingState;
    }
    // At the end of setDevice(); calling thread.
    virtual void microphone(HVMicrophone* microphone, const HVAudioDevice& changedDevice)
    {
        (void)microphone, (void)changedDevice;
    }
    // At the end of setAudioStreamBasicDescription(); calling thread.
    virtual void microphone(HVMicrophone* microphone, const AudioStreamBasicDescription& hasAudioStreamBasicDescription)
    {
        (void)microphone, (void)hasAudioStreamBasicDescription;
    }
    // Each 128-frame block, input thread: the block as a buffer list (one buffer per channel).
    virtual void microphone(HVMicrophone* microphone, AudioBufferList* hasBufferList, std::uint32_t withBufferSize,
                            std::uint32_t withNumberOfChannels)
    {
        (void)microphone, (void)hasBufferList, (void)withBufferSize, (void)withNumberOfChannels;
    }
    // Each 128-frame block, input thread: one float array per client channel, to read only
    // (at a 128-frame server period these are the server's own buffers). With no channel
    // mapped the blocks still come, with no arrays (null) and 0 channels.
    virtual void microphone(HVMicrophone* microphone, float** hasAudioReceived, std::uint32_t withBufferSize,
                            std::uint32_t withNumberOfChannels)
    {
        (void)microphone, (void)hasAudioReceived, (void)withBufferSize, (void)withNumberOfChannels;
    }
};

// The unit's owned record.
struct HVMicrophoneInfo {
    AudioBufferList* audioBufferList = nullptr;  // the block being gathered: client channels x 128 frames
    float** floatBuffers = nullptr;              // handed to the delegate
    AudioStreamBasicDescription inputFormat;     // device side
    AudioStreamBasicDescription streamFormat;    // client side
};

class HVMicrophone : public HVOutputDataSource, private AudioProcessHandler {
public:
    static constexpr std::uint32_t kBlockFrames = 128;

    // The one shared instance on the shared backend, made on first use (thread-safe).
    static HVMicrophone& sharedMicrophone();

    // init: opens the client on `backend`, takes the default input device and its default
    // format. A delegate given here is set before that setup, so it hears it.
    explicit HVMicrophone(AudioBackend& backend, HVMicrophoneDelegate* delegate = nullptr);
    HVMicrophone(AudioBackend& backend, HVMicrophoneDelegate* delegate, const AudioStreamBasicDescription& format,
                 bool startsImmediately);
    HVMicrophone(AudioBackend& backend, HVMicrophoneDelegate* delegate, bool startsImmediately);
    // New instances on the shared backend (nothing in the system makes more than the shared one).
    static std::unique_ptr<HVMicrophone> microphoneWithDelegate(HVMicrophoneDelegate* delegate);
    static std::unique_ptr<HVMicrophone> microphoneWithDelegate(HVMicrophoneDelegate* delegate,
                                                                const AudioStreamBasicDescription& format);
    static std::unique_ptr<HVMicrophone> microphoneWithDelegate(HVMicrophoneDelegate* delegate, bool startsImmediately);
    static std::unique_ptr<HVMicrophone> microphoneWithDelegate(HVMicrophoneDelegate* delegate,
                                                                const AudioStreamBasicDescription& format,
                                                                bool startsImmediately);
    ~HVMicrophone() override;
    HVMicrophone(const HVMicrophone&) = delete;
    HVMicrophone& operator=(const HVMicrophone&) = delete;

    // Main thread, while stopped (a running unit is paused around the change).
    void setDevice(const HVAudioDevice& device);
    // 0-based device input channels, in client order. Entries past the device's channel
    // count are ignored; an entry naming no device channel gives a silent client channel.
    void mapChannels(const std::vector<std::int32_t>& channels);
    void setAudioStreamBasicDescription(const AudioStreamBasicDescription& format);
    AudioStreamBasicDescription audioStreamBasicDescription() const { return info_.streamFormat; }

    void startFetchingAudio();
    void stopFetchingAudio();
    bool microphoneOn() const { return microphoneOn_; }
    void setMicrophoneOn(bool on);
    // True between a successful start and a stop, and false once the server went away.
    bool isFetching() const;
    // The server went away under this unit (logged when it happened).
    bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }

    // Frames of the server cycle that last ran this unit (0 before the first); any thread.
    std::uint32_t serverPeriod() const { return period_.load(std::memory_order_relaxed); }

    std::uint32_t numberOfChannels() const;
    std::uint32_t maximumBufferSize() const { return kBlockFrames; }
    AudioStreamBasicDescription defaultStreamFormat() const;
    AudioStreamBasicDescription streamFormatWithChannels(std::uint32_t channels) const;

    HVMicrophoneDelegate* delegate() const { return delegate_.load(std::memory_order_acquire); }
    void setDelegate(HVMicrophoneDelegate* d) { delegate_.store(d, std::memory_order_release); }
    const HVAudioDevice& device() const { return device_; }
    HVAudioFloatConverter* floatConverter() const { return floatConverter_.get(); }
    const HVMicrophoneInfo& info() const { return info_; }
    // One entry per device input channel: the device channel feeding client channel k, or -1.
    const std::vector<std::int32_t>& channelMap() const { return channelMap_; }
    AudioClient* audioUnit() const { return client_.get(); }

    // Playthrough: the output plays what this unit last gathered. Not used by the system.
    HVOutput* output() const { return output_; }
    void setOutput(HVOutput* output);
    // Output thread: points the output's list at this unit's block buffers (at most as many
    // buffers as the output's list holds) and returns 0.
    OSStatus output(HVOutput* output, AudioBufferList* shouldFillAudioBufferList, std::uint32_t withNumberOfFrames,
                    const AudioTimeStamp* timestamp) override;
    // Kept for callers; there is nothing to observe.
    void setupNotifications() {}

private:
    void setup();
    void connectMappedChannels();
    void freeBuffers();
    void process(const float* const* inputs, std::uint32_t inputCount, float* const* outputs, std::uint32_t outputCount,
                 std::uint32_t frames) noexcept override;
    void serverShutdown(bool reportedElsewhere) noexcept override;
    void serverReturned() noexcept override;
    void deliverBlock() noexcept;
    void deliverDirect(const float* const* inputs) noexcept;
    void restoreList() noexcept;

    AudioBackend& backend_;
    std::unique_ptr<AudioClient> client_;
    std::atomic<HVMicrophoneDelegate*> delegate_{nullptr};
    HVAudioDevice device_;
    std::unique_ptr<HVAudioFloatConverter> floatConverter_;
    HVMicrophoneInfo info_;
    std::vector<std::int32_t> channelMap_;
    HVOutput* output_ = nullptr;
    std::uint32_t clientChannels_ = 0;
    bool microphoneOn_ = false;
    bool running_ = false;
    std::atomic<bool> serverGone_{false};
    std::uint32_t fill_ = 0;  // audio thread: frames gathered in the current block
    std::atomic<std::uint32_t> period_{0};
    // The block's own channel buffers, to put back into the list should a delegate change it.
    std::vector<void*> blockData_;
    std::vector<float*> direct_;  // the server's buffers of a cycle handed over as they are
};
