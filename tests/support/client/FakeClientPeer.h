#pragma once
// A remote client on plain POSIX sockets, written from the framing rules (8-byte header:
// tag and body length, little-endian), independent of the server's own codec. Loopback only.

#include "base/Value.h"

#include <cstdint>
#include <string>
#include <vector>

class FakeClientPeer {
public:
    FakeClientPeer() = default;
    ~FakeClientPeer();
    FakeClientPeer(const FakeClientPeer&) = delete;
    FakeClientPeer& operator=(const FakeClientPeer&) = delete;

    // Connects to host:port from `localHost` (any 127.x address; empty: the system's choice).
    // A receive buffer size above 0 is set before connecting (a small one makes a peer that
    // does not read stall the server quickly).
    bool connect(const std::string& host, std::uint16_t port, const std::string& localHost = {}, int receiveBuffer = 0);
    bool send(const std::string& bytes);
    // Reads what has arrived, without blocking. Returns false once the server closed.
    bool poll();
    bool isOpen() const { return fd_ >= 0 && !closed_; }
    // A peer that stops reading: poll() leaves the bytes in the socket.
    bool reading = true;
    bool closedByServer() const { return closed_; }
    int fd() const { return fd_; }
    void close();

    std::string received;  // every byte so far not yet taken as a message
    struct Frame {
        std::int32_t tag;
        std::vector<std::uint8_t> body;
    };
    // Whole frames taken off the front of `received`.
    std::vector<Frame> takeFrames();
    // The same, decoded (bodies that do not decode are skipped and counted).
    std::vector<Value> takeMessages();
    std::vector<std::string> takeCommands();
    int undecodable = 0;

    static std::string frame(const Value& message);  // header + archive, tag 123

private:
    int fd_ = -1;
    bool closed_ = false;
};
