#pragma once
// A stand-in for the client server in tests of the subsystems that use it: it records
// every send and stream-target change, and lets the test add and remove fake clients.

#include "base/Value.h"
#include "client/ClientManagerInterface.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class StandInClientSocket : public ClientSocket {
public:
    StandInClientSocket(std::string host, std::uint16_t port, bool datagram = false)
        : host_(std::move(host)), port_(port), datagram_(datagram) {}
    std::string connectedHost() const override { return host_; }
    std::uint16_t connectedPort() const override { return port_; }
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

    void setDelegate(ClientManagerDelegate* d) override { delegate_ = d; }
    ClientManagerDelegate* delegate() const override { return delegate_; }
    void startListening() override;
    void sendDictionaryToEveryone(const Value& dictionary) override;
    void sendDictionaryTo(ClientSocket& socket, const Value& dictionary) override;
    void sendStream(const Value& dictionary) override;
    void startStreamTo(ClientSocket& socket) override;
    void stopStreamTo(ClientSocket& socket) override;
    std::optional<std::string> streamHost() const override { return streamHost_; }
    std::int32_t streamPort() const override { return streamPort_; }
    std::vector<ClientSocket*> connectedSockets() const override;
    std::size_t connectedSocketCount() const override { return clients_.size(); }
    std::string localDescription() override { return "port 57576"; }

    // Test side: a client connects (the delegate hears connected), sends, or goes.
    StandInClientSocket& connectClient(const std::string& host, std::uint16_t port);
    void clientSends(ClientSocket& from, const Value& message);
    void disconnectClient(ClientSocket& socket);

    std::vector<Sent> sent;
    // The "Command" of every message sent to everyone, in order.
    std::vector<std::string> commandsToEveryone() const;
    // Every message sent to everyone, in order.
    std::vector<Value> toEveryone() const;
    // Messages sent to one client alone.
    std::vector<Value> sentTo(const ClientSocket& socket) const;
    int startCount = 0;

private:
    ClientManagerDelegate* delegate_ = nullptr;
    std::vector<std::unique_ptr<StandInClientSocket>> clients_;
    std::optional<std::string> streamHost_;
    std::int32_t streamPort_ = -1;
};
