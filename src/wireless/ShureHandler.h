#pragma once
// Shure ULX-D and Axient receivers (IP-list kinds 0 and 1): UTF-8 text messages framed by
// "<" and ">" over one TCP connection per receiver to port 2202. Each discovery cycle
// connects the listed receivers that have no connection yet; a new connection asks for the
// channel names, every name reply sets that channel's meter rate so that the receiver sends
// its samples by itself, and every connection is asked for battery bars each second. A
// connection that stays silent past the read deadline is closed and made again at the next
// cycle.

#include "base/Scheduler.h"
#include "base/TcpConnection.h"
#include "wireless/ReceiverConnections.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One receiver's connection and the message being assembled on it.
struct ShureConnection {
    std::shared_ptr<TcpConnection> socket;
    std::string host;  // the receiver's IP text, as connected to
    bool connected = false;
    std::string reply;        // bytes of the message being assembled
    bool discarding = false;  // an over-long message is being skipped up to the next "<"
};

class ShureHandler : public TcpReceiverHandler<ShureConnection> {
public:
    static constexpr std::uint16_t kPort = 2202;
    // Bytes a connection may collect for one message; past that, its bytes are dropped up
    // to the next "<".
    static constexpr std::size_t kMaxMessageBytes = 4096;

    // Starts the battery poll (every shurePollPeriod of the registry's timings).
    explicit ShureHandler(WirelessManager& registry);
    ~ShureHandler() override;

    // Connects every listed ULX-D or Axient receiver that has neither an established nor a
    // pending connection (so a receiver listed twice gets one).
    void connectTo() override;
    // Writes the two battery requests on every established connection.
    void askData();

    // Reads one whole message (from "<" to ">", decoded) from the receiver at ip and answers
    // on its connection.
    void processMessageFromIP(const std::string& ip, TcpConnection& socket, const std::string& message);

    void socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port) override;
    void socketDidRead(TcpConnection& socket, const std::string& data, long tag) override;
    void socketDidDisconnect(TcpConnection& socket, const std::string& error) override;

private:
    using Connection = ShureConnection;
    void frame(Connection& c, const std::string& data);
    void write(TcpConnection& socket, const std::string& text);
    std::string devicesDescription() const;

    TimerId pollTimer_ = 0;
};
