/*
 * Turns blocks of client-format PCM into a sound file: each append converts a block to per-channel
 * floats, interleaves them into the file's channel layout and hands them to libsndfile, which
 * encodes the sample type. The factories all end in the overload that takes a file format, where
 * create() checks the formats and opens the file, so a caller only receives a recorder whose file
 * was opened. From then on closed_ and failed_ decide whether an append is accepted, and
 * framesWritten_ is the single source of position, length and times. No lock is taken, so appends,
 * format changes and closing must not overlap.
 */
#include "HVAudio/HVRecorder.h"

#include "base/Log.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace {

SNDFILE* sf(void* p) { return static_cast<SNDFILE*>(p); }

// The libsndfile format for a linear PCM file format and type, or 0 when there is none.
int sndfileFormatFor(const AudioStreamBasicDescription& f, std::uint32_t typeId)
{
    int major = 0;
    if (typeId == HVRecorder::kAudioFileAIFFType)
        major = SF_FORMAT_AIFF;
    else if (typeId == HVRecorder::kAudioFileWAVEType)
        major = SF_FORMAT_WAV;
    else
        return 0;
    if (!HVAudioUtilities::isLinearPCM(f)) return 0;
    int sub = 0;
    if (HVAudioUtilities::isFloatFormat(f)) {
        // Other float widths leave sub at 0, which the final return turns into "no format".
        sub = f.mBitsPerChannel == 64 ? SF_FORMAT_DOUBLE : f.mBitsPerChannel == 32 ? SF_FORMAT_FLOAT : 0;
    } else {
        switch (f.mBitsPerChannel) {
        case 8:
            // WAV stores 8-bit samples unsigned and AIFF stores them signed, so only this width
            // depends on the container.
            sub = major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
            break;
        case 16:
            sub = SF_FORMAT_PCM_16;
            break;
        case 24:
            sub = SF_FORMAT_PCM_24;
            break;
        case 32:
            sub = SF_FORMAT_PCM_32;
            break;
        default:
            break;
        }
    }
    // Returning major alone would pass create()'s test, which looks only for 0, so a missing
    // subtype has to clear the whole value.
    return sub ? (major | sub) : 0;
}

}  // namespace

AudioStreamBasicDescription HVRecorder::formatForFileType(int fileType, const AudioStreamBasicDescription& source)
{
    // Whole rates such as 44100 or 48000 pass through float unchanged, which matters because
    // create() compares the file's rate with the client's for exact equality.
    const auto rate = static_cast<float>(source.mSampleRate);
    switch (fileType) {
    case HVRecorderFileTypeAIFF:
        return HVAudioUtilities::AIFFFormatWithNumberOfChannels(source.mChannelsPerFrame, rate);
    case HVRecorderFileTypeM4A:
        return HVAudioUtilities::M4AFormatWithNumberOfChannels(source.mChannelsPerFrame, rate);
    case HVRecorderFileTypeWAV:
        return HVAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(rate);
    default:
        return HVAudioUtilities::stereoCanonicalNonInterleavedFormatWithSampleRate(rate);
    }
}

// Keep in step with formatForFileType(): the two results are passed on as a pair, and a value
// outside the enum must give a WAV type here to go with the default format there.
std::uint32_t HVRecorder::fileTypeIdForFileType(int fileType, const AudioStreamBasicDescription&)
{
    switch (fileType) {
    case HVRecorderFileTypeAIFF:
        return kAudioFileAIFFType;
    case HVRecorderFileTypeM4A:
        return kAudioFileM4AType;
    default:
        return kAudioFileWAVEType;
    }
}

std::unique_ptr<HVRecorder> HVRecorder::recorderWithURL(const std::string& path,
                                                        const AudioStreamBasicDescription& clientFormat, int fileType,
                                                        HVRecorderDelegate* delegate, std::string* error)
{
    return recorderWithURL(path, clientFormat, formatForFileType(fileType, clientFormat),
                           fileTypeIdForFileType(fileType, clientFormat), delegate, error);
}

std::unique_ptr<HVRecorder> HVRecorder::recorderWithDestinationURL(const std::string& path,
                                                                   const AudioStreamBasicDescription& sourceFormat,
                                                                   int destinationFileType)
{
    return recorderWithURL(path, sourceFormat, destinationFileType);
}

std::unique_ptr<HVRecorder> HVRecorder::recorderWithURL(const std::string& path,
                                                        const AudioStreamBasicDescription& clientFormat,
                                                        const AudioStreamBasicDescription& fileFormat,
                                                        std::uint32_t audioFileTypeID, HVRecorderDelegate* delegate,
                                                        std::string* error)
{
    if (error) error->clear();
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<HVRecorder> r(new HVRecorder);
    r->fileTypeId_ = audioFileTypeID;
    r->url_ = path;
    r->clientFormat_ = clientFormat;
    r->fileFormat_ = fileFormat;
    r->delegate_ = delegate;
    // On failure r is destroyed on return and its destructor calls closeAudioFile(); without the
    // flag the delegate would hear of the closing of a recorder the caller never got.
    if (!r->create(error)) {
        r->closed_ = true;  // nothing to close, nothing to tell
        return nullptr;
    }
    return r;
}

bool HVRecorder::create(std::string* error)
{
    std::string reason;
    const int format = sndfileFormatFor(fileFormat_, fileTypeId_);
    // Tested ahead of the general case, because an M4A type also gives format 0 and would
    // otherwise get the vaguer message.
    if (fileFormat_.mFormatID == kAudioFormatMPEG4AAC || fileTypeId_ == kAudioFileM4AType) {
        reason = "AAC (M4A) files cannot be written here; record AIFF or WAV";
    } else if (format == 0) {
        reason = "file type " + HVAudioUtilities::stringFromUInt32Code(fileTypeId_) +
                 " with this file format cannot be written";
    } else if (fileFormat_.mSampleRate != clientFormat_.mSampleRate || clientFormat_.mSampleRate < 1) {
        // Frames go to the file one for one with no resampling, so 44100 Hz audio in a 48000 Hz
        // file would play about 9% fast. A rate below 1 would become 0 in the integer samplerate
        // field.
        reason = "the file's sample rate must be the client's";
    } else if (fileFormat_.mChannelsPerFrame < 1 || clientFormat_.mChannelsPerFrame < 1) {
        reason = "no channels";
    }
    if (reason.empty()) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(fileFormat_.mSampleRate);
        info.channels = static_cast<int>(fileFormat_.mChannelsPerFrame);
        info.format = format;
        SNDFILE* file = sf_open(url_.c_str(), SFM_WRITE, &info);
        if (!file) {
            // There is no handle to ask after a failed open; a null argument makes libsndfile give
            // the error of that open.
            reason = sf_strerror(nullptr);
        } else {
            sndfile_ = file;
            // Integer files clip what is beyond full scale instead of wrapping it.
            sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        }
    }
    if (!reason.empty()) {
        lastError_ = "Failed to create audio file " + url_ + ": " + reason;
        logLine(lastError_);
        if (error) *error = lastError_;
        return false;
    }
    setClientFormat(clientFormat_);
    return true;
}

HVRecorder::~HVRecorder()
{
    // Closing can call the delegate, so the delegate must outlive the recorder or be cleared
    // first.
    closeAudioFile();
    HVAudioUtilities::freeFloatBuffers(floatBuffers_, floatChannels_);
}

void HVRecorder::setClientFormat(const AudioStreamBasicDescription& format)
{
    // The buffers are freed with the channel count they were allocated for, so this comes before
    // floatChannels_ changes. Setting floatFrames_ to 0 makes the next append allocate for the new
    // count. The open file keeps its own format, so a new client format needs the same sample
    // rate.
    HVAudioUtilities::freeFloatBuffers(floatBuffers_, floatChannels_);
    floatBuffers_ = nullptr;
    floatFrames_ = 0;
    clientFormat_ = format;
    converter_ = HVAudioFloatConverter::converterWithInputFormat(format);
    floatChannels_ = format.mChannelsPerFrame;
}

bool HVRecorder::appendDataFromBufferList(const AudioBufferList* list, std::uint32_t frames)
{
    if (closed_ || failed_ || !sndfile_ || !list || !converter_ || !converter_->isValid()) return false;
    // An empty block is a success that writes nothing and does not notify the delegate.
    if (frames == 0) return true;
    // The buffers only grow: after a block of 512 frames, one of 256 reuses them and one of 1024
    // replaces them.
    if (frames > floatFrames_) {
        HVAudioUtilities::freeFloatBuffers(floatBuffers_, floatChannels_);
        floatBuffers_ = HVAudioUtilities::floatBuffersWithNumberOfFrames(frames, floatChannels_);
        floatFrames_ = frames;
    }
    converter_->convertDataFromAudioBufferList(list, frames, floatBuffers_);
    const std::uint32_t out = fileFormat_.mChannelsPerFrame;
    const std::uint32_t in = floatChannels_;
    interleaved_.resize(std::size_t(frames) * out);
    for (std::uint32_t c = 0; c < out; ++c) {
        // With 1 channel in and 2 out, buffer 0 is read twice; with 4 in and 2 out, buffers 0 and
        // 1 are read; with 2 in and 4 out, channels 2 and 3 get a null source and so zeros. In a
        // stereo file, frame 3 of channel 1 lands at index 7.
        const float* s = in == 1 ? floatBuffers_[0] : (c < in ? floatBuffers_[c] : nullptr);
        for (std::uint32_t i = 0; i < frames; ++i) interleaved_[std::size_t(i) * out + c] = s ? s[i] : 0.0f;
    }
    // This call counts frames, not samples, so its result compares directly with the request. A
    // short write still adds the frames that were stored, which keeps duration() true to the file.
    const sf_count_t written = sf_writef_float(sf(sndfile_), interleaved_.data(), frames);
    if (written > 0) framesWritten_ += written;
    if (written != sf_count_t(frames)) {
        failed_ = true;
        lastError_ = "Failed to write audio data to recorded audio file " + url_ + ": " + sf_strerror(sf(sndfile_));
        logLine(lastError_);
        if (delegate_) delegate_->recorderFailed(this, lastError_);
        return false;
    }
    if (delegate_) delegate_->recorderUpdatedCurrentTime(this);
    return true;
}

void HVRecorder::closeAudioFile()
{
    if (closed_) return;
    // Set before any delegate call, so a delegate that closes the recorder from its callback
    // returns at once instead of recursing.
    closed_ = true;
    if (sndfile_) {
        const int status = sf_close(sf(sndfile_));
        sndfile_ = nullptr;
        // An earlier write failure has already been reported, so a bad close after it adds no
        // second report. The handle is gone by now, hence the message is looked up from the status
        // number.
        if (status != 0 && !failed_) {
            failed_ = true;
            lastError_ = "Failed to close audio file " + url_ + ": " + sf_error_number(status);
            logLine(lastError_);
            if (delegate_) delegate_->recorderFailed(this, lastError_);
        }
    }
    // Sent after a failure as well, so a delegate can rely on it for cleanup.
    if (delegate_) delegate_->recorderDidClose(this);
}

double HVRecorder::duration() const
{
    // For example, 96000 frames at 48000 Hz give 2.0 seconds.
    return fileFormat_.mSampleRate > 0 ? double(framesWritten_) / fileFormat_.mSampleRate : 0.0;
}

double HVRecorder::currentTime() const
{
    const double d = duration();
    // With nothing written the source range below would be 0 to 0. Otherwise position and total
    // are the same count, so the mapped value sits at the top of its range.
    if (d == 0) return 0;
    return HVAudioUtilities::MAP(float(frameIndex()), 0.0f, float(totalFrames()), 0.0f, float(d));
}

std::string HVRecorder::formattedCurrentTime() const
{
    return HVAudioUtilities::displayTimeStringFromSeconds(currentTime());
}

std::string HVRecorder::formattedDuration() const { return HVAudioUtilities::displayTimeStringFromSeconds(duration()); }
