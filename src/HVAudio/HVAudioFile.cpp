/*
 * Opens an audio file through libsndfile and hands out its frames as 32-bit float in the client
 * format, passing them through libsamplerate when the two rates differ. Data runs from the file
 * into in_, through the converter into out_ (or straight into out_ at equal rates), and is then
 * mapped from the file's channels onto the client's buffers. Reading, seeking and the waveform
 * scan share one file handle, converter and position under lock_, and the position is published as
 * an atomic so it can be asked for without the lock. Waveforms can also be computed on a lazily
 * started worker thread, which posts results through the main queue. The file has to be open
 * before a client format is applied, because the conversion ratio and buffer sizes come from the
 * file's format.
 */
#include "HVAudio/HVAudioFile.h"

#include "HVAudio/HVAudioMainQueue.h"
#include "base/Log.h"
#include "base/Services.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// Frames the reader moves through libsndfile and the rate converter at a time.
constexpr std::uint32_t kChunk = 1024;
constexpr OSStatus kFormatNotSupported = static_cast<OSStatus>(fourCharCode("fmt?"));

// The class keeps both library handles as void*, so code that includes the header does not need
// the libsndfile or libsamplerate headers.
SNDFILE* sf(void* p) { return static_cast<SNDFILE*>(p); }
SRC_STATE* src(void* p) { return static_cast<SRC_STATE*>(p); }

// Gives the lower-case text after the last dot, so "Song.WAV" gives "wav".
std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "/v1.2/take" has no extension and gives
    // an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The stored sample format as a linear PCM description.
AudioStreamBasicDescription fileFormatOf(const SF_INFO& info)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = info.samplerate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = static_cast<std::uint32_t>(info.channels);
    std::uint32_t bits = 32;
    bool isFloat = false;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        bits = 8;
        break;
    case SF_FORMAT_PCM_16:
        bits = 16;
        break;
    case SF_FORMAT_PCM_24:
        bits = 24;
        break;
    case SF_FORMAT_PCM_32:
        bits = 32;
        break;
    case SF_FORMAT_DOUBLE:
        bits = 64;
        isFloat = true;
        break;
    default:
        bits = 32;
        isFloat = true;
        break;  // float, and what decoders deliver
    }
    f.mBitsPerChannel = bits;
    f.mFormatFlags = kAudioFormatFlagIsPacked | (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF) f.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    // One packet is one frame, so both sizes are equal: 24-bit stereo gives 24 / 8 * 2 = 6 bytes.
    f.mBytesPerFrame = f.mBytesPerPacket = bits / 8 * f.mChannelsPerFrame;
    return f;
}

}  // namespace

// --- HVAudioFloatData ----------------------------------------------------------------------

std::unique_ptr<HVAudioFloatData> HVAudioFloatData::dataWithNumberOfChannels(std::int32_t numberOfChannels,
                                                                             float* const* buffers,
                                                                             std::uint32_t bufferSize)
{
    std::unique_ptr<HVAudioFloatData> d(new HVAudioFloatData);
    // A negative count becomes 0, which keeps the unsigned conversions here and in the destructor
    // from turning it into a huge number.
    d->numberOfChannels_ = std::max(numberOfChannels, 0);
    d->bufferSize_ = bufferSize;
    d->buffers_ = HVAudioUtilities::floatBuffersWithNumberOfFrames(bufferSize, std::uint32_t(d->numberOfChannels_));
    for (std::int32_t c = 0; c < d->numberOfChannels_; ++c) {
        if (bufferSize > 0) std::memcpy(d->buffers_[c], buffers[c], bufferSize * sizeof(float));
    }
    return d;
}

HVAudioFloatData::~HVAudioFloatData()
{
    // The count must still be the one the buffers were allocated with, which is why nothing
    // changes it after creation.
    HVAudioUtilities::freeFloatBuffers(buffers_, std::uint32_t(numberOfChannels_));
}

float* HVAudioFloatData::bufferForChannel(std::int32_t channel) const
{
    if (channel < 0 || channel >= numberOfChannels_ || !buffers_) return nullptr;
    return buffers_[channel];
}

// --- HVAudioFile: creation ------------------------------------------------------------------

struct HVAudioFile::Job {
    std::uint32_t points;
    WaveformCompletion completion;
};

AudioStreamBasicDescription HVAudioFile::defaultClientFormat()
{
    return HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(kDefaultClientFormatSampleRate);
}

AudioStreamBasicDescription HVAudioFile::floatFormat()
{
    return HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(kDefaultClientFormatSampleRate);
}

// open() does not check a path against this list; libsndfile decides from the file itself whether
// it can be read.
std::vector<std::string> HVAudioFile::supportedAudioFileTypes()
{
    return {"aac", "caf", "aif", "aiff", "aifc", "mp3", "mp4", "m4a", "snd", "au", "sd2", "wav"};
}

std::unique_ptr<HVAudioFile> HVAudioFile::audioFileWithURL(const std::string& path, HVAudioFileDelegate* delegate)
{
    return audioFileWithURL(path, delegate, defaultClientFormat());
}

std::unique_ptr<HVAudioFile> HVAudioFile::audioFileWithURL(const std::string& path, HVAudioFileDelegate* delegate,
                                                           const AudioStreamBasicDescription& clientFormat,
                                                           std::string* error)
{
    // Cleared first, so a null result with an empty text tells the caller the file was missing
    // rather than unreadable.
    if (error) error->clear();
    std::unique_ptr<HVAudioFile> f(new HVAudioFile);
    f->url_ = path;
    f->delegate_ = delegate;
    if (services::installed()) f->scheduler_ = &services::scheduler();
    if (!f->open(path, error)) return nullptr;
    // The default format goes in first, without the lock because no other thread can know this
    // reader yet. If setClientFormat then refuses the requested format and returns, the reader is
    // still complete and works in the default one.
    f->clientFormat_ = defaultClientFormat();
    f->applyClientFormat();
    f->setClientFormat(clientFormat);
    return f;
}

bool HVAudioFile::open(const std::string& path, std::string* error)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;  // no file: no message
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::string reason;
    if (!file) {
        // With no handle to ask, a null argument makes libsndfile report why the last open failed.
        reason = sf_strerror(nullptr);
    } else if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        reason = "no audio channels or no sample rate";
        sf_close(file);
        file = nullptr;
    }
    if (!file) {
        const std::string ext = lowerExtension(path);
        if (ext == "aac" || ext == "m4a" || ext == "mp4" || ext == "sd2") {
            reason = ext + " files cannot be read here (" + reason + ")";
        }
        const std::string text = "Could not open audio file " + path + ": " + reason;
        logLine(text);
        if (error) *error = text;
        return false;
    }
    sndfile_ = file;
    fileChannels_ = static_cast<std::uint32_t>(info.channels);
    fileFormat_ = fileFormatOf(info);
    totalFrames_ = info.frames;
    // Seconds at the file's own rate: 88200 frames at 44100 Hz give 2.0. The rate is at least 1
    // here because of the check above.
    duration_ = double(totalFrames_) / fileFormat_.mSampleRate;
    // Both buffers hold kChunk frames in the file's channels, 2048 floats for stereo, and are not
    // resized later. produce() must therefore not be asked for more than kChunk frames at a time.
    in_.assign(std::size_t(kChunk) * fileChannels_, 0.0f);
    out_.assign(std::size_t(kChunk) * fileChannels_, 0.0f);
    return true;
}

HVAudioFile::~HVAudioFile()
{
    // The worker has to finish before anything below is freed, since a running waveform uses the
    // file, the converter and the client format. The join also comes before lock_ is taken: the
    // worker may need that lock to finish its job, and its try_lock would fail if it were held
    // here.
    if (worker_.joinable()) {
        {
            // Setting the flag under the mutex keeps the worker from missing it between testing
            // its wait condition and going to sleep.
            std::lock_guard<std::mutex> g(jobsMutex_);
            stopping_ = true;
        }
        jobsCv_.notify_all();
        worker_.join();
    }
    std::lock_guard<std::mutex> g(lock_);
    floatConverter_.reset();
    HVAudioUtilities::freeFloatBuffers(floatData_, floatDataChannels_);
    std::free(floatView_);
    if (src_) src_delete(src(src_));
    if (sndfile_) sf_close(sf(sndfile_));
}

std::unique_ptr<HVAudioFile> HVAudioFile::copy() const
{
    // Opens the path again, so the copy has its own handle, converter and position. It is null if
    // the file can no longer be opened.
    auto c = audioFileWithURL(url_);
    if (c) c->scheduler_ = scheduler_;
    return c;
}

// --- Client format -----------------------------------------------------------------------

bool HVAudioFile::acceptableClientFormat(const AudioStreamBasicDescription& f)
{
    if (f.mFormatID != kAudioFormatLinearPCM || !(f.mFormatFlags & kAudioFormatFlagIsFloat)) return false;
    if (f.mFormatFlags & kAudioFormatFlagIsBigEndian) return false;
    if (f.mBitsPerChannel != 32 || f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > 64) return false;
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused as well.
    if (!(f.mSampleRate >= 1.0 && f.mSampleRate <= 1e6)) return false;
    // Non-interleaved formats describe a single channel's buffer: stereo needs 8 bytes per frame
    // interleaved but 4 when each channel has its own buffer.
    const std::uint32_t bytesPerFrame = HVAudioUtilities::isInterleaved(f) ? 4 * f.mChannelsPerFrame : 4;
    return f.mBytesPerFrame == bytesPerFrame;
}

void HVAudioFile::setClientFormat(const AudioStreamBasicDescription& format)
{
    if (!acceptableClientFormat(format)) {
        HVAudioUtilities::checkResult(kFormatNotSupported, "Couldn't set client data format on file");
        return;
    }
    // Waits for the lock, unlike reads and seeks, so a waveform scan in progress delays the change
    // until it ends.
    std::lock_guard<std::mutex> g(lock_);
    clientFormat_ = format;
    applyClientFormat();
}

// Lock held (or not yet shared).
void HVAudioFile::applyClientFormat()
{
    // Must run while floatDataChannels_ still has the old count, because that is how many buffers
    // are freed.
    HVAudioUtilities::freeFloatBuffers(floatData_, floatDataChannels_);
    floatData_ = nullptr;
    const std::uint32_t channels = clientFormat_.mChannelsPerFrame;
    floatConverter_ = HVAudioFloatConverter::converterWithInputFormat(clientFormat_);
    floatData_ = HVAudioUtilities::floatBuffersWithNumberOfFrames(kFloatDataFrames, channels);
    floatDataChannels_ = channels;
    std::free(floatView_);
    const std::uint32_t buffers = HVAudioUtilities::isInterleaved(clientFormat_) ? 1 : channels;
    // AudioBufferList already contains one AudioBuffer, so room is added for the others: stereo
    // non-interleaved needs one extra, interleaved needs none. The list owns no samples;
    // deliverFloatAudio points it into the caller's buffers.
    floatView_ = static_cast<AudioBufferList*>(
        std::calloc(1, sizeof(AudioBufferList) + sizeof(AudioBuffer) * (buffers > 0 ? buffers - 1 : 0)));

    if (src_) src_delete(src(src_));
    src_ = nullptr;
    // Output frames per input frame, as libsamplerate wants it: 48000 / 44100 is about 1.088.
    // readLocked divides by it to get back to file frames.
    ratio_ = clientFormat_.mSampleRate / fileFormat_.mSampleRate;
    if (clientFormat_.mSampleRate != fileFormat_.mSampleRate) {
        int err = 0;
        // The converter works on the file's channels, not the client's; channels are mapped after
        // conversion, in readLocked. It therefore depends on the rates alone, and a change of
        // client channel count needs no special case here.
        src_ = src_new(SRC_SINC_MEDIUM_QUALITY, int(fileChannels_), &err);
        if (!src_) HVAudioUtilities::checkResult(err ? err : -1, "Couldn't set client data format on file");
    }
    // The converter starts from where the file is now.
    seekLocked(frameIndex());
}

// The length at the client rate: a 2-second file of 88200 frames at 44100 Hz counts 96000 frames
// for a 48000 Hz client. Equal rates return the stored count directly, without rounding through a
// double.
std::int64_t HVAudioFile::totalClientFrames() const
{
    if (clientFormat_.mSampleRate == fileFormat_.mSampleRate) return totalFrames_;
    const double frames = clientFormat_.mSampleRate * duration_;
    // NaN fails both comparisons and gives 0, as do values too large for the integer cast.
    return frames > 0 && frames < 9.0e18 ? static_cast<std::int64_t>(frames) : 0;
}

// --- Reading and seeking -----------------------------------------------------------------------

bool HVAudioFile::readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t* framesRead, bool* eof)
{
    std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
    if (!g.owns_lock()) return false;
    const std::uint32_t n = readLocked(frames, list);
    if (framesRead) *framesRead = n;
    // A short read that still delivers something leaves this false; the next read, which delivers
    // nothing, sets it. A request for 0 frames also reports true.
    if (eof) *eof = (n == 0);
    // The lock is still held during these calls. std::mutex is not recursive, so a delegate must
    // not read, seek or change the client format of this reader from inside them; seekToFrame, by
    // contrast, releases the lock first.
    if (delegate_) {
        delegate_->audioFileUpdatedPosition(this);
        delegate_->audioFile(this, frameIndex());
        deliverFloatAudio(list, n);
    }
    return true;
}

// The frames just read as floats, in pieces the float buffers hold.
void HVAudioFile::deliverFloatAudio(const AudioBufferList* list, std::uint32_t frames)
{
    // The caller has already checked delegate_, which is used below without a test.
    if (!list || frames == 0 || !floatConverter_ || !floatView_) return;
    const bool interleaved = HVAudioUtilities::isInterleaved(clientFormat_);
    const std::uint32_t channels = clientFormat_.mChannelsPerFrame;
    const std::uint32_t buffers = interleaved ? 1 : channels;
    if (list->mNumberBuffers < buffers) return;
    for (std::uint32_t done = 0; done < frames;) {
        // A read of 2500 frames goes out as 1024, 1024 and 452.
        const std::uint32_t n = std::min(kFloatDataFrames, frames - done);
        floatView_->mNumberBuffers = buffers;
        for (std::uint32_t b = 0; b < buffers; ++b) {
            const std::uint32_t perFrame = interleaved ? channels : 1;
            floatView_->mBuffers[b].mNumberChannels = perFrame;
            floatView_->mBuffers[b].mDataByteSize = n * perFrame * 4;
            // The offset counts floats, not bytes: for interleaved stereo the second piece starts
            // 1024 * 2 = 2048 floats in.
            floatView_->mBuffers[b].mData = static_cast<float*>(list->mBuffers[b].mData) + done * perFrame;
        }
        floatConverter_->convertDataFromAudioBufferList(floatView_, n, floatData_);
        delegate_->audioFile(this, floatData_, n, channels);
        done += n;
    }
}

// Lock held. Fills `list` with up to `frames` client frames; returns how many.
std::uint32_t HVAudioFile::readLocked(std::uint32_t frames, AudioBufferList* list)
{
    if (!list || !sndfile_) return 0;
    const std::uint32_t channels = clientFormat_.mChannelsPerFrame;
    const bool interleaved = HVAudioUtilities::isInterleaved(clientFormat_);
    const std::uint32_t buffers = interleaved ? 1 : channels;
    if (list->mNumberBuffers < buffers) return 0;
    // Never more than the caller's buffers hold.
    for (std::uint32_t b = 0; b < buffers; ++b) {
        if (!list->mBuffers[b].mData) return 0;
        // On entry the byte size is the buffer's capacity: 4096 bytes hold 512 interleaved stereo
        // frames. The smallest buffer limits the read for every channel.
        frames = std::min(frames, list->mBuffers[b].mDataByteSize / (interleaved ? 4 * channels : 4));
    }
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t n = produce(out_.data(), std::min(kChunk, frames - done));
        // produce() may return less than it was asked for before the end, so a short count just
        // continues the loop and 0 alone stops it.
        if (n == 0) break;
        const float* s = out_.data();
        const std::uint32_t fc = fileChannels_;
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* dst = interleaved ? static_cast<float*>(list->mBuffers[0].mData) + std::size_t(done) * channels + c
                                     : static_cast<float*>(list->mBuffers[c].mData) + done;
            // Interleaved samples of one channel lie `channels` floats apart. With 1024 stereo
            // frames done, channel 1 continues at float 2049 and moves on by 2.
            const std::size_t stride = interleaved ? channels : 1;
            for (std::uint32_t i = 0; i < n; ++i) {
                float v;
                // The order of the cases matters: a mono file is copied to each client channel
                // before the mean is considered. A stereo frame of 0.2 and 0.6 gives 0.4 to a mono
                // client.
                if (fc == 1) {
                    v = s[i];
                } else if (channels == 1) {
                    float sum = 0;
                    for (std::uint32_t k = 0; k < fc; ++k) sum += s[std::size_t(i) * fc + k];
                    v = sum / float(fc);
                } else {
                    v = c < fc ? s[std::size_t(i) * fc + c] : 0.0f;
                }
                dst[i * stride] = v;
            }
        }
        done += n;
    }
    // The byte size now means what was written, no longer the capacity. A caller that reuses the
    // list must restore the sizes before the next read, as waveformLocked does, or a short read
    // would limit the ones after it.
    for (std::uint32_t b = 0; b < buffers; ++b) {
        list->mBuffers[b].mDataByteSize = done * (interleaved ? 4 * channels : 4);
    }
    delivered_ += done;
    // The position is worked out from the total since the last seek, so rounding does not add up.
    // At 44100 to 48000 Hz, three reads of 500 client frames give floor(1500 / 1.0884) = 1378,
    // while three separately rounded reads of 459 would give 1377.
    const double fileFrames = std::floor(double(delivered_) / ratio_);
    // Capped because the converter's output can round to slightly past the end. The release store
    // pairs with the acquire load in frameIndex(), which other threads call without the lock.
    frameIndex_.store(std::min(totalFrames_, seekBase_ + static_cast<std::int64_t>(fileFrames)),
                      std::memory_order_release);
    return done;
}

// Lock held. Up to maxFrames frames in the file's channels at the client rate.
std::uint32_t HVAudioFile::produce(float* dst, std::uint32_t maxFrames)
{
    // At equal rates the samples go straight from the file to dst. An end of file or a negative
    // count both come back as 0, which readLocked takes as the end.
    if (!src_) {
        const sf_count_t n = sf_readf_float(sf(sndfile_), dst, maxFrames);
        return n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
    for (;;) {
        // New input is read once the previous block is used up, so frames the converter has not
        // taken yet are not overwritten.
        if (inCount_ == 0 && !inputEnded_) {
            const sf_count_t n = sf_readf_float(sf(sndfile_), in_.data(), kChunk);
            inPos_ = 0;
            inCount_ = n > 0 ? static_cast<std::uint32_t>(n) : 0;
            // An empty read does not end the output yet: the converter still holds a tail, which
            // it gives up once end_of_input is set below.
            if (inCount_ == 0) inputEnded_ = true;
        }
        SRC_DATA d{};
        d.data_in = in_.data() + std::size_t(inPos_) * fileChannels_;
        d.input_frames = inCount_;
        d.data_out = dst;
        d.output_frames = maxFrames;
        d.end_of_input = inputEnded_ ? 1 : 0;
        d.src_ratio = ratio_;
        if (src_process(src(src_), &d) != 0) return 0;
        // The converter may take part of the input: if it uses 600 of 1024 frames, the next call
        // starts at frame 600 with 424 left.
        inPos_ += static_cast<std::uint32_t>(d.input_frames_used);
        inCount_ -= static_cast<std::uint32_t>(d.input_frames_used);
        // The converter can take input without giving output, especially just after a reset, so
        // the loop feeds it until frames appear. Returning 0 there would look like the end of the
        // file.
        if (d.output_frames_gen > 0) return static_cast<std::uint32_t>(d.output_frames_gen);
        if (inputEnded_ && inCount_ == 0) return 0;
    }
}

// The inner block ends before the delegate is called, so the lock is free and a delegate may read
// or seek from these callbacks. They are given the clamped position, not the frame that was asked
// for.
bool HVAudioFile::seekToFrame(std::int64_t frame)
{
    {
        std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
        if (!g.owns_lock()) return false;
        seekLocked(frame);
    }
    if (delegate_) {
        delegate_->audioFileUpdatedPosition(this);
        delegate_->audioFile(this, frameIndex());
    }
    return true;
}

// Requires the lock, or a reader no other thread has yet. If the file refuses the seek, the
// function returns before touching the converter or the position.
void HVAudioFile::seekLocked(std::int64_t frame)
{
    frame = std::clamp<std::int64_t>(frame, 0, totalFrames_);
    if (sf_seek(sf(sndfile_), frame, SEEK_SET) < 0) {
        HVAudioUtilities::checkResult(-1, "Failed to seek frame position within audio file");
        return;
    }
    // The converter remembers samples from before the seek; without the reset they would be
    // blended into the first frames at the new position.
    if (src_) src_reset(src(src_));
    inPos_ = inCount_ = 0;
    inputEnded_ = false;
    // seekBase_ and delivered_ must change together, since readLocked derives the position from
    // both.
    seekBase_ = frame;
    delivered_ = 0;
    frameIndex_.store(frame, std::memory_order_release);
}

double HVAudioFile::currentTime() const
{
    if (totalFrames_ <= 0) return 0;
    return HVAudioUtilities::MAP(float(frameIndex()), 0.0f, float(totalFrames_), 0.0f, float(duration_));
}

void HVAudioFile::setCurrentTime(double seconds)
{
    if (duration_ <= 0) return;
    const float f = HVAudioUtilities::MAP(float(seconds), 0.0f, float(duration_), 0.0f, float(totalFrames_));
    // std::clamp would pass a NaN through, and casting that to an integer is undefined, so it
    // becomes frame 0. Negative times also end at 0 and times past the end at totalFrames_.
    const double clamped = std::isnan(f) ? 0.0 : std::clamp<double>(f, 0.0, double(totalFrames_));
    seekToFrame(static_cast<std::int64_t>(clamped));
}

std::string HVAudioFile::formattedCurrentTime() const
{
    return HVAudioUtilities::displayTimeStringFromSeconds(currentTime());
}

std::string HVAudioFile::formattedDuration() const { return HVAudioUtilities::displayTimeStringFromSeconds(duration_); }

std::map<std::string, std::string> HVAudioFile::metadata() const
{
    static const std::pair<int, const char*> kKeys[] = {
        {SF_STR_TITLE, "title"},   {SF_STR_COPYRIGHT, "copyright"}, {SF_STR_SOFTWARE, "encoding application"},
        {SF_STR_ARTIST, "artist"}, {SF_STR_COMMENT, "comments"},    {SF_STR_DATE, "year"},
        {SF_STR_ALBUM, "album"},   {SF_STR_LICENSE, "license"},     {SF_STR_TRACKNUMBER, "track number"},
        {SF_STR_GENRE, "genre"},
    };
    std::map<std::string, std::string> out;
    if (!sndfile_) return out;
    for (const auto& [id, key] : kKeys) {
        // A tag the file lacks comes back as null and gets no key. The text is copied, so the map
        // stays valid after the reader is gone.
        if (const char* s = sf_get_string(sf(sndfile_), id)) out[key] = s;
    }
    return out;
}

std::string HVAudioFile::description() const
{
    std::string meta = "{";
    for (const auto& [k, v] : metadata()) meta += "\n        " + k + " = \"" + v + "\";";
    // A length of 1 means just the opening brace was written, so a file without tags prints as {}.
    meta += meta.size() > 1 ? "\n    }" : "}";
    char head[64];
    std::snprintf(head, sizeof head, "<HVAudioFile: %p>", static_cast<const void*>(this));
    char nums[96];
    std::snprintf(nums, sizeof nums, "%f,\n    totalFrames: %lld", duration_, static_cast<long long>(totalFrames_));
    return std::string(head) + " {\n    url: " + url_ + ",\n    duration: " + nums + ",\n    metadata: " + meta +
           ",\n    fileFormat: { " + HVAudioUtilities::stringForAudioStreamBasicDescription(fileFormat_) +
           " },\n    clientFormat: { " + HVAudioUtilities::stringForAudioStreamBasicDescription(clientFormat_) +
           " } \n}";
}

// --- Waveform ---------------------------------------------------------------------------------

std::unique_ptr<HVAudioFloatData> HVAudioFile::getWaveformData() { return getWaveformDataWithNumberOfPoints(1024); }

std::unique_ptr<HVAudioFloatData> HVAudioFile::getWaveformDataWithNumberOfPoints(std::uint32_t points)
{
    // Has to come before the scan, which divides by the number of points.
    if (points == 0) return nullptr;
    std::unique_lock<std::mutex> g(lock_, std::try_to_lock);
    if (!g.owns_lock()) return nullptr;
    return waveformLocked(points);
}

// Requires the lock. Scans the file from the start in one equal chunk per point and takes each
// channel's RMS. It reads through readLocked, so the delegate hears nothing, but frameIndex() seen
// from another thread moves with the scan until the old position is restored.
std::unique_ptr<HVAudioFloatData> HVAudioFile::waveformLocked(std::uint32_t points)
{
    const std::int64_t remembered = frameIndex();
    const bool interleaved = HVAudioUtilities::isInterleaved(clientFormat_);
    const std::uint32_t channels = clientFormat_.mChannelsPerFrame;
    if (channels == 0) return nullptr;
    std::vector<std::vector<float>> results(channels, std::vector<float>(points, 0.0f));

    seekLocked(0);
    // Whole division: 441000 client frames over 1024 points give chunks of 430, and the last 680
    // frames are not looked at. With fewer frames than points the chunk is 0 and no samples are
    // read.
    const std::int64_t chunk64 = totalClientFrames() / points;
    const auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(chunk64, 1 << 30));
    AudioBufferList* list =
        HVAudioUtilities::audioBufferListWithNumberOfFrames(std::max(chunk, 1u), channels, interleaved);
    std::vector<float> gathered(interleaved ? std::max(chunk, 1u) : 0);
    for (std::uint32_t i = 0; i < points; ++i) {
        for (std::uint32_t b = 0; b < list->mNumberBuffers; ++b) {
            // readLocked reduced these sizes to what it delivered, so the full capacity is set
            // again for each point. mNumberChannels covers both layouts: 1 per buffer, or the full
            // channel count when interleaved.
            list->mBuffers[b].mDataByteSize = chunk * 4 * list->mBuffers[b].mNumberChannels;
        }
        const std::uint32_t n = readLocked(chunk, list);
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (!interleaved) {
                results[c][i] = HVAudioUtilities::RMS(static_cast<const float*>(list->mBuffers[c].mData), n);
            } else {
                // One channel of the whole chunk.
                const auto* s = static_cast<const float*>(list->mBuffers[0].mData);
                for (std::uint32_t k = 0; k < n; ++k) gathered[k] = s[std::size_t(k) * channels + c];
                results[c][i] = HVAudioUtilities::RMS(gathered.data(), n);
            }
        }
    }
    HVAudioUtilities::freeBufferList(list);
    seekLocked(remembered);

    std::vector<float*> pointers(channels);
    for (std::uint32_t c = 0; c < channels; ++c) pointers[c] = results[c].data();
    // The samples are copied out of `results`, so the pointers need to last only for this call.
    return HVAudioFloatData::dataWithNumberOfChannels(std::int32_t(channels), pointers.data(), points);
}

void HVAudioFile::getWaveformDataWithCompletionBlock(WaveformCompletion completion)
{
    getWaveformDataWithNumberOfPoints(1024, std::move(completion));
}

void HVAudioFile::getWaveformDataWithNumberOfPoints(std::uint32_t points, WaveformCompletion completion)
{
    if (!completion) return;
    if (!scheduler_) {
        logLine("Waveform not computed: no main-thread scheduler");
        return;
    }
    // Made once, with the scheduler set at that moment; a later setScheduler does not affect it.
    // It must exist before the worker starts, because the worker posts to it. Neither it nor
    // worker_ is guarded by a mutex, so requests should come from one thread at a time.
    if (!mainQueue_) mainQueue_ = HVAudioMainQueue::create(*scheduler_);
    // Announced once per job, and workerLoop answers with exactly one post per job, result or not.
    // A new exit path in either place has to keep that pairing.
    mainQueue_->expect();
    {
        std::lock_guard<std::mutex> g(jobsMutex_);
        jobs_.push_back({points, std::move(completion)});
    }
    // The thread starts after the job is queued. Its wait tests jobs_ before sleeping, so it finds
    // the job even if the notification comes too early.
    if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    jobsCv_.notify_one();
}

// The waveform queue: one job at a time, in order. Once the reader is being destroyed, the
// jobs left report no result.
void HVAudioFile::workerLoop()
{
    for (;;) {
        Job job;
        bool gone = false;
        {
            std::unique_lock<std::mutex> g(jobsMutex_);
            jobsCv_.wait(g, [&] { return stopping_ || !jobs_.empty(); });
            // Stopping alone does not end the loop: the worker leaves once the queue is empty, so
            // jobs still waiting at destruction get their completion posted with null and 0.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            gone = stopping_;
        }
        std::shared_ptr<HVAudioFloatData> result;
        // Runs without jobsMutex_, so more jobs can be queued during a long scan. It tries lock_
        // itself, and a read in progress at that moment makes the result null.
        if (!gone) result = getWaveformDataWithNumberOfPoints(job.points);
        // The lambda holds a share of the result, which keeps the buffers alive until the
        // completion has returned, even if the reader is gone by then.
        mainQueue_->post([result, completion = std::move(job.completion)] {
            completion(result ? result->buffers() : nullptr, result ? result->bufferSize() : 0);
        });
    }
}
