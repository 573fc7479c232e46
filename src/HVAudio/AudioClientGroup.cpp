/*
 * Lets several units share one real server client, so that their handlers run one after another in
 * the same audio cycle. Starting a unit lays the requested port counts out as consecutive slices
 * of the real client's ports, and connections are translated from unit numbers to real ones
 * through the slice. process() hands running units their slices and writes silence for stopped
 * ones. Changing the layout of a running client stops it, which drops its connections, so each
 * unit records its own for replay. After a server loss, reattach() rebuilds ports and connections
 * from the same records.
 */
#include "HVAudio/AudioClientGroup.h"

#include "base/Log.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// Status of a call on a unit whose server has gone away or that holds no ports yet.
constexpr int kFailed = -1;
}  // namespace

// One unit as its owner sees it. Its destructor calls back into the group, so the group must
// outlive it.
class AudioClientGroup::Member : public AudioClient {
public:
    Member(AudioClientGroup& group, AudioProcessHandler* handler) : group_(group), handler_(handler) {}
    ~Member() override { group_.forget(this); }

    std::string name() const override { return group_.real_ ? group_.real_->name() : group_.clientName_; }

    int setPortCounts(std::uint32_t inputs, std::uint32_t outputs) override
    {
        // Only records the request; the real ports change when activate() finds that the slots no
        // longer match. Running units are therefore not disturbed here.
        if (!isAlive() || active_.load(std::memory_order_relaxed)) return kFailed;
        ins_ = inputs;
        outs_ = outputs;
        return 0;
    }
    std::uint32_t inputPortCount() const override { return ins_; }
    std::uint32_t outputPortCount() const override { return outs_; }

    int activate() override
    {
        if (!isAlive()) return kFailed;
        if (active_.load(std::memory_order_relaxed)) return 0;
        const bool before = wanted_;
        // Set before the comparison, since only wanted units get a slot. deactivate() leaves it
        // set, so a restart with unchanged counts keeps the slot and does not interrupt the
        // others.
        wanted_ = true;
        int st = group_.slotsMatch() ? 0 : group_.relayout();
        if (st == 0) st = group_.activateReal();
        if (st != 0) {
            wanted_ = before;
            return st;
        }
        // Comes last, so that process() writes silence for this unit until its start has
        // succeeded.
        active_.store(true, std::memory_order_seq_cst);
        return 0;
    }

    int deactivate() override
    {
        if (!isAlive()) return kFailed;
        if (!active_.load(std::memory_order_relaxed)) return 0;
        // Cleared first: later cycles no longer enter the handler, and the search below does not
        // count this unit.
        active_.store(false, std::memory_order_seq_cst);
        const bool othersRun = std::any_of(group_.members_.begin(), group_.members_.end(),
                                           [](const Member* m) { return m->active_.load(std::memory_order_relaxed); });
        if (othersRun) {
            // The others keep running: wait out the cycle that may still be in this unit,
            // then drop this unit's connections as a stopped client's are dropped.
            group_.waitForCycleEnd();
            disconnectAll();
        } else if (const int st = group_.real_->deactivate(); st != 0) {
            active_.store(true, std::memory_order_seq_cst);
            return st;
        }
        connections_.clear();
        return 0;
    }

    bool isActive() const override { return active_.load(std::memory_order_relaxed) && isAlive(); }

    int connectFromDevice(const std::string& uid, std::uint32_t deviceChannel, std::uint32_t ourInput) override
    {
        return connect(false, uid, deviceChannel, ourInput);
    }
    int connectToDevice(std::uint32_t ourOutput, const std::string& uid, std::uint32_t deviceChannel) override
    {
        return connect(true, uid, deviceChannel, ourOutput);
    }

    void disconnectAll() override
    {
        connections_.clear();
        const Slot* s = slot();
        if (!isAlive() || !s) return;
        // The slot's counts are used, not ins_ and outs_: those may already hold a new request
        // while the real ports still follow the old layout.
        for (std::uint32_t i = 0; i < s->inCount; ++i) group_.real_->disconnectPort(true, s->inBase + i);
        for (std::uint32_t i = 0; i < s->outCount; ++i) group_.real_->disconnectPort(false, s->outBase + i);
    }
    void disconnectPort(bool input, std::uint32_t index) override
    {
        const Slot* s = slot();
        if (!isAlive() || !s || index >= (input ? s->inCount : s->outCount)) return;
        group_.real_->disconnectPort(input, (input ? s->inBase : s->outBase) + index);
        // The first field is true for connections towards a device, the opposite of `input`, hence
        // the inequality: dropping input 1 removes the records whose first field is false and
        // whose last is 1.
        std::erase_if(connections_,
                      [&](const Connection& c) { return std::get<0>(c) != input && std::get<3>(c) == index; });
    }

    double sampleRate() const override { return group_.real_ ? group_.real_->sampleRate() : 0; }
    std::uint32_t bufferSize() const override { return group_.real_ ? group_.real_->bufferSize() : 0; }
    bool isAlive() const override { return group_.real_ && !group_.serverGone() && group_.real_->isAlive(); }

    // Makes this unit's connections again (after the real client was restarted).
    void replay()
    {
        const Slot* s = slot();
        if (!s) return;
        for (const auto& [toDevice, uid, channel, ours] : connections_) {
            // The real port is the base plus the unit's own number: with outBase 2, output 1 is
            // real output 3. A failure is logged but the record stays, so the next restart tries
            // it again.
            const int st = toDevice ? group_.real_->connectToDevice(s->outBase + ours, uid, channel)
                                    : group_.real_->connectFromDevice(uid, channel, s->inBase + ours);
            if (st != 0) {
                logf("Could not connect %s %u of %s again (%d)", toDevice ? "output" : "input", channel + 1,
                     uid.c_str(), st);
            }
        }
    }

    const Slot* slot() const
    {
        for (const Slot& s : group_.slots_)
            if (s.member == this) return &s;
        return nullptr;
    }

    AudioClientGroup& group_;
    AudioProcessHandler* handler_;
    std::uint32_t ins_ = 0;
    std::uint32_t outs_ = 0;
    bool wanted_ = false;  // started at least once: holds a slice of the ports
    std::atomic<bool> active_{false};
    std::vector<Connection> connections_;  // what the unit connected, in its own port numbers

private:
    int connect(bool toDevice, const std::string& uid, std::uint32_t channel, std::uint32_t ours)
    {
        const Slot* s = slot();
        if (!isAlive() || !active_.load(std::memory_order_relaxed) || !s) return kFailed;
        if (ours >= (toDevice ? s->outCount : s->inCount)) return kFailed;
        const int st = toDevice ? group_.real_->connectToDevice(s->outBase + ours, uid, channel)
                                : group_.real_->connectFromDevice(uid, channel, s->inBase + ours);
        if (st == 0) {
            Connection c{toDevice, uid, channel, ours};
            if (std::find(connections_.begin(), connections_.end(), c) == connections_.end()) connections_.push_back(c);
        }
        return st;
    }
};

AudioClientGroup::AudioClientGroup(AudioBackend& backend, std::string clientName)
    : backend_(backend),
      clientName_(std::move(clientName))
{
}

AudioClientGroup::~AudioClientGroup()
{
    if (real_ && !serverGone() && real_->isActive()) real_->deactivate();
    real_.reset();
}

int AudioClientGroup::openReal()
{
    int st = 0;
    std::unique_ptr<AudioClient> fresh = backend_.openClient(clientName_, this, &st);
    if (!fresh) return st != 0 ? st : kFailed;
    real_ = std::move(fresh);
    gone_.store(false, std::memory_order_release);
    return 0;
}

std::unique_ptr<AudioClient> AudioClientGroup::openClient(const std::string&, AudioProcessHandler* handler, int* status)
{
    int st = 0;
    // The first unit opens the real client under the group's name; the requested name is ignored.
    // If the real client exists but its server is gone, the unit is still made and is not alive
    // until reattach() succeeds.
    if (!real_) st = openReal();
    if (status) *status = st;
    if (st != 0) return nullptr;
    auto m = std::make_unique<Member>(*this, handler);
    std::lock_guard<std::mutex> lock(membersLock_);
    members_.push_back(m.get());
    return m;
}

namespace {
// The units that hold ports, in process order: the input side (units without outputs,
// also an input unit with no channel mapped) first, then the others, each in opening order.
template <class Members> std::vector<typename Members::value_type> inProcessOrder(const Members& members)
{
    std::vector<typename Members::value_type> order;
    for (auto* m : members)
        if (m->wanted_ && m->outs_ == 0) order.push_back(m);
    for (auto* m : members)
        if (m->wanted_ && m->outs_ > 0) order.push_back(m);
    return order;
}
}  // namespace

bool AudioClientGroup::slotsMatch() const
{
    const auto order = inProcessOrder(members_);
    if (order.size() != slots_.size()) return false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Slot& s = slots_[i];
        // The bases need no check, as they follow from the order and the counts.
        if (s.member != order[i] || s.inCount != order[i]->ins_ || s.outCount != order[i]->outs_) return false;
    }
    return true;
}

// Example: A, opened first, wants 2 inputs and 2 outputs; B wants 4 inputs and no outputs. B comes
// first with inputs 0 to 3, A follows with inputs 4 and 5 and outputs 0 and 1, and the real client
// gets 6 inputs and 2 outputs.
int AudioClientGroup::relayout()
{
    const bool alive = real_ && !serverGone() && real_->isAlive();
    const bool wasActive = alive && real_->isActive();
    // Ports may only change while the client is stopped, and process() reads slots_ without a
    // lock. A failed stop leaves the old layout in place.
    if (wasActive) {
        if (const int st = real_->deactivate(); st != 0) return st;
    }
    slots_.clear();
    std::uint32_t in = 0, out = 0;
    for (Member* m : inProcessOrder(members_)) {
        slots_.push_back({m, m->handler_, in, m->ins_, out, m->outs_});
        in += m->ins_;
        out += m->outs_;
    }
    if (!alive) return 0;  // the ports are made when the server is back
    int st = real_->setPortCounts(in, out);
    if (st != 0) logf("Could not set up %u input and %u output ports (%d)", in, out, st);
    // Tries the restart even when setting the port counts failed, so that units that ran before
    // can continue; the first error is the one returned.
    if (wasActive) {
        const int a = activateReal();
        if (st == 0) st = a;
    }
    return st;
}

int AudioClientGroup::activateReal()
{
    if (real_->isActive()) return 0;
    const int st = real_->activate();
    if (st != 0) return st;
    // A stopped client has no connections: the running units get theirs back.
    for (Member* m : members_)
        if (m->active_.load(std::memory_order_relaxed)) m->replay();
    return 0;
}

void AudioClientGroup::waitForCycleEnd() const
{
    // At most one period; the bound only guards against a server that stopped calling.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Callers clear active_ before waiting. As these accesses are sequentially consistent, either
    // process() sees the cleared flag or this loop sees inCycle_ set, so a handler call cannot
    // slip between the two checks.
    while (inCycle_.load(std::memory_order_seq_cst) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void AudioClientGroup::forget(Member* m)
{
    const bool hadSlot = m->slot() != nullptr;
    const bool wasActive = m->active_.load(std::memory_order_relaxed);
    if (wasActive && real_ && !serverGone() && real_->isAlive()) {
        m->active_.store(false, std::memory_order_seq_cst);
        waitForCycleEnd();
    }
    {
        // Once off the list, the shutdown callback no longer reaches this unit's handler.
        std::lock_guard<std::mutex> lock(membersLock_);
        members_.erase(std::remove(members_.begin(), members_.end(), m), members_.end());
    }
    if (members_.empty()) {
        slots_.clear();
        if (real_ && !serverGone() && real_->isAlive() && real_->isActive()) real_->deactivate();
        real_.reset();
        return;
    }
    // Closes the gap in the ports. A unit that never held a slot leaves the layout, and the sound
    // of the others, alone.
    if (hadSlot) {
        m->wanted_ = false;
        relayout();
    }
}

int AudioClientGroup::reattach()
{
    if (real_ && !serverGone() && real_->isAlive()) return 0;
    // The dead client is closed before a new one opens: the server library cannot close a
    // client of a server that is gone once it has connected to the new one.
    real_.reset();
    slots_.clear();
    // On failure real_ stays null, so isAlive() is false for the units and a later call tries
    // again.
    if (const int st = openReal(); st != 0) return st;
    int st = 0;
    relayout();
    // Losing the server does not clear active_, so it still tells which units were running;
    // activateReal() replays their connections.
    const bool anyRunning = std::any_of(members_.begin(), members_.end(),
                                        [](const Member* m) { return m->active_.load(std::memory_order_relaxed); });
    if (anyRunning) st = activateReal();
    logLine(st == 0 ? "Audio server is back; audio resumed" : "Audio server is back, but audio could not start again");
    for (Member* m : members_)
        if (m->handler_) m->handler_->serverReturned();
    return st;
}

void AudioClientGroup::process(const float* const* inputs, std::uint32_t inputCount, float* const* outputs,
                               std::uint32_t outputCount, std::uint32_t frames) noexcept
{
    inCycle_.store(true, std::memory_order_seq_cst);
    for (const Slot& s : slots_) {
        // Skips a slot that reaches past the ports handed in: with inBase 4 and inCount 2, at
        // least 6 inputs are needed.
        if (s.inBase + s.inCount > inputCount || s.outBase + s.outCount > outputCount) continue;
        if (s.member->active_.load(std::memory_order_seq_cst)) {
            s.handler->process(inputs + s.inBase, s.inCount, outputs + s.outBase, s.outCount, frames);
        } else {
            // A stopped unit keeps its ports, so their buffers still have to be filled.
            for (std::uint32_t c = 0; c < s.outCount; ++c) std::fill_n(outputs[s.outBase + c], frames, 0.0f);
        }
    }
    // Pairs with the load in waitForCycleEnd(): once that reads false, what the handlers wrote in
    // this cycle is visible there.
    inCycle_.store(false, std::memory_order_release);
}

void AudioClientGroup::serverShutdown(bool) noexcept
{
    gone_.store(true, std::memory_order_release);
    logFromAudioThread("Audio server stopped — waiting for it to return");
    // A server thread, not the process path: the lock keeps the list whole and every handler
    // on it alive while they are told.
    std::lock_guard<std::mutex> lock(membersLock_);
    for (Member* m : members_)
        if (m->handler_) m->handler_->serverShutdown(true);
}
