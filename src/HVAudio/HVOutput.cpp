/*
 * Plays audio pulled from a data source through a backend client with two output ports. On the
 * audio thread process() copies from a two-channel block and calls pullBlock() whenever that block
 * is used up, so the source works in whole blocks whatever the server's period. blockRead_ links
 * the two: at kBlockFrames the block is spent, and starting or a returning server sets it there to
 * force a fresh pull. A channel map says which port feeds which device output, and connectPair()
 * applies it after activation and again whenever the device or map changes during playback.
 */
#include "HVAudio/HVOutput.h"

#include "base/Log.h"

#include <algorithm>
#include <cstring>

namespace {
// Status of a call on a client that does not exist or whose server has gone away.
constexpr OSStatus kNoClient = -1;
}  // namespace

std::unique_ptr<HVOutput> HVOutput::outputWithDataSource(AudioBackend& backend, HVOutputDataSource* dataSource,
                                                         float sampleRate)
{
    auto out = std::make_unique<HVOutput>(backend, sampleRate);
    out->setDataSource(dataSource);
    return out;
}

std::unique_ptr<HVOutput> HVOutput::outputWithDataSource(HVOutputDataSource* dataSource, float sampleRate)
{
    return outputWithDataSource(sharedAudioBackend(), dataSource, sampleRate);
}

std::unique_ptr<HVOutput> HVOutput::outputWithDataSource(AudioBackend& backend, HVOutputDataSource* dataSource,
                                                         const AudioStreamBasicDescription& inputFormat)
{
    // The rate is passed as 0 because the format set below describes the input. The source goes in
    // before the format.
    auto out = std::make_unique<HVOutput>(backend, 0.0f);
    out->setDataSource(dataSource);
    out->setInputFormat(inputFormat);
    return out;
}

AudioStreamBasicDescription HVOutput::defaultClientFormat()
{
    return HVAudioUtilities::monoFloatFormatWithSampleRate(48000.0f);
}

AudioStreamBasicDescription HVOutput::defaultInputFormat()
{
    return HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(48000.0f);
}

std::unique_ptr<HVOutput> HVOutput::output() { return std::make_unique<HVOutput>(sharedAudioBackend(), 0.0f); }

HVOutput& HVOutput::sharedOutput()
{
    static HVOutput* instance = new HVOutput(sharedAudioBackend(), 0.0f);
    return *instance;
}

HVOutput::HVOutput(AudioBackend& backend, float sampleRate) : backend_(backend), sampleRate_(sampleRate)
{
    block_ = HVAudioUtilities::audioBufferListWithNumberOfFrames(kBlockFrames, 2, false);
    // The block's own pointers are remembered because a source may replace those in the list.
    blockData_[0] = static_cast<float*>(block_->mBuffers[0].mData);
    blockData_[1] = static_cast<float*>(block_->mBuffers[1].mData);
    int status = 0;
    client_ = backend_.openClient("lumvara-out", this, &status);
    if (!client_) {
        HVAudioUtilities::checkResult(status != 0 ? status : kNoClient, "Failed to create graph");
        return;
    }
    // No inputs and two outputs, left and right. The ports exist whatever the device has; the
    // channel map decides where they go.
    HVAudioUtilities::checkResult(client_->setPortCounts(0, 2), "Failed to add output node to audio graph");
    // A new output plays the left channel only, on the device's first output.
    channelMap_ = {0, -1};
    setDevice(HVAudioDevice::currentOutputDevice(backend_));
}

HVOutput::~HVOutput()
{
    if (client_) {
        if (running_ && !serverGone()) {
            HVAudioUtilities::checkResult(client_->deactivate(), "Failed to stop graph");
        }
        // The client is closed before the block is freed, as process() reads it on the audio
        // thread.
        client_.reset();
    }
    if (floatConverter_) HVAudioUtilities::freeFloatBuffers(floatBuffers_, clientFormat_.mChannelsPerFrame);
    HVAudioUtilities::freeBufferList(block_);
}

// Unlike a change of format, this needs no deactivation: playback goes on while the ports are
// reconnected. The channel map is kept, and connectPair() ignores entries past the new device's
// outputs.
void HVOutput::setDevice(const HVAudioDevice& device)
{
    device_ = device;
    if (running_ && client_ && !serverGone()) {
        client_->disconnectAll();
        connectPair();
    }
    if (delegate_) delegate_->output(this, device_);
}

// Places the left and right ports on outputs ch and ch + 1, with -1 for outputs that get nothing.
// For 4 outputs, ch 1 gives {-1, 0, 1, -1}, and ch 3 gives {-1, -1, -1, 0}, with the right port
// dropped. A ch out of range gives a map of -1 only, which is silence.
std::vector<std::int32_t> HVOutput::channelMapForOutputChannel(std::int64_t outputCount, std::int32_t ch)
{
    std::vector<std::int32_t> map(static_cast<std::size_t>(std::max<std::int64_t>(outputCount, 0)), -1);
    if (ch >= 0 && ch < outputCount) map[static_cast<std::size_t>(ch)] = 0;
    // Widened to 64 bits so that adding 1 to the largest ch cannot overflow.
    if (ch >= 0 && std::int64_t(ch) + 1 < outputCount) map[static_cast<std::size_t>(ch) + 1] = 1;
    return map;
}

void HVOutput::setOutputChannel(std::int32_t ch)
{
    const std::int64_t n = device_.outputChannelCount();
    logf("Output channels %d", static_cast<int>(n));
    channelMap_ = channelMapForOutputChannel(n, ch);
    if (running_ && client_ && !serverGone()) {
        client_->disconnectAll();
        connectPair();
    }
}

// The index is the device output and the value is our port, so {-1, 0, 1, -1} connects port 0 to
// output 1 and port 1 to output 2. Other values are skipped, and a failed connection is logged
// without stopping the rest.
void HVOutput::connectPair()
{
    const std::int64_t outputs = device_.outputChannelCount();
    for (std::size_t d = 0; d < channelMap_.size() && std::int64_t(d) < outputs; ++d) {
        const std::int32_t source = channelMap_[d];
        if (source < 0 || source > 1) continue;
        const int status =
            client_->connectToDevice(static_cast<std::uint32_t>(source), device_.UID(), static_cast<std::uint32_t>(d));
        if (status != 0) {
            logf("Could not connect output %d to output %zu of %s (%d)", source + 1, d + 1, device_.UID().c_str(),
                 status);
        }
    }
}

void HVOutput::startPlayback()
{
    if (!client_ || serverGone()) {
        HVAudioUtilities::checkResult(kNoClient, "Failed to start graph");
        return;
    }
    if (!running_) {
        // Marks the block as spent, so the first cycle pulls new audio instead of playing what was
        // left at the last stop. It is set before activation because the audio thread uses it from
        // then on.
        blockRead_ = kBlockFrames;
        const int status = client_->activate();
        HVAudioUtilities::checkResult(status, "Failed to start graph");
        if (status != 0) return;
        running_ = true;
        connectPair();
    }
    if (delegate_) delegate_->output(this, isPlaying());
}

void HVOutput::stopPlayback()
{
    if (!client_) {
        HVAudioUtilities::checkResult(kNoClient, "Failed to stop graph");
        return;
    }
    // A failed deactivation leaves running_ true and the delegate untold. When the server is gone,
    // only the flag changes.
    if (running_ && !serverGone()) {
        const int status = client_->deactivate();
        HVAudioUtilities::checkResult(status, "Failed to stop graph");
        if (status != 0) return;
    }
    running_ = false;
    if (delegate_) delegate_->output(this, isPlaying());
}

bool HVOutput::isPlaying() const { return running_ && !serverGone(); }

AudioStreamBasicDescription HVOutput::streamDescription() const
{
    double rate = device_.sampleRate();
    // A device without a usable rate takes the client's, as long as the server is there to give
    // one.
    if (rate <= 0 && client_ && !serverGone()) rate = client_->sampleRate();
    const auto channels = static_cast<std::uint32_t>(std::max<std::int64_t>(device_.outputChannelCount(), 0));
    return HVAudioUtilities::floatFormatWithNumberOfChannels(channels, static_cast<float>(rate));
}

void HVOutput::setClientFormat(const AudioStreamBasicDescription& format)
{
    // The old arrays must be freed with the channel count they were made with, so this comes
    // before clientFormat_ is replaced.
    if (floatConverter_) HVAudioUtilities::freeFloatBuffers(floatBuffers_, clientFormat_.mChannelsPerFrame);
    floatBuffers_ = nullptr;
    clientFormat_ = format;
    floatConverter_ = HVAudioFloatConverter::converterWithInputFormat(format);
    floatBuffers_ = HVAudioUtilities::floatBuffersWithNumberOfFrames(4096, format.mChannelsPerFrame);
}

// Audio thread. Plays whatever period the server asks for out of 128-frame blocks.
void HVOutput::process(const float* const*, std::uint32_t, float* const* outputs, std::uint32_t outputCount,
                       std::uint32_t frames) noexcept
{
    // A pair needs two ports. With fewer, those present get silence, and neither the source nor
    // blockRead_ moves.
    if (outputCount < 2) {
        for (std::uint32_t c = 0; c < outputCount; ++c) std::fill_n(outputs[c], frames, 0.0f);
        return;
    }
    std::uint32_t written = 0;
    while (written < frames) {
        if (blockRead_ == kBlockFrames) pullBlock();
        // Copies up to the end of the block or of the cycle. With a period of 100, the first cycle
        // leaves 28 frames; the next plays those, pulls a block and takes 72 from it.
        const std::uint32_t n = std::min(kBlockFrames - blockRead_, frames - written);
        std::memcpy(outputs[0] + written, blockData_[0] + blockRead_, n * sizeof(float));
        std::memcpy(outputs[1] + written, blockData_[1] + blockRead_, n * sizeof(float));
        blockRead_ += n;
        written += n;
    }
    for (std::uint32_t c = 2; c < outputCount; ++c) std::fill_n(outputs[c], frames, 0.0f);
}

void HVOutput::pullBlock() noexcept
{
    constexpr std::uint32_t kBytes = kBlockFrames * sizeof(float);
    // The list is set up afresh for each pull, since the source may have changed its counts, sizes
    // or pointers the time before.
    block_->mNumberBuffers = 2;
    for (int c = 0; c < 2; ++c) {
        block_->mBuffers[c].mNumberChannels = 1;
        block_->mBuffers[c].mDataByteSize = kBytes;
        block_->mBuffers[c].mData = blockData_[c];
    }
    AudioTimeStamp ts;
    ts.mSampleTime = sampleTime_;
    // The clock advances by a block even when there is no source or the source fails, so
    // timestamps keep in step with the frames played.
    sampleTime_ += kBlockFrames;
    HVOutputDataSource* ds = dataSource();
    const OSStatus status = ds ? ds->output(this, block_, kBlockFrames, &ts) : kNoClient;
    // A source may hand back fewer buffers than it was given (one channel, say); the
    // channels it left out are silent, not what the previous block left in them.
    const std::uint32_t returned = block_->mNumberBuffers;
    for (std::uint32_t c = 0; c < 2; ++c) {
        const AudioBuffer& b = block_->mBuffers[c];
        if (status != 0 || c >= returned || !b.mData) {
            // A missing source arrives here too, through the kNoClient status, and plays as
            // silence.
            std::fill_n(blockData_[c], kBlockFrames, 0.0f);
        } else if (b.mData != blockData_[c]) {
            // The source handed back buffers of its own.
            const std::uint32_t bytes = std::min(b.mDataByteSize, kBytes);
            // The copy is capped at the block's size, and a short buffer is filled up with zeros:
            // 400 bytes give 100 frames of audio and 28 of silence.
            std::memcpy(blockData_[c], b.mData, bytes);
            std::fill_n(blockData_[c] + bytes / sizeof(float), kBlockFrames - bytes / sizeof(float), 0.0f);
        }
        // Dropping the source's pointer here keeps the block from referring to, or later freeing,
        // memory it does not own.
        block_->mBuffers[c].mData = blockData_[c];
    }
    block_->mNumberBuffers = 2;  // the list owns both blocks again, also when it is freed
    blockRead_ = 0;
}

void HVOutput::serverShutdown(bool reportedElsewhere) noexcept
{
    serverGone_.store(true, std::memory_order_release);
    if (!reportedElsewhere) logFromAudioThread("Audio server went away; an output unit has stopped");
}

void HVOutput::serverReturned() noexcept
{
    // What was left of the old block is dropped, so the first cycle after the return pulls new
    // audio.
    blockRead_ = kBlockFrames;
    serverGone_.store(false, std::memory_order_release);
}
