/*
 * Spaces out the closing of JACK clients and runs the registered closers in the order they were
 * registered. Two time stamps record the latest departure and the latest close, and
 * closeJackClientApart sleeps until the gap after the later of them has passed. The list is plain
 * main-thread data; the stamps are atomic because a departure may be heard on any thread.
 */
#include "platform/JackDeadClients.h"

#include "platform/JackCallbacks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Closer {
    int id;
    std::function<void()> closeDead;
};

std::vector<Closer>& closers()
{
    static std::vector<Closer> list;
    return list;
}

int g_nextId = 1;

// Long enough for every client's thread to have handled a departure it was told of.
constexpr std::int64_t kCloseGapNanoseconds = 50'000'000;
std::atomic<std::int64_t> g_lastLeft{0};   // when a client was last heard leaving (steady ns)
std::atomic<std::int64_t> g_lastClose{0};  // when the process last closed one of its clients

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DeadJackClientCloser::DeadJackClientCloser(std::function<void()> closeDead) : id_(g_nextId++)
{
    closers().push_back({id_, std::move(closeDead)});
}

DeadJackClientCloser::~DeadJackClientCloser()
{
    std::erase_if(closers(), [this](const Closer& c) { return c.id == id_; });
}

void closeDeadJackClients()
{
    for (std::size_t i = 0; i < closers().size(); ++i) closers()[i].closeDead();
}

void onJackClientRegistration(const char*, int registered, void*)
{
    if (!registered) withCancelHeld([] { g_lastLeft.store(steadyNanoseconds(), std::memory_order_relaxed); });
}

void closeJackClientApart(const std::function<void()>& close, bool serverRuns)
{
    if (serverRuns) {
        const std::int64_t last =
            std::max(g_lastClose.load(std::memory_order_relaxed), g_lastLeft.load(std::memory_order_relaxed));
        // An event 20 ms ago leaves 30 ms to sleep; one more than 50 ms ago gives a negative wait
        // and no sleep.
        const std::int64_t wait = last + kCloseGapNanoseconds - steadyNanoseconds();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    }
    close();
    // Stamped once the close has returned, so a slow close does not eat into the next gap.
    g_lastClose.store(steadyNanoseconds(), std::memory_order_relaxed);
}
