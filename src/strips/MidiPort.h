#pragma once
// The MIDI layer as the strip manager sees it: the ports the system offers by their full
// names, a batch send to one destination, and what arrives from the sources it listens to.
// The real layer lives in src/platform; tests use a fake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One received or sent channel message. A message shorter than three bytes reads its
// missing data bytes as 0; a longer one keeps its first three bytes.
struct MidiCommand {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t length = 3;  // bytes the message carried, 0 to 3

    static MidiCommand fromBytes(const std::uint8_t* bytes, std::size_t size);
    // A note-on on MIDI channel `channel` (0 to 15).
    static MidiCommand noteOn(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel = 0);
    // The bytes as sent: the first `length` of status, data1, data2.
    std::vector<std::uint8_t> bytes() const;
    // The bytes in hexadecimal with a short reading, for the log ("90 00 7F note-on ...").
    std::string description() const;
    bool operator==(const MidiCommand&) const = default;
};

class MidiPort {
public:
    virtual ~MidiPort() = default;

    // Full names of the ports that take messages (destinations) and of the ports that send
    // them (sources), in the system's order. The layer's own ports are not listed.
    virtual std::vector<std::string> destinations() = 0;
    virtual std::vector<std::string> sources() = 0;

    // Listens to exactly these sources from now on (by full name); the others are let go.
    virtual void listenTo(const std::vector<std::string>& sources) = 0;
    // Sends all commands to `destination` in one call. NO when the destination cannot be
    // reached or the send fails.
    virtual bool send(const std::string& destination, const std::vector<MidiCommand>& commands) = 0;

    // Receives each batch of commands from the sources listened to, on the main thread, in
    // the order they arrived. An empty function stops the delivery.
    virtual void setReceiveHandler(std::function<void(const std::vector<MidiCommand>&)> handler) = 0;
    // Called on the main thread when a port came or went.
    virtual void setDevicesChangedHandler(std::function<void()> handler) = 0;
};

// A MIDI layer with no ports at all: the program without any MIDI system.
class NoMidiPort : public MidiPort {
public:
    std::vector<std::string> destinations() override { return {}; }
    std::vector<std::string> sources() override { return {}; }
    void listenTo(const std::vector<std::string>&) override {}
    bool send(const std::string&, const std::vector<MidiCommand>&) override { return false; }
    void setReceiveHandler(std::function<void(const std::vector<MidiCommand>&)>) override {}
    void setDevicesChangedHandler(std::function<void()>) override {}
};
