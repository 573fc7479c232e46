#pragma once
// A TCP connection as the logic sees it. The real one (src/platform) runs on Qt Network;
// tests inject fakes through the Transport factory.
//
// Every delegate callback runs on the main thread, from the event loop, never from inside
// a call made on the connection. Hosts are dotted IPv4 text only: names are never
// resolved, and hosts are reported in dotted IPv4 text ("::ffff:" removed).
//
// Reading works by requests: readData() queues one read request; the next bytes that
// arrive complete the request at the head of the queue (socketDidRead with its tag), and
// bytes that arrive while no request is queued wait for the next one. The head request's
// time-out runs from the moment it becomes the head; when it passes without data, the
// connection closes and reports socketDidDisconnect with the error "Read operation timed out".

#include <cstdint>
#include <string>

class TcpConnection;

class TcpConnectionDelegate {
public:
    virtual ~TcpConnectionDelegate() = default;
    virtual void socketDidConnect(TcpConnection& /*socket*/, const std::string& /*host*/, std::uint16_t /*port*/) {}
    virtual void socketDidRead(TcpConnection& /*socket*/, const std::string& /*data*/, long /*tag*/) {}
    virtual void socketDidWrite(TcpConnection& /*socket*/, long /*tag*/) {}
    // Reported once per connection attempt that had started: refused, failed, timed out,
    // closed by the peer or by disconnect(). The error is empty for a plain close.
    virtual void socketDidDisconnect(TcpConnection& /*socket*/, const std::string& /*error*/) {}
};

inline constexpr const char* kTcpReadTimeoutError = "Read operation timed out";

class TcpConnection {
public:
    virtual ~TcpConnection() = default;

    // The delegate is not owned; set it to nullptr before the delegate goes away.
    virtual void setDelegate(TcpConnectionDelegate* delegate) = 0;

    // Starts connecting, without a time-out. Returns false (and reports nothing) when the
    // call fails at once: a host that is not dotted IPv4 text, or a connection object that was
    // already used (each object makes one connection).
    virtual bool connectToHost(const std::string& host, std::uint16_t port, std::string* error = nullptr) = 0;

    // The target given to connectToHost (or the peer of an accepted connection).
    virtual std::string targetHost() const = 0;
    virtual std::uint16_t targetPort() const = 0;
    // The peer while connected; empty / 0 before the connection is up and after it closed.
    virtual std::string connectedHost() const = 0;
    virtual std::uint16_t connectedPort() const = 0;
    virtual bool isConnected() const = 0;

    // Queues bytes for sending; socketDidWrite(tag) follows when they were handed to the system.
    virtual void writeData(const std::string& data, long tag) = 0;
    // Queues a read request; a negative time-out means none.
    virtual void readData(double timeoutSeconds, long tag) = 0;

    // Closes the connection (pending writes are flushed first when possible); the delegate
    // hears socketDidDisconnect if the connection had started.
    virtual void disconnect() = 0;
};
