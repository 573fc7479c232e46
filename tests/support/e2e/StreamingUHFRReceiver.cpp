/*
 * Plays a two-channel receiver over UDP on a loopback address. The constructor binds the socket
 * and starts one thread, whose poll loop answers requests and sends samples on a schedule. The
 * mutex guards the channel records, which setSample() changes from the caller's thread while the
 * loop uses them. If set-up fails, no thread starts and ok() is false.
 */
#include "support/e2e/StreamingUHFRReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace e2e {

namespace {
// Pads with zeros to at least three digits: 70 becomes "070", and 100 stays as it is.
std::string threeDigits(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", v);
    return buf;
}

bool isLoopback(const std::string& host)
{
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}
}  // namespace

StreamingUHFRReceiver::StreamingUHFRReceiver(std::string address, std::string name1, std::string name2,
                                             std::chrono::milliseconds period)
    : address_(std::move(address)), period_(period)
{
    channels_[0].name = std::move(name1);
    channels_[1].name = std::move(name2);
    for (Channel& c : channels_) {
        c.name.resize(12, ' ');
    }
    if (!isLoopback(address_)) {
        ok_ = false;
        error_ = "not a loopback address: " + address_;
        return;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(kPort);
    ::inet_pton(AF_INET, address_.c_str(), &sin.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ok_ = false;
        error_ = "bind " + address_ + ": " + std::strerror(errno);
        return;
    }
    // Started last, as run() uses the socket and the pipe straight away.
    thread_ = std::thread([this] { run(); });
}

StreamingUHFRReceiver::~StreamingUHFRReceiver()
{
    // The thread exists only if the constructor got to its end. The byte in the pipe wakes poll at
    // once, and the descriptors are closed only after the join, when the loop no longer uses them.
    if (thread_.joinable()) {
        char c = 1;
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {fd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            ::close(fd);
}

void StreamingUHFRReceiver::setSample(int channel, std::string code, int levelA, int levelB, std::string battery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A number other than 2 selects the first channel.
    Channel& c = channels_[channel == 2 ? 1 : 0];
    c.code = std::move(code);
    c.levelA = levelA;
    c.levelB = levelB;
    c.battery = std::move(battery);
}

void StreamingUHFRReceiver::run()
{
    using SteadyClock = std::chrono::steady_clock;
    auto next = SteadyClock::now() + period_;
    pollfd pfds[2] = {{stopPipe_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now()).count();
        // A moment already past gives a timeout of 0, so poll only looks. An interrupted poll
        // (EINTR) skips the descriptor checks but still reaches the sample check below.
        const int r = ::poll(pfds, 2, wait > 0 ? static_cast<int>(wait) : 0);
        if (r < 0 && errno != EINTR)
            return;
        if (r > 0 && pfds[0].revents)
            return;
        if (r > 0 && (pfds[1].revents & POLLIN)) {
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n >= 0) {
                char host[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
                handle(std::string(buf, static_cast<std::size_t>(n)), host, ntohs(from.sin_port));
            }
        }
        if (SteadyClock::now() >= next) {
            sendSamples();
            // Counted from the planned time, not from now, so delays don't add up; periods missed
            // are made up one per pass.
            next += period_;
        }
    }
}

void StreamingUHFRReceiver::handle(const std::string& text, const std::string& fromHost, std::uint16_t fromPort)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int ch = 1; ch <= 2; ++ch) {
        Channel& c = channels_[ch - 1];
        const std::string n = std::to_string(ch);
        // The whole datagram must match, and other text is ignored. "* GET 1 CHAN_NAME *" is
        // answered with "* REPORT 1 CHAN_NAME ", the padded name and " *".
        if (text == "* GET " + n + " CHAN_NAME *") {
            ++nameRequests_;
            sendTo("* REPORT " + n + " CHAN_NAME " + c.name + " *", fromHost, fromPort);
        } else if (text == "* METER " + n + " ALL 005 *") {
            ++meterRequests_;
            c.metering = true;
            // A later request replaces the peer, so each channel streams only to its last
            // requester.
            c.peerHost = fromHost;
            c.peerPort = fromPort;
        }
    }
}

void StreamingUHFRReceiver::sendSamples()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int ch = 1; ch <= 2; ++ch) {
        const Channel& c = channels_[ch - 1];
        if (!c.metering)
            continue;
        // With the initial values channel 1 sends "* SAMPLE 1 ALL XX 100 100 U 000 *".
        sendTo("* SAMPLE " + std::to_string(ch) + " ALL " + c.code + " " + threeDigits(c.levelA) + " " +
                   threeDigits(c.levelB) + " " + c.battery + " 000 *",
               c.peerHost, c.peerPort);
        ++samples_;
    }
}

// Must not take mutex_: both callers already hold it, and it is not recursive.
void StreamingUHFRReceiver::sendTo(const std::string& text, const std::string& host, std::uint16_t port)
{
    // Loopback only: the fake never sends anything outside 127.0.0.0/8.
    if (!isLoopback(host))
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace e2e
