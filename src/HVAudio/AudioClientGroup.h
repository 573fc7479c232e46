#pragma once
// One server client for every unit of the program. Each unit (the input unit, the monitor
// output, ...) opens its client on the group as on any backend and keeps its interface, but
// the group gives them one real client whose process callback runs the input side (units
// without outputs) first, then the others, each in the order they were opened. So the server wakes the
// program once per period, and the output side of a cycle always sees what the input side
// produced in that same cycle.
//
// Ports: the real client's "in_N"/"out_N" ports are handed out in slices, in the same
// order, to the units that have started at least once (a unit that never starts, such as
// the start-up dialog's check-only output, takes no port). A unit sees its own slice as
// its ports 0..n-1. Changing the slices stops the real client for a moment; every running
// unit's connections are made again afterwards.
//
// When the server goes away every unit is told (quietly: the group logs the one line);
// reattach() opens a new real client with the same slices, starts it when a unit was
// running and makes every running unit's connections again, then tells the units.
//
// Everything but the process callback and the shutdown callback runs on the main thread.
// The shutdown callback tells every unit, on a server thread, while the main thread may be
// opening or dropping units: the list of units is guarded by a lock that the main thread
// takes only to change the list (the process callback never takes it). The backend lets a
// callback run to its end before it stops the thread, so the lock is never left taken, and
// the main thread must not hold it while it closes the real client.

#include "HVAudio/AudioBackend.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

class AudioClientGroup : public AudioBackend, private AudioProcessHandler {
public:
    explicit AudioClientGroup(AudioBackend& backend, std::string clientName = "lumvara");
    ~AudioClientGroup() override;  // the units' clients must be gone first
    AudioClientGroup(const AudioClientGroup&) = delete;
    AudioClientGroup& operator=(const AudioClientGroup&) = delete;

    int listDevices(std::vector<AudioBackendDevice>& out) override { return backend_.listDevices(out); }
    // A unit's client. The real client is opened with the first one (or again after the
    // server went away); `name` only names the unit in the log.
    std::unique_ptr<AudioClient> openClient(const std::string& name, AudioProcessHandler* handler,
                                            int* status) override;

    // The one real client, or null before the first unit opened.
    AudioClient* client() const { return real_.get(); }
    // The server went away under the real client (set from the server's thread).
    bool serverGone() const { return gone_.load(std::memory_order_acquire); }
    // After the server went away: a new real client as described above. Returns 0, or the
    // status of the failure (the server is still not there); nothing changes then.
    int reattach();

private:
    class Member;
    struct Slot {
        Member* member;
        AudioProcessHandler* handler;
        std::uint32_t inBase, inCount, outBase, outCount;
    };
    using Connection = std::tuple<bool, std::string, std::uint32_t, std::uint32_t>;  // toDevice, uid, device ch, ours

    int openReal();
    bool slotsMatch() const;
    int relayout();
    void replayConnections(Member* m);
    void forget(Member* m);
    int activateReal();
    void waitForCycleEnd() const;

    void process(const float* const* inputs, std::uint32_t inputCount, float* const* outputs, std::uint32_t outputCount,
                 std::uint32_t frames) noexcept override;
    void serverShutdown(bool reportedElsewhere) noexcept override;

    AudioBackend& backend_;
    std::string clientName_;
    std::unique_ptr<AudioClient> real_;
    // Open order. Changed on the main thread under membersLock_; the shutdown callback reads
    // it under the lock, the main thread reads it without.
    std::vector<Member*> members_;
    std::mutex membersLock_;
    std::vector<Slot> slots_;  // read by the process callback; changed only while the real client is stopped
    std::atomic<bool> gone_{false};
    std::atomic<bool> inCycle_{false};
};
