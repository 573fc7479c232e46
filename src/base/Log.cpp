#include "base/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

LogSink& sink()
{
    static LogSink s;
    return s;
}

void writeToSink(const std::string& line)
{
    LogSink current;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        current = sink();
    }
    if (current) {
        current(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// A fixed set of slots that any thread may claim without waiting: a writer tries at most
// every slot once, so its work is bounded; the main thread collects the filled slots and
// orders them by their sequence numbers.
constexpr std::size_t kSlots = 256;
constexpr std::size_t kTextBytes = 240;

enum SlotState : int { Empty = 0, Writing = 1, Ready = 2 };

struct Slot {
    std::atomic<int> state{Empty};
    std::uint64_t seq = 0;
    char text[kTextBytes];
};

struct AudioQueue {
    std::array<Slot, kSlots> slots;
    std::atomic<std::uint64_t> nextSeq{0};
    std::atomic<unsigned> dropped{0};
    // Lines marked ready and not yet drained (counted after the mark, so a drain may see a
    // ready line before its count: it takes the line and the count goes briefly below zero).
    // Lets the periodic drain skip the walk over every slot when nothing was logged.
    std::atomic<std::int64_t> pending{0};
};

AudioQueue& audioQueue()
{
    static AudioQueue q;
    return q;
}

}  // namespace

void logLine(const std::string& line) { writeToSink(line); }

void logf(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    writeToSink(buf);
}

LogSink setLogSink(LogSink s)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

void logFromAudioThread(const char* message) noexcept
{
    AudioQueue& q = audioQueue();
    const std::uint64_t seq = q.nextSeq.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& slot = q.slots[(seq + i) % kSlots];
        int expected = Empty;
        if (slot.state.compare_exchange_strong(expected, Writing, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            slot.seq = seq;
            std::size_t n = 0;
            if (message) {
                while (n + 1 < kTextBytes && message[n] != '\0') {
                    slot.text[n] = message[n];
                    ++n;
                }
            }
            slot.text[n] = '\0';
            slot.state.store(Ready, std::memory_order_release);
            q.pending.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    q.dropped.fetch_add(1, std::memory_order_relaxed);
}

int drainAudioLog()
{
    AudioQueue& q = audioQueue();
    if (q.pending.load(std::memory_order_acquire) <= 0 && q.dropped.load(std::memory_order_relaxed) == 0) return 0;
    std::vector<std::pair<std::uint64_t, std::string>> lines;
    for (Slot& slot : q.slots) {
        if (slot.state.load(std::memory_order_acquire) == Ready) {
            lines.emplace_back(slot.seq, std::string(slot.text));
            slot.state.store(Empty, std::memory_order_release);
        }
    }
    q.pending.fetch_sub(static_cast<std::int64_t>(lines.size()), std::memory_order_relaxed);
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& l : lines) writeToSink(l.second);
    unsigned dropped = q.dropped.exchange(0, std::memory_order_relaxed);
    if (dropped) writeToSink("audio log: " + std::to_string(dropped) + " messages dropped");
    return static_cast<int>(lines.size());
}

unsigned droppedAudioLogMessages() { return audioQueue().dropped.load(std::memory_order_relaxed); }
