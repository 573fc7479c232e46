/*
 * Plays a client over a real TCP connection to this machine. After connect(), poll() moves arrived
 * bytes into received, takeFrames() cuts complete frames off its front, and takeMessages() and
 * takeCommands() decode those frames. The three take calls consume the same buffer, so what one
 * returns the others no longer see. For the other direction, frame() builds the bytes that send()
 * writes.
 */
#include "support/client/FakeClientPeer.h"

#include "base/KeyedArchive.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
bool loopback(const std::string& host, sockaddr_in& out)
{
    out = {};
    out.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1) return false;
    return (ntohl(out.sin_addr.s_addr) >> 24) == 127;  // never anything beyond this machine
}
}  // namespace

FakeClientPeer::~FakeClientPeer() { close(); }

bool FakeClientPeer::connect(const std::string& host, std::uint16_t port, const std::string& localHost,
                             int receiveBuffer)
{
    sockaddr_in to;
    if (!loopback(host, to)) return false;
    to.sin_port = htons(port);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    // Has to come before connecting, because TCP settles its window scaling during the handshake.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!localHost.empty()) {
        sockaddr_in from;
        if (!loopback(localHost, from) || ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close();
            return false;
        }
    }
    // The socket is still blocking here, so success means an established connection. Non-blocking
    // mode comes afterwards, for poll().
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close();
        return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool FakeClientPeer::send(const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // May accept only part of the bytes, hence the offset. MSG_NOSIGNAL turns a broken
        // connection into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

bool FakeClientPeer::poll()
{
    if (fd_ < 0 || closed_) return false;
    // Unread bytes stay in the kernel's buffer, so a test can play a slow client that makes the
    // server's sends back up.
    if (!reading) return true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            received.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // Zero means the other end has finished sending. Bytes already in received can still
            // be taken.
            closed_ = true;
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else {
            closed_ = true;
            return false;
        }
    }
}

void FakeClientPeer::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, such as the destructor's after an explicit one.
    fd_ = -1;
}

std::vector<FakeClientPeer::Frame> FakeClientPeer::takeFrames()
{
    std::vector<Frame> out;
    auto le32 = [&](std::size_t at) {
        // Lowest byte first: 7B 00 00 00 reads as 123. The cast to unsigned keeps bytes above 7F
        // from spreading their sign into the result.
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<std::uint8_t>(received[at + static_cast<std::size_t>(i)]);
        return static_cast<std::int32_t>(v);
    };
    std::size_t at = 0;
    while (received.size() - at >= 8) {
        std::int32_t tag = le32(at), length = le32(at + 4);
        // An incomplete frame stays buffered for a later call: with 20 bytes present and a length
        // of 16, 24 are needed.
        if (length < 0 || received.size() - at - 8 < static_cast<std::size_t>(length)) break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(received.data()) + at + 8;
        out.push_back({tag, std::vector<std::uint8_t>(p, p + length)});
        at += 8 + static_cast<std::size_t>(length);
    }
    received.erase(0, at);
    return out;
}

std::vector<Value> FakeClientPeer::takeMessages()
{
    std::vector<Value> out;
    for (auto& f : takeFrames()) {
        auto v = unarchiveKeyed(f.body);
        if (v)
            out.push_back(std::move(*v));
        else
            ++undecodable;
    }
    return out;
}

std::vector<std::string> FakeClientPeer::takeCommands()
{
    std::vector<std::string> out;
    for (const auto& v : takeMessages()) out.push_back(v.get("Command").stringValue());
    return out;
}

std::string FakeClientPeer::frame(const Value& message)
{
    auto body = archiveKeyed(message);
    std::string out;
    // The length covers the body without the 8 header bytes; a body of 300 bytes is written as 2C
    // 01 00 00.
    std::uint32_t tag = 123, len = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((tag >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    out.append(body.begin(), body.end());
    return out;
}
