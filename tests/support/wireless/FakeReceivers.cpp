#include "support/wireless/FakeReceivers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FakeReceiverBase::~FakeReceiverBase() { stop(); }

int FakeReceiverBase::openSocket(const std::string& address, std::uint16_t port, bool reuse, const char* group)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ok_ = false;
        error_ = "socket";
        return -1;
    }
    int one = 1;
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        ok_ = false;
        error_ = "bind " + address + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (group) {
        ip_mreqn req{};
        ::inet_pton(AF_INET, group, &req.imr_multiaddr);
        req.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0) {
            ok_ = false;
            error_ = std::string("join: ") + std::strerror(errno);
        }
    }
    fds_.push_back(fd);
    return fd;
}

void FakeReceiverBase::start()
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ok_ = false;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

void FakeReceiverBase::stop()
{
    if (thread_.joinable()) {
        char c = 1;
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    for (int fd : fds_)
        ::close(fd);
    fds_.clear();
    for (int& p : stopPipe_)
        if (p >= 0) {
            ::close(p);
            p = -1;
        }
}

void FakeReceiverBase::run()
{
    using SteadyClock = std::chrono::steady_clock;
    auto nextTick = SteadyClock::now() + tickPeriod_;
    std::vector<pollfd> pfds;
    pfds.push_back({stopPipe_[0], POLLIN, 0});
    for (int fd : fds_)
        pfds.push_back({fd, POLLIN, 0});
    for (;;) {
        int timeout = -1;
        if (tickPeriod_.count() > 0) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - SteadyClock::now());
            timeout = wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
        }
        const int r = ::poll(pfds.data(), pfds.size(), timeout);
        if (r < 0 && errno != EINTR)
            return;
        if (r > 0 && pfds[0].revents)
            return;
        for (std::size_t i = 1; r > 0 && i < pfds.size(); ++i) {
            if (!(pfds[i].revents & POLLIN))
                continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(pfds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0)
                continue;
            char host[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            // A silent receiver still hears (and counts) requests; it only stops answering.
            std::lock_guard<std::mutex> lock(mutex_);
            handle(pfds[i].fd, std::string(buf, static_cast<std::size_t>(n)), host, ntohs(from.sin_port));
        }
        if (tickPeriod_.count() > 0 && SteadyClock::now() >= nextTick) {
            std::lock_guard<std::mutex> lock(mutex_);
            tick();
            nextTick += tickPeriod_;
        }
    }
}

void FakeReceiverBase::sendTo(int fd, const std::string& text, const std::string& host, std::uint16_t port)
{
    if (silent_)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    // Loopback only: a fake never answers anything outside 127.0.0.0/8.
    if ((ntohl(to.sin_addr.s_addr) >> 24) != 127)
        return;
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// ---- G3 ----

FakeG3Receiver::FakeG3Receiver(std::string address, std::string name) : address_(std::move(address)), name_(std::move(name))
{
    openSocket("224.0.0.251", 53212, true, "224.0.0.251");
    own_ = openSocket(address_, 53212, true);
    if (ok_)
        start();
}

FakeG3Receiver::~FakeG3Receiver() { stop(); }

void FakeG3Receiver::setMeter(int rf, int antenna, std::string battery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rf_ = rf;
    antenna_ = antenna;
    battery_ = std::move(battery);
}

void FakeG3Receiver::handle(int, const std::string& text, const std::string& fromHost, std::uint16_t fromPort)
{
    if (text == "Name\r") {
        ++probes_;
        sendTo(own_, "Name " + name_ + "\r", fromHost, fromPort);
    } else if (text == "Push 10 100 3\r") {
        ++meterRequests_;
        // The first line carries a field after "RF1"; the lines that follow hold the readings.
        sendTo(own_,
               "RF1 0\rRF " + std::to_string(rf_) + " " + std::to_string(antenna_) + " 0\rBat " + battery_ + "\r",
               fromHost, fromPort);
    }
}

// ---- UHF-R ----

FakeUHFRReceiver::FakeUHFRReceiver(std::string address, std::string name1, std::string name2,
                                   std::chrono::milliseconds streamPeriod)
    : address_(std::move(address))
{
    channels_[0].name = std::move(name1);
    channels_[1].name = std::move(name2);
    fd_ = openSocket(address_, 2202, true);
    setTickPeriod(streamPeriod);
    if (ok_)
        start();
}

FakeUHFRReceiver::~FakeUHFRReceiver() { stop(); }

void FakeUHFRReceiver::setSample(int channel, std::string code, int levelA, int levelB, std::string battery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& c = channels_[channel == 2 ? 1 : 0];
    c.code = std::move(code);
    c.levelA = levelA;
    c.levelB = levelB;
    c.battery = std::move(battery);
}

namespace {
std::string threeDigits(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", v);
    return buf;
}
}  // namespace

void FakeUHFRReceiver::sendSample(int fd, int channel, const std::string& host, std::uint16_t port)
{
    const Channel& c = channels_[channel - 1];
    sendTo(fd,
           "* SAMPLE " + std::to_string(channel) + " ALL " + c.code + " " + threeDigits(c.levelA) + " " +
               threeDigits(c.levelB) + " " + c.battery + " 000 *",
           host, port);
    ++samples_;
}

void FakeUHFRReceiver::handle(int fd, const std::string& text, const std::string& fromHost, std::uint16_t fromPort)
{
    for (int ch = 1; ch <= 2; ++ch) {
        Channel& c = channels_[ch - 1];
        const std::string n = std::to_string(ch);
        if (text == "* GET " + n + " CHAN_NAME *") {
            ++nameRequests_;
            std::string padded = c.name.substr(0, 12);
            padded.resize(12, ' ');
            sendTo(fd, "* REPORT " + n + " CHAN_NAME " + padded + " *", fromHost, fromPort);
        } else if (text == "* METER " + n + " ALL 005 *") {
            ++meterRequests_;
            c.metering = true;
            c.peerHost = fromHost;
            c.peerPort = fromPort;
            sendSample(fd, ch, fromHost, fromPort);
        }
    }
}

void FakeUHFRReceiver::tick()
{
    for (int ch = 1; ch <= 2; ++ch) {
        const Channel& c = channels_[ch - 1];
        if (c.metering)
            sendSample(fd_, ch, c.peerHost, c.peerPort);
    }
}
