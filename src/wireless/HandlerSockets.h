#pragma once
// What the UDP receiver handlers (UHF-R, EM) share: one socket per interface on the
// protocol's port, the choice of the socket that serves a receiver, and the log texts
// that describe their sockets.

#include "base/UdpEndpoint.h"
#include "wireless/WirelessHandler.h"
#include "wireless/WirelessManagerInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WirelessManager;

namespace handlersockets {
// One socket per interface of the registry except "127.0.0.1", in interface order, each
// with address reuse, bound to the port on that interface ("BIND to <port> failed" when the
// bind fails) and kept when it can receive (else "Error receiving: <error>" and dropped).
std::vector<std::shared_ptr<UdpEndpoint>> bindPerInterface(WirelessManager& registry, std::uint16_t port,
                                                           UdpEndpointDelegate* delegate);
// A socket serves the receivers whose IP text begins with the same 6 characters as its own
// local address (a text shorter than 6 characters is served by none).
bool serves(const UdpEndpoint& socket, const std::string& ip);
// True when the IP list holds the (normalised) IP with that receiver kind.
bool isListed(const std::vector<WirelessIPEntry>& list, std::int64_t type, const std::string& ip);
// The shared socket behind a delegate callback's reference; null when it is not in the list.
std::shared_ptr<UdpEndpoint> find(const std::vector<std::shared_ptr<UdpEndpoint>>& sockets, const UdpEndpoint& raw);
// "address:port", and "(a:p, b:q)" for a list.
std::string describe(const UdpEndpoint& socket);
std::string describe(const std::vector<std::shared_ptr<UdpEndpoint>>& sockets);
}  // namespace handlersockets

// A UDP receiver handler: its sockets, one per interface on the protocol's port (see
// handlersockets::bindPerInterface), and the log lines of a failed send or a closed socket.
class InterfaceUdpHandler : public WirelessHandler, public UdpEndpointDelegate {
public:
    ~InterfaceUdpHandler() override;
    InterfaceUdpHandler(const InterfaceUdpHandler&) = delete;
    InterfaceUdpHandler& operator=(const InterfaceUdpHandler&) = delete;

    void udpSocketDidNotSend(UdpEndpoint& socket, long tag, const std::string& error) override;
    void udpSocketDidClose(UdpEndpoint& socket, const std::string& error) override;

    const std::vector<std::shared_ptr<UdpEndpoint>>& sockets() const { return sockets_; }

protected:
    InterfaceUdpHandler(WirelessManager& registry, std::uint16_t port);

    WirelessManager& registry_;
    std::vector<std::shared_ptr<UdpEndpoint>> sockets_;
};
