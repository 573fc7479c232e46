/*
 * Plays an audio file through a ring of stereo float frames shared by three threads. A worker
 * reads the file into the ring, the output's audio thread takes frames out with volume and pan
 * applied, and the main thread steers both through atomics. write_, read_ and discard_ are running
 * frame counts, reduced modulo kRingFrames only when the ring is indexed. The worker reports
 * seeks, position changes and the end of the file through the main queue, and the main thread
 * passes them to the delegate and the notification center.
 */
#include "HVAudio/HVAudioPlayer.h"

#include "HVAudio/HVAudioMainQueue.h"
#include "HVAudio/HVAudioNotificationCenter.h"
#include "base/Services.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

const char* const HVAudioPlayerDidChangeAudioFileNotification = "HVAudioPlayerDidChangeAudioFileNotification";
const char* const HVAudioPlayerDidChangeOutputDeviceNotification = "HVAudioPlayerDidChangeOutputDeviceNotification";
const char* const HVAudioPlayerDidChangePanNotification = "HVAudioPlayerDidChangePanNotification";
const char* const HVAudioPlayerDidChangePlayStateNotification = "HVAudioPlayerDidChangePlayStateNotification";
const char* const HVAudioPlayerDidChangeVolumeNotification = "HVAudioPlayerDidChangeVolumeNotification";
const char* const HVAudioPlayerDidReachEndOfFileNotification = "HVAudioPlayerDidReachEndOfFileNotification";
const char* const HVAudioPlayerDidSeekNotification = "HVAudioPlayerDidSeekNotification";

namespace {
// How long the worker sleeps when there is nothing to do, or the reader is busy.
constexpr auto kWorkerNap = std::chrono::milliseconds(2);
}  // namespace

std::unique_ptr<HVAudioPlayer> HVAudioPlayer::audioPlayer(HVAudioPlayerDelegate* delegate)
{
    return std::make_unique<HVAudioPlayer>(sharedAudioBackend(), services::scheduler(), delegate);
}

std::unique_ptr<HVAudioPlayer> HVAudioPlayer::audioPlayerWithAudioFile(HVAudioFile* file,
                                                                       HVAudioPlayerDelegate* delegate)
{
    auto p = audioPlayer(delegate);
    p->setAudioFile(file);
    return p;
}

std::unique_ptr<HVAudioPlayer> HVAudioPlayer::audioPlayerWithURL(const std::string& path,
                                                                 HVAudioPlayerDelegate* delegate)
{
    auto p = audioPlayer(delegate);
    p->setAudioFileWithURL(path);
    return p;
}

HVAudioPlayer& HVAudioPlayer::sharedAudioPlayer()
{
    // Not deleted, so its worker and output are not torn down among the static destructors at
    // exit.
    static HVAudioPlayer* player = new HVAudioPlayer(sharedAudioBackend(), services::scheduler());
    return *player;
}

HVAudioPlayer::HVAudioPlayer(AudioBackend& backend, Scheduler& scheduler, HVAudioPlayerDelegate* delegate)
    : scheduler_(scheduler),
      mainQueue_(HVAudioMainQueue::create(scheduler)),
      delegate_(delegate)
{
    for (auto& r : ring_) r = static_cast<float*>(std::calloc(kRingFrames, sizeof(float)));
    readList_ = HVAudioUtilities::audioBufferListWithNumberOfFrames(kReadFrames, 2, false);
    // The output has to exist before playFormat() runs, since that asks it for its rate. It starts
    // without a data source; setOutput() attaches the player as both source and delegate.
    setOutput(HVOutput::outputWithDataSource(backend, nullptr, 0.0f));
    output_->setInputFormat(playFormat());
}

HVAudioPlayer::~HVAudioPlayer()
{
    // The worker goes first because it uses the file, the read list and the ring, which are all
    // released below.
    stopWorker();
    if (output_) {
        output_->setDataSource(nullptr);
        output_->setDelegate(nullptr);
        output_.reset();  // the audio thread is done with the ring after this
    }
    if (holding_) mainQueue_->release();
    file_.reset();
    HVAudioUtilities::freeBufferList(readList_);
    for (auto& r : ring_) std::free(r);
}

void HVAudioPlayer::setOutput(std::unique_ptr<HVOutput> output)
{
    // The old output is detached before it is replaced, so that it no longer has the player as
    // source or delegate.
    if (output_) {
        output_->setDataSource(nullptr);
        output_->setDelegate(nullptr);
    }
    output_ = std::move(output);
    if (output_) {
        output_->setDataSource(this);
        output_->setDelegate(this);
    }
}

// Stereo float non-interleaved at the rate the output plays.
AudioStreamBasicDescription HVAudioPlayer::playFormat() const
{
    double rate = output_ ? output_->streamDescription().mSampleRate : 0.0;
    if (!(rate > 0)) rate = HVAudioFile::kDefaultClientFormatSampleRate;
    return HVAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(static_cast<float>(rate));
}

void HVAudioPlayer::setAudioFile(HVAudioFile* file)
{
    // The worker holds a plain pointer to the current file and writes the ring positions, so it
    // must have ended before either is changed here.
    stopWorker();
    hasFile_.store(false, std::memory_order_release);
    // The player reads from its own copy, so the caller may destroy the file it passed in as soon
    // as this returns, as setAudioFileWithURL() does.
    file_ = file ? file->copy() : nullptr;
    const AudioStreamBasicDescription format = playFormat();
    if (file_) {
        file_->setClientFormat(format);
        file_->setDelegate(this);
    }
    // With or without a file the output is told a real format, never an empty one.
    output_->setInputFormat(format);
    // What the ring holds belongs to the old file.
    const std::uint64_t written = write_.load(std::memory_order_relaxed);
    // Empties the ring without touching read_, which the audio thread may be advancing. With
    // write_ at 9000 and read_ at 7000, discard_ becomes 9000 and the next callback starts there.
    publishWrite(written, written, file_ ? file_->frameIndex() : 0);
    dropDiscardedWhilePaused();
    // A seek still waiting was meant for the old file.
    pendingSeek_.store(-1);
    endState_.store(0);
    if (file_) {
        hasFile_.store(true, std::memory_order_release);
        startWorker();
        // The hold keeps the main queue polling while there is a file; the worker's postings do
        // not call expect() themselves. holding_ limits the player to one hold, however many files
        // are set in a row.
        if (!holding_) mainQueue_->hold();
        holding_ = true;
    } else if (holding_) {
        mainQueue_->release();
        holding_ = false;
    }
    notify(HVAudioPlayerDidChangeAudioFileNotification);
}

void HVAudioPlayer::setAudioFileWithURL(const std::string& path)
{
    auto reader = HVAudioFile::audioFileWithURL(path, this);
    setAudioFile(reader.get());
}

void HVAudioPlayer::play()
{
    output_->startPlayback();
    tailFrames_.store(tailFrames(), std::memory_order_relaxed);
}

// One block of the output and two server periods (the longest people run when unknown).
std::uint64_t HVAudioPlayer::tailFrames() const
{
    std::uint64_t period = 4096;
    // A missing or dead client, or one that reports no buffer size, leaves the 4096 assumed above.
    // A period of 1024 gives kBlockFrames + 2048.
    if (const AudioClient* c = output_->outputAudioUnit(); c && c->isAlive() && c->bufferSize() > 0) {
        period = c->bufferSize();
    }
    return HVOutput::kBlockFrames + 2 * period;
}

// Only the output stops. The worker goes on filling the ring until another block no longer fits,
// so playback can resume from buffered frames.
void HVAudioPlayer::pause() { output_->stopPlayback(); }

void HVAudioPlayer::playAudioFile(HVAudioFile* file)
{
    pause();
    setAudioFile(file);
    play();
}

// Only records the request; the worker carries it out and seekDone() announces it. A later call
// replaces a request not yet taken up. Negative frames become 0 because -1 in pendingSeek_ means
// that no seek is waiting.
void HVAudioPlayer::seekToFrame(std::int64_t frame)
{
    if (!file_) return;
    // Cleared before the request is stored, so that the worker treats this as a seek that drops
    // the ring and not as a loop's return.
    loopSeek_.store(false, std::memory_order_release);
    pendingSeek_.store(std::max<std::int64_t>(frame, 0), std::memory_order_release);
    workerCv_.notify_one();
}

// Gives the frame being heard, not the one last read: the file position at the ring's write end,
// less what is still buffered.
std::int64_t HVAudioPlayer::frameIndex() const
{
    if (!file_) return 0;
    std::int64_t frame = 0;
    std::uint64_t w = 0, d = 0;
    for (;;) {
        const std::uint32_t before = writeSeq_.load(std::memory_order_acquire);
        frame = frameAtWrite_.load(std::memory_order_relaxed);
        w = write_.load(std::memory_order_relaxed);
        d = discard_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An odd or changed sequence number means publishWrite() was at work during the loads, so
        // the three values may not belong together and are read again.
        if ((before & 1u) == 0 && writeSeq_.load(std::memory_order_relaxed) == before) break;
        std::this_thread::yield();
    }
    // What the audio thread has taken since is simply heard already.
    const std::uint64_t r = std::max(read_.load(std::memory_order_acquire), d);
    const double buffered = w > r ? double(w - r) : 0.0;
    // The ring counts frames at the output's rate, the result at the file's. 4800 buffered frames
    // at 48000 Hz are 4410 frames of a 44100 Hz file.
    const double ahead = buffered * file_->fileFormat().mSampleRate / file_->clientFormat().mSampleRate;
    // Just after a loop the file position is near 0 while the ring still holds the end of the
    // previous pass, so the difference can be negative.
    return std::max<std::int64_t>(0, frame - static_cast<std::int64_t>(ahead + 0.5));
}

// Changes the three values as one set for frameIndex(): the sequence number is odd while they are
// being stored and even afterwards. There must be one writer at a time, which is the worker, or
// the main thread once the worker has been joined.
void HVAudioPlayer::publishWrite(std::uint64_t write, std::uint64_t discard, std::int64_t frameAtWrite)
{
    const std::uint32_t seq = writeSeq_.load(std::memory_order_relaxed);
    writeSeq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    frameAtWrite_.store(frameAtWrite, std::memory_order_relaxed);
    discard_.store(discard, std::memory_order_release);
    // Pairs with the acquire load in output(): whoever sees the new count also sees the samples
    // copied into the ring before it.
    write_.store(write, std::memory_order_release);
    writeSeq_.store(seq + 2, std::memory_order_release);
}

double HVAudioPlayer::currentTime() const
{
    if (!file_ || file_->totalFrames() <= 0) return 0.0;
    return double(frameIndex()) / double(file_->totalFrames()) * file_->duration();
}

std::string HVAudioPlayer::formattedCurrentTime() const
{
    return HVAudioUtilities::displayTimeStringFromSeconds(currentTime());
}

void HVAudioPlayer::setCurrentTime(double seconds)
{
    if (!file_ || file_->duration() <= 0) return;
    // 30 s into a 120 s file of 5292000 frames is frame 1323000. Times outside the file are
    // clamped to its ends.
    const double f = seconds / file_->duration() * double(file_->totalFrames());
    seekToFrame(static_cast<std::int64_t>(std::clamp(f, 0.0, double(file_->totalFrames()))));
}

void HVAudioPlayer::setPan(float pan)
{
    pan_.store(pan, std::memory_order_relaxed);
    output_->setPan(pan);
    notify(HVAudioPlayerDidChangePanNotification);
}

void HVAudioPlayer::setVolume(float volume)
{
    volume_.store(volume, std::memory_order_relaxed);
    output_->setVolume(volume);
    notify(HVAudioPlayerDidChangeVolumeNotification);
}

std::uint32_t HVAudioPlayer::bufferedFrames() const
{
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    const std::uint64_t r = std::max(read_.load(std::memory_order_acquire), discard_.load(std::memory_order_acquire));
    // read_ may have moved past the older write_ value loaded above; the comparison keeps the
    // subtraction from wrapping.
    return w > r ? static_cast<std::uint32_t>(w - r) : 0;
}

// --- Audio thread --------------------------------------------------------------------------------

OSStatus HVAudioPlayer::output(HVOutput*, AudioBufferList* list, std::uint32_t frames, const AudioTimeStamp*)
{
    const std::uint32_t buffers = std::min<std::uint32_t>(list->mNumberBuffers, 2);
    std::uint32_t n = 0;
    if (hasFile_.load(std::memory_order_acquire)) {
        std::uint64_t r = read_.load(std::memory_order_relaxed);
        // Frames before discard_ were dropped by a seek or a new file and are skipped unheard.
        r = std::max(r, discard_.load(std::memory_order_acquire));
        const std::uint64_t w = write_.load(std::memory_order_acquire);
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(w > r ? w - r : 0, frames));
        const float volume = volume_.load(std::memory_order_relaxed);
        const float pan = std::clamp(pan_.load(std::memory_order_relaxed), -1.0f, 1.0f);
        // Pan only lowers the opposite side. Volume 0.8 with pan 0.5 gives 0.4 left and 0.8 right;
        // in the middle both sides get the full volume.
        const float gain[2] = {volume * (pan > 0 ? 1.0f - pan : 1.0f), volume * (pan < 0 ? 1.0f + pan : 1.0f)};
        for (std::uint32_t c = 0; c < buffers; ++c) {
            auto* out = static_cast<float*>(list->mBuffers[c].mData);
            if (!out) continue;
            for (std::uint32_t i = 0; i < n; ++i) out[i] = ring_[c][(r + i) % kRingFrames] * gain[c];
        }
        // Stored after the copy, because the worker may overwrite these slots as soon as it sees
        // the new count.
        read_.store(r + n, std::memory_order_release);
        // Silence counts only once the whole file has been read, so a gap caused by a slow reader
        // does not bring the end closer.
        if (n < frames && endState_.load(std::memory_order_acquire) == 1) {
            silenceAfterEnd_.fetch_add(frames - n, std::memory_order_release);
        }
    }
    for (std::uint32_t c = 0; c < buffers; ++c) {
        auto* out = static_cast<float*>(list->mBuffers[c].mData);
        if (out && n < frames) std::memset(out + n, 0, (frames - n) * sizeof(float));
    }
    return 0;
}

// --- Worker --------------------------------------------------------------------------------------

void HVAudioPlayer::startWorker()
{
    {
        std::lock_guard<std::mutex> g(workerMutex_);
        stopWorker_ = false;
    }
    worker_ = std::thread([this, file = file_.get()] { workerLoop(file); });
}

void HVAudioPlayer::stopWorker()
{
    // Makes repeated calls harmless, and calls made before a worker was started.
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(workerMutex_);
        // Set under the mutex so that the worker cannot miss it between testing its wait condition
        // and falling asleep.
        stopWorker_ = true;
    }
    workerCv_.notify_all();
    worker_.join();
}

// Each pass checks for a stop, carries out a waiting seek, reads at most one block and checks for
// the end, then naps if nothing advanced. endState_ is 0 while reading, 1 once everything is read
// but not yet played out, and 2 once the end is reported.
void HVAudioPlayer::workerLoop(HVAudioFile* file)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> g(workerMutex_);
            if (stopWorker_) return;
        }
        bool busy = false;
        bool progressed = false;

        const std::int64_t seek = pendingSeek_.load(std::memory_order_acquire);
        if (seek >= 0) {
            if (file->seekToFrame(seek)) {
                std::int64_t expected = seek;
                // Clears the request only if it is still the one just done. If 5000 was asked for
                // while the seek to 1000 ran, it stays and the next pass handles it.
                pendingSeek_.compare_exchange_strong(expected, -1);
                // A loop's return keeps what the ring holds; any other seek drops it.
                const std::uint64_t w = write_.load(std::memory_order_relaxed);
                const bool loop = loopSeek_.exchange(false);
                publishWrite(w, loop ? discard_.load(std::memory_order_relaxed) : w, file->frameIndex());
                // Lets reading start again after the end of the file had been reached.
                endState_.store(0);
                post(&HVAudioPlayer::seekDone);
                progressed = true;
            } else {
                busy = true;  // the reader is busy: the seek is tried again, not reported
            }
        }

        if (!busy && pendingSeek_.load() < 0 && endState_.load() == 0) {
            const std::uint64_t w = write_.load(std::memory_order_relaxed);
            // Measured from read_, not discard_: the audio thread may still be copying dropped
            // frames, so their slots stay taken until it has moved on.
            const std::uint64_t used = w - read_.load(std::memory_order_acquire);
            if (used + kReadFrames <= kRingFrames) {
                // Gives the full capacity again before each read, in case the last one changed the
                // sizes.
                for (std::uint32_t c = 0; c < 2; ++c) readList_->mBuffers[c].mDataByteSize = kReadFrames * 4;
                std::uint32_t n = 0;
                bool eof = false;
                if (!file->readFrames(kReadFrames, readList_, &n, &eof)) {
                    busy = true;
                } else {
                    for (std::uint32_t c = 0; c < 2; ++c) {
                        const auto* s = static_cast<const float*>(readList_->mBuffers[c].mData);
                        for (std::uint32_t i = 0; i < n; ++i) ring_[c][(w + i) % kRingFrames] = s[i];
                    }
                    // Published after the samples are in place, together with the file position
                    // that belongs to the new write end.
                    publishWrite(w + n, discard_.load(std::memory_order_relaxed), file->frameIndex());
                    if (eof) {
                        if (shouldLoop_.load()) {
                            std::int64_t none = -1;
                            loopSeek_.store(true, std::memory_order_release);
                            // Asks for a return to frame 0 unless a seek is already waiting, which
                            // then wins. As a loop's return keeps the ring, the end of the file is
                            // still heard before its start.
                            if (!pendingSeek_.compare_exchange_strong(none, 0)) loopSeek_.store(false);
                            post(&HVAudioPlayer::reachedEndLooping);
                        } else {
                            // Zeroed before the state becomes 1, since output() starts counting
                            // then and an old count would report the end too early.
                            silenceAfterEnd_.store(0);
                            endState_.store(1, std::memory_order_release);
                        }
                    }
                    progressed = true;
                }
            }
        }

        // The end is reported once the output has played everything read.
        if (endState_.load() == 1 && bufferedFrames() == 0 &&
            silenceAfterEnd_.load(std::memory_order_acquire) >= tailFrames_.load(std::memory_order_relaxed)) {
            // State 2 keeps the end from being reported again until a seek or a new file resets
            // it.
            endState_.store(2);
            post(&HVAudioPlayer::reachedEnd);
        }

        if (!progressed) {
            std::unique_lock<std::mutex> g(workerMutex_);
            // A waiting seek cuts the nap short only when the reader was not busy; otherwise the
            // same refused seek would be retried without a pause.
            workerCv_.wait_for(g, kWorkerNap, [&] { return stopWorker_ || (!busy && pendingSeek_.load() >= 0); });
        }
    }
}

// Runs fn on the main thread, unless the player is gone by then.
void HVAudioPlayer::post(void (HVAudioPlayer::*fn)())
{
    mainQueue_->post([this, fn, life = std::weak_ptr<int>(life_)] {
        if (!life.expired()) (this->*fn)();
    });
}

void HVAudioPlayer::audioFileUpdatedPosition(HVAudioFile*)
{
    // At most one position posting waits at a time, so a burst of reads leads to a single delegate
    // call.
    if (!positionPosted_.exchange(true)) post(&HVAudioPlayer::positionChanged);
}

// --- Main thread ---------------------------------------------------------------------------------

void HVAudioPlayer::positionChanged()
{
    // Cleared before the position is taken, so an update arriving from here on is posted anew.
    positionPosted_.store(false);
    if (delegate_ && file_) delegate_->audioPlayer(this, frameIndex(), file_.get());
}

void HVAudioPlayer::seekDone()
{
    dropDiscardedWhilePaused();
    notify(HVAudioPlayerDidSeekNotification);
}

// What a seek or a new file left in the ring is skipped by the audio thread when it next runs.
// While the output is stopped it does not run, so the skip is made here, and the worker can
// fill the ring again at once.
void HVAudioPlayer::dropDiscardedWhilePaused()
{
    // While the output plays, read_ belongs to the audio thread and must not be written here.
    if (output_ && output_->isPlaying()) return;
    const std::uint64_t d = discard_.load(std::memory_order_acquire);
    if (read_.load(std::memory_order_relaxed) < d) read_.store(d, std::memory_order_release);
    workerCv_.notify_one();
}

void HVAudioPlayer::reachedEndLooping()
{
    if (delegate_ && file_) delegate_->audioPlayer(this, file_.get());
}

void HVAudioPlayer::reachedEnd()
{
    // The file may have been removed between the posting and this call.
    if (!file_) return;
    if (delegate_) delegate_->audioPlayer(this, file_.get());
    pause();
    // Rewinds after pausing, so the next play() starts from the beginning; the seek also takes the
    // worker out of its end state.
    seekToFrame(0);
    notify(HVAudioPlayerDidReachEndOfFileNotification);
}

void HVAudioPlayer::output(HVOutput*, bool) { notify(HVAudioPlayerDidChangePlayStateNotification); }

void HVAudioPlayer::output(HVOutput*, const HVAudioDevice&) { notify(HVAudioPlayerDidChangeOutputDeviceNotification); }

// Passes the player as sender, so observers can register for one player; they run before this
// returns.
void HVAudioPlayer::notify(const char* name) { HVAudioNotificationCenter::defaultCenter().post(name, this); }
