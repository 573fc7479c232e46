#pragma once
// Sennheiser EM receivers (IP-list kind 5, two channels each): binary datagrams from local
// port 8138 to the receiver's port 8137. Each discovery cycle sends every listed receiver
// the two name requests and the two meter requests; the name replies make the channels'
// records, and the meter replies set their rf, battery and antenna. Nothing else refreshes
// EM records.

#include "wireless/HandlerSockets.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WirelessManager;

class EMHandler : public InterfaceUdpHandler {
public:
    static constexpr std::uint16_t kLocalPort = 8138;
    static constexpr std::uint16_t kReceiverPort = 8137;

    // Binds one socket on port 8138 for every interface of the registry except "127.0.0.1".
    explicit EMHandler(WirelessManager& registry);

    // The fixed request images.
    static std::string askName0();
    static std::string askName1();
    static std::string askData0();
    static std::string askData1();

    // Sends the four requests to every listed EM receiver, from each socket that serves it.
    void connectTo() override;

    void udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                             std::uint16_t fromPort) override;
};
