#pragma once
// Plays a stereo stream on two adjacent output channels of one output device. Each instance
// is its own server client with two ports (left "out_1", right "out_2"), connected to the
// device's playback ports by the output channel map. Audio is pulled from the data source in
// blocks of exactly 128 frames whatever the server's period; with no data source (or a
// failed fill) the output is exact zeros.

#include "HVAudio/AudioBackend.h"
#include "HVAudio/HVAudioDevice.h"
#include "HVAudio/HVAudioFloatConverter.h"
#include "HVAudio/HVAudioUtilities.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class HVOutput;

// Called on the output thread with a non-interleaved stereo list of `frames` (128) frames
// (two buffers of frames x 4 bytes). Returns 0, or a failure status (the block is then silent).
class HVOutputDataSource {
public:
    virtual ~HVOutputDataSource() = default;
    virtual OSStatus output(HVOutput* output, AudioBufferList* shouldFillAudioBufferList,
                            std::uint32_t withNumberOfFrames, const AudioTimeStamp* timestamp) = 0;
};

// All optional; nothing in the system sets one.
class HVOutputDelegate {
public:
    virtual ~HVOutputDelegate() = default;
    virtual void output(HVOutput* output, bool changedPlayingState) { (void)output, (void)changedPlayingState; }
    virtual void output(HVOutput* output, const HVAudioDevice& changedDevice) { (void)output, (void)changedDevice; }
};

class HVOutput : private AudioProcessHandler {
public:
    static constexpr std::uint32_t kBlockFrames = 128;

    // New outputs on the shared backend.
    static std::unique_ptr<HVOutput> outputWithDataSource(HVOutputDataSource* dataSource, float sampleRate);
    static std::unique_ptr<HVOutput> output();
    // One shared output, made on first use (thread-safe), never started by the system.
    static HVOutput& sharedOutput();
    // The same on a given backend.
    static std::unique_ptr<HVOutput> outputWithDataSource(AudioBackend& backend, HVOutputDataSource* dataSource,
                                                          float sampleRate);
    // An output made at rate 0 with the data source and then the input format set.
    static std::unique_ptr<HVOutput> outputWithDataSource(AudioBackend& backend, HVOutputDataSource* dataSource,
                                                          const AudioStreamBasicDescription& inputFormat);
    // Mono float and stereo float non-interleaved, both at 48000 Hz.
    static AudioStreamBasicDescription defaultClientFormat();
    static AudioStreamBasicDescription defaultInputFormat();

    // init: opens a client on `backend`, routes left to device output 0 only, and takes the
    // default output device.
    explicit HVOutput(AudioBackend& backend, float sampleRate = 0);
    ~HVOutput() override;  // stops and closes the client
    HVOutput(const HVOutput&) = delete;
    HVOutput& operator=(const HVOutput&) = delete;

    void setDevice(const HVAudioDevice& device);
    // Routes left to device output ch and right to ch + 1 (0-based); logs "Output channels %d".
    void setOutputChannel(std::int32_t ch);
    void startPlayback();
    void stopPlayback();
    bool isPlaying() const;
    bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }

    // The device-side format: float non-interleaved, the device's output channels at its rate.
    AudioStreamBasicDescription streamDescription() const;

    // The map for a device with `outputCount` outputs and pair start ch: entry d is the
    // client channel (0 left, 1 right) feeding device output d, or -1.
    static std::vector<std::int32_t> channelMapForOutputChannel(std::int64_t outputCount, std::int32_t ch);
    const std::vector<std::int32_t>& channelMap() const { return channelMap_; }

    float sampleRate() const { return sampleRate_; }
    void setSampleRate(float rate) { sampleRate_ = rate; }  // after setup changes nothing
    const HVAudioDevice& device() const { return device_; }
    HVOutputDataSource* dataSource() const { return dataSource_.load(std::memory_order_acquire); }
    void setDataSource(HVOutputDataSource* ds) { dataSource_.store(ds, std::memory_order_release); }
    HVOutputDelegate* delegate() const { return delegate_; }
    void setDelegate(HVOutputDelegate* d) { delegate_ = d; }
    std::int32_t outputChannels() const { return outputChannels_; }
    void setOutputChannels(std::int32_t v) { outputChannels_ = v; }
    const AudioStreamBasicDescription& inputFormat() const { return inputFormat_; }
    const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
    void setInputFormat(const AudioStreamBasicDescription& format) { inputFormat_ = format; }
    void setClientFormat(const AudioStreamBasicDescription& format);
    HVAudioFloatConverter* floatConverter() const { return floatConverter_.get(); }
    // Kept for callers; this single-unit output has no mixer, so they change nothing audible.
    float pan() const { return pan_; }
    void setPan(float p) { pan_ = p; }
    float volume() const { return volume_; }
    void setVolume(float v) { volume_ = v; }
    static const char* outputAudioUnitSubType() { return "ahal"; }
    AudioClient* outputAudioUnit() const { return client_.get(); }

private:
    void connectPair();
    void process(const float* const* inputs, std::uint32_t inputCount, float* const* outputs, std::uint32_t outputCount,
                 std::uint32_t frames) noexcept override;
    void serverShutdown(bool reportedElsewhere) noexcept override;
    void serverReturned() noexcept override;
    void pullBlock() noexcept;

    AudioBackend& backend_;
    std::unique_ptr<AudioClient> client_;
    float sampleRate_ = 0;
    std::int32_t outputChannels_ = 0;
    std::atomic<HVOutputDataSource*> dataSource_{nullptr};
    HVOutputDelegate* delegate_ = nullptr;
    HVAudioDevice device_;
    std::unique_ptr<HVAudioFloatConverter> floatConverter_;
    float** floatBuffers_ = nullptr;
    AudioStreamBasicDescription inputFormat_;
    AudioStreamBasicDescription clientFormat_;
    std::vector<std::int32_t> channelMap_;
    float pan_ = 0;
    float volume_ = 1;
    bool running_ = false;
    std::atomic<bool> serverGone_{false};
    // Audio thread: the current 128-frame block and how much of it is still to play.
    AudioBufferList* block_ = nullptr;
    float* blockData_[2] = {nullptr, nullptr};
    std::uint32_t blockRead_ = kBlockFrames;
    double sampleTime_ = 0;
};
