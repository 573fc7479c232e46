/*
 * Sends and receives IPv4 datagrams on one native socket and reports to a delegate. The first call
 * that needs the socket creates it, so options can be set before bindToPort; beginReceiving and
 * sendData bind to a port of the kernel's choice if nothing has bound it yet. Received datagrams
 * go to the delegate straight from readPending, while the outcomes of sendData and close are
 * queued through later. Closing is final: ensureFd then refuses to open another socket.
 */
#include "platform/QtUdpEndpoint.h"

#include "base/Transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
void setError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

QtUdpEndpoint::QtUdpEndpoint() = default;

QtUdpEndpoint::~QtUdpEndpoint()
{
    delegate_ = nullptr;
    // The notifier goes before the descriptor is closed, so it never watches a number the system
    // may already have reused.
    dropNotifier();
    if (fd_ >= 0) ::close(fd_);
}

void QtUdpEndpoint::dropNotifier()
{
    if (!notifier_) return;
    notifier_->setEnabled(false);
    // The handler captures this, so a notifier that lives on until deleteLater takes effect must
    // no longer reach it.
    QObject::disconnect(notifier_.get(), nullptr, &context_, nullptr);
    // Dropped by the delegate from inside a delivery: the notifier may still be emitting.
    if (calls_.inside())
        notifier_.release()->deleteLater();
    else
        notifier_.reset();
}

// Queues f for the event loop, so the caller returns before the delegate hears anything. Calls
// still waiting when context_ is destroyed are discarded, which is why f may capture this.
template <class F> void QtUdpEndpoint::later(F f)
{
    QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
}

bool QtUdpEndpoint::ensureFd(std::string* error)
{
    if (closed_) {
        setError(error, "Socket is closed");
        return false;
    }
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        setError(error, errnoText("socket"));
        return false;
    }
    return true;
}

// Reuse must be set before the bind it is meant for, so this comes before bindToPort and before
// anything that binds implicitly.
bool QtUdpEndpoint::enableReusePort(bool on, std::string* error)
{
    if (!ensureFd(error)) return false;
    int v = on ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v) != 0) {
        setError(error, errnoText("setsockopt"));
        return false;
    }
    reuse_ = on;
    return true;
}

// Port 0 lets the kernel choose, and localPort then tells which. bound_ is set only on success, so
// a failed call can be repeated on the same socket with its options intact.
bool QtUdpEndpoint::bindToPort(std::uint16_t port, const std::string& address, std::string* error)
{
    if (bound_) {
        setError(error, "Socket is already bound");
        return false;
    }
    std::uint32_t host = INADDR_ANY;
    if (!address.empty()) {
        auto parsed = hosttext::parseIPv4(address);
        if (!parsed) {
            setError(error, "Not a dotted IPv4 address: " + address);
            return false;
        }
        host = *parsed;
    }
    if (!ensureFd(error)) return false;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(host);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        setError(error, errnoText("bind"));
        return false;
    }
    bound_ = true;
    return true;
}

bool QtUdpEndpoint::enableBroadcast(bool on, std::string* error)
{
    if (!ensureFd(error)) return false;
    int v = on ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0) {
        setError(error, errnoText("setsockopt"));
        return false;
    }
    return true;
}

bool QtUdpEndpoint::joinMulticastGroup(const std::string& group, const std::string& interfaceName, std::string* error)
{
    auto parsed = hosttext::parseIPv4(group);
    if (!parsed || !hosttext::isMulticast(*parsed)) {
        setError(error, "Not a multicast group: " + group);
        return false;
    }
    return setInterfaceOption(IP_ADD_MEMBERSHIP, "IP_ADD_MEMBERSHIP", *parsed, interfaceName, error);
}

// Chooses where outgoing multicast leaves; group memberships are not affected, and the group
// passed here is only a filler.
bool QtUdpEndpoint::setMulticastInterface(const std::string& interfaceName, std::string* error)
{
    return setInterfaceOption(IP_MULTICAST_IF, "IP_MULTICAST_IF", INADDR_ANY, interfaceName, error);
}

bool QtUdpEndpoint::setInterfaceOption(int option, const char* what, std::uint32_t group,
                                       const std::string& interfaceName, std::string* error)
{
    if (!ensureFd(error)) return false;
    ip_mreqn req{};
    req.imr_multiaddr.s_addr = htonl(group);
    req.imr_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
    // An unknown name gives index 0, which the kernel would take as leave to pick an interface
    // itself.
    if (req.imr_ifindex == 0) {
        setError(error, "No interface " + interfaceName);
        return false;
    }
    if (::setsockopt(fd_, IPPROTO_IP, option, &req, sizeof req) != 0) {
        setError(error, errnoText(what));
        return false;
    }
    return true;
}

bool QtUdpEndpoint::beginReceiving(std::string* error)
{
    if (closed_) {
        setError(error, "Socket is closed");
        return false;
    }
    if (!bound_ && !bindToPort(0, "", error)) return false;
    if (receiving_) return true;
    receiving_ = true;
    buffer_.resize(65536);  // the largest datagram IPv4 carries
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] { readPending(); });
    return true;
}

// With 100 datagrams waiting, three passes deliver 32 each and a fourth delivers 4, then stops on
// EAGAIN. Failed reads count towards the 32 too.
void QtUdpEndpoint::readPending()
{
    // A flood must not hold the event loop: one batch per pass. What stays queued in the
    // kernel keeps the notifier raised, so the next pass reads on.
    for (int n = 0; n < kDatagramsPerPass && receiving_; ++n) {
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        const ssize_t got =
            ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sin), &len);
        if (got < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: the queue is empty. Anything else (an ICMP error queued on the socket)
            // is consumed by this read and the socket goes on.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;
        }
        const std::string from = hosttext::dotted(ntohl(sin.sin_addr.s_addr));
        // A got of 0 is a datagram without payload, not an end of stream, and is delivered as an
        // empty string.
        const std::string data(buffer_.data(), static_cast<std::size_t>(got));
        const auto port = ntohs(sin.sin_port);
        // The delegate may close the endpoint here, which clears receiving_ and ends the loop, or
        // destroy it; tell then returns false and no member may be touched.
        if (!tell([&](UdpEndpointDelegate& del) { del.udpSocketDidReceive(*this, data, from, port); })) return;
    }
}

// Every outcome, a bad address included, reaches the delegate with its tag after this has
// returned. Only EINTR is retried: a full send buffer is reported as a failure, not waited for.
void QtUdpEndpoint::sendData(const std::string& data, const std::string& host, std::uint16_t port, long tag)
{
    std::string error;
    auto parsed = hosttext::parseIPv4(host);
    bool ok = false;
    if (!parsed) {
        error = "Not a dotted IPv4 address: " + host;
    } else if (bound_ || bindToPort(0, "", &error)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(*parsed);
        ssize_t n;
        do
            n = ::sendto(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
        while (n < 0 && errno == EINTR);
        ok = n == static_cast<ssize_t>(data.size());
        if (!ok) error = n < 0 ? errnoText("sendto") : std::string("Datagram was cut short");
    }
    later([this, ok, tag, error] {
        tell([&](UdpEndpointDelegate& d) {
            if (ok)
                d.udpSocketDidSend(*this, tag);
            else
                d.udpSocketDidNotSend(*this, tag, error);
        });
    });
}

std::string QtUdpEndpoint::localHost() const
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (!bound_ || fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return {};
    return hosttext::dotted(ntohl(sin.sin_addr.s_addr));
}

// Asks the kernel, since the bind may have been for port 0. Gives 0 while unbound and after close.
std::uint16_t QtUdpEndpoint::localPort() const
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (!bound_ || fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
    return ntohs(sin.sin_port);
}

void QtUdpEndpoint::close()
{
    if (closed_) return;
    closed_ = true;
    receiving_ = false;
    dropNotifier();
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the descriptor again and makes localHost and localPort
    // return their empty values.
    fd_ = -1;
    later([this] { tell([&](UdpEndpointDelegate& d) { d.udpSocketDidClose(*this, ""); }); });
}
