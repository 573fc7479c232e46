#include "engine/RingBuffer.h"

#include "base/Log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <sys/mman.h>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Whether the build runs under ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define LUMVARA_RING_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMVARA_RING_TSAN 1
#endif
#endif

// The consumer may copy a slot while the producer rewrites it; it then finds the slot in
// the producer's announced claim and throws the copy away. So a copy that overlaps a write
// is never used, torn or not, and the samples need no per-sample atomicity; what matters is
// the order: the claim is visible before any sample of the write (the release fence after
// the claim), and the samples before the write counter (its release store). Plain copies
// let the compiler vectorise the audio thread's stores. Under ThreadSanitizer the samples
// move through relaxed atomics instead, so the race the protocol tolerates is not reported
// and the stress tests check the protocol itself.
inline void storeSamples(float* dst, const float* src, std::size_t n) noexcept
{
#ifdef LUMVARA_RING_TSAN
    for (std::size_t k = 0; k < n; ++k) std::atomic_ref<float>(dst[k]).store(src[k], kRelaxed);
#else
    std::memcpy(dst, src, n * sizeof(float));
#endif
}

// RingBuffer's producer: the same copy with streaming stores, which write whole lines
// without first fetching them from the consumer's cache (the consumer read them last).
// Unlike plain stores they may become visible before an earlier store or after a later
// one, so the producer fences them on both sides (streamFence): after announcing its
// claim, and before publishing the write counter.
inline void streamSamples(float* dst, const float* src, std::size_t n) noexcept
{
#ifdef LUMVARA_RING_TSAN
    storeSamples(dst, src, n);
#else
    std::size_t k = 0;
    for (; k < n && (reinterpret_cast<std::uintptr_t>(dst + k) & 15u) != 0; ++k) dst[k] = src[k];
    for (; k + 4 <= n; k += 4) _mm_stream_ps(dst + k, _mm_loadu_ps(src + k));
    for (; k < n; ++k) dst[k] = src[k];
#endif
}

inline void streamFence() noexcept
{
#ifndef LUMVARA_RING_TSAN
    _mm_sfence();
#endif
}

inline void storeZeros(float* dst, std::size_t n) noexcept
{
#ifdef LUMVARA_RING_TSAN
    for (std::size_t k = 0; k < n; ++k) std::atomic_ref<float>(dst[k]).store(0.0f, kRelaxed);
#else
    std::memset(dst, 0, n * sizeof(float));
#endif
}

// The copy is followed by an acquire fence before the claim is read (see copyOut).
inline void loadSamples(float* dst, float* src, std::size_t n) noexcept
{
#ifdef LUMVARA_RING_TSAN
    for (std::size_t k = 0; k < n; ++k) dst[k] = std::atomic_ref<float>(src[k]).load(kRelaxed);
#else
    std::memcpy(dst, src, n * sizeof(float));
#endif
}

// The producer's claim, then a fence so that no sample store of the write is seen first.
inline void announce(std::atomic<std::uint64_t>& claim, std::uint64_t end) noexcept
{
    claim.store(end, kRelaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

// The consumer's check of the claim after a copy: no sample load of the copy is done later.
inline std::uint64_t claimAfterCopy(const std::atomic<std::uint64_t>& claim) noexcept
{
    std::atomic_thread_fence(std::memory_order_acquire);
    return claim.load(kRelaxed);
}

// Oldest frame whose slot nobody is rewriting, given the producer's announced end.
inline std::uint64_t firstSafe(std::uint64_t claim, std::uint64_t slots) noexcept
{
    return claim > slots ? claim - slots : 0;
}

// Zeroed storage for n floats, aligned to a cache line. A block of 2 MiB or more is
// aligned to 2 MiB and asks the kernel for huge pages: the analysis ring is read and
// written in 64 places at once, each on its own small page otherwise, and every period's
// write and every tick's read would begin with as many page-table walks. The zeroing
// touches every page here, at set-up, so the audio thread never faults one in.
float* allocateSamples(std::size_t n)
{
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(float);
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : 64;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, bytes);
    if (p == nullptr) throw std::bad_alloc();
    if (alignment == kHugePage) ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: small pages work too
    std::memset(p, 0, bytes);
    return static_cast<float*>(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// RingBuffer

RingBuffer::RingBuffer(int channels, int bufferLen, int maxBufferLen)
    : channels_(std::clamp(channels, 1, kMaxChannels)),
      bufferLen_(std::max(bufferLen, 2)),
      maxBufferLen_(std::max(maxBufferLen, bufferLen_))
{
    constexpr std::size_t kLineFloats = 64 / sizeof(float);
    stride_ = (static_cast<std::size_t>(maxBufferLen_) + kLineFloats - 1) / kLineFloats * kLineFloats + kLineFloats;
    storage_.reset(allocateSamples(static_cast<std::size_t>(channels_) * stride_));
}

void RingBuffer::FreeSamples::operator()(float* p) const noexcept { std::free(p); }

void RingBuffer::reset() noexcept { read_.store(written_.load(std::memory_order_acquire), std::memory_order_release); }

void RingBuffer::setBufferLen(int bufferLen) noexcept
{
    bufferLen_ = std::clamp(bufferLen, 2, maxBufferLen_);
    writeClaim_.store(0, kRelaxed);
    written_.store(0, std::memory_order_release);
    read_.store(0, std::memory_order_release);
}

void RingBuffer::produce(const float* const* source, int len, int channelsUsed) noexcept
{
    if (channelsUsed < 1 || len <= 0 || source == nullptr) return;
    const int used = std::min(channelsUsed, channels_);
    const auto slots = static_cast<std::size_t>(bufferLen_);
    const std::uint64_t w = written_.load(kRelaxed);

    announce(writeClaim_, w + static_cast<std::uint64_t>(len));
    streamFence();

    const auto pos0 = static_cast<std::size_t>(w % slots);
    for (int c = 0; c < used; ++c) {
        float* dst = channel(c);
        const float* src = source[c];
        std::size_t done = 0;
        std::size_t pos = pos0;
        const auto total = static_cast<std::size_t>(len);
        while (done < total) {
            const std::size_t run = std::min(total - done, slots - pos);
            if (src)
                streamSamples(dst + pos, src + done, run);
            else
                storeZeros(dst + pos, run);  // a channel without a buffer reads as silence
            done += run;
            pos = 0;
        }
    }
    streamFence();
    written_.store(w + static_cast<std::uint64_t>(len), std::memory_order_release);
}

int RingBuffer::dataInBuffer() const noexcept
{
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    return static_cast<int>(w - oldestQueued(w, read_.load(std::memory_order_acquire)));
}

std::uint64_t RingBuffer::oldestQueued(std::uint64_t written, std::uint64_t from) const noexcept
{
    const std::uint64_t cap = static_cast<std::uint64_t>(bufferLen_) - 1;
    const std::uint64_t start = std::min(from, written);
    return written - start > cap ? written - cap : start;  // the producer overwrote the oldest frames
}

int RingBuffer::consume(float* const* destination, int wanted, int channels)
{
    return copyOut(destination, wanted, channels, false);
}

int RingBuffer::copyOut(float* const* destination, int wanted, int channels, bool allOrNothing)
{
    const int chans = destination == nullptr ? 0 : std::min(channels, channels_);
    const auto slots = static_cast<std::uint64_t>(bufferLen_);
    const std::uint64_t want = wanted > 0 ? static_cast<std::uint64_t>(wanted) : 0;
    std::uint64_t from = read_.load(kRelaxed);

    constexpr int kAttempts = 4;
    for (int attempt = 0;; ++attempt) {
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        std::uint64_t start = oldestQueued(w, from);
        const std::uint64_t avail = w - start;

        if (avail < want) {
            if (attempt == 0 || allOrNothing) {
                char line[96];
                std::snprintf(line, sizeof line, "Not enough data in buffer, got only %d %d chans",
                              static_cast<int>(avail), allOrNothing ? 0 : channels_);
                logLine(line);
            }
            if (allOrNothing) {
                read_.store(start, std::memory_order_release);
                return 0;
            }
        }
        std::uint64_t got = std::min(want, avail);

        if (chans > 0 && got > 0) {
            const auto pos0 = static_cast<std::size_t>(start % slots);
            for (int c = 0; c < chans; ++c) {
                float* src = channel(c);
                float* dst = destination[c];
                std::size_t done = 0;
                std::size_t pos = pos0;
                while (done < got) {
                    const std::size_t run = std::min<std::size_t>(got - done, slots - pos);
                    loadSamples(dst + done, src + pos, run);
                    done += run;
                    pos = 0;
                }
            }
            const std::uint64_t safe = firstSafe(claimAfterCopy(writeClaim_), slots);
            if (start < safe) {
                // Some of the oldest frames copied were being rewritten meanwhile.
                if (attempt + 1 < kAttempts) {
                    from = safe;
                    continue;
                }
                // Keep the frames that were safe; the torn head counts as overwritten.
                const std::uint64_t drop = std::min(safe - start, got);
                for (int c = 0; c < chans; ++c)
                    std::memmove(destination[c], destination[c] + drop,
                                 static_cast<std::size_t>(got - drop) * sizeof(float));
                start += drop;
                got -= drop;
                if (allOrNothing && got < want) {
                    read_.store(start, std::memory_order_release);
                    return 0;
                }
            }
        }
        read_.store(start + got, std::memory_order_release);
        return static_cast<int>(got);
    }
}

bool RingBuffer::peek(const float** where, int wanted, int channels, std::uint64_t& start) const noexcept
{
#ifdef LUMVARA_RING_TSAN
    (void)where, (void)wanted, (void)channels, (void)start;
    return false;
#else
    if (wanted <= 0 || (channels > 0 && where == nullptr)) return false;
    const auto slots = static_cast<std::uint64_t>(bufferLen_);
    const auto want = static_cast<std::uint64_t>(wanted);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::uint64_t from = oldestQueued(w, read_.load(kRelaxed));
    if (w - from < want) return false;
    const auto pos = static_cast<std::size_t>(from % slots);
    if (pos + want > slots) return false;
    if (from < firstSafe(writeClaim_.load(kRelaxed), slots)) return false;
    const int chans = std::min(channels, channels_);
    for (int c = 0; c < chans; ++c) where[c] = channel(c) + pos;
    start = from;
    return true;
#endif
}

bool RingBuffer::finishPeek(std::uint64_t start, int frames) noexcept
{
    const auto slots = static_cast<std::uint64_t>(bufferLen_);
    if (start < firstSafe(claimAfterCopy(writeClaim_), slots)) return false;
    read_.store(start + static_cast<std::uint64_t>(std::max(frames, 0)), std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------------------
// BlockRingBuffer

BlockRingBuffer::BlockRingBuffer(int blockLen, int numBlocks, int refillBlocks, int queueLimit)
    : blockLen_(std::max(blockLen, 1)),
      numBlocks_(std::clamp(numBlocks, 2, kMaxBlocks))
{
    const auto n = static_cast<std::size_t>(blockLen_) * static_cast<std::size_t>(numBlocks_);
    left_.assign(n, 0.0f);
    right_.assign(n, 0.0f);
    const int cap = numBlocks_ - 1;
    // "More than numBlocks / 1.5 queued", as a whole number of blocks.
    const int defaultRefill = static_cast<int>(static_cast<double>(numBlocks_) / 1.5) + 1;
    baseLimit_ = queueLimit > 0 ? std::min(queueLimit, cap) : cap;
    baseRefill_ = std::min(refillBlocks > 0 ? refillBlocks : defaultRefill, baseLimit_);
    refill_.store(baseRefill_, kRelaxed);
    limit_.store(baseLimit_, kRelaxed);
}

void BlockRingBuffer::setPeriodBlocks(int blocks) noexcept
{
    if (blocks == periodBlocks_) return;
    periodBlocks_ = blocks;
    const int cap = numBlocks_ - 1;
    const int limit = std::min(cap, std::max(baseLimit_, 2 * std::max(blocks, 0) + 3));
    limit_.store(limit, kRelaxed);
    refill_.store(std::min(limit, std::max(baseRefill_, blocks)), kRelaxed);
}

int BlockRingBuffer::sizeNow() const noexcept
{
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const auto limit = static_cast<std::uint64_t>(limit_.load(kRelaxed));
    const std::uint64_t queued = w > r ? w - r : 0;
    return static_cast<int>(std::min(queued, limit));
}

void BlockRingBuffer::produce(const float* left, const float* right, int len) noexcept
{
    const std::uint64_t w = written_.load(kRelaxed);
    announce(writeClaim_, w + 1);

    const auto bl = static_cast<std::size_t>(blockLen_);
    const std::size_t n = len > 0 ? std::min(static_cast<std::size_t>(len), bl) : 0;
    const std::size_t off = static_cast<std::size_t>(w % static_cast<std::uint64_t>(numBlocks_)) * bl;
    if (left)
        storeSamples(left_.data() + off, left, n);
    else
        storeZeros(left_.data() + off, n);
    if (right)
        storeSamples(right_.data() + off, right, n);
    else
        storeZeros(right_.data() + off, n);
    storeZeros(left_.data() + off + n, bl - n);
    storeZeros(right_.data() + off + n, bl - n);

    written_.store(w + 1, std::memory_order_release);
    // Pairs with the fence in consume: either the consumer's switch to filling is seen here,
    // or this block is seen by the consumer's second look.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    endFillingIfQueued();
}

void BlockRingBuffer::endFillingIfQueued() noexcept
{
    const int size = sizeNow();
    if (size >= refill_.load(kRelaxed) && filling_.load(std::memory_order_acquire)) {
        bool expected = true;
        if (filling_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
            char line[64];
            std::snprintf(line, sizeof line, "Buffer has now %d blocks, continue", size);
            logFromAudioThread(line);
        }
    }
}

bool BlockRingBuffer::consume(float* left, float* right) noexcept
{
    if (!filling_.load(std::memory_order_acquire)) {
        const auto slots = static_cast<std::uint64_t>(numBlocks_);
        // Blocks beyond the queue limit are the oldest: skipped, as a full ring would.
        const auto cap = static_cast<std::uint64_t>(limit_.load(kRelaxed));
        const auto bl = static_cast<std::size_t>(blockLen_);
        std::uint64_t from = read_.load(kRelaxed);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint64_t w = written_.load(std::memory_order_acquire);
            std::uint64_t start = std::min(from, w);
            if (w - start > cap) start = w - cap;
            if (start == w) {
                // Ran dry: refill before delivering again. Blocks the producer queued since
                // we looked may already be enough, and it ends filling only when it produces
                // again, so look once more (a producer that waits for us would wait forever).
                bool expected = false;
                if (filling_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
                    std::atomic_thread_fence(std::memory_order_seq_cst);
                    endFillingIfQueued();
                }
                break;
            }
            const std::size_t off = static_cast<std::size_t>(start % slots) * bl;
            if (left) loadSamples(left, left_.data() + off, bl);
            if (right) loadSamples(right, right_.data() + off, bl);
            const std::uint64_t safe = firstSafe(claimAfterCopy(writeClaim_), slots);
            if (start >= safe) {
                read_.store(start + 1, std::memory_order_release);
                return true;
            }
            from = safe;  // that block was rewritten while we copied it; take a newer one
        }
    }
    logFromAudioThread("Buffer empty, start filling!");
    return false;
}

// ---------------------------------------------------------------------------------------
// MonoRingBuffer

MonoRingBuffer::MonoRingBuffer(int bufferLen) : ring_(1, bufferLen) {}

void MonoRingBuffer::produce(const float* source, int len) noexcept
{
    const float* const src[1] = {source};
    ring_.produce(src, len, 1);
}

int MonoRingBuffer::consume(float* destination, int wanted)
{
    float* const dst[1] = {destination};
    return ring_.copyOut(dst, wanted, 1, true);
}
