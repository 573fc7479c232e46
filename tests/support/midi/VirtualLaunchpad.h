#pragma once
// A Launchpad on the JACK server, written from the device's note table alone: a JACK MIDI
// client with an input port that takes pad colours (note-ons, note = 16 x row + column,
// velocity = colour) and an output port that sends pad presses (note-on velocity 127),
// releases (note-on velocity 0) and top-row controls (control change 104 to 111).
// Both port names carry "Launchpad". Nothing here uses the program's MIDI code.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class VirtualLaunchpad {
public:
    struct Event {
        std::uint8_t status = 0, data1 = 0, data2 = 0;
    };

    VirtualLaunchpad() = default;
    VirtualLaunchpad(const VirtualLaunchpad&) = delete;
    VirtualLaunchpad& operator=(const VirtualLaunchpad&) = delete;
    ~VirtualLaunchpad() { close(); }

    // Registers "<client>:<ports> in" and "<client>:<ports> out" on the default server. With
    // other names it stands for another controller on the same computer.
    bool open(const std::string& clientName = "Virtual Launchpad", const std::string& ports = "Launchpad");
    void close();
    std::string inputPort() const;   // full name of the port that takes colours
    std::string outputPort() const;  // full name of the port that sends presses

    // Everything received so far, in order (3-byte messages; others are counted apart).
    std::vector<Event> received() const;
    std::size_t receivedCount() const { return received_.load(std::memory_order_acquire); }
    std::size_t oddMessages() const { return odd_.load(std::memory_order_relaxed); }
    // Pad colours: the last velocity each note received by note-on, -1 for none yet.
    std::array<int, 128> pads() const;

    // Queues messages; the next process cycles send them in order.
    void pressPad(int row, int column) { queue({0x90, note(row, column), 127}); }
    void releasePad(int row, int column) { queue({0x90, note(row, column), 0}); }
    void topControl(int index, std::uint8_t value) { queue({0xB0, static_cast<std::uint8_t>(104 + index), value}); }
    void queue(Event e);
    // YES once every queued message has been written to the output port.
    bool allSent() const { return sent_.load(std::memory_order_acquire) == queued_.load(std::memory_order_acquire); }

    // YES once something listens to the port that sends presses. A press sent before then is
    // lost, as on a real cable: a program may paint the pads before it starts listening.
    bool listenedTo() const { return out_ != nullptr && jack_port_connected(out_) > 0; }

    // Freewheel on the pad's server: every client runs every cycle, however late, so a loaded
    // machine cannot make the server skip a late client's period (and the MIDI in it).
    bool freewheel(bool on) { return client_ != nullptr && jack_set_freewheel(client_, on ? 1 : 0) == 0; }

    static std::uint8_t note(int row, int column) { return static_cast<std::uint8_t>(16 * row + column); }

private:
    static int process(jack_nframes_t frames, void* self);

    static constexpr std::size_t kCapacity = 1 << 16;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    // The process thread appends; readers take the first receivedCount() entries.
    std::vector<Event> inbox_ = std::vector<Event>(kCapacity);
    std::atomic<std::size_t> received_{0};
    std::atomic<std::size_t> odd_{0};
    // The test thread appends; the process thread sends up to queued_.
    std::vector<Event> outbox_ = std::vector<Event>(kCapacity);
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::size_t> sent_{0};
};
