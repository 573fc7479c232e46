#pragma once
// A UDP socket as the logic sees it. The real one (src/platform) runs on Qt Network; tests
// inject fakes through the Transport factory.
//
// Every delegate callback runs on the main thread, from the event loop, never from inside
// a call made on the endpoint. Hosts are dotted IPv4 text only: names are never resolved,
// and a sender's address is always given as its dotted IPv4 text ("::ffff:" removed).

#include <cstdint>
#include <string>

class UdpEndpoint;

class UdpEndpointDelegate {
public:
    virtual ~UdpEndpointDelegate() = default;
    // A datagram arrived (only after beginReceiving succeeded).
    virtual void udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                                     std::uint16_t fromPort) = 0;
    virtual void udpSocketDidSend(UdpEndpoint& /*socket*/, long /*tag*/) {}
    virtual void udpSocketDidNotSend(UdpEndpoint& /*socket*/, long /*tag*/, const std::string& /*error*/) {}
    virtual void udpSocketDidClose(UdpEndpoint& /*socket*/, const std::string& /*error*/) {}
};

class UdpEndpoint {
public:
    virtual ~UdpEndpoint() = default;

    // The delegate is not owned; set it to nullptr before the delegate goes away.
    virtual void setDelegate(UdpEndpointDelegate* delegate) = 0;

    // Address reuse (SO_REUSEADDR and SO_REUSEPORT); takes effect at the next bind.
    virtual bool enableReusePort(bool on, std::string* error = nullptr) = 0;
    // Binds to a local port on one IPv4 address ("" or "0.0.0.0": every address).
    // Binding to a multicast group address receives that group's datagrams only.
    virtual bool bindToPort(std::uint16_t port, const std::string& address, std::string* error = nullptr) = 0;
    virtual bool enableBroadcast(bool on, std::string* error = nullptr) = 0;
    // Joins a multicast group on the named interface ("lo", "eth0", ...). After bind.
    virtual bool joinMulticastGroup(const std::string& group, const std::string& interfaceName,
                                    std::string* error = nullptr) = 0;
    // The interface outgoing multicast datagrams leave through. After bind.
    virtual bool setMulticastInterface(const std::string& interfaceName, std::string* error = nullptr) = 0;
    // Starts delivering datagrams to the delegate. An endpoint that was never bound is bound
    // to a port the system chooses, on every address.
    virtual bool beginReceiving(std::string* error = nullptr) = 0;

    // Sends one datagram. The outcome is reported later through udpSocketDidSend or
    // udpSocketDidNotSend with the tag (a host that is not dotted IPv4 text is not sent).
    virtual void sendData(const std::string& data, const std::string& host, std::uint16_t port, long tag) = 0;

    // The bound local address in dotted text ("0.0.0.0" for every address, "" when unbound).
    virtual std::string localHost() const = 0;
    virtual std::uint16_t localPort() const = 0;

    virtual void close() = 0;
};
