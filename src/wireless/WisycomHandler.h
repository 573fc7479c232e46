#pragma once
// Wisycom receiver networks (IP-list kind 4): framed binary over one TCP connection per
// listed IP, port 2101. Behind one IP stands a network of receiver channels, each with a
// one-byte address. On each connection the handler opens the network, asks for its
// addresses, opens and names every address in turn and keeps one record per named channel;
// once every address is named, a 0.05 s poll asks the channels of each connection for their
// status in turn, one request per connection and tick.

#include "base/Scheduler.h"
#include "base/TcpConnection.h"
#include "wireless/ReceiverConnections.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class WirelessManager;

// The state of one connection's conversation.
class WisycomHelper {
public:
    static constexpr int kBufferSize = 4096;

    std::vector<int> allAddresses;                      // every channel address the network reported
    std::vector<int> addresses;                         // the addresses not yet opened, taken from the end
    std::int32_t devicesFound = 0;                      // channels of allAddresses with a record on this connection
    std::uint32_t deviceIndex = 0;                      // round-robin position of the status poll
    std::array<std::uint8_t, kBufferSize> rcvBuffer{};  // the frame being received, still stuffed
    std::int32_t maxBufLen = kBufferSize;
    std::int32_t rcvBufPos = 0;
    std::set<int> named;         // the addresses counted in devicesFound
    bool toldNoDevices = false;  // "no devices" is logged once per connection, not every tick
};

// One network's connection and its conversation.
struct WisycomConnection {
    std::shared_ptr<TcpConnection> socket;
    std::string host;  // the listed IP it was opened to
    bool connected = false;
    std::unique_ptr<WisycomHelper> helper;  // made when the connection comes up
};

class WisycomHandler : public TcpReceiverHandler<WisycomConnection> {
public:
    static constexpr std::uint16_t kPort = 2101;
    static constexpr double kPollPeriod = 0.05;
    static constexpr double kReadTimeout = 5.0;

    // Starts the status poll at once; it keeps running while a modal alert or panel is up.
    explicit WisycomHandler(WirelessManager& registry);
    ~WisycomHandler() override;

    // Opens a connection to every listed Wisycom IP that has neither one up nor one pending.
    void connectTo() override;
    // One tick of the status poll.
    void queryStatus();
    // Builds, stuffs and writes one request frame.
    void mrk_send(TcpConnection& socket, int command, std::uint8_t destination);

    void socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port) override;
    void socketDidRead(TcpConnection& socket, const std::string& data, long tag) override;
    void socketDidDisconnect(TcpConnection& socket, const std::string& error) override;

    // The conversation of a connection that is up; null for any other socket.
    const WisycomHelper* helperFor(const TcpConnection& socket) const;

private:
    using Connection = WisycomConnection;
    // One whole frame received (still stuffed, ending in 0xC1).
    void frameReceived(Connection& c, const std::uint8_t* stuffed, int length);
    void parseCommand(const std::uint8_t* frame, int length, Connection& c, int command);
    void openNext(Connection& c, const char* after, int from);

    TimerId pollTimer_ = 0;
    std::array<std::uint8_t, WisycomHelper::kBufferSize> scratch_{};  // unstuffed frame
};
