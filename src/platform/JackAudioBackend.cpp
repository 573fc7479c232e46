#include "platform/JackAudioBackend.h"

#include "base/Log.h"
#include "platform/JackCallbacks.h"
#include "platform/JackDeadClients.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

// Status of a failed call that has no code of its own (a null port, a dead client).
constexpr int kJackCallFailed = -1;

jack_client_t* openJackClient(const std::string& serverName, const std::string& name, int* status)
{
    jack_status_t st{};
    jack_client_t* c = nullptr;
    // A server that is there but busy can refuse an open with a communication error now
    // and then; try again a few times before calling it a failure. A missing server
    // (JackServerFailed) fails at once.
    for (int attempt = 0; attempt < 5 && !c; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
        st = jack_status_t{};
        if (serverName.empty()) {
            c = jack_client_open(name.c_str(), JackNoStartServer, &st);
        } else {
            c = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                                 serverName.c_str());
        }
        if (!c && (!(st & JackServerError) || (st & JackServerFailed))) break;
    }
    if (status) *status = c ? 0 : (st != 0 ? static_cast<int>(st) : kJackCallFailed);
    return c;
}

struct PhysicalPort {
    std::string name;   // full name
    std::string owner;  // the client that owns it: the device's UID
    bool capture;       // a device input channel (the port is a source for us)
};

// The client that owns a port. Client and port names may both hold ':' (PipeWire names
// nodes after bus addresses such as "pci-0000:00:1f.3"), so the owner is the shortest part
// before a ':' that names a client of the server; the part before the first ':' when none
// does (the client has just left). `clients` remembers the answers of one listing.
std::string ownerOf(jack_client_t* c, const std::string& portName, std::map<std::string, bool>& clients)
{
    for (std::size_t pos = portName.find(':'); pos != std::string::npos; pos = portName.find(':', pos + 1)) {
        const std::string prefix = portName.substr(0, pos);
        auto it = clients.find(prefix);
        if (it == clients.end()) {
            char* uuid = jack_get_uuid_for_client_name(c, prefix.c_str());
            it = clients.emplace(prefix, uuid != nullptr).first;
            if (uuid) jack_free(uuid);
        }
        if (it->second) return prefix;
    }
    return portName.substr(0, portName.find(':'));
}

// Every physical audio port of every client, in
// the server's order. Ports that vanish while being read are left out.
std::vector<PhysicalPort> physicalPorts(jack_client_t* c)
{
    std::vector<PhysicalPort> out;
    const char** names = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical);
    if (!names) return out;
    std::map<std::string, bool> clients;
    for (int i = 0; names[i]; ++i) {
        jack_port_t* p = jack_port_by_name(c, names[i]);
        if (!p) continue;
        const int flags = jack_port_flags(p);
        out.push_back({names[i], ownerOf(c, names[i], clients), (flags & JackPortIsOutput) != 0});
    }
    jack_free(names);
    return out;
}

// The device's ports of one direction, in natural order.
std::vector<std::string> devicePorts(jack_client_t* c, const std::string& uid, bool capture)
{
    std::vector<std::string> out;
    for (const auto& p : physicalPorts(c)) {
        if (p.capture == capture && p.owner == uid) out.push_back(p.name);
    }
    std::stable_sort(out.begin(), out.end(), naturalPortLess);
    return out;
}

class JackAudioClient : public AudioClient {
public:
    JackAudioClient(jack_client_t* c, AudioProcessHandler* handler) : c_(c), handler_(handler)
    {
        name_ = jack_get_client_name(c_);
        rate_ = jack_get_sample_rate(c_);
        bufferSize_ = jack_get_buffer_size(c_);
        period_.store(bufferSize_, std::memory_order_relaxed);
    }

    int install()
    {
        jack_on_info_shutdown(c_, &JackAudioClient::onShutdown, this);
        // The rings are sized for any period up to the largest supported at set-up, so a
        // change needs no work here; it is logged, since it changes latency and load.
        jack_set_buffer_size_callback(c_, &JackAudioClient::onBufferSize, this);
        jack_set_client_registration_callback(c_, &onJackClientRegistration, nullptr);
        return jack_set_process_callback(c_, &JackAudioClient::onProcess, this);
    }

    ~JackAudioClient() override
    {
        if (c_ == nullptr) return;  // closed when its server went away
        // After the server went away nothing but the close is called: the library wants
        // jack_client_close (outside the shutdown callback) to release the client.
        closeJackClientApart(
            [this] {
                if (active_ && alive()) jack_deactivate(c_);
                jack_client_close(c_);
            },
            alive());
    }

    // Closes the client if its server went away, once the shutdown callback has told the
    // handler (closing stops the library's threads wherever they are). Nothing else touches
    // the closed client: every call checks alive() first.
    void closeIfDead()
    {
        if (c_ == nullptr || alive()) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!told_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        jack_client_close(c_);
        c_ = nullptr;
    }

    std::string name() const override { return name_; }

    int setPortCounts(std::uint32_t inputs, std::uint32_t outputs) override
    {
        if (!alive() || active_) return kJackCallFailed;
        const bool ok = resize(in_, inputs, "in_", JackPortIsInput) && resize(out_, outputs, "out_", JackPortIsOutput);
        // The process callback fills one slot per port that exists, also after a partial failure.
        inBufs_.assign(in_.size(), nullptr);
        outBufs_.assign(out_.size(), nullptr);
        return ok ? 0 : kJackCallFailed;
    }
    std::uint32_t inputPortCount() const override { return static_cast<std::uint32_t>(in_.size()); }
    std::uint32_t outputPortCount() const override { return static_cast<std::uint32_t>(out_.size()); }

    int activate() override
    {
        if (!alive()) return kJackCallFailed;
        if (active_) return 0;
        const int st = jack_activate(c_);
        if (st == 0) active_ = true;
        return st;
    }

    int deactivate() override
    {
        if (!alive()) return kJackCallFailed;
        if (!active_) return 0;
        const int st = jack_deactivate(c_);
        if (st == 0) active_ = false;
        return st;
    }

    bool isActive() const override { return active_ && alive(); }

    int connectFromDevice(const std::string& uid, std::uint32_t deviceChannel, std::uint32_t ourInput) override
    {
        if (!alive() || !active_ || ourInput >= in_.size()) return kJackCallFailed;
        const auto ports = devicePorts(c_, uid, true);
        if (deviceChannel >= ports.size()) return kJackCallFailed;
        const int st = jack_connect(c_, ports[deviceChannel].c_str(), jack_port_name(in_[ourInput]));
        return st == EEXIST ? 0 : st;
    }

    int connectToDevice(std::uint32_t ourOutput, const std::string& uid, std::uint32_t deviceChannel) override
    {
        if (!alive() || !active_ || ourOutput >= out_.size()) return kJackCallFailed;
        const auto ports = devicePorts(c_, uid, false);
        if (deviceChannel >= ports.size()) return kJackCallFailed;
        const int st = jack_connect(c_, jack_port_name(out_[ourOutput]), ports[deviceChannel].c_str());
        return st == EEXIST ? 0 : st;
    }

    void disconnectAll() override
    {
        if (!alive()) return;
        for (auto* p : in_) jack_port_disconnect(c_, p);
        for (auto* p : out_) jack_port_disconnect(c_, p);
    }

    void disconnectPort(bool input, std::uint32_t index) override
    {
        if (!alive()) return;
        const auto& ports = input ? in_ : out_;
        if (index < ports.size()) jack_port_disconnect(c_, ports[index]);
    }

    double sampleRate() const override { return rate_; }
    std::uint32_t bufferSize() const override { return alive() ? jack_get_buffer_size(c_) : bufferSize_; }
    bool isAlive() const override { return alive(); }

private:
    bool alive() const { return alive_.load(std::memory_order_acquire); }

    bool resize(std::vector<jack_port_t*>& ports, std::uint32_t count, const char* prefix, unsigned long flags)
    {
        while (ports.size() > count) {
            jack_port_unregister(c_, ports.back());
            ports.pop_back();
        }
        while (ports.size() < count) {
            const std::string n = prefix + std::to_string(ports.size() + 1);
            jack_port_t* p = jack_port_register(c_, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
            if (!p) return false;
            ports.push_back(p);
        }
        return true;
    }

    // Audio thread: no locks, no allocation, no system calls.
    static int onProcess(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackAudioClient*>(arg);
        const std::size_t nIn = self->in_.size();
        const std::size_t nOut = self->out_.size();
        for (std::size_t i = 0; i < nIn; ++i) {
            self->inBufs_[i] = static_cast<const float*>(jack_port_get_buffer(self->in_[i], frames));
        }
        for (std::size_t i = 0; i < nOut; ++i) {
            self->outBufs_[i] = static_cast<float*>(jack_port_get_buffer(self->out_[i], frames));
        }
        for (std::size_t i = 0; i < nOut; ++i) {
            if (!self->outBufs_[i]) return 0;  // nowhere to write: skip the cycle
        }
        withCancelHeld([&] {
            self->handler_->process(self->inBufs_.data(), static_cast<std::uint32_t>(nIn), self->outBufs_.data(),
                                    static_cast<std::uint32_t>(nOut), frames);
        });
        return 0;
    }

    // Server thread; only the wait-free log.
    static int onBufferSize(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackAudioClient*>(arg);
        const std::uint32_t before = self->period_.exchange(frames, std::memory_order_relaxed);
        if (before == frames) return 0;
        char line[160];
        if (frames > kLargestServerPeriod) {
            std::snprintf(line, sizeof line,
                          "Audio server period changed from %u to %u frames, above the %u frames the audio path is "
                          "sized for: expect gaps",
                          before, frames, kLargestServerPeriod);
        } else {
            std::snprintf(line, sizeof line, "Audio server period changed from %u to %u frames", before, frames);
        }
        withCancelHeld([&] { logFromAudioThread(line); });
        return 0;
    }

    static void onShutdown(jack_status_t, const char*, void* arg)
    {
        auto* self = static_cast<JackAudioClient*>(arg);
        self->alive_.store(false, std::memory_order_release);
        withCancelHeld([self] { self->handler_->serverShutdown(); });
        self->told_.store(true, std::memory_order_release);
    }

    jack_client_t* c_;
    AudioProcessHandler* handler_;
    std::string name_;
    double rate_ = 0;
    std::uint32_t bufferSize_ = 0;
    std::atomic<std::uint32_t> period_{0};
    std::vector<jack_port_t*> in_;
    std::vector<jack_port_t*> out_;
    std::vector<const float*> inBufs_;
    std::vector<float*> outBufs_;
    bool active_ = false;
    std::atomic<bool> alive_{true};
    std::atomic<bool> told_{false};  // the shutdown callback has told the handler
    DeadJackClientCloser closer_{[this] { closeIfDead(); }};
};

}  // namespace

// The JACK library reports from its own threads too; its lines go to the wait-free log
// queue, which the main thread drains into the log.
void jackMessage(const char* message)
{
    withCancelHeld([message] { logFromAudioThread(message); });
}

JackAudioBackend::JackAudioBackend(std::string serverName) : serverName_(std::move(serverName))
{
    jack_set_error_function(&jackMessage);
    jack_set_info_function(&jackMessage);
}

JackAudioBackend::~JackAudioBackend()
{
    if (query_)
        closeJackClientApart([this] { jack_client_close(query_); }, queryAlive_.load(std::memory_order_acquire));
}

void JackAudioBackend::closeDeadClients()
{
    if (query_ && !queryAlive_.load(std::memory_order_acquire)) {
        jack_client_close(query_);
        query_ = nullptr;
    }
}

void JackAudioBackend::onQueryShutdown(jack_status_t, const char*, void* arg)
{
    static_cast<JackAudioBackend*>(arg)->queryAlive_.store(false, std::memory_order_release);
}

int JackAudioBackend::listDevices(std::vector<AudioBackendDevice>& out)
{
    out.clear();
    // One client, kept, asks for the ports: opening one for every listing would put a
    // client open and close on the server each time a dialog looks at the devices.
    closeDeadJackClients();
    if (!query_) {
        int status = 0;
        query_ = openJackClient(serverName_, "lumvara-devices", &status);
        if (!query_) return status;
        queryAlive_.store(true, std::memory_order_release);
        jack_on_info_shutdown(query_, &JackAudioBackend::onQueryShutdown, this);
    }
    jack_client_t* c = query_;
    const double rate = jack_get_sample_rate(c);
    // Group by owner, keeping the order in which owners first appear.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
    for (const auto& p : physicalPorts(c)) {
        if (!counts.count(p.owner)) order.push_back(p.owner);
        auto& n = counts[p.owner];
        (p.capture ? n.first : n.second) += 1;
    }
    std::uint32_t id = 1;
    for (const auto& uid : order) {
        AudioBackendDevice d;
        d.deviceID = id++;
        d.uid = uid;
        d.name = uid;
        d.manufacturer = "JACK";
        d.inputChannelCount = counts[uid].first;
        d.outputChannelCount = counts[uid].second;
        d.sampleRate = rate;
        out.push_back(d);
    }
    return 0;
}

std::unique_ptr<AudioClient> JackAudioBackend::openClient(const std::string& name, AudioProcessHandler* handler,
                                                          int* status)
{
    closeDeadJackClients();
    int st = 0;
    jack_client_t* c = openJackClient(serverName_, name, &st);
    if (!c) {
        if (status) *status = st;
        return nullptr;
    }
    auto client = std::make_unique<JackAudioClient>(c, handler);
    st = client->install();
    if (status) *status = st;
    if (st != 0) return nullptr;
    return client;
}
