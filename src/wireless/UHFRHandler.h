#pragma once
// Shure UHF-R receivers (IP-list kind 2): text datagrams over UDP port 2202. One socket per
// interface asks each listed receiver for the names of its channels 1 and 2 every
// discovery cycle and turns the answers into records; the records ask for meter samples
// while they are active, and the handler passes the samples on.

#include "wireless/HandlerSockets.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WirelessManager;

class UHFRHandler : public InterfaceUdpHandler {
public:
    static constexpr std::uint16_t kPort = 2202;

    // Binds one socket on port 2202 for every interface of the registry except "127.0.0.1".
    explicit UHFRHandler(WirelessManager& registry);

    void connectTo() override;

    void udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                             std::uint16_t fromPort) override;
};
