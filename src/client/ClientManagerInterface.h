#pragma once
// Every operation of the client server that other subsystems call. `ClientManager`
// implements it; higher subsystems and their tests code against this class
// (tests/support/client has a recording stand-in).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientManagerDelegate.h"

class Value;

class ClientManagerInterface {
public:
    virtual ~ClientManagerInterface() = default;

    // The controller; not owned (a weak reference).
    virtual void setDelegate(ClientManagerDelegate* delegate) = 0;
    virtual ClientManagerDelegate* delegate() const = 0;

    // (Re)starts the server: drops every client, clears the stream target, listens on the
    // client port, publishes the service and binds the UDP socket.
    virtual void startListening() = 0;

    // One frame with the archived dictionary to every connected client, in accept order.
    virtual void sendDictionaryToEveryone(const Value& dictionary) = 0;
    // One frame to one client, with a 5 s write time-out (a client that cannot take it is
    // disconnected). Sending to the UDP socket handle does nothing.
    virtual void sendDictionaryTo(ClientSocket& socket, const Value& dictionary) = 0;
    // One frame to every client whose host is the stream target; nothing without a target.
    virtual void sendStream(const Value& dictionary) = 0;

    // Makes the client's host the stream target ("StartStream").
    virtual void startStreamTo(ClientSocket& socket) = 0;
    // Clears the stream target when it is the client's host ("StopStream").
    virtual void stopStreamTo(ClientSocket& socket) = 0;
    // Host text of the stream target, or none.
    virtual std::optional<std::string> streamHost() const = 0;
    // 57575 while a target is set, -1 after a stop or a restart, 0 once the last client went.
    virtual std::int32_t streamPort() const = 0;

    // The connected clients in accept order (valid until the next callback or send).
    virtual std::vector<ClientSocket*> connectedSockets() const = 0;
    virtual std::size_t connectedSocketCount() const = 0;

    // Logs the network interfaces and returns "port %d" with the listener's local port.
    virtual std::string localDescription() = 0;
};
