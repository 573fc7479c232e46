#include "platform/QtUdpEndpoint.h"

#include "base/Transport.h"

#include <QNetworkDatagram>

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
    if (error)
        *error = text;
}
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

QtUdpEndpoint::QtUdpEndpoint() : socket_(std::make_unique<QUdpSocket>())
{
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, &context_, [this] { readPending(); });
}

QtUdpEndpoint::~QtUdpEndpoint()
{
    delegate_ = nullptr;
    QObject::disconnect(socket_.get(), nullptr, &context_, nullptr);
    socket_->abort();
    if (fd_ >= 0 && !handedToQt_)
        ::close(fd_);
    // Destroyed by the delegate from inside a callback: the Qt socket may still be emitting.
    if (calls_.inside())
        socket_.release()->deleteLater();
}

template <class F>
void QtUdpEndpoint::later(F f)
{
    QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
}

bool QtUdpEndpoint::ensureFd(std::string* error)
{
    if (closed_) {
        setError(error, "Socket is closed");
        return false;
    }
    if (fd_ >= 0)
        return true;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        setError(error, errnoText("socket"));
        return false;
    }
    return true;
}

bool QtUdpEndpoint::enableReusePort(bool on, std::string* error)
{
    if (!ensureFd(error))
        return false;
    int v = on ? 1 : 0;
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v) != 0) {
        setError(error, errnoText("setsockopt"));
        return false;
    }
    reuse_ = on;
    return true;
}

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
    if (!ensureFd(error))
        return false;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(host);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        setError(error, errnoText("bind"));
        return false;
    }
    if (!socket_->setSocketDescriptor(fd_, QAbstractSocket::BoundState, QIODevice::ReadWrite)) {
        setError(error, socket_->errorString().toStdString());
        return false;
    }
    handedToQt_ = true;
    bound_ = true;
    return true;
}

bool QtUdpEndpoint::enableBroadcast(bool on, std::string* error)
{
    if (!ensureFd(error))
        return false;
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

bool QtUdpEndpoint::setMulticastInterface(const std::string& interfaceName, std::string* error)
{
    return setInterfaceOption(IP_MULTICAST_IF, "IP_MULTICAST_IF", INADDR_ANY, interfaceName, error);
}

bool QtUdpEndpoint::setInterfaceOption(int option, const char* what, std::uint32_t group,
                                       const std::string& interfaceName, std::string* error)
{
    if (!ensureFd(error))
        return false;
    ip_mreqn req{};
    req.imr_multiaddr.s_addr = htonl(group);
    req.imr_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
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
    if (!bound_ && !bindToPort(0, "", error))
        return false;
    receiving_ = true;
    if (socket_->hasPendingDatagrams())
        later([this] { readPending(); });
    return true;
}

void QtUdpEndpoint::readPending()
{
    for (int n = 0; receiving_ && socket_->hasPendingDatagrams(); ++n) {
        // A flood must not hold the event loop: deliver a batch, then let other events run.
        if (n == kDatagramsPerPass) {
            later([this] { readPending(); });
            return;
        }
        QNetworkDatagram d = socket_->receiveDatagram();
        if (!d.isValid())
            break;
        const QByteArray bytes = d.data();
        bool ok = false;
        const quint32 v4 = d.senderAddress().toIPv4Address(&ok);
        const std::string from = ok ? hosttext::dotted(v4) : hosttext::normalize(d.senderAddress().toString().toStdString());
        const std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        const auto port = static_cast<std::uint16_t>(d.senderPort());
        if (!tell([&](UdpEndpointDelegate& del) { del.udpSocketDidReceive(*this, data, from, port); }))
            return;
    }
}

void QtUdpEndpoint::sendData(const std::string& data, const std::string& host, std::uint16_t port, long tag)
{
    std::string error;
    auto parsed = hosttext::parseIPv4(host);
    bool ok = false;
    if (!parsed) {
        error = "Not a dotted IPv4 address: " + host;
    } else if (bound_ || bindToPort(0, "", &error)) {
        const qint64 n = socket_->writeDatagram(data.data(), static_cast<qint64>(data.size()), QHostAddress(*parsed), port);
        ok = n == static_cast<qint64>(data.size());
        if (!ok)
            error = socket_->errorString().toStdString();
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
    if (!bound_)
        return {};
    bool ok = false;
    const quint32 v4 = socket_->localAddress().toIPv4Address(&ok);
    return ok ? hosttext::dotted(v4) : std::string("0.0.0.0");
}

std::uint16_t QtUdpEndpoint::localPort() const { return bound_ ? socket_->localPort() : 0; }

void QtUdpEndpoint::close()
{
    if (closed_)
        return;
    closed_ = true;
    receiving_ = false;
    socket_->close();
    if (fd_ >= 0 && !handedToQt_)
        ::close(fd_);
    fd_ = -1;
    later([this] { tell([&](UdpEndpointDelegate& d) { d.udpSocketDidClose(*this, ""); }); });
}
