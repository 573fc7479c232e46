/*
 * Models an audio server as a set of (source, destination) port names and runs its cycles on the
 * calling thread. Ports exist only as names and counts; samples travel in vectors. Clients edit
 * the set through a pointer back to the backend, which in turn lists opened clients by raw pointer
 * while the callers own them. Each destructor unhooks its object from the other side, so either
 * may go first. Connecting needs an active client, and port counts can change only while it is
 * inactive, so the order is setPortCounts, activate, connect.
 */
#include "support/HVAudio/FakeAudioBackend.h"

#include <algorithm>
#include <cstdio>

namespace {
// Indexes are 0-based and port names 1-based: port("app", "in", 0) gives "app:in_1".
std::string port(const std::string& owner, const char* kind, std::uint32_t index0)
{
    return owner + ":" + kind + "_" + std::to_string(index0 + 1);
}
}  // namespace

// --- client ------------------------------------------------------------------------------

FakeAudioClient::FakeAudioClient(FakeAudioBackend& backend, std::string name, AudioProcessHandler* handler)
    : backend_(&backend),
      name_(std::move(name)),
      handler_(handler)
{
}

FakeAudioClient::~FakeAudioClient()
{
    if (backend_) backend_->forget(this);
}

void FakeAudioClient::touch() const
{
    // The const_cast lets const getters such as sampleRate() be counted too.
    if (!alive_) ++const_cast<FakeAudioClient*>(this)->callsAfterShutdown;
}

int FakeAudioClient::setPortCounts(std::uint32_t inputs, std::uint32_t outputs)
{
    // Counted before the alive check, so a call on a dead client is recorded even though it is
    // refused.
    touch();
    if (!alive_) return -1;
    if (active_) return -1;  // like the real server, only while inactive
    if (portStatus != 0) return portStatus;
    // Dropping ports drops their connections.
    if (backend_) {
        auto& conns = backend_->connections_;
        for (auto it = conns.begin(); it != conns.end();) {
            bool drop = false;
            // Only ports at or above the new count vanish: going from 4 inputs to 2 drops the
            // connections of in_3 and in_4 and keeps the rest.
            for (std::uint32_t i = inputs; i < inputs_; ++i) drop |= it->second == port(name_, "in", i);
            for (std::uint32_t i = outputs; i < outputs_; ++i) drop |= it->first == port(name_, "out", i);
            it = drop ? conns.erase(it) : std::next(it);
        }
    }
    inputs_ = inputs;
    outputs_ = outputs;
    return 0;
}

int FakeAudioClient::activate()
{
    touch();
    if (!alive_) return -1;
    if (activateStatus != 0) return activateStatus;
    active_ = true;
    // A repeated call on an active client succeeds and counts again.
    ++activations;
    return 0;
}

int FakeAudioClient::deactivate()
{
    touch();
    if (!alive_) return -1;
    // An injected failure returns before any change, so the client stays active and connected.
    if (deactivateStatus != 0) return deactivateStatus;
    active_ = false;
    // Deactivating drops every connection of the client's ports.
    if (backend_) backend_->dropConnectionsOf(name_);
    return 0;
}

int FakeAudioClient::connectFromDevice(const std::string& deviceUid, std::uint32_t deviceChannel,
                                       std::uint32_t ourInput)
{
    touch();
    if (!alive_ || !active_ || !backend_) return -1;
    // The injected status comes before the lookups, so it is returned even for an unknown device
    // or port.
    if (backend_->connectStatus != 0) return backend_->connectStatus;
    const auto* d = backend_->findDevice(deviceUid);
    if (!d || deviceChannel >= d->info.inputChannelCount || ourInput >= inputs_) return -1;
    // The connections form a set, so connecting the same pair twice returns 0 and leaves one
    // entry.
    backend_->connections_.insert({port(deviceUid, "capture", deviceChannel), port(name_, "in", ourInput)});
    return 0;
}

int FakeAudioClient::connectToDevice(std::uint32_t ourOutput, const std::string& deviceUid, std::uint32_t deviceChannel)
{
    touch();
    if (!alive_ || !active_ || !backend_) return -1;
    if (backend_->connectStatus != 0) return backend_->connectStatus;
    const auto* d = backend_->findDevice(deviceUid);
    if (!d || deviceChannel >= d->info.outputChannelCount || ourOutput >= outputs_) return -1;
    backend_->connections_.insert({port(name_, "out", ourOutput), port(deviceUid, "playback", deviceChannel)});
    return 0;
}

void FakeAudioClient::disconnectAll()
{
    touch();
    if (alive_ && backend_) backend_->dropConnectionsOf(name_);
}

void FakeAudioClient::disconnectPort(bool input, std::uint32_t index)
{
    touch();
    if (!alive_ || !backend_) return;
    const std::string mine = port(name_, input ? "in" : "out", index);
    // An input port can only be the destination of a connection and an output port only its
    // source, so one side is compared.
    std::erase_if(backend_->connections_, [&](const auto& c) { return (input ? c.second : c.first) == mine; });
}

double FakeAudioClient::sampleRate() const
{
    touch();
    // After shutdown() the backend still exists and its rate is returned; 0 appears only once the
    // backend is destroyed.
    return backend_ ? backend_->sampleRate : 0;
}

std::uint32_t FakeAudioClient::bufferSize() const
{
    touch();
    return backend_ ? backend_->bufferSize : 0;
}

// Checks neither active_ nor alive_, so a test can drive a client that was never activated. The
// pointer arrays refer to the local vectors in and out, so the handler must not keep them after
// process() returns.
std::vector<std::vector<float>>
FakeAudioClient::runCycle(std::uint32_t frames, const std::vector<std::vector<float>>& inputs, bool failInputs)
{
    std::vector<std::vector<float>> in(inputs_, std::vector<float>(frames, 0.0f));
    for (std::size_t i = 0; i < in.size() && i < inputs.size(); ++i) {
        // Shorter input is padded with the zeros already there, longer input is cut to frames.
        std::copy_n(inputs[i].begin(), std::min<std::size_t>(frames, inputs[i].size()), in[i].begin());
    }
    std::vector<std::vector<float>> out(outputs_, std::vector<float>(frames, -99.0f));  // must be overwritten
    std::vector<const float*> inPtrs(inputs_);
    std::vector<float*> outPtrs(outputs_);
    // On a failed render the port count stays the same and each input pointer is null.
    for (std::uint32_t i = 0; i < inputs_; ++i) inPtrs[i] = failInputs ? nullptr : in[i].data();
    for (std::uint32_t i = 0; i < outputs_; ++i) outPtrs[i] = out[i].data();
    if (handler_) handler_->process(inPtrs.data(), inputs_, outPtrs.data(), outputs_, frames);
    return out;
}

// --- backend -----------------------------------------------------------------------------

FakeAudioBackend::~FakeAudioBackend()
{
    // Clients may outlive the backend; with a null pointer their destructors skip forget().
    for (auto* c : clients_) c->backend_ = nullptr;
}

void FakeAudioBackend::addDevice(const std::string& uid, std::int64_t inputs, std::int64_t outputs, double rate)
{
    Device d;
    d.info.uid = uid;
    d.info.name = uid;
    d.info.manufacturer = "Fake";
    d.info.inputChannelCount = inputs;
    d.info.outputChannelCount = outputs;
    d.info.sampleRate = rate;
    devices_.push_back(d);
}

void FakeAudioBackend::removeDevice(const std::string& uid)
{
    devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.info.uid == uid; }),
                   devices_.end());
    for (auto it = connections_.begin(); it != connections_.end();) {
        // The colon ends the match, so removing "dev1" leaves the ports of "dev10" alone.
        const bool mine = it->first.rfind(uid + ":", 0) == 0 || it->second.rfind(uid + ":", 0) == 0;
        it = mine ? connections_.erase(it) : std::next(it);
    }
}

const FakeAudioBackend::Device* FakeAudioBackend::findDevice(const std::string& uid) const
{
    for (const auto& d : devices_) {
        // The pointer refers into devices_ and is good only until a device is added or removed.
        if (d.info.uid == uid) return &d;
    }
    return nullptr;
}

int FakeAudioBackend::listDevices(std::vector<AudioBackendDevice>& out)
{
    out.clear();
    if (down_) return -1;
    if (listStatus != 0) return listStatus;
    // IDs are numbered afresh from 1 in each listing, so removing a device shifts the IDs of those
    // after it.
    std::uint32_t id = 1;
    for (const auto& d : devices_) {
        out.push_back(d.info);
        out.back().deviceID = id++;
    }
    return 0;
}

std::unique_ptr<AudioClient> FakeAudioBackend::openClient(const std::string& name, AudioProcessHandler* handler,
                                                          int* status)
{
    const int st = down_ ? -1 : openStatus;
    if (status) *status = st;
    if (st != 0) return nullptr;
    // Counts successful opens per requested name and never goes down: three opens of "app" give
    // "app", "app-01" and "app-02", even if the first client is already gone. A failed open uses
    // up no number.
    int& uses = nameUses_[name];
    std::string unique = name;
    if (uses > 0) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "-%02d", uses);
        unique += suffix;
    }
    ++uses;
    auto c = std::make_unique<FakeAudioClient>(*this, unique, handler);
    clients_.push_back(c.get());
    return c;
}

FakeAudioClient* FakeAudioBackend::client(const std::string& prefix) const
{
    // Searched from the back for the newest; the prefix "app" also finds "app-01".
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) {
        if ((*it)->name().rfind(prefix, 0) == 0) return *it;
    }
    return nullptr;
}

std::set<std::pair<std::string, std::string>> FakeAudioBackend::connectionsOf(const std::string& clientName) const
{
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& c : connections_) {
        if (c.first.rfind(clientName + ":", 0) == 0 || c.second.rfind(clientName + ":", 0) == 0) out.insert(c);
    }
    return out;
}

void FakeAudioBackend::forget(FakeAudioClient* c)
{
    dropConnectionsOf(c->name_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
}

void FakeAudioBackend::dropConnectionsOf(const std::string& clientName)
{
    for (auto it = connections_.begin(); it != connections_.end();) {
        const bool mine = it->first.rfind(clientName + ":", 0) == 0 || it->second.rfind(clientName + ":", 0) == 0;
        it = mine ? connections_.erase(it) : std::next(it);
    }
}

std::map<std::string, std::vector<std::vector<float>>>
FakeAudioBackend::runCycle(std::uint32_t frames, const std::map<std::string, std::vector<std::vector<float>>>& capture)
{
    std::map<std::string, std::vector<std::vector<float>>> playback;
    for (const auto& d : devices_) {
        // Each device gets its silent channels up front, so those with nothing connected still
        // appear in the result.
        playback[d.info.uid].assign(static_cast<std::size_t>(d.info.outputChannelCount),
                                    std::vector<float>(frames, 0.0f));
    }
    auto captureSample = [&](const std::string& portName, std::uint32_t i) -> float {
        // Split at the last colon because a uid may hold colons itself: "hw:0:capture_3" gives uid
        // "hw:0" and channel index 2.
        const auto colon = portName.rfind(':');
        const std::string uid = portName.substr(0, colon);
        const std::string rest = portName.substr(colon + 1);  // capture_N
        const auto ch = static_cast<std::size_t>(std::stoul(rest.substr(rest.find('_') + 1)) - 1);
        auto it = capture.find(uid);
        if (it == capture.end() || ch >= it->second.size() || i >= it->second[ch].size()) return 0.0f;
        return it->second[ch][i];
    };
    // Iterates over a copy, since a handler that opens a client would change clients_ in mid-loop;
    // such a client first runs in the next cycle.
    const auto live = clients_;
    for (auto* c : live) {
        if (!c->active_ || !c->alive_) continue;
        std::vector<std::vector<float>> in(c->inputs_, std::vector<float>(frames, 0.0f));
        for (const auto& [src, dst] : connections_) {
            for (std::uint32_t k = 0; k < c->inputs_; ++k) {
                if (dst != port(c->name_, "in", k)) continue;
                // Sources add up: samples of 0.25 and 0.5 connected to one input arrive as 0.75.
                for (std::uint32_t i = 0; i < frames; ++i) in[k][i] += captureSample(src, i);
            }
        }
        auto out = c->runCycle(frames, in);
        for (const auto& [src, dst] : connections_) {
            for (std::uint32_t k = 0; k < c->outputs_; ++k) {
                if (src != port(c->name_, "out", k)) continue;
                const auto colon = dst.rfind(':');
                const std::string uid = dst.substr(0, colon);
                const std::string rest = dst.substr(colon + 1);
                const auto ch = static_cast<std::size_t>(std::stoul(rest.substr(rest.find('_') + 1)) - 1);
                auto& dev = playback[uid];
                if (ch < dev.size()) {
                    // Added rather than assigned, so several outputs connected to one playback
                    // channel are mixed, across clients too.
                    for (std::uint32_t i = 0; i < frames; ++i) dev[ch][i] += out[k][i];
                }
            }
        }
    }
    return playback;
}

void FakeAudioBackend::shutdown()
{
    // Set before the handlers are told, so a handler that tries to reopen a client at once is
    // refused.
    down_ = true;
    connections_.clear();
    for (auto* c : clients_) {
        // Clients killed by an earlier shutdown are not told twice; restart() does not revive
        // them.
        if (!c->alive_) continue;
        // Marked dead first, so the handler already sees isAlive() and isActive() as false.
        c->alive_ = false;
        c->active_ = false;
        if (c->handler_) c->handler_->serverShutdown();
    }
}
