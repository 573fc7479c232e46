#pragma once
// Reads an audio file (everything libsndfile reads: WAV, AIFF, CAF, AU/SND, FLAC, Ogg, MP3, ...)
// and delivers it in a client format the caller chooses: 32-bit float, interleaved or not,
// any channel count and rate. Rates are converted with libsamplerate; a mono file fills
// every client channel, a mono client gets the mean of the file's channels, and otherwise
// client channel c is file channel c (silent where the file has none).
//
// Positions (seekToFrame, frameIndex, totalFrames) count the file's own frames; reads count
// client frames. Reading, seeking and the waveform share one lock that none of them waits
// for: a busy lock skips the operation, so a real-time reader never blocks.

#include "HVAudio/HVAudioFloatConverter.h"
#include "HVAudio/HVAudioUtilities.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HVAudioFile;
class HVAudioMainQueue;
class Scheduler;

// Per-channel float buffers of one size, freed with the object.
class HVAudioFloatData {
public:
    // Copies bufferSize floats of each given channel; the caller keeps its buffers.
    static std::unique_ptr<HVAudioFloatData> dataWithNumberOfChannels(std::int32_t numberOfChannels,
                                                                      float* const* buffers, std::uint32_t bufferSize);
    ~HVAudioFloatData();
    HVAudioFloatData(const HVAudioFloatData&) = delete;
    HVAudioFloatData& operator=(const HVAudioFloatData&) = delete;

    // Null for a channel outside 0 .. numberOfChannels - 1.
    float* bufferForChannel(std::int32_t channel) const;
    std::int32_t numberOfChannels() const { return numberOfChannels_; }
    std::uint32_t bufferSize() const { return bufferSize_; }
    float** buffers() const { return buffers_; }

private:
    HVAudioFloatData() = default;
    std::int32_t numberOfChannels_ = 0;
    std::uint32_t bufferSize_ = 0;
    float** buffers_ = nullptr;
};

// All optional. Called on the reading thread with the reader's lock held (reads), or after
// it is released (seeks).
class HVAudioFileDelegate {
public:
    virtual ~HVAudioFileDelegate() = default;
    // The frames just read as floats, one buffer per client channel, at most 1024 frames per
    // call (a longer read comes in several calls).
    virtual void audioFile(HVAudioFile* file, float** readAudio, std::uint32_t withBufferSize,
                           std::uint32_t withNumberOfChannels)
    {
        (void)file, (void)readAudio, (void)withBufferSize, (void)withNumberOfChannels;
    }
    virtual void audioFileUpdatedPosition(HVAudioFile* file) { (void)file; }
    virtual void audioFile(HVAudioFile* file, std::int64_t updatedPosition) { (void)file, (void)updatedPosition; }
};

class HVAudioFile {
public:
    static constexpr float kDefaultClientFormatSampleRate = 44100.0f;
    static constexpr std::uint32_t kFloatDataFrames = 1024;

    // Stereo float non-interleaved at 44100 Hz.
    static AudioStreamBasicDescription defaultClientFormat();
    static float defaultClientFormatSampleRate() { return kDefaultClientFormatSampleRate; }
    static std::vector<std::string> supportedAudioFileTypes();

    // A reader of the file at `path`, or null. A missing file gives null and no message; a
    // file that is there but cannot be read as audio gives null, a log line, and (when
    // `error` is given) a text naming the file and the reason.
    static std::unique_ptr<HVAudioFile> audioFileWithURL(const std::string& path,
                                                         HVAudioFileDelegate* delegate = nullptr);
    static std::unique_ptr<HVAudioFile> audioFileWithURL(const std::string& path, HVAudioFileDelegate* delegate,
                                                         const AudioStreamBasicDescription& clientFormat,
                                                         std::string* error = nullptr);
    ~HVAudioFile();
    HVAudioFile(const HVAudioFile&) = delete;
    HVAudioFile& operator=(const HVAudioFile&) = delete;

    // A new reader of the same file: default client format, no delegate, at frame 0.
    std::unique_ptr<HVAudioFile> copy() const;

    // Reads up to `frames` client frames into `list` (in the client format; never more than
    // its buffers hold) and sets each buffer's byte size to what was written. A busy lock
    // returns false at once and writes neither out-parameter; otherwise *framesRead is set
    // and *eof is true when nothing was left to read.
    bool readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t* framesRead, bool* eof);
    // Seeks to a frame of the file (clamped to 0 .. totalFrames); the rate converter starts
    // afresh. Returns false, doing nothing, when the lock is busy.
    bool seekToFrame(std::int64_t frame);

    // One RMS value per point and client channel over the whole file, position left where it
    // was. Null when the lock is busy, for 0 points, or a client format without channels.
    // Points past a file shorter than the number of points are 0.
    std::unique_ptr<HVAudioFloatData> getWaveformData();
    std::unique_ptr<HVAudioFloatData> getWaveformDataWithNumberOfPoints(std::uint32_t points);
    // The same on a worker thread; the completion runs on the main thread (through the
    // scheduler) with the buffers and the number of points, or null and 0 when there was no
    // result (busy, or the reader was destroyed first). The buffers live until it returns.
    using WaveformCompletion = std::function<void(float** buffers, std::uint32_t points)>;
    void getWaveformDataWithCompletionBlock(WaveformCompletion completion);
    void getWaveformDataWithNumberOfPoints(std::uint32_t points, WaveformCompletion completion);
    // The main-thread scheduler for completions (default: the installed services' one).
    void setScheduler(Scheduler* scheduler) { scheduler_ = scheduler; }

    const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
    // Takes a 32-bit float linear PCM format with channels and a rate; anything else is a
    // programming error and goes through the error policy ("Couldn't set client data format
    // on file"), keeping the old format.
    void setClientFormat(const AudioStreamBasicDescription& format);
    // The file as stored: linear PCM of its channels and rate (32-bit float for compressed
    // and floating-point files, the stored integer width otherwise).
    const AudioStreamBasicDescription& fileFormat() const { return fileFormat_; }
    double duration() const { return duration_; }
    double totalDuration() const { return duration_; }
    std::int64_t totalFrames() const { return totalFrames_; }
    std::int64_t totalClientFrames() const;
    std::int64_t frameIndex() const { return frameIndex_.load(std::memory_order_acquire); }
    double currentTime() const;
    void setCurrentTime(double seconds);
    std::string formattedCurrentTime() const;
    std::string formattedDuration() const;
    // The file's text tags under the keys "title", "copyright", "encoding application",
    // "artist", "comments", "year", "album", "license", "track number", "genre".
    std::map<std::string, std::string> metadata() const;
    const std::string& url() const { return url_; }
    static AudioStreamBasicDescription floatFormat();
    HVAudioFloatConverter* floatConverter() const { return floatConverter_.get(); }
    float** floatData() const { return floatData_; }
    HVAudioFileDelegate* delegate() const { return delegate_; }
    void setDelegate(HVAudioFileDelegate* d) { delegate_ = d; }
    std::string description() const;

private:
    struct Waveform;
    struct Job;
    HVAudioFile() = default;
    bool open(const std::string& path, std::string* error);
    static bool acceptableClientFormat(const AudioStreamBasicDescription& f);
    void applyClientFormat();
    std::uint32_t readLocked(std::uint32_t frames, AudioBufferList* list);
    std::uint32_t produce(float* dst, std::uint32_t maxFrames);
    void seekLocked(std::int64_t frame);
    void deliverFloatAudio(const AudioBufferList* list, std::uint32_t frames);
    std::unique_ptr<HVAudioFloatData> waveformLocked(std::uint32_t points);
    void workerLoop();

    std::string url_;
    HVAudioFileDelegate* delegate_ = nullptr;
    AudioStreamBasicDescription clientFormat_;
    AudioStreamBasicDescription fileFormat_;
    double duration_ = 0;
    std::int64_t totalFrames_ = 0;
    std::atomic<std::int64_t> frameIndex_{0};
    std::unique_ptr<HVAudioFloatConverter> floatConverter_;
    float** floatData_ = nullptr;
    std::uint32_t floatDataChannels_ = 0;
    AudioBufferList* floatView_ = nullptr;  // a window into the caller's list for the converter

    // Guarded by lock_ (taken with try_lock only, except on set-up and destruction).
    std::mutex lock_;
    void* sndfile_ = nullptr;  // SNDFILE*
    std::uint32_t fileChannels_ = 0;
    void* src_ = nullptr;    // SRC_STATE*, only when the rates differ
    double ratio_ = 1;       // client rate / file rate
    std::vector<float> in_;  // file frames waiting for the rate converter
    std::uint32_t inPos_ = 0, inCount_ = 0;
    bool inputEnded_ = false;
    std::vector<float> out_;  // converted frames in the file's channels
    std::int64_t seekBase_ = 0;
    std::int64_t delivered_ = 0;  // client frames since seekBase_

    // The waveform worker.
    Scheduler* scheduler_ = nullptr;
    std::shared_ptr<HVAudioMainQueue> mainQueue_;
    std::thread worker_;
    std::mutex jobsMutex_;
    std::condition_variable jobsCv_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
};
