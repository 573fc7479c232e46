/*
 * Opens, chooses and describes the UDP sockets that receiver handlers run on. The
 * InterfaceUdpHandler constructor binds them with itself as delegate, searchListed pairs them with
 * the listed receivers for sending, and the destructor detaches the delegate again.
 */
#include "wireless/HandlerSockets.h"

#include "base/Log.h"
#include "base/Transport.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace handlersockets {

std::shared_ptr<UdpEndpoint> openReceiving(WirelessManager& registry, UdpEndpointDelegate* delegate,
                                           const std::optional<Binding>& binding)
{
    std::shared_ptr<UdpEndpoint> socket = registry.transport().makeUdpEndpoint();
    socket->setDelegate(delegate);
    // Address reuse has to be in place before the bind takes the port. A failed bind is only
    // logged; beginReceiving decides whether the socket is kept.
    socket->enableReusePort(true);
    if (binding && !socket->bindToPort(binding->port, binding->address))
        logf("BIND to %u failed", unsigned(binding->port));
    std::string error;
    if (socket->beginReceiving(&error)) return socket;
    logf("Error receiving: %s", error.c_str());
    // The delegate is cleared first, so that closing cannot call back into it for a socket the
    // caller never gets.
    socket->setDelegate(nullptr);
    socket->close();
    return nullptr;
}

std::vector<std::shared_ptr<UdpEndpoint>> bindPerInterface(WirelessManager& registry, std::uint16_t port,
                                                           UdpEndpointDelegate* delegate)
{
    std::vector<std::shared_ptr<UdpEndpoint>> out;
    for (const auto& iface : registry.enumerateAndGetDetailsOfAllNetworkInterfaces()) {
        if (iface.address == "127.0.0.1") continue;
        if (auto socket = openReceiving(registry, delegate, Binding{port, iface.address})) out.push_back(socket);
    }
    return out;
}

bool serves(const UdpEndpoint& socket, const std::string& ip)
{
    const std::string local = socket.localHost();
    // The comparison is on text, not on a netmask. Without the size checks, two equal texts under
    // 6 characters would match, even two empty ones.
    return local.size() >= 6 && ip.size() >= 6 && local.compare(0, 6, ip, 0, 6) == 0;
}

bool isListed(const std::vector<WirelessIPEntry>& list, std::int64_t type, const std::string& ip)
{
    // Only the entry's side is normalised here, so the caller must pass ip already normalised or a
    // listed receiver is missed.
    return std::any_of(list.begin(), list.end(),
                       [&](const WirelessIPEntry& e) { return e.type == type && hosttext::normalize(e.ip) == ip; });
}

std::shared_ptr<UdpEndpoint> find(const std::vector<std::shared_ptr<UdpEndpoint>>& sockets, const UdpEndpoint& raw)
{
    // Matches the object itself, not its address and port.
    for (const auto& s : sockets)
        if (s.get() == &raw) return s;
    return nullptr;
}

std::string describe(const UdpEndpoint& socket)
{
    return socket.localHost() + ":" + std::to_string(socket.localPort());
}

std::string describe(const std::vector<std::shared_ptr<UdpEndpoint>>& sockets)
{
    std::string out = "(";
    // The separator goes before every entry but the first; an empty list gives "()".
    for (std::size_t i = 0; i < sockets.size(); ++i) out += (i ? ", " : "") + describe(*sockets[i]);
    return out + ")";
}

}  // namespace handlersockets

InterfaceUdpHandler::InterfaceUdpHandler(WirelessManager& registry, std::uint16_t port)
    : registry_(registry),
      sockets_(handlersockets::bindPerInterface(registry, port, this))
{
}

InterfaceUdpHandler::~InterfaceUdpHandler()
{
    // The sockets are shared and can outlive the handler, so each must drop its pointer to it.
    for (auto& s : sockets_) s->setDelegate(nullptr);
}

void InterfaceUdpHandler::searchListed(std::int64_t type, const std::string& searching,
                                       const std::function<void(UdpEndpoint& socket, const std::string& ip)>& ask)
{
    for (const auto& socket : sockets_) {
        for (const auto& entry : registry_.deviceIPs()) {
            if (entry.type != type) continue;
            const std::string ip = hosttext::normalize(entry.ip);
            // A receiver that several sockets serve is asked through each of them; one that no
            // socket serves is passed over without a log line.
            if (!handlersockets::serves(*socket, ip)) continue;
            logLine(searching + ip);
            ask(*socket, ip);
        }
    }
}

void InterfaceUdpHandler::udpSocketDidNotSend(UdpEndpoint&, long, const std::string&)
{
    // The text lists all the handler's sockets, not just the one that failed.
    logf("not sent. Connected %s", handlersockets::describe(sockets_).c_str());
}

void InterfaceUdpHandler::udpSocketDidClose(UdpEndpoint&, const std::string&)
{
    logf("did close. Connected %s", handlersockets::describe(sockets_).c_str());
}
