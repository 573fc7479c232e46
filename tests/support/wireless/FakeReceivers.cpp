/*
 * Serves UDP datagrams and TCP streams the way several kinds of wireless receiver do, with one
 * thread per fake. A derived constructor opens its sockets, sets the tick period if it streams,
 * and then calls start(); run() polls the sockets, passes what arrives to handle() or
 * handleStream(), and calls tick() for periodic output. Those hooks run with mutex_ held, the same
 * mutex the setters take, so a test can change readings while the fake runs. Derived destructors
 * call stop() themselves, because the thread uses their members and virtual methods.
 */
#include "support/wireless/FakeReceivers.h"
#include "support/wireless/SonyPackets.h"
#include "support/wireless/WisycomFrames.h"

#include <algorithm>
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

// After a derived destructor's stop() this one finds no thread and empty lists, so it does
// nothing.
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
    // Lets several fakes bind the same group address and port; without it the second bind would
    // fail.
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
        // Joins on the loopback interface by index, so group datagrams are taken from there and
        // not from a network card.
        req.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0) {
            ok_ = false;
            error_ = std::string("join: ") + std::strerror(errno);
        }
    }
    fds_.push_back(fd);
    return fd;
}

int FakeReceiverBase::openListener(const std::string& address, std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ok_ = false;
        error_ = "socket";
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    if ((ntohl(sin.sin_addr.s_addr) >> 24) != 127 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(fd, 8) != 0) {
        ok_ = false;
        error_ = "listen " + address + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    listeners_.push_back(fd);
    fds_.push_back(fd);
    return fd;
}

void FakeReceiverBase::dropConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown() rather than close(): the polling thread then reads end of stream and cleans up in
    // readable(). Closing here would leave a dead number in fds_ that a new socket could take
    // over.
    for (const auto& [fd, listener] : streams_) ::shutdown(fd, SHUT_RDWR);
}

void FakeReceiverBase::sendStream(int fd, const std::string& bytes)
{
    if (silent_) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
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
    // The byte in the pipe wakes poll(), which may be waiting without a time limit. The sockets
    // are closed only after join(), so they stay valid while the thread uses them. With no thread
    // running, as after a failed open, they are still closed.
    if (thread_.joinable()) {
        char c = 1;
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    for (int fd : fds_) ::close(fd);
    fds_.clear();
    listeners_.clear();
    streams_.clear();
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
    for (;;) {
        // The sockets may change while running (accepted and closed TCP connections).
        std::vector<pollfd> pfds;
        pfds.push_back({stopPipe_[0], POLLIN, 0});
        {
            // The list is copied under the lock, but poll() waits without it, so setters aren't
            // blocked while nothing arrives.
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : fds_) pfds.push_back({fd, POLLIN, 0});
        }
        int timeout = -1;
        if (tickPeriod_.count() > 0) {
            // Rounds down: with 0.7 ms left the timeout is 0, and the loop goes round until the
            // tick is due.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - SteadyClock::now());
            timeout = wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
        }
        const int r = ::poll(pfds.data(), pfds.size(), timeout);
        if (r < 0 && errno != EINTR) return;
        if (r > 0 && pfds[0].revents) return;
        for (std::size_t i = 1; r > 0 && i < pfds.size(); ++i) {
            if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Held for the whole handler, so handle(), handleStream() and the stream hooks must
            // not lock mutex_ again; it isn't recursive.
            std::lock_guard<std::mutex> lock(mutex_);
            readable(pfds[i].fd);
        }
        if (tickPeriod_.count() > 0 && SteadyClock::now() >= nextTick) {
            std::lock_guard<std::mutex> lock(mutex_);
            tick();
            // Steps from the planned time, not from now, so the average rate holds. With a 100 ms
            // period, a tick due at 100 and the loop held up until 350, ticks run back to back for
            // 100, 200 and 300, and the next waits for 400.
            nextTick += tickPeriod_;
        }
    }
}

void FakeReceiverBase::readable(int fd)
{
    if (std::find(listeners_.begin(), listeners_.end(), fd) != listeners_.end()) {
        const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
            fds_.push_back(conn);
            streams_[conn] = fd;
            ++connectionsAccepted_;
            ++openConnections_;
            streamOpened(fd, conn);
        }
        return;
    }
    if (auto s = streams_.find(fd); s != streams_.end()) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // 0 means the peer closed or dropConnections() shut the socket down; other errors end the
        // connection the same way. The number must leave both containers now, because a later
        // accept may hand it out again.
        if (n <= 0) {
            ::close(fd);
            fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
            streams_.erase(s);
            --openConnections_;
            streamClosed(fd);
            return;
        }
        handleStream(s->second, fd, std::string(buf, static_cast<std::size_t>(n)));
        return;
    }
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    // A silent receiver still hears (and counts) requests; it only stops answering.
    handle(fd, std::string(buf, static_cast<std::size_t>(n)), host, ntohs(from.sin_port));
}

void FakeReceiverBase::sendTo(int fd, const std::string& text, const std::string& host, std::uint16_t port)
{
    if (silent_) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    // Loopback only: a fake never answers anything outside 127.0.0.0/8.
    if ((ntohl(to.sin_addr.s_addr) >> 24) != 127) return;
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// ---- G3 ----

FakeG3Receiver::FakeG3Receiver(std::string address, std::string name)
    : address_(std::move(address)),
      name_(std::move(name))
{
    // One socket hears probes sent to the group, the other those sent to address_. Replies leave
    // through own_ in both cases, so the client sees this fake's own address as the sender.
    openSocket("224.0.0.251", 53212, true, "224.0.0.251");
    own_ = openSocket(address_, 53212, true);
    if (ok_) start();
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
        sendTo(own_, "RF1 0\rRF " + std::to_string(rf_) + " " + std::to_string(antenna_) + " 0\rBat " + battery_ + "\r",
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
    if (ok_) start();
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
    // Pads but doesn't cut: 7 becomes "007", while 1234 keeps its four digits.
    std::snprintf(buf, sizeof buf, "%03d", v);
    return buf;
}
}  // namespace

// Called from handle() and tick(), which already run with mutex_ held. samples_ also rises while
// silent_ is set, though sendTo() then sends nothing.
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
            // Cut, then padded to exactly 12 characters: "Mic 1" gets seven spaces after it.
            std::string padded = c.name.substr(0, 12);
            padded.resize(12, ' ');
            sendTo(fd, "* REPORT " + n + " CHAN_NAME " + padded + " *", fromHost, fromPort);
        } else if (text == "* METER " + n + " ALL 005 *") {
            ++meterRequests_;
            // The channel remembers one peer: a repeated request replaces the host and port that
            // tick() streams to. The first sample goes out at once, the rest with each tick.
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
        if (c.metering) sendSample(fd_, ch, c.peerHost, c.peerPort);
    }
}

// ---- ULX-D / Axient ----

std::string FakeShureReceiver::padded(const std::string& name)
{
    std::string p = name.substr(0, kPaddedNameLength);
    p.resize(kPaddedNameLength, ' ');
    return p;
}

FakeShureReceiver::FakeShureReceiver(std::string address, Model model, std::vector<std::string> names,
                                     std::chrono::milliseconds streamPeriod)
    : address_(std::move(address)),
      model_(model)
{
    for (auto& n : names) channels_.push_back({std::move(n)});
    // A failed listener returns before start(), so no thread runs. The tick period must be set
    // before start(), because run() reads it as it begins.
    if (openListener(address_, 2202) < 0) return;
    setTickPeriod(streamPeriod);
    start();
}

FakeShureReceiver::~FakeShureReceiver() { stop(); }

void FakeShureReceiver::setChannel(int channel, std::string code, int levelA, int levelB, int bars)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel < 1 || channel > static_cast<int>(channels_.size())) return;
    Channel& c = channels_[static_cast<std::size_t>(channel - 1)];
    c.code = std::move(code);
    c.levelA = levelA;
    c.levelB = levelB;
    c.bars = bars;
}

// A new connection starts with an empty buffer and no metered channels, so each client must ask
// for its own samples.
void FakeShureReceiver::streamOpened(int, int fd) { connections_.push_back({fd, {}, {}}); }

void FakeShureReceiver::streamClosed(int fd)
{
    connections_.erase(
        std::remove_if(connections_.begin(), connections_.end(), [fd](const Connection& c) { return c.fd == fd; }),
        connections_.end());
}

void FakeShureReceiver::handleStream(int, int fd, const std::string& bytes)
{
    auto it = std::find_if(connections_.begin(), connections_.end(), [fd](const Connection& c) { return c.fd == fd; });
    if (it == connections_.end()) return;
    it->buffer += bytes;
    // Whole messages only; whatever follows the last ">" waits for more bytes.
    for (;;) {
        const std::size_t open = it->buffer.find('<');
        // The search for '>' starts at '<', so a stray '>' in front is not taken as an end. From
        // "x< GET 0 CHAN_NAME >< SE" the loop takes the one full message, drops the x and keeps "<
        // SE".
        const std::size_t close = it->buffer.find('>', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) break;
        const std::string text = it->buffer.substr(open, close - open + 1);
        it->buffer.erase(0, close + 1);
        message(*it, text);
    }
}

// MSG_DONTWAIT keeps a client that doesn't read from blocking this thread, which holds mutex_ and
// would block the setters with it. What doesn't fit the socket's buffer is not sent later.
void FakeShureReceiver::send(Connection& c, const std::string& text)
{
    if (silent_) return;
    ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// With code "AA" and levels 45 and 7, channel 1 gives "< SAMPLE 1 ALL AA 045 000 >", or "< SAMPLE
// 1 ALL AA 045 007 000 >" for Model::Axient. The channel counts from 1 and isn't checked here.
std::string FakeShureReceiver::sample(int channel) const
{
    const Channel& c = channels_[static_cast<std::size_t>(channel - 1)];
    std::string s = "< SAMPLE " + std::to_string(channel) + " ALL " + c.code + " " + threeDigits(c.levelA) + " ";
    if (model_ == Model::Axient) s += threeDigits(c.levelB) + " ";
    return s + "000 >";  // the audio level closes the sample
}

void FakeShureReceiver::message(Connection& c, const std::string& text)
{
    const int count = static_cast<int>(channels_.size());
    if (text == "< GET 0 CHAN_NAME >") {
        ++nameRequests_;
        for (int ch = 1; ch <= count; ++ch)
            send(c, "< REP " + std::to_string(ch) + " CHAN_NAME {" + padded(channels_[ch - 1].name) + "} >");
        return;
    }
    for (const char* parameter : {"BATT_BARS", "TX_BATT_BARS"}) {
        if (text == std::string("< GET 0 ") + parameter + " >") {
            ++batteryRequests_;
            for (int ch = 1; ch <= count; ++ch)
                send(c, "< REP " + std::to_string(ch) + " " + parameter + " " + threeDigits(channels_[ch - 1].bars) +
                            " >");
            return;
        }
    }
    for (int ch = 1; ch <= count; ++ch) {
        if (text == "< SET " + std::to_string(ch) + " METER_RATE 00200 >") {
            ++meterRates_;
            // Listed once, so a repeated request raises meterRates_ but doesn't double the
            // samples.
            if (std::find(c.metering.begin(), c.metering.end(), ch) == c.metering.end()) c.metering.push_back(ch);
            return;
        }
    }
}

void FakeShureReceiver::tick()
{
    for (auto& c : connections_)
        for (int ch : c.metering) {
            send(c, sample(ch));
            if (!silent_) ++samples_;
        }
}

// ---- Wisycom ----

FakeWisycomNetwork::FakeWisycomNetwork(std::string address, int count, std::map<int, std::string> names)
    : address_(std::move(address)),
      count_(count),
      names_(std::move(names))
{
    openListener(address_, 2101);
    if (ok_) start();
}

FakeWisycomNetwork::~FakeWisycomNetwork() { stop(); }

void FakeWisycomNetwork::setStatus(int channel, int rssiA, int rssiB, int antennas, int battery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The payload is built here and sent as it stands when asked for. The casts keep the low eight
    // bits, so 256 is passed on as 0.
    status_[channel] = wisy::statusPayload(static_cast<std::uint8_t>(rssiA), static_cast<std::uint8_t>(rssiB),
                                           static_cast<std::uint8_t>(antennas), static_cast<std::uint8_t>(battery));
}

void FakeWisycomNetwork::handleStream(int, int fd, const std::string& bytes)
{
    std::string& pending = pending_[fd];
    for (char c : bytes) {
        pending.push_back(c);
        // The raw stream is cut at 0xC1 before unstuff() runs; a frame split over several calls
        // waits in pending_ until that byte arrives.
        if (static_cast<std::uint8_t>(c) == 0xC1) {
            answer(fd, wisy::unstuff(wisy::bytes(pending)));
            pending.clear();
        }
    }
}

void FakeWisycomNetwork::answer(int fd, const std::vector<std::uint8_t>& f)
{
    // The length check comes first, since bytes 2 and 6 are read below. Byte 2 picks the channel,
    // byte 6 the command.
    if (f.size() < 9 || f[0] != 0xC0) return;
    const std::uint8_t to = f[2];
    auto reply = [&](std::uint8_t from, std::uint8_t command, const wisy::Bytes& payload) {
        sendStream(fd, wisy::text(wisy::stuff(wisy::reply(from, command, payload, sequence_++))));
    };
    switch (f[6]) {
    case 0:
        reply(to, 0, {0});
        break;
    case 17:
        reply(0xFF, 17, wisy::netbuildPayload(static_cast<std::uint8_t>(count_)));
        break;
    case 32:
        // count() comes first, because operator[] would add an empty entry. A channel without a
        // name, or below without a status, gets no reply.
        if (names_.count(to)) reply(to, 32, wisy::namePayload(names_[to]));
        break;
    case 13:
        ++statusRequests_;
        if (status_.count(to)) reply(to, 13, status_[to]);
        break;
    }
}

// ---- Sony DWX ----

FakeSonyReceiver::FakeSonyReceiver(std::string address, std::string name1, std::string name2)
    : address_(std::move(address))
{
    channels_[0].name = std::move(name1);
    channels_[1].name = std::move(name2);
    openSocket(address_, 51010, true);
    openListener(address_, 51000);
    if (ok_) start();
}

FakeSonyReceiver::~FakeSonyReceiver() { stop(); }

void FakeSonyReceiver::setChannel(int channel, bool present, int levelA, int levelB, int battery)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Channel& c = channels_[channel == 2 ? 1 : 0];
    c.present = present;
    c.levelA = levelA;
    c.levelB = levelB;
    c.battery = battery;
}

void FakeSonyReceiver::handle(int fd, const std::string& text, const std::string& fromHost, std::uint16_t fromPort)
{
    const sonypk::Bytes b = sonypk::bytes(text);
    // The size test must come first because b[1] is read next. Byte 1 is taken as sent, and the
    // rest must equal the request built around it; the answer is built from the same byte.
    if (b.size() != 10 || b != sonypk::request(b[1], true)) return;
    ++connectRequests_;
    sendTo(fd, sonypk::text(sonypk::connectAnswer(b[1])), fromHost, fromPort);
}

void FakeSonyReceiver::handleStream(int, int fd, const std::string& bytes)
{
    std::string& pending = pending_[fd];
    pending += bytes;
    // Requests are ten bytes each, so 25 pending bytes give two and leave five. Ten bytes that
    // don't match are dropped and the next ten are tried.
    while (pending.size() >= 10) {
        const sonypk::Bytes b = sonypk::bytes(pending.substr(0, 10));
        pending.erase(0, 10);
        if (b != sonypk::request(b[1], false)) continue;
        const int n = ++statusRequests_;
        auto channel = [](const Channel& c) {
            sonypk::Channel out;
            out.present = c.present;
            out.name = c.name;
            out.levelA = c.levelA;
            out.levelB = c.levelB;
            out.battery = c.battery;
            return out;
        };
        const std::string packet = sonypk::text(sonypk::status("DWX-R", channel(channels_[0]), channel(channels_[1])));
        // Every second reply goes out in two parts 20 ms apart, so a client can meet a partial
        // packet: reply 1 is sent whole, reply 2 as bytes 0 to 149 and then the rest. The packet
        // needs at least 150 bytes, or substr() throws. mutex_ stays held during the pause.
        if (n % 2) {
            sendStream(fd, packet);
        } else {
            sendStream(fd, packet.substr(0, 150));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sendStream(fd, packet.substr(150));
        }
    }
}
