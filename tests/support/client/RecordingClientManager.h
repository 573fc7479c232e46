#pragma once
// The stand-in for the client server in every test of a subsystem that talks to the
// clients (engine senders, strips, dialogs, the controller): it records every send and
// stream-target change, lets the test add and remove clients (the delegate hears them as
// from the real server), set the stream host directly, and write each message sent to
// everyone into a shared event log so a test can check the order of calls across stand-ins.

#include "base/Value.h"
#include "client/ClientManagerInterface.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class StandInClientSocket : public ClientSocket {
public:
    // Like the server's UDP handle, a datagram socket names no host and no port.
    explicit StandInClientSocket(std::string host, std::uint16_t port = 50000, bool datagram = false)
        : host_(std::move(host)),
          port_(port),
          datagram_(datagram)
    {
    }
    std::string connectedHost() const override { return datagram_ ? std::string() : host_; }
    std::uint16_t connectedPort() const override { return datagram_ ? 0 : port_; }
    bool isDatagramSocket() const override { return datagram_; }

private:
    std::string host_;
    std::uint16_t port_;
    bool datagram_;
};

class RecordingClientManager : public ClientManagerInterface {
public:
    struct Sent {
        enum class Kind { Everyone, To, Stream } kind;
        ClientSocket* to;  // Kind::To only
        Value message;
    };

    // `events`: when given, every message to everyone adds "clients.everyone <Command>".
    explicit RecordingClientManager(std::vector<std::string>* events = nullptr) : events_(events) {}

    void setDelegate(ClientManagerDelegate* d) override { delegate_ = d; }
    ClientManagerDelegate* delegate() const override { return delegate_; }
    void startListening() override;
    void sendDictionaryToEveryone(const Value& dictionary) override;
    void sendDictionaryTo(ClientSocket& socket, const Value& dictionary) override;
    // Recorded whether or not a stream host is set, so a test sees a stream sent to no one.
    void sendStream(const Value& dictionary) override;
    void startStreamTo(ClientSocket& socket) override;
    void stopStreamTo(ClientSocket& socket) override;
    std::optional<std::string> streamHost() const override { return streamHost_; }
    std::int32_t streamPort() const override { return streamPort_; }
    std::vector<ClientSocket*> connectedSockets() const override;
    std::size_t connectedSocketCount() const override { return clients_.size(); }
    std::string localDescription() override { return "port 57576"; }

    // Test side: a client connects (the delegate hears connected), sends, or goes.
    StandInClientSocket& connectClient(const std::string& host, std::uint16_t port = 50000);
    void clientSends(ClientSocket& from, const Value& message);
    void disconnectClient(ClientSocket& socket);
    // Sets or clears the stream target as a "StartStream" or "StopStream" would.
    void setStreamHost(std::optional<std::string> host);

    std::vector<Sent> sent;
    // The "Command" of every message sent to everyone, in order.
    std::vector<std::string> commandsToEveryone() const;
    // Every message sent to everyone, in order; or only those with this "Command".
    std::vector<Value> toEveryone() const;
    std::vector<Value> toEveryone(const std::string& command) const;
    // Messages sent to this client alone; or to any one client alone.
    std::vector<Value> sentTo(const ClientSocket& socket) const;
    std::vector<Value> toSingleClients() const;
    // Every message sent to the stream host, in order.
    std::vector<Value> streamed() const;
    int startCount = 0;

private:
    std::vector<Value> messages(Sent::Kind kind, const ClientSocket* to = nullptr) const;

    std::vector<std::string>* events_;
    ClientManagerDelegate* delegate_ = nullptr;
    std::vector<std::unique_ptr<StandInClientSocket>> clients_;
    std::optional<std::string> streamHost_;
    std::int32_t streamPort_ = -1;
};
