#pragma once
// Lock-free rings that carry audio between the audio threads and the main thread. Each
// instance has exactly one producing thread and one consuming thread.
//
// How they stay consistent without locks: the producer and the consumer each own one
// monotonic 64-bit counter of frames (blocks) ever written and ever read. The producer
// never moves the read counter; when it outruns the consumer, the consumer finds more
// than capacity queued and skips the oldest frames itself. Before the producer touches a
// slot it announces the range it is about to write; after a copy, the consumer checks that
// announcement and throws away (and retries) any frame whose slot was being reused while
// it copied. So a full ring keeps the newest capacity frames, a consumer never receives a
// frame twice, and never a torn one. Samples are moved with plain (vectorised) copies
// ordered by fences around the claim (RingBuffer's producer uses streaming stores, which
// do not fetch the lines the consumer last read); see RingBuffer.cpp.
//
// Layouts used by the engine (KALAudioEngine):
// - analysis ring: 64 channels; channel i carries the channel at display position i;
//   kAnalysisRingFrames slots (2560 and two of the largest server periods, rounded up to
//   whole windows).
// - stream ring: 2 channels; channel 0 the mono sum (streaming mode 0) or the left of the
//   monitor mix (mode 1), channel 1 the right in mode 1 and zeros in mode 0; 1280 slots at
//   48 kHz and 2560 at 96 kHz, each with two of the largest server periods on top
//   (kStreamRingFrames48k, kStreamRingMaxFrames).
// - output block ring: 128-frame blocks, left and right, with room for two 4096-frame server
//   periods on top of the 6 blocks a 128-frame period needs (see KALAudioEngine).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RingBuffer {
public:
    static constexpr int kMaxChannels = 64;

    // `channels` (1 to 64) arrays of `bufferLen` zeroed slots. A ring of N slots holds at
    // most N - 1 frames. `maxBufferLen` (default: bufferLen) is the storage allocated, so
    // setBufferLen can later choose any length up to it without allocating.
    RingBuffer(int channels, int bufferLen, int maxBufferLen = 0);
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Consumer side: empties the ring.
    void reset() noexcept;
    // Changes the number of slots (2 to the allocated length) and empties the ring. Only
    // while no producer runs (the engine does it while stopped).
    void setBufferLen(int bufferLen) noexcept;

    // Producer thread. Appends `len` frames of source channels 0 to channelsUsed - 1 to
    // ring channels 0 to channelsUsed - 1 (other ring channels keep what they held; a null
    // source channel is stored as zeros).
    // channelsUsed < 1 does nothing; channelsUsed is capped at channels().
    void produce(const float* const* source, int len, int channelsUsed) noexcept;

    // Either thread: frames queued per channel, 0 to bufferLen() - 1.
    int dataInBuffer() const noexcept;

    // Consumer thread. Removes up to `wanted` frames, the oldest queued, and copies them
    // into destination channels 0 to channels - 1 (channels < 1 drops them without
    // copying; channels is capped at channels()). Returns the number removed. Asking for
    // more than is queued delivers what there is and logs
    // "Not enough data in buffer, got only %d %d chans".
    int consume(float* const* destination, int wanted, int channels);

    // Consumer thread, for a reader that can use the frames where they lie: points where[c]
    // at the oldest `wanted` queued frames of channels 0 to channels - 1 and sets `start`,
    // when that many are queued, they do not wrap around the end of the slots and the
    // producer is not rewriting them. Otherwise returns false and nothing changes (and
    // always under ThreadSanitizer, whose reports would drown the race this allows). The
    // frames stay queued until finishPeek(start, wanted), which removes them and returns
    // whether the producer left them alone meanwhile; when it did not, nothing is removed
    // and whatever was read through the pointers must be thrown away (consume then skips
    // the rewritten frames as usual).
    bool peek(const float** where, int wanted, int channels, std::uint64_t& start) const noexcept;
    bool finishPeek(std::uint64_t start, int frames) noexcept;

    int channels() const noexcept { return channels_; }
    int bufferLen() const noexcept { return bufferLen_; }

private:
    int copyOut(float* const* destination, int wanted, int channels, bool allOrNothing);
    // The oldest frame still queued for a reader at `from`, given the frames written.
    std::uint64_t oldestQueued(std::uint64_t written, std::uint64_t from) const noexcept;
    friend class MonoRingBuffer;

    float* channel(int c) const noexcept { return storage_.get() + static_cast<std::size_t>(c) * stride_; }

    struct FreeSamples {
        void operator()(float* p) const noexcept;
    };
    // All channels in one block: each channel starts on a cache line, and channels lie a
    // line more than whole lines apart, so that the same frame of neighbouring channels
    // falls in different cache sets (the audio thread writes, and the analysis reads, many
    // channels at one position).
    std::unique_ptr<float[], FreeSamples> storage_;
    std::size_t stride_ = 0;  // floats from one channel's first slot to the next one's
    int channels_;
    int bufferLen_;
    int maxBufferLen_;
    alignas(64) std::atomic<std::uint64_t> writeClaim_{0};  // producer: frames being written up to
    alignas(64) std::atomic<std::uint64_t> written_{0};     // producer: frames published
    alignas(64) std::atomic<std::uint64_t> read_{0};        // consumer: frames taken or skipped
};

// A queue of stereo blocks of fixed length between the input callback and the output data
// source. Drops the oldest block when more than the queue limit is queued; after running dry
// it refuses to deliver until the refill count is queued again. By default the limit is the
// capacity (numBlocks - 1) and the refill count the first whole number above numBlocks / 1.5
// (5 of a 6-slot ring).
//
// The slots can be many more than the queue ever needs at a small server period: the engine
// makes room for the largest period at set-up, and tells the ring the period's length in
// blocks (setPeriodBlocks) so that it refills to at least one period and keeps at most two
// periods and a margin, never more latency than the period asks for.
//
// Unlike a ring that hands out its own storage, consume copies the block into the
// caller's buffers, so the producer may reuse the slot at once.
class BlockRingBuffer {
public:
    // Two 4096-frame periods of 128-frame blocks and a margin fit.
    static constexpr int kMaxBlocks = 128;

    // `numBlocks` slots (2 to kMaxBlocks) of `blockLen` frames; holds at most numBlocks - 1
    // blocks. `refillBlocks` and `queueLimit` (0: the defaults above) are the smallest values
    // setPeriodBlocks keeps. Starts empty and filling.
    BlockRingBuffer(int blockLen = 512, int numBlocks = 5, int refillBlocks = 0, int queueLimit = 0);
    BlockRingBuffer(const BlockRingBuffer&) = delete;
    BlockRingBuffer& operator=(const BlockRingBuffer&) = delete;

    void clear() noexcept {}  // does nothing, as before

    // Either thread: queued blocks.
    int sizeNow() const noexcept;
    bool filling() const noexcept { return filling_.load(std::memory_order_acquire); }

    // Producer thread: copies min(len, blockLen) frames of each side into the next block
    // (the rest of the block is zeroed). Logs "Buffer has now %d blocks, continue" through
    // the audio-thread log when the ring leaves the filling state.
    void produce(const float* left, const float* right, int len) noexcept;

    // Consumer thread: copies the oldest block (blockLen frames) into left and right and
    // returns true; or, when the ring is empty or still filling, logs
    // "Buffer empty, start filling!" through the audio-thread log, enters the filling
    // state and returns false, leaving left and right untouched.
    bool consume(float* left, float* right) noexcept;

    int blockLen() const noexcept { return blockLen_; }
    int numBlocks() const noexcept { return numBlocks_; }

    // Producer thread: the server period is now `blocks` blocks long. Refill count becomes
    // max(base, blocks); queue limit max(base, 2 * blocks + 3), at most the capacity. So a
    // whole period is queued before delivery resumes, and one period's blocks never push
    // out the ones the output is about to play, whatever order the two sides run in.
    void setPeriodBlocks(int blocks) noexcept;
    int refillBlocks() const noexcept { return refill_.load(std::memory_order_relaxed); }
    int queueLimit() const noexcept { return limit_.load(std::memory_order_relaxed); }

private:
    // Leaves the filling state when at least the refill count is queued (either side).
    void endFillingIfQueued() noexcept;

    std::vector<float> left_;  // numBlocks * blockLen
    std::vector<float> right_;
    int blockLen_;
    int numBlocks_;
    int baseRefill_;
    int baseLimit_;
    int periodBlocks_ = 0;  // producer
    std::atomic<int> refill_;
    std::atomic<int> limit_;
    alignas(64) std::atomic<std::uint64_t> writeClaim_{0};
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    alignas(64) std::atomic<bool> filling_{true};
};

// A one-channel ring whose read is all or nothing. Nothing in the program makes one.
class MonoRingBuffer {
public:
    explicit MonoRingBuffer(int bufferLen);

    void reset() noexcept { ring_.reset(); }
    void produce(const float* source, int len) noexcept;
    int dataInBuffer() const noexcept { return ring_.dataInBuffer(); }
    // Copies exactly `wanted` frames and returns wanted when at least that many are
    // queued; otherwise logs "Not enough data in buffer, got only %d %d chans" (with the
    // queued count and 0), removes nothing and returns 0.
    int consume(float* destination, int wanted);

    bool stereo() const noexcept { return stereo_; }
    void setStereo(bool s) noexcept { stereo_ = s; }

private:
    RingBuffer ring_;
    bool stereo_ = false;
};
