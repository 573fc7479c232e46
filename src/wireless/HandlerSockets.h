#pragma once
// What the UDP receiver handlers (UHF-R, EM, Sony) share: how their sockets are opened (for
// UHF-R and EM one per interface on the protocol's port), the choice of the socket that
// serves a receiver, and the log texts that describe their sockets.

#include "base/UdpEndpoint.h"
#include "wireless/WirelessHandler.h"
#include "wireless/WirelessManagerInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WirelessManager;

namespace handlersockets {
// A port on an interface's address.
struct Binding {
    std::uint16_t port = 0;
    std::string address;
};
// A new socket of the registry's transport for the delegate, with address reuse, bound where
// the binding says ("BIND to <port> failed" when the bind fails; without a binding it takes the
// port the system gives it), returned once it receives. A socket that cannot receive is
// logged ("Error receiving: <error>") and dropped: null.
std::shared_ptr<UdpEndpoint> openReceiving(WirelessManager& registry, UdpEndpointDelegate* delegate,
                                           const std::optional<Binding>& binding);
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

    // The discovery cycle's search: for every socket, in order, and every receiver of the kind
    // in the IP list that the socket serves, logs "<searching><ip>" and lets `ask` send the
    // protocol's requests through that socket.
    void searchListed(std::int64_t type, const std::string& searching,
                      const std::function<void(UdpEndpoint& socket, const std::string& ip)>& ask);

    WirelessManager& registry_;
    std::vector<std::shared_ptr<UdpEndpoint>> sockets_;
};
