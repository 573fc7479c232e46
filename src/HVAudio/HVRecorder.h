#pragma once
// Writes audio handed over as buffer lists in a client format (any linear PCM the float
// converter reads) to a new file through libsndfile. The file types:
//   0  AIFF, 32-bit big-endian signed integer, the client's channels and rate
//   1  AAC in an M4A container: cannot be written here; refused with a clear error
//   2  WAV, two channels of 32-bit float at the client's rate
//   any other value: WAV, two channels of 32-bit float at the client's rate (described as
//   non-interleaved; a WAV file stores every format interleaved)
// A mono client fills both channels of the two-channel types with the same samples; a client
// with more channels than the file keeps its first ones; channels the client lacks are silent.
// Samples beyond full scale are clipped in integer files, never wrapped.
//
// Failures are reported, never hidden: a file that cannot be created gives no recorder; a
// write that fails (disk full) is reported once (log line, delegate, lastError) and every
// later append is refused, so a cut-short file is never mistaken for a good one.

#include "HVAudio/HVAudioFloatConverter.h"
#include "HVAudio/HVAudioUtilities.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HVRecorder;

class HVRecorderDelegate {
public:
    virtual ~HVRecorderDelegate() = default;
    virtual void recorderUpdatedCurrentTime(HVRecorder* recorder) { (void)recorder; }
    virtual void recorderDidClose(HVRecorder* recorder) { (void)recorder; }
    // Once per recorder, at the first failed write.
    virtual void recorderFailed(HVRecorder* recorder, const std::string& message) { (void)recorder, (void)message; }
};

enum HVRecorderFileType : int {
    HVRecorderFileTypeAIFF = 0,
    HVRecorderFileTypeM4A = 1,
    HVRecorderFileTypeWAV = 2,
};

class HVRecorder {
public:
    static constexpr std::uint32_t kAudioFileAIFFType = fourCharCode("AIFF");
    static constexpr std::uint32_t kAudioFileM4AType = fourCharCode("m4af");
    static constexpr std::uint32_t kAudioFileWAVEType = fourCharCode("WAVE");

    static AudioStreamBasicDescription formatForFileType(int fileType, const AudioStreamBasicDescription& source);
    static std::uint32_t fileTypeIdForFileType(int fileType, const AudioStreamBasicDescription& source);

    // Null when the file cannot be made (the reason goes to the log and to *error): a folder
    // that does not exist or cannot be written, AAC, a file type other than "AIFF" and
    // "WAVE", a file format that is not linear PCM or whose rate differs from the client's.
    // An existing file at the path is replaced.
    static std::unique_ptr<HVRecorder> recorderWithURL(const std::string& path,
                                                       const AudioStreamBasicDescription& clientFormat, int fileType,
                                                       HVRecorderDelegate* delegate = nullptr,
                                                       std::string* error = nullptr);
    static std::unique_ptr<HVRecorder>
    recorderWithURL(const std::string& path, const AudioStreamBasicDescription& clientFormat,
                    const AudioStreamBasicDescription& fileFormat, std::uint32_t audioFileTypeID,
                    HVRecorderDelegate* delegate = nullptr, std::string* error = nullptr);
    static std::unique_ptr<HVRecorder> recorderWithDestinationURL(const std::string& path,
                                                                  const AudioStreamBasicDescription& sourceFormat,
                                                                  int destinationFileType);
    ~HVRecorder();  // closes an open file (the delegate hears it)
    HVRecorder(const HVRecorder&) = delete;
    HVRecorder& operator=(const HVRecorder&) = delete;

    // Writes `frames` frames of `list` (client format). False when nothing could be written:
    // closed, failed before, or this write failed (then reported).
    bool appendDataFromBufferList(const AudioBufferList* list, std::uint32_t frames);
    // Closes once; a second call does nothing.
    void closeAudioFile();

    const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
    void setClientFormat(const AudioStreamBasicDescription& format);
    const AudioStreamBasicDescription& fileFormat() const { return fileFormat_; }
    std::uint32_t audioFileTypeID() const { return fileTypeId_; }
    const std::string& url() const { return url_; }
    std::int64_t frameIndex() const { return framesWritten_; }
    std::int64_t totalFrames() const { return framesWritten_; }
    double duration() const;
    double currentTime() const;
    std::string formattedCurrentTime() const;
    std::string formattedDuration() const;
    bool isClosed() const { return closed_; }
    bool hasFailed() const { return failed_; }
    const std::string& lastError() const { return lastError_; }
    HVRecorderDelegate* delegate() const { return delegate_; }
    void setDelegate(HVRecorderDelegate* d) { delegate_ = d; }

private:
    HVRecorder() = default;
    bool create(std::string* error);

    std::uint32_t fileTypeId_ = 0;
    void* sndfile_ = nullptr;  // SNDFILE*
    AudioStreamBasicDescription clientFormat_;
    bool closed_ = false;
    std::string url_;
    AudioStreamBasicDescription fileFormat_;
    HVRecorderDelegate* delegate_ = nullptr;
    std::unique_ptr<HVAudioFloatConverter> converter_;
    float** floatBuffers_ = nullptr;
    std::uint32_t floatChannels_ = 0;
    std::uint32_t floatFrames_ = 0;
    std::vector<float> interleaved_;
    std::int64_t framesWritten_ = 0;
    bool failed_ = false;
    std::string lastError_;
};
