/*
 * Captures device input through one backend client and hands it to a delegate in 128-frame blocks.
 * The constructors open the client, then set a device and a stream format; a later change to
 * either one deactivates a running client, swaps the state and activates it again, because the
 * audio thread reads the same buffers, fill count and channel count. While active, the client
 * drives process(), which passes the server's buffers straight on or gathers frames until a block
 * is full. running_ records the last successful start or stop and serverGone_ the state of the
 * server; capture counts as on only when both agree.
 */
#include "HVAudio/HVMicrophone.h"

#include "base/Log.h"

#include <algorithm>
#include <cstring>

namespace {
// Status of a call on a client that does not exist or whose server has gone away.
constexpr OSStatus kNoClient = -1;
}  // namespace

// The instance is allocated once and not deleted here, so its destructor does not run at exit and
// the reference stays valid until the program ends.
HVMicrophone& HVMicrophone::sharedMicrophone()
{
    static HVMicrophone* instance = new HVMicrophone(sharedAudioBackend());
    return *instance;
}

HVMicrophone::HVMicrophone(AudioBackend& backend, HVMicrophoneDelegate* delegate) : backend_(backend)
{
    setDelegate(delegate);
    setup();
}

HVMicrophone::HVMicrophone(AudioBackend& backend, HVMicrophoneDelegate* delegate,
                           const AudioStreamBasicDescription& format, bool startsImmediately)
    : backend_(backend)
{
    setDelegate(delegate);
    setup();
    // When setup() succeeded it has already applied the default format, so the delegate hears of
    // two formats and the caller's is the one that stays. Without a client the buffers are still
    // made, but a start then only reports failure.
    setAudioStreamBasicDescription(format);
    if (startsImmediately) startFetchingAudio();
}

HVMicrophone::HVMicrophone(AudioBackend& backend, HVMicrophoneDelegate* delegate, bool startsImmediately)
    : backend_(backend)
{
    setDelegate(delegate);
    setup();
    if (startsImmediately) startFetchingAudio();
}

std::unique_ptr<HVMicrophone> HVMicrophone::microphoneWithDelegate(HVMicrophoneDelegate* delegate)
{
    return std::make_unique<HVMicrophone>(sharedAudioBackend(), delegate);
}

std::unique_ptr<HVMicrophone> HVMicrophone::microphoneWithDelegate(HVMicrophoneDelegate* delegate,
                                                                   const AudioStreamBasicDescription& format)
{
    return std::make_unique<HVMicrophone>(sharedAudioBackend(), delegate, format, false);
}

std::unique_ptr<HVMicrophone> HVMicrophone::microphoneWithDelegate(HVMicrophoneDelegate* delegate,
                                                                   bool startsImmediately)
{
    return std::make_unique<HVMicrophone>(sharedAudioBackend(), delegate, startsImmediately);
}

std::unique_ptr<HVMicrophone> HVMicrophone::microphoneWithDelegate(HVMicrophoneDelegate* delegate,
                                                                   const AudioStreamBasicDescription& format,
                                                                   bool startsImmediately)
{
    return std::make_unique<HVMicrophone>(sharedAudioBackend(), delegate, format, startsImmediately);
}

HVMicrophone::~HVMicrophone()
{
    // The client has to go before the buffers, since process() reads them on the audio thread.
    // With the server gone there is nothing to deactivate, and dropping the client is enough.
    if (client_) {
        if (running_ && !serverGone()) client_->deactivate();
        client_.reset();
    }
    freeBuffers();
}

void HVMicrophone::setup()
{
    int status = 0;
    client_ = backend_.openClient("lumvara-in", this, &status);
    if (!client_) {
        // A null client that came with status 0 would look like success, so kNoClient takes its
        // place.
        HVAudioUtilities::checkResult(status != 0 ? status : kNoClient, "Failed to get audio component instance");
        return;
    }
    // The device comes before the format: defaultStreamFormat() takes its channel count from
    // device_ and its rate from info_.inputFormat, and setDevice() fills in both.
    setDevice(HVAudioDevice::currentInputDevice(backend_));
    if (device_.inputChannelCount() == 0) device_.setInputChannelCount(info_.inputFormat.mChannelsPerFrame);
    setAudioStreamBasicDescription(defaultStreamFormat());
}

// Changes the device side only. The stream format, the buffers and the channel map stay as they
// are, so a caller that wants them to follow the new device calls mapChannels() afterwards.
void HVMicrophone::setDevice(const HVAudioDevice& device)
{
    const bool resume = running_ && !serverGone() && client_;
    if (resume) client_->deactivate();
    device_ = device;
    double rate = device.sampleRate();
    // A device that reports no rate takes the client's; without a live client the reported value
    // stands.
    if (rate <= 0 && client_ && !serverGone()) rate = client_->sampleRate();
    // Negative counts become 0 before the cast, as -1 would otherwise turn into 4294967295
    // channels.
    const auto channels = static_cast<std::uint32_t>(std::max<std::int64_t>(device.inputChannelCount(), 0));
    info_.inputFormat = HVAudioUtilities::floatFormatWithNumberOfChannels(channels, static_cast<float>(rate));
    if (resume) {
        // Frames gathered from the old device are dropped, so no block mixes two devices. If
        // activation fails the unit counts as stopped, yet the delegate is still told of the
        // device below.
        fill_ = 0;
        if (client_->activate() == 0) {
            connectMappedChannels();
        } else {
            running_ = false;
        }
    }
    if (auto* d = delegate()) d->microphone(this, device_);
}

// Fills the map to the device's channel count and sizes the client to the entries used. With 4
// device inputs and {2, 0}, the map becomes {2, 0, -1, -1} and the client gets two channels: the
// first fed by device channel 2, the second by channel 0. The format change then rebuilds the
// buffers and, on a running unit, the connections.
void HVMicrophone::mapChannels(const std::vector<std::int32_t>& channels)
{
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(device_.inputChannelCount(), 0));
    channelMap_.assign(n, -1);
    const std::size_t used = std::min(channels.size(), n);
    for (std::size_t i = 0; i < used; ++i) channelMap_[i] = channels[i];
    setAudioStreamBasicDescription(streamFormatWithChannels(static_cast<std::uint32_t>(used)));
}

// clientChannels_ must still hold the count the float buffers were made with, so it is cleared
// last. Clearing the pointers makes a second call harmless to the state.
void HVMicrophone::freeBuffers()
{
    HVAudioUtilities::freeBufferList(info_.audioBufferList);
    HVAudioUtilities::freeFloatBuffers(info_.floatBuffers, clientChannels_);
    info_.audioBufferList = nullptr;
    info_.floatBuffers = nullptr;
    blockData_.clear();
    clientChannels_ = 0;
}

void HVMicrophone::setAudioStreamBasicDescription(const AudioStreamBasicDescription& format)
{
    // Capture pauses while the buffers are replaced, because process() would otherwise gather into
    // freed memory.
    const bool resume = running_ && !serverGone() && client_;
    if (resume) client_->deactivate();

    freeBuffers();
    info_.streamFormat = format;
    const std::uint32_t channels = format.mChannelsPerFrame;
    if (client_ && !serverGone()) {
        HVAudioUtilities::checkResult(client_->setPortCounts(channels, 0),
                                      "Failed to set stream format on input scope");
    }
    // What the server hands over is always 32-bit float, one buffer per port; the client
    // format gives the channel count and rate.
    floatConverter_ = HVAudioFloatConverter::converterWithInputFormat(
        HVAudioUtilities::floatFormatWithNumberOfChannels(channels, static_cast<float>(format.mSampleRate)));
    // With 0 channels the list and the arrays stay null, a state that process() handles before it
    // looks at them.
    if (channels > 0) {
        info_.audioBufferList = HVAudioUtilities::audioBufferListWithNumberOfFrames(kBlockFrames, channels, false);
        info_.floatBuffers = HVAudioUtilities::floatBuffersWithNumberOfFrames(kBlockFrames, channels);
        for (std::uint32_t c = 0; c < channels; ++c) std::fill_n(info_.floatBuffers[c], kBlockFrames, 0.0f);
        // These pointers are kept apart from the list, which a delegate may change, so that
        // restoreList() can put them back.
        for (std::uint32_t c = 0; c < channels; ++c) blockData_.push_back(info_.audioBufferList->mBuffers[c].mData);
    }
    // Sized here so that deliverDirect() only has to assign entries and does not allocate on the
    // audio thread.
    direct_.assign(channels, nullptr);
    clientChannels_ = channels;
    fill_ = 0;

    if (resume) {
        if (client_->activate() == 0) {
            connectMappedChannels();
        } else {
            running_ = false;
        }
    }
    if (auto* d = delegate()) d->microphone(this, info_.streamFormat);
}

// Called after each successful activate(). Client channels beyond the map stay unconnected, and so
// does the whole unit while the map is empty. A failed connection is logged and the others are
// still tried.
void HVMicrophone::connectMappedChannels()
{
    const std::int64_t deviceChannels = device_.inputChannelCount();
    for (std::uint32_t k = 0; k < clientChannels_ && k < channelMap_.size(); ++k) {
        const std::int32_t source = channelMap_[k];
        if (source < 0 || source >= deviceChannels) continue;
        const int status = client_->connectFromDevice(device_.UID(), static_cast<std::uint32_t>(source), k);
        if (status != 0) {
            logf("Could not connect input %d of %s to client channel %u (%d)", source + 1, device_.UID().c_str(), k + 1,
                 status);
        }
    }
}

// Calling this on a running unit activates nothing again but still tells the delegate true. After
// a failed activation running_ stays false and the delegate hears nothing.
void HVMicrophone::startFetchingAudio()
{
    if (!client_ || serverGone()) {
        HVAudioUtilities::checkResult(kNoClient, "Failed to start microphone audio unit");
        return;
    }
    if (!running_) {
        // Reset before activation, because from then on the audio thread owns this count.
        fill_ = 0;
        const int status = client_->activate();
        HVAudioUtilities::checkResult(status, "Failed to start microphone audio unit");
        if (status != 0) return;
        running_ = true;
        connectMappedChannels();
    }
    if (auto* d = delegate()) d->microphone(this, true);
}

void HVMicrophone::stopFetchingAudio()
{
    if (!client_) {
        HVAudioUtilities::checkResult(kNoClient, "Failed to stop microphone audio unit");
        return;
    }
    // If deactivation fails, running_ stays true and the delegate is not told. With the server
    // gone the client is left alone and only the flag is cleared.
    if (running_ && !serverGone()) {
        const int status = client_->deactivate();
        HVAudioUtilities::checkResult(status, "Failed to stop microphone audio unit");
        if (status != 0) return;
    }
    running_ = false;
    if (auto* d = delegate()) d->microphone(this, false);
}

void HVMicrophone::setMicrophoneOn(bool on)
{
    // Holds what was asked for, even when the start or stop fails; isFetching() tells what really
    // happens.
    microphoneOn_ = on;
    if (on) {
        startFetchingAudio();
    } else {
        stopFetchingAudio();
    }
}

bool HVMicrophone::isFetching() const { return running_ && !serverGone(); }

std::uint32_t HVMicrophone::numberOfChannels() const
{
    return static_cast<std::uint32_t>(std::max<std::int64_t>(device_.inputChannelCount(), 0));
}

AudioStreamBasicDescription HVMicrophone::defaultStreamFormat() const
{
    return streamFormatWithChannels(numberOfChannels());
}

AudioStreamBasicDescription HVMicrophone::streamFormatWithChannels(std::uint32_t channels) const
{
    return HVAudioUtilities::floatFormatWithNumberOfChannels(channels,
                                                             static_cast<float>(info_.inputFormat.mSampleRate));
}

// Audio thread. Gathers whatever period the server runs at into 128-frame blocks.
void HVMicrophone::process(const float* const* inputs, std::uint32_t inputCount, float* const*, std::uint32_t,
                           std::uint32_t frames) noexcept
{
    period_.store(frames, std::memory_order_relaxed);
    const std::uint32_t channels = clientChannels_;
    if (channels == 0) {
        // Nothing mapped: still one (empty) block per 128 frames, so that what the delegate
        // drives from the input (the engine's monitor output) keeps going, with silence.
        fill_ += frames;
        // At a period of 100 the first cycle delivers nothing, and the second reaches 200,
        // delivers one empty block and carries 72 frames over.
        for (; fill_ >= kBlockFrames; fill_ -= kBlockFrames) {
            if (HVMicrophoneDelegate* d = delegate())
                d->microphone(this, static_cast<float**>(nullptr), kBlockFrames, 0u);
        }
        return;
    }
    // Too few ports for the current format: the cycle is skipped and fill_ keeps its value.
    if (inputCount < channels || !info_.audioBufferList) return;
    // A cycle without buffers is a failed render: nothing of it reaches the delegate.
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (!inputs[c]) return;
    }
    // A server cycle of exactly one block, none begun: the server's buffers are the block.
    // Copying them into the block and converting float to float would change nothing.
    // (Playthrough plays the gathered block, so it keeps the copy.)
    if (frames == kBlockFrames && fill_ == 0 && output_ == nullptr) {
        deliverDirect(inputs);
        return;
    }
    AudioBufferList* list = info_.audioBufferList;
    std::uint32_t offset = 0;
    while (offset < frames) {
        // Takes what fits in the block or what is left of the cycle, whichever is less. With a
        // period of 100, the second cycle copies 28 frames to complete the block, delivers it,
        // then starts the next with 72. A period of 512 on an empty block gives four blocks.
        const std::uint32_t n = std::min(kBlockFrames - fill_, frames - offset);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::memcpy(static_cast<float*>(list->mBuffers[c].mData) + fill_, inputs[c] + offset, n * sizeof(float));
        }
        fill_ += n;
        offset += n;
        if (fill_ == kBlockFrames) {
            deliverBlock();
            fill_ = 0;
        }
    }
}

void HVMicrophone::deliverDirect(const float* const* inputs) noexcept
{
    HVMicrophoneDelegate* d = delegate();
    if (!d) return;
    const std::uint32_t channels = clientChannels_;
    AudioBufferList* list = info_.audioBufferList;
    // The server's buffers are only read: the delegate protocol hands out audio to read.
    for (std::uint32_t c = 0; c < channels; ++c) {
        direct_[c] = const_cast<float*>(inputs[c]);
        // The list borrows the server's pointers for one delegate call only. restoreList() must
        // follow, or process() would later gather into the server's memory and freeBuffers() would
        // pass on pointers that are not ours.
        list->mBuffers[c].mData = direct_[c];
    }
    d->microphone(this, list, kBlockFrames, channels);
    restoreList();
    d->microphone(this, direct_.data(), kBlockFrames, channels);
}

void HVMicrophone::restoreList() noexcept
{
    // The list is the delegate's to read; whatever it changed, the block is ours again.
    const std::uint32_t channels = clientChannels_;
    AudioBufferList* list = info_.audioBufferList;
    list->mNumberBuffers = channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        list->mBuffers[c].mDataByteSize = kBlockFrames * sizeof(float);
        list->mBuffers[c].mData = blockData_[c];
    }
}

// The delegate gets each block twice, first as a list and then as float arrays. Without a delegate
// the block is dropped, and process() resets fill_ either way.
void HVMicrophone::deliverBlock() noexcept
{
    HVMicrophoneDelegate* d = delegate();
    if (!d) return;
    const std::uint32_t channels = clientChannels_;
    AudioBufferList* list = info_.audioBufferList;
    d->microphone(this, list, kBlockFrames, channels);
    restoreList();
    // The list has to be restored before this, since the converter reads through it. Restoring
    // resets pointers and sizes, not samples, so edits the delegate made in the block reach the
    // arrays too.
    floatConverter_->convertDataFromAudioBufferList(list, kBlockFrames, info_.floatBuffers);
    d->microphone(this, info_.floatBuffers, kBlockFrames, channels);
}

void HVMicrophone::serverShutdown(bool reportedElsewhere) noexcept
{
    // running_ is left as it was, so isFetching() turns true again by itself once serverReturned()
    // clears this flag.
    serverGone_.store(true, std::memory_order_release);
    if (!reportedElsewhere) logFromAudioThread("Audio server went away; the input unit has stopped");
}

// The group made the ports and connections again; a part block from before is dropped.
void HVMicrophone::serverReturned() noexcept
{
    fill_ = 0;
    serverGone_.store(false, std::memory_order_release);
}

void HVMicrophone::setOutput(HVOutput* output)
{
    output_ = output;
    if (!output) return;
    // The output learns the format before it gets the source, so it knows the layout by the time
    // it first pulls.
    output->setInputFormat(info_.streamFormat);
    output->setDataSource(this);
}

// Hands over pointers, not samples: HVOutput::pullBlock() sees that they are not its own and
// copies from them. With no list on either side it returns 0 and leaves the output's list alone.
OSStatus HVMicrophone::output(HVOutput*, AudioBufferList* list, std::uint32_t, const AudioTimeStamp*)
{
    const AudioBufferList* mine = info_.audioBufferList;
    if (!list || !mine) return 0;
    // Never more buffers than the output's list has room for.
    const std::uint32_t n = std::min(list->mNumberBuffers, mine->mNumberBuffers);
    list->mNumberBuffers = n;
    for (std::uint32_t i = 0; i < n; ++i) list->mBuffers[i] = mine->mBuffers[i];
    return 0;
}
