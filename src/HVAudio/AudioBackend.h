#pragma once
// The audio server as the audio package sees it. A device is a server client that owns
// physical ports: its UID is that client's name, its input channels are its capture ports
// and its output channels its playback ports, in natural port order (numbers in names
// compared as numbers). The real implementation (JACK) lives in src/platform; tests use a
// fake that they drive synchronously.
//
// Statuses are the server's integer codes: 0 is success, anything else a failure.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The largest server period the audio path is sized for: the engine allocates its rings for
// it once, and the backend warns when the server runs at a larger one.
constexpr std::uint32_t kLargestServerPeriod = 4096;

struct AudioBackendDevice {
    std::uint32_t deviceID = 0;  // a number for this listing; UIDs are what stays stable
    std::string uid;
    std::string name;
    std::string manufacturer;
    std::int64_t inputChannelCount = 0;
    std::int64_t outputChannelCount = 0;
    double sampleRate = 0;
};

// What a client runs. process() is called on the audio thread: no locks, no allocation, no
// system calls, no printing. serverShutdown() is called on a backend thread when the server
// goes away; it may only set atomics and use the wait-free log (`reportedElsewhere`: someone
// else has logged it already). serverReturned() is called on the main thread when a client
// group has attached to a server that came back (see AudioClientGroup).
class AudioProcessHandler {
public:
    virtual ~AudioProcessHandler() = default;
    // inputs[i] holds `frames` samples of our input port i, or is null when the server gave
    // no buffer for it; outputs[i] (never null) must be filled with `frames` samples.
    virtual void process(const float* const* inputs, std::uint32_t inputCount, float* const* outputs,
                         std::uint32_t outputCount, std::uint32_t frames) noexcept = 0;
    virtual void serverShutdown(bool reportedElsewhere = false) noexcept { (void)reportedElsewhere; }
    virtual void serverReturned() noexcept {}
};

// One client of the server with its own ports, named "in_1".."in_n" and "out_1".."out_n".
// Configuration runs on the main thread.
class AudioClient {
public:
    virtual ~AudioClient() = default;  // closes the client (after deactivating a live one)

    virtual std::string name() const = 0;
    // Registers or unregisters ports so that exactly this many exist. Only while inactive.
    virtual int setPortCounts(std::uint32_t inputs, std::uint32_t outputs) = 0;
    virtual std::uint32_t inputPortCount() const = 0;
    virtual std::uint32_t outputPortCount() const = 0;
    virtual int activate() = 0;
    virtual int deactivate() = 0;
    virtual bool isActive() const = 0;
    // Port connections; only while active. Channels and ports are 0-based.
    virtual int connectFromDevice(const std::string& deviceUid, std::uint32_t deviceChannel,
                                  std::uint32_t ourInput) = 0;
    virtual int connectToDevice(std::uint32_t ourOutput, const std::string& deviceUid, std::uint32_t deviceChannel) = 0;
    // Drops every connection of our ports, or of one port (0-based; an input when `input`).
    virtual void disconnectAll() = 0;
    virtual void disconnectPort(bool input, std::uint32_t index) = 0;
    virtual double sampleRate() const = 0;
    virtual std::uint32_t bufferSize() const = 0;
    // False once the server has gone away; a dead client is never called into again.
    virtual bool isAlive() const = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Every device, in the server's order. Returns 0, or the status of a failed query (no
    // server); `out` is then empty. A client that leaves meanwhile is simply left out.
    virtual int listDevices(std::vector<AudioBackendDevice>& out) = 0;
    // Opens a new client (the server makes the name unique). Returns null and sets *status
    // on failure. The handler must outlive the client.
    virtual std::unique_ptr<AudioClient> openClient(const std::string& name, AudioProcessHandler* handler,
                                                    int* status) = 0;
};

// The backend the shared instances use; main() installs the real one before any is made.
void setSharedAudioBackend(AudioBackend* backend);
AudioBackend& sharedAudioBackend();
bool hasSharedAudioBackend();

// Orders port names as people count them: runs of digits compare as numbers, so
// "capture_2" comes before "capture_10".
bool naturalPortLess(const std::string& a, const std::string& b);
