#pragma once
// Lectrosonics Venue 2 receivers (IP-list kind 7, up to six channels each): text requests
// and "OK" replies over one TCP connection per receiver to port 4081. A new connection asks
// the names of channels 1 to 6, one request per reply, and every channel that answers with
// a name gets a record. Three repeating timers then drive the polling: RF meter requests
// every 0.2 s and battery and status requests every 1.0 s go into a queue, and every 0.1 s
// the newest queued request is sent; each parsed meter, battery or status reply sends the
// next one at once. A connection that stays silent is closed (5 s after a request, 25 s
// after the last data) and made again by the next discovery cycle.

#include "base/Scheduler.h"
#include "base/TcpConnection.h"
#include "wireless/LectrosonicsParse.h"
#include "wireless/ReceiverConnections.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// One receiver's connection: the reply being assembled, the naming of its channels and the
// deadline of its next answer.
struct LectrosonicsConnection {
    std::shared_ptr<TcpConnection> socket;
    std::string host;  // the receiver's IP text, as connected to
    bool connected = false;
    lectro::LineBuffer reply;
    int nextName = 1;         // the next channel to ask the name of
    TimerId deadline = 0;     // closes the connection when nothing arrives in time
    double deadlineAt = 0.0;  // when it falls due
};

class LectrosonicsHandler : public TcpReceiverHandler<LectrosonicsConnection> {
public:
    static constexpr std::uint16_t kPort = 4081;
    static constexpr int kChannels = 6;
    // Requests the queue keeps (about five seconds of polling one receiver of six channels);
    // past that the oldest are dropped, since they would be sent last.
    static constexpr std::size_t kMaxQueuedRequests = 64;

    struct Command {
        std::shared_ptr<TcpConnection> socket;
        std::string command;
    };

    // Starts the three timers (in the common modes, so they run under a modal alert too).
    explicit LectrosonicsHandler(WirelessManager& registry);
    ~LectrosonicsHandler() override;

    // Connects every listed Venue 2 receiver that has neither an established nor a pending
    // connection.
    void connectTo() override;
    // Timer targets: queue the meter requests (0.2 s), the battery and status requests
    // (1.0 s), send the newest queued request (0.1 s).
    void askRf();
    void askBatteryData();
    void readCommand() { askNextCommand(); }
    // Sends the newest queued request and takes it off the queue.
    void askNextCommand();
    // Writes the connection's next name request, while channels are left to name.
    void askNextDeviceName(TcpConnection& socket);
    // Reads one whole reply line (line feed included) from the receiver at ip.
    void processMessageFromIP(const std::string& ip, TcpConnection& socket, const std::string& line);

    void socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port) override;
    void socketDidRead(TcpConnection& socket, const std::string& data, long tag) override;
    void socketDidDisconnect(TcpConnection& socket, const std::string& error) override;

    // The queue, oldest first: the last entry is the next one sent.
    const std::deque<Command>& rollingCommands() const { return rollingCommands_; }

private:
    using Connection = LectrosonicsConnection;
    void queue(const std::shared_ptr<TcpConnection>& socket, std::string command);
    // Writes a request; the receiver then has the request time-out to answer.
    void write(Connection& c, const std::string& text);
    void armDeadline(Connection& c, double seconds, bool onlyEarlier);

    TimerId batTimer_ = 0, rfTimer_ = 0, qTimer_ = 0;
    std::deque<Command> rollingCommands_;
};
