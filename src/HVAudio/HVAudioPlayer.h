#pragma once
// Plays an audio file through an output of the audio package. The output's audio thread only
// takes samples from a ring; a worker thread fills the ring from the file's reader (reads and
// seeks, retrying while the reader is busy); the end of the file, pausing and every
// notification and delegate call happen on the main thread, through the scheduler. So the
// audio thread never reads a file, takes a lock or stops its own output.
//
// The player reads the file in stereo 32-bit float non-interleaved at the output's rate (the
// output converts no rates), so a file plays at its own speed whatever the server runs at.
// Volume (a gain, 1 = unchanged) and pan (-1 left .. 1 right; the far side is attenuated
// linearly) are applied by the player.

#include "HVAudio/HVAudioFile.h"
#include "HVAudio/HVOutput.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class HVAudioMainQueue;
class HVAudioPlayer;
class Scheduler;

// All optional; called on the main thread.
class HVAudioPlayerDelegate {
public:
    virtual ~HVAudioPlayerDelegate() = default;
    virtual void audioPlayer(HVAudioPlayer* player, HVAudioFile* reachedEndOfAudioFile)
    {
        (void)player, (void)reachedEndOfAudioFile;
    }
    virtual void audioPlayer(HVAudioPlayer* player, std::int64_t updatedPosition, HVAudioFile* inAudioFile)
    {
        (void)player, (void)updatedPosition, (void)inAudioFile;
    }
};

// Notification names; posted on HVAudioNotificationCenter::defaultCenter() with the player
// as the object.
extern const char* const HVAudioPlayerDidChangeAudioFileNotification;
extern const char* const HVAudioPlayerDidChangeOutputDeviceNotification;
extern const char* const HVAudioPlayerDidChangePanNotification;
extern const char* const HVAudioPlayerDidChangePlayStateNotification;
extern const char* const HVAudioPlayerDidChangeVolumeNotification;
extern const char* const HVAudioPlayerDidReachEndOfFileNotification;
extern const char* const HVAudioPlayerDidSeekNotification;

class HVAudioPlayer : private HVAudioFileDelegate, private HVOutputDataSource, private HVOutputDelegate {
public:
    // Frames the ring holds ahead of the output (about 170 ms at 48 kHz): more than two of the
    // longest server periods people run plus one read.
    static constexpr std::uint32_t kRingFrames = 8192;
    static constexpr std::uint32_t kReadFrames = 1024;

    // On the shared backend and the installed scheduler.
    static std::unique_ptr<HVAudioPlayer> audioPlayer(HVAudioPlayerDelegate* delegate = nullptr);
    static std::unique_ptr<HVAudioPlayer> audioPlayerWithAudioFile(HVAudioFile* file,
                                                                   HVAudioPlayerDelegate* delegate = nullptr);
    static std::unique_ptr<HVAudioPlayer> audioPlayerWithURL(const std::string& path,
                                                             HVAudioPlayerDelegate* delegate = nullptr);
    static HVAudioPlayer& sharedAudioPlayer();

    // A player with a new output on `backend`; main-thread work runs on `scheduler`.
    HVAudioPlayer(AudioBackend& backend, Scheduler& scheduler, HVAudioPlayerDelegate* delegate = nullptr);
    ~HVAudioPlayer() override;
    HVAudioPlayer(const HVAudioPlayer&) = delete;
    HVAudioPlayer& operator=(const HVAudioPlayer&) = delete;

    // Plays a copy of `file` (same file, from frame 0). Null plays silence.
    void setAudioFile(HVAudioFile* file);
    // Opens `path` and plays it; a path that gives no reader leaves the player without one.
    void setAudioFileWithURL(const std::string& path);
    HVAudioFile* audioFile() const { return file_.get(); }

    void play();
    void pause();
    void playAudioFile(HVAudioFile* file);
    // Asks for a seek (file frames). It is done, and "HVAudioPlayerDidSeekNotification"
    // posted, once the reader was free to move; what was read ahead is dropped.
    void seekToFrame(std::int64_t frame);

    // The position heard: the reader's, less what waits in the ring.
    double currentTime() const;
    void setCurrentTime(double seconds);
    double duration() const { return file_ ? file_->duration() : 0.0; }
    std::string formattedCurrentTime() const;
    std::string formattedDuration() const { return file_ ? file_->formattedDuration() : "00:00"; }
    std::int64_t frameIndex() const;
    std::int64_t totalFrames() const { return file_ ? file_->totalFrames() : 0; }
    bool isPlaying() const { return output_ && output_->isPlaying(); }
    float pan() const { return pan_.load(std::memory_order_relaxed); }
    void setPan(float pan);
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float volume);
    const HVAudioDevice& device() const { return output_->device(); }
    void setDevice(const HVAudioDevice& device) { output_->setDevice(device); }
    bool shouldLoop() const { return shouldLoop_.load(std::memory_order_relaxed); }
    void setShouldLoop(bool loop) { shouldLoop_.store(loop, std::memory_order_relaxed); }
    HVAudioPlayerDelegate* delegate() const { return delegate_; }
    void setDelegate(HVAudioPlayerDelegate* d) { delegate_ = d; }
    HVOutput* output() const { return output_.get(); }
    void setOutput(std::unique_ptr<HVOutput> output);

    // Frames waiting in the ring (for tests and meters).
    std::uint32_t bufferedFrames() const;

private:
    // HVOutputDataSource, on the output's audio thread.
    OSStatus output(HVOutput* output, AudioBufferList* list, std::uint32_t frames,
                    const AudioTimeStamp* timestamp) override;
    // HVOutputDelegate, on the main thread.
    void output(HVOutput* output, bool changedPlayingState) override;
    void output(HVOutput* output, const HVAudioDevice& changedDevice) override;
    // HVAudioFileDelegate, on the worker thread.
    void audioFileUpdatedPosition(HVAudioFile* file) override;

    AudioStreamBasicDescription playFormat() const;
    std::uint64_t tailFrames() const;
    void startWorker();
    void stopWorker();
    void workerLoop(HVAudioFile* file);
    // The one writer (the worker, or the main thread while no worker runs).
    void publishWrite(std::uint64_t write, std::uint64_t discard, std::int64_t frameAtWrite);
    void post(void (HVAudioPlayer::*fn)());
    void reachedEnd();
    void reachedEndLooping();
    void seekDone();
    void dropDiscardedWhilePaused();
    void positionChanged();
    void notify(const char* name);

    Scheduler& scheduler_;
    std::shared_ptr<HVAudioMainQueue> mainQueue_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // postings check it is still there
    HVAudioPlayerDelegate* delegate_ = nullptr;
    std::unique_ptr<HVOutput> output_;
    std::unique_ptr<HVAudioFile> file_;
    bool holding_ = false;

    // The ring: the worker writes, the audio thread reads. Counters only grow; a seek or a
    // new file moves discard_ to the write counter, and the reader skips up to it.
    float* ring_[2] = {nullptr, nullptr};
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> discard_{0};
    // The file frame that follows the last one in the ring. With write_ and discard_ it is
    // changed as one under writeSeq_ (odd meanwhile), so the heard position is never made of
    // a file already moved on by a read whose frames are not in the ring yet.
    std::atomic<std::int64_t> frameAtWrite_{0};
    std::atomic<std::uint32_t> writeSeq_{0};
    std::atomic<bool> hasFile_{false};
    std::atomic<float> volume_{1.0f};
    std::atomic<float> pan_{0.0f};
    std::atomic<bool> shouldLoop_{false};

    // The worker.
    std::thread worker_;
    std::mutex workerMutex_;
    std::condition_variable workerCv_;
    bool stopWorker_ = false;
    std::atomic<std::int64_t> pendingSeek_{-1};
    // The pending seek is a loop's return to the start: what the ring holds still plays.
    std::atomic<bool> loopSeek_{false};
    std::atomic<int> endState_{0};  // 0 reading, 1 file read to its end, 2 end reported
    // Silence the output was given after the last frame left the ring, and how much of it
    // must pass before the end counts as heard (the output's own block and the server's
    // periods still hold the last frames).
    std::atomic<std::uint64_t> silenceAfterEnd_{0};
    std::atomic<std::uint64_t> tailFrames_{0};
    std::atomic<bool> positionPosted_{false};
    AudioBufferList* readList_ = nullptr;
};
