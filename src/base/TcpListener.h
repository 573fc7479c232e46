#pragma once
// A listening TCP socket and the connections it accepts, as the logic sees them. The real
// ones (src/platform) run on Qt Network; tests use fakes (tests/support/transport).
//
// An accepted connection is a TcpConnection (read requests, writes in order, callbacks on
// the main thread from the event loop) with two additions a server needs: writes with a
// time-out, and the size of the unsent backlog, so one stalled peer cannot make the server
// buffer without end. Peer hosts are dotted IPv4 text ("::ffff:" removed), whatever
// address family the listener accepted them on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/TcpConnection.h"

inline constexpr const char* kTcpWriteTimeoutError = "Write operation timed out";

// Bytes that several connections send: a message for every client is made once, and each
// client's send queue holds a reference to the same bytes until they have left.
using SharedBytes = std::shared_ptr<const std::string>;

class ServerConnection : public TcpConnection {
public:
    // Queues bytes like writeData. When they have not all been handed to the system within
    // `timeoutSeconds` (negative: no time-out), the connection closes at once and reports
    // socketDidDisconnect with kTcpWriteTimeoutError.
    virtual void writeDataWithTimeout(const std::string& data, double timeoutSeconds, long tag) = 0;
    // The same for shared bytes: the connection keeps its reference until the bytes have
    // been handed to the system, or it closes, and copies no more of them than the system
    // is about to take.
    virtual void writeShared(SharedBytes data, double timeoutSeconds, long tag) = 0;
    // Bytes queued by writes and not yet handed to the system.
    virtual std::size_t pendingWriteBytes() const = 0;
    // Bytes handed to the system so far. A backlog whose count stops moving is stalled.
    virtual std::uint64_t writtenBytes() const = 0;
    // Closes at once, dropping unsent bytes; socketDidDisconnect follows with `error`.
    virtual void abort(const std::string& error) = 0;
};

class TcpListener;

class TcpListenerDelegate {
public:
    virtual ~TcpListenerDelegate() = default;
    // A connection was accepted. It is connected and has no delegate yet: set one and queue
    // a read before returning to the event loop. The listener keeps no reference to it.
    virtual void listenerDidAccept(TcpListener& listener, std::shared_ptr<ServerConnection> connection) = 0;
};

class TcpListener {
public:
    virtual ~TcpListener() = default;
    // The delegate is not owned; set it to nullptr before the delegate goes away.
    virtual void setDelegate(TcpListenerDelegate* delegate) = 0;
    // Listens on `port` (0: any free port) on every address ("" or "0.0.0.0", IPv4 and
    // IPv4-mapped IPv6 peers alike) or on one IPv4 address. Returns false with the reason
    // when the port cannot be taken or the listener is already listening.
    virtual bool acceptOnPort(std::uint16_t port, const std::string& address, std::string* error = nullptr) = 0;
    virtual bool isListening() const = 0;
    virtual std::uint16_t localPort() const = 0;
    // Stops accepting. Connections already accepted are not affected.
    virtual void close() = 0;
};

class TcpListenerFactory {
public:
    virtual ~TcpListenerFactory() = default;
    virtual std::shared_ptr<TcpListener> makeTcpListener() = 0;
};
