/*
 * Messages of all three kinds go into one list, `sent`, in call order, and the query methods
 * filter copies out of it by kind, recipient or command. Clients are objects owned here;
 * connecting, sending and disconnecting them calls the delegate directly, before the test's call
 * returns. The stream target is a host and port pair that start, stop and disconnect calls change,
 * independently of what is recorded.
 */
#include "support/client/RecordingClientManager.h"

#include <algorithm>

void RecordingClientManager::startListening()
{
    ++startCount;
    // Destroys the sockets without telling the delegate, so references from connectClient() end
    // here. The messages in `sent` remain.
    clients_.clear();
    setStreamHost(std::nullopt);
}

void RecordingClientManager::sendDictionaryToEveryone(const Value& d)
{
    sent.push_back({Sent::Kind::Everyone, nullptr, d});
    if (events_) events_->push_back("clients.everyone " + d.get("Command").stringValue());
}

void RecordingClientManager::sendDictionaryTo(ClientSocket& s, const Value& d)
{
    // The address serves to identify the recipient in sentTo(); it does not keep the socket alive,
    // so it must not be dereferenced once the client is gone.
    sent.push_back({Sent::Kind::To, &s, d});
}

void RecordingClientManager::sendStream(const Value& d) { sent.push_back({Sent::Kind::Stream, nullptr, d}); }

void RecordingClientManager::startStreamTo(ClientSocket& s)
{
    // A datagram socket names no host, so it leaves the current target unchanged.
    if (!s.isDatagramSocket()) setStreamHost(s.connectedHost());
}

void RecordingClientManager::stopStreamTo(ClientSocket& s)
{
    if (streamHost_ && *streamHost_ == s.connectedHost()) setStreamHost(std::nullopt);
}

void RecordingClientManager::setStreamHost(std::optional<std::string> host)
{
    streamHost_ = std::move(host);
    // The port follows the host: 57575 while one is set, -1 after it is cleared.
    streamPort_ = streamHost_ ? 57575 : -1;
}

std::vector<ClientSocket*> RecordingClientManager::connectedSockets() const
{
    std::vector<ClientSocket*> out;
    for (const auto& c : clients_) out.push_back(c.get());
    return out;
}

StandInClientSocket& RecordingClientManager::connectClient(const std::string& host, std::uint16_t port)
{
    clients_.push_back(std::make_unique<StandInClientSocket>(host, port));
    StandInClientSocket& c = *clients_.back();
    // The client is already in the list, so the delegate sees it counted in
    // connectedSocketCount().
    if (delegate_) delegate_->connected(c);
    return c;
}

void RecordingClientManager::clientSends(ClientSocket& from, const Value& message)
{
    if (delegate_) delegate_->messageReceived(message, from);
}

void RecordingClientManager::disconnectClient(ClientSocket& socket)
{
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.get() == &socket; });
    // A socket that is not in the list is ignored, and the delegate hears nothing.
    if (it == clients_.end()) return;
    // Ownership moves out before the erase, so the socket leaves the list yet lives until the
    // delegate has been called with it.
    std::unique_ptr<StandInClientSocket> gone = std::move(*it);
    clients_.erase(it);
    stopStreamTo(*gone);
    // The last client to leave clears any target, even one set directly for another host. It comes
    // after stopStreamTo() so that the port ends at 0 rather than -1.
    if (clients_.empty()) {
        streamHost_.reset();
        streamPort_ = 0;
    }
    if (delegate_) delegate_->disconnected(std::nullopt, *gone);
}

std::vector<Value> RecordingClientManager::messages(Sent::Kind kind, const ClientSocket* to) const
{
    std::vector<Value> out;
    for (const Sent& s : sent)
        if (s.kind == kind && (to == nullptr || s.to == to)) out.push_back(s.message);
    return out;
}

std::vector<std::string> RecordingClientManager::commandsToEveryone() const
{
    std::vector<std::string> out;
    for (const Value& m : toEveryone()) out.push_back(m.get("Command").stringValue());
    return out;
}

std::vector<Value> RecordingClientManager::toEveryone() const { return messages(Sent::Kind::Everyone); }

std::vector<Value> RecordingClientManager::toEveryone(const std::string& command) const
{
    std::vector<Value> out;
    for (const Value& m : toEveryone())
        if (m.get("Command") == Value(command)) out.push_back(m);
    return out;
}

std::vector<Value> RecordingClientManager::sentTo(const ClientSocket& socket) const
{
    return messages(Sent::Kind::To, &socket);
}

std::vector<Value> RecordingClientManager::toSingleClients() const { return messages(Sent::Kind::To); }

std::vector<Value> RecordingClientManager::streamed() const { return messages(Sent::Kind::Stream); }
