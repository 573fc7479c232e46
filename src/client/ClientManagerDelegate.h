#pragma once
// What the client server tells its owner (the main window controller), and the handle by
// which the owner names a client back to the server.

#include <cstdint>
#include <optional>
#include <string>

class Value;

// One remote client as the controller sees it: a connected TCP client, or the server's
// UDP socket itself when a dictionary came in as a datagram. The server owns every
// ClientSocket; a handle stays valid until `disconnected` for it has returned (the UDP
// socket's until the next `startListening`). Compare handles by address.
class ClientSocket {
public:
    virtual ~ClientSocket() = default;
    // Peer host as text ("127.0.0.2"; IPv4-mapped IPv6 addresses are given as plain IPv4).
    virtual std::string connectedHost() const = 0;
    virtual std::uint16_t connectedPort() const = 0;
    // True for the server's UDP socket (no single peer: host and port are empty/0).
    virtual bool isDatagramSocket() const = 0;
};

class ClientManagerDelegate {
public:
    virtual ~ClientManagerDelegate() = default;
    // A client was accepted and is in the client list; send it its set-up messages now.
    virtual void connected(ClientSocket& socket) = 0;
    // A client is gone and already removed from the list. `error` is empty after an orderly
    // close by the peer or by us; else the transport's error text (write time-out, reset, ...).
    virtual void disconnected(const std::optional<std::string>& error, ClientSocket& socket) = 0;
    // A well-formed dictionary arrived from a TCP client or as a UDP datagram.
    virtual void messageReceived(const Value& message, ClientSocket& from) = 0;
};
