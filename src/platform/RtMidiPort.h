#pragma once
// The MIDI layer on RtMidi, one MIDI system at a time: the ALSA sequencer when it can be
// opened (a USB controller on any Linux desktop, PipeWire's included), else JACK MIDI when
// a JACK server answers (bare jackd set-ups), else none, and the program runs without a
// Launchpad. Never both: PipeWire bridges one into the other, so every press would arrive
// twice.
//
// Ports are named by RtMidi's full port name ("client:port" on JACK). Devices coming and
// going are noticed by reading the port lists on the main thread (once a second). Received
// messages arrive on a MIDI thread (a JACK process thread, or RtMidi's ALSA thread); each
// source hands them to the main thread through its own lock-free queue, which a short
// main-thread timer empties in order.
//
// On JACK MIDI the layer watches the server: when it goes away every port is let go (the
// Launchpad is lost) and every client closed, before anything in the program opens a JACK
// client again (see JackDeadClients.h), and once a server answers again the layer attaches
// anew.

#include "base/Scheduler.h"
#include "platform/JackDeadClients.h"
#include "strips/MidiPort.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;
struct _jack_client;

// One producer (the MIDI thread), one consumer (the main thread); no lock, no allocation.
class MidiInputQueue {
public:
    static constexpr std::size_t kCapacity = 1024;
    // MIDI thread. NO when the queue is full (the message is dropped and counted).
    bool push(const std::uint8_t* bytes, std::size_t size) noexcept;
    // Main thread.
    bool pop(MidiCommand& out) noexcept;
    std::uint64_t takeDropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

private:
    std::array<MidiCommand, kCapacity> slots_{};
    std::atomic<std::size_t> head_{0};  // next slot to write; the producer's
    std::atomic<std::size_t> tail_{0};  // next slot to read; the consumer's
    std::atomic<std::uint64_t> dropped_{0};
};

class RtMidiPort : public MidiPort {
public:
    enum class System { None, Alsa, Jack };
    struct Options {
        // Tried in this order; the first that opens is used.
        std::vector<System> systems{System::Alsa, System::Jack};
        double pollPeriod = 1.0;
        double drainPeriod = 0.005;
        // Our own client; its ports are never listed.
        std::string clientName = "Lumvara MIDI";
    };

    explicit RtMidiPort(Scheduler& scheduler);
    RtMidiPort(Scheduler& scheduler, Options options);
    ~RtMidiPort() override;
    RtMidiPort(const RtMidiPort&) = delete;
    RtMidiPort& operator=(const RtMidiPort&) = delete;

    System system() const { return system_; }

    std::vector<std::string> destinations() override { return destinations_; }
    std::vector<std::string> sources() override { return sources_; }
    void listenTo(const std::vector<std::string>& sources) override;
    bool send(const std::string& destination, const std::vector<MidiCommand>& commands) override;
    void setReceiveHandler(std::function<void(const std::vector<MidiCommand>&)> handler) override;
    void setDevicesChangedHandler(std::function<void()> handler) override;

    // Reads the port lists and reports a change (the poll timer calls it).
    void poll();
    // Hands what arrived to the receive handler (the drain timer calls it).
    void drain();
    // The sources listened to now.
    std::vector<std::string> listening() const;

private:
    struct Input;
    // Opens the listers (and, on JACK, the server watch). `quiet`: no log line on failure.
    bool attach(System system, bool quiet);
    void detach();
    // Closes one of our JACK clients (`close` does it), apart from the last client that left.
    void closeApart(const std::function<void()>& close);
    void dropInputs(const std::function<bool(const Input&)>& drop);
    // On JACK, once the server went away: every client is closed and the ports are let go.
    void letGoOfGoneServer();
    std::vector<std::string> listPorts(bool destinations);
    void closeOutput();
    void updateDrainTimer();

    Scheduler& scheduler_;
    Options options_;
    System system_ = System::None;
    // ALSA: lists the sources. JACK: none (the watch lists the ports).
    std::unique_ptr<RtMidiIn> sourceLister_;
    // Sends to one destination; on ALSA it also lists them. JACK: only while a port is open.
    std::unique_ptr<RtMidiOut> output_;
    std::string outputDestination_;  // empty while no port is open
    std::vector<std::unique_ptr<Input>> inputs_;
    std::vector<std::string> sources_, destinations_;
    std::function<void(const std::vector<MidiCommand>&)> receive_;
    std::function<void()> changed_;
    TimerId pollTimer_ = 0;
    TimerId drainTimer_ = 0;
    std::atomic<bool> errorSeen_{false};
    bool attached_ = false;
    _jack_client* watch_ = nullptr;        // JACK only: hears the server go away
    std::atomic<bool> serverGone_{false};  // set on a JACK thread
    // Other parts of the program close our clients of a gone server before they open one.
    DeadJackClientCloser closer_{[this] { letGoOfGoneServer(); }};
};
