#pragma once
// The audio server on JACK (which also serves PipeWire desktops through pipewire-jack).
// Every client opens with JackNoStartServer: we never start a server behind the user's back.
// A device is a client that owns physical ports; the server's period is never changed.

#include "HVAudio/AudioBackend.h"
#include "platform/JackDeadClients.h"

#include <jack/types.h>

#include <atomic>
#include <string>

class JackAudioBackend : public AudioBackend {
public:
    // An empty server name means the default server ($JACK_DEFAULT_SERVER or "default").
    explicit JackAudioBackend(std::string serverName = {});
    ~JackAudioBackend() override;

    int listDevices(std::vector<AudioBackendDevice>& out) override;
    std::unique_ptr<AudioClient> openClient(const std::string& name, AudioProcessHandler* handler,
                                            int* status) override;

    const std::string& serverName() const { return serverName_; }

private:
    static void onQueryShutdown(jack_status_t code, const char* reason, void* arg);
    // Closes the query client if its server went away (each audio client closes itself).
    void closeDeadClients();

    std::string serverName_;
    jack_client_t* query_ = nullptr;  // main thread; reopened after the server went away
    std::atomic<bool> queryAlive_{false};
    DeadJackClientCloser closer_{[this] { closeDeadClients(); }};
};
