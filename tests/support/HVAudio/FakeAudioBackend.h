#pragma once
// An audio server in memory that tests drive synchronously. Devices are declared by the
// test; clients opened on it get ports named "<client>:in_N" / "<client>:out_N", and a
// device's ports are "<uid>:capture_N" / "<uid>:playback_N" (1-based). A cycle runs every
// active client's process handler at once, on the calling thread.

#include "HVAudio/AudioBackend.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FakeAudioBackend;

class FakeAudioClient : public AudioClient {
public:
    FakeAudioClient(FakeAudioBackend& backend, std::string name, AudioProcessHandler* handler);
    ~FakeAudioClient() override;

    std::string name() const override { return name_; }
    int setPortCounts(std::uint32_t inputs, std::uint32_t outputs) override;
    std::uint32_t inputPortCount() const override { return inputs_; }
    std::uint32_t outputPortCount() const override { return outputs_; }
    int activate() override;
    int deactivate() override;
    bool isActive() const override { return active_; }
    int connectFromDevice(const std::string& deviceUid, std::uint32_t deviceChannel, std::uint32_t ourInput) override;
    int connectToDevice(std::uint32_t ourOutput, const std::string& deviceUid, std::uint32_t deviceChannel) override;
    void disconnectAll() override;
    void disconnectPort(bool input, std::uint32_t index) override;
    double sampleRate() const override;
    std::uint32_t bufferSize() const override;
    bool isAlive() const override { return alive_; }

    // Runs one cycle of this client alone: `inputs` holds one vector per input port (missing
    // ports read zeros); returns one vector per output port. With failInputs the ports give
    // no buffers, as in a failed render.
    std::vector<std::vector<float>> runCycle(std::uint32_t frames, const std::vector<std::vector<float>>& inputs = {},
                                             bool failInputs = false);

    // The process handler, for callers that drive cycles with buffers of their own (benches).
    AudioProcessHandler* handler() const { return handler_; }

    // Failure injection: the next calls return these statuses.
    int activateStatus = 0;
    int deactivateStatus = 0;
    int portStatus = 0;
    int activations = 0;  // successful activate() calls
    // Calls made into a client after its server went away (there must be none).
    int callsAfterShutdown = 0;

private:
    friend class FakeAudioBackend;
    void touch() const;
    FakeAudioBackend* backend_;  // null once the backend is gone
    std::string name_;
    AudioProcessHandler* handler_;
    std::uint32_t inputs_ = 0;
    std::uint32_t outputs_ = 0;
    bool active_ = false;
    bool alive_ = true;
};

class FakeAudioBackend : public AudioBackend {
public:
    FakeAudioBackend() = default;
    ~FakeAudioBackend() override;

    // Devices, in the server's order. uid is also the name; manufacturer "Fake".
    void addDevice(const std::string& uid, std::int64_t inputs, std::int64_t outputs, double sampleRate = 48000);
    void removeDevice(const std::string& uid);

    int listDevices(std::vector<AudioBackendDevice>& out) override;
    std::unique_ptr<AudioClient> openClient(const std::string& name, AudioProcessHandler* handler,
                                            int* status) override;

    // Every live client, in opening order; the newest whose name starts with `prefix`.
    std::vector<FakeAudioClient*> clients() const { return clients_; }
    FakeAudioClient* client(const std::string& prefix) const;

    // Connections as (source port, destination port), sorted.
    std::set<std::pair<std::string, std::string>> connections() const { return connections_; }
    // Connections that touch a port of the given client.
    std::set<std::pair<std::string, std::string>> connectionsOf(const std::string& clientName) const;

    // One cycle of the whole graph. `capture` gives, per device uid, one vector per capture
    // channel (missing ones read zeros). Every active client runs with its inputs summed from
    // what is connected to them; returns, per device uid, one vector per playback channel.
    std::map<std::string, std::vector<std::vector<float>>>
    runCycle(std::uint32_t frames, const std::map<std::string, std::vector<std::vector<float>>>& capture = {});

    // The server goes away: every client is told (as from the server's thread) and is dead
    // from then on; opening and listing fail until restart().
    void shutdown();
    void restart() { down_ = false; }

    double sampleRate = 48000;
    std::uint32_t bufferSize = 128;
    int listStatus = 0;  // non-zero: listDevices fails with it
    int openStatus = 0;  // non-zero: openClient fails with it
    int connectStatus = 0;

private:
    friend class FakeAudioClient;
    struct Device {
        AudioBackendDevice info;
    };
    const Device* findDevice(const std::string& uid) const;
    void forget(FakeAudioClient* c);
    void dropConnectionsOf(const std::string& clientName);

    std::vector<Device> devices_;
    std::vector<FakeAudioClient*> clients_;
    std::set<std::pair<std::string, std::string>> connections_;
    std::map<std::string, int> nameUses_;
    bool down_ = false;
};
