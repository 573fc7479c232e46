#pragma once
// Fake wireless receivers for the network tests, written from the protocol tables with plain
// BSD sockets (nothing of the production code). Each runs its own thread and answers on
// its own loopback address; only 127.0.0.0/8 and the G3 group on lo are used.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeReceiverBase {
public:
    virtual ~FakeReceiverBase();
    // Stops answering everything (the receiver "falls silent"); requests are still counted.
    void setSilent(bool s) { silent_ = s; }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // Connections accepted so far on the listeners of openListener, and those still open.
    int connectionsAccepted() const { return connectionsAccepted_; }
    int openConnections() const { return openConnections_; }
    // Closes every connection accepted so far (the receiver's thread sees each end).
    void dropConnections();

protected:
    // With a period above zero, tick() runs (under mutex_) every period on the receiver's thread.
    void setTickPeriod(std::chrono::milliseconds period) { tickPeriod_ = period; }
    virtual void tick() {}
    // Opens a UDP socket bound to address:port; joins the group on lo when group is set.
    int openSocket(const std::string& address, std::uint16_t port, bool reuse, const char* group = nullptr);
    void start();
    void stop();
    void sendTo(int fd, const std::string& text, const std::string& host, std::uint16_t port);
    virtual void handle(int fd, const std::string& text, const std::string& fromHost, std::uint16_t fromPort) = 0;
    // One of fds_ can be read (under mutex_, on the receiver's thread). By default a listener
    // of openListener accepts, a connection it accepted hands its bytes to handleStream, and
    // any other socket receives a datagram and hands it to handle().
    virtual void readable(int fd);
    // Opens a TCP socket listening on address:port (loopback only) and adds it to fds_.
    int openListener(const std::string& address, std::uint16_t port);
    // A connection accepted by a listener, the bytes that arrive on it (as they came, not
    // framed), and its end.
    virtual void streamOpened(int /*listener*/, int /*fd*/) {}
    virtual void handleStream(int /*listener*/, int /*fd*/, const std::string& /*bytes*/) {}
    virtual void streamClosed(int /*fd*/) {}
    // Writes bytes on such a connection (nothing while silent).
    void sendStream(int fd, const std::string& bytes);

    std::vector<int> fds_;
    std::atomic<bool> silent_{false};
    bool ok_ = true;
    std::string error_;
    std::mutex mutex_;

private:
    void run();
    std::vector<int> listeners_;
    std::map<int, int> streams_;  // accepted connection -> its listener
    std::atomic<int> connectionsAccepted_{0}, openConnections_{0};
    std::chrono::milliseconds tickPeriod_{0};
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// A Sennheiser G3 receiver: answers "Name\r" (multicast or direct) with its name, and the
// meter request "Push 10 100 3\r" with RF, antenna and battery lines.
class FakeG3Receiver : public FakeReceiverBase {
public:
    FakeG3Receiver(std::string address, std::string name);
    ~FakeG3Receiver() override;
    void setMeter(int rf, int antenna, std::string battery);
    int probesHeard() const { return probes_; }
    int meterRequestsHeard() const { return meterRequests_; }

private:
    void handle(int fd, const std::string& text, const std::string& fromHost, std::uint16_t fromPort) override;
    std::string address_, name_;
    int own_ = -1;
    int rf_ = 0, antenna_ = 1;
    std::string battery_ = "?";
    std::atomic<int> probes_{0}, meterRequests_{0};
};

// A Shure UHF-R receiver with two channels on port 2202: answers the channel-name requests
// with REPORT and the meter requests with one SAMPLE. With a stream period it behaves as a
// metering receiver does: once a channel is asked for meter data, it also sends that
// channel's sample to whoever asked, every period, until it is destroyed.
class FakeUHFRReceiver : public FakeReceiverBase {
public:
    FakeUHFRReceiver(std::string address, std::string name1, std::string name2,
                     std::chrono::milliseconds streamPeriod = std::chrono::milliseconds(0));
    ~FakeUHFRReceiver() override;
    // Antenna code ("XX", "AX", "XB", "AB"), levels A and B (counting down as signal grows),
    // battery field ("U" or bars 0-5).
    void setSample(int channel, std::string code, int levelA, int levelB, std::string battery);
    int nameRequestsHeard() const { return nameRequests_; }
    int meterRequestsHeard() const { return meterRequests_; }
    // Samples sent so far, over both channels.
    int samplesSent() const { return samples_; }

private:
    void handle(int fd, const std::string& text, const std::string& fromHost, std::uint16_t fromPort) override;
    void tick() override;
    struct Channel {
        std::string name, code = "XX", battery = "U";
        int levelA = 100, levelB = 100;
        bool metering = false;
        std::string peerHost;
        std::uint16_t peerPort = 0;
    };
    void sendSample(int fd, int channel, const std::string& host, std::uint16_t port);
    std::string address_;
    int fd_ = -1;
    Channel channels_[2];
    std::atomic<int> nameRequests_{0}, meterRequests_{0}, samples_{0};
};

// A Shure ULX-D (short samples) or Axient (long samples) receiver: a TCP server on
// address:2202 speaking messages framed by "<" and ">". "< GET 0 CHAN_NAME >" gets one
// REP per channel with the name padded to 31 characters inside braces; "< SET n METER_RATE
// 00200 >" makes it send channel n's sample on that connection every stream period; "< GET
// 0 BATT_BARS >" and "< GET 0 TX_BATT_BARS >" get one REP per channel with its bars.
class FakeShureReceiver : public FakeReceiverBase {
public:
    enum class Model { ULXD, Axient };
    static constexpr std::size_t kPaddedNameLength = 31;
    static std::string padded(const std::string& name);

    FakeShureReceiver(std::string address, Model model, std::vector<std::string> names,
                      std::chrono::milliseconds streamPeriod = std::chrono::milliseconds(100));
    ~FakeShureReceiver() override;
    // Antenna code ("XX", "AX", "XB", "AB"), RF levels A and B (B only in Axient samples),
    // and battery bars (255: none) of a channel (1-based).
    void setChannel(int channel, std::string code, int levelA, int levelB, int bars);
    int nameRequestsHeard() const { return nameRequests_; }
    int meterRateRequestsHeard() const { return meterRates_; }
    int batteryRequestsHeard() const { return batteryRequests_; }
    int samplesSent() const { return samples_; }

private:
    struct Channel {
        std::string name, code = "XX";
        int levelA = 0, levelB = 0, bars = 255;
    };
    struct Connection {
        int fd = -1;
        std::string buffer;
        std::vector<int> metering;  // channels whose samples this connection gets
    };
    void handle(int, const std::string&, const std::string&, std::uint16_t) override {}
    void streamOpened(int listener, int fd) override;
    void handleStream(int listener, int fd, const std::string& bytes) override;
    void streamClosed(int fd) override;
    void tick() override;
    void message(Connection& c, const std::string& text);
    void send(Connection& c, const std::string& text);
    std::string sample(int channel) const;

    std::string address_;
    Model model_;
    std::vector<Channel> channels_;
    std::vector<Connection> connections_;
    std::atomic<int> nameRequests_{0}, meterRates_{0}, batteryRequests_{0}, samples_{0};
};

// A Wisycom receiver network on TCP port 2101: answers OPEN, NETBUILD (with its address
// count), NAME and STATUS as the frame table says, one reply per request. Addresses come in
// pairs four apart from 2 (count 2: addresses 2 and 3).
class FakeWisycomNetwork : public FakeReceiverBase {
public:
    FakeWisycomNetwork(std::string address, int count, std::map<int, std::string> names);
    ~FakeWisycomNetwork() override;
    // The status a channel reports: RSSI A and B (0-255), antenna bits, battery byte.
    void setStatus(int channel, int rssiA, int rssiB, int antennas, int battery);
    int statusRequestsHeard() const { return statusRequests_; }

private:
    void handle(int, const std::string&, const std::string&, std::uint16_t) override {}
    void handleStream(int listener, int fd, const std::string& bytes) override;
    void answer(int fd, const std::vector<std::uint8_t>& frame);
    std::string address_;
    int count_;
    std::map<int, std::string> names_;
    std::map<int, std::vector<std::uint8_t>> status_;
    std::map<int, std::string> pending_;  // bytes of an unfinished frame, per connection
    std::uint8_t sequence_ = 0;
    std::atomic<int> statusRequests_{0};
};

// A Sony DWX receiver with two channels: answers a connect request on UDP port 51010 with a
// type-11 packet, and each status request on TCP port 51000 with a 300-byte status packet,
// every other one written in two pieces a moment apart (as a busy network may deliver it).
class FakeSonyReceiver : public FakeReceiverBase {
public:
    FakeSonyReceiver(std::string address, std::string name1, std::string name2);
    ~FakeSonyReceiver() override;
    // A channel (1 or 2): present or not, RF levels A and B, battery byte.
    void setChannel(int channel, bool present, int levelA, int levelB, int battery);
    int connectRequestsHeard() const { return connectRequests_; }
    int statusRequestsHeard() const { return statusRequests_; }

private:
    struct Channel {
        std::string name;
        bool present = true;
        int levelA = 0, levelB = 0, battery = 0;
    };
    void handle(int fd, const std::string& text, const std::string& fromHost, std::uint16_t fromPort) override;
    void handleStream(int listener, int fd, const std::string& bytes) override;
    std::string address_;
    Channel channels_[2];
    std::map<int, std::string> pending_;  // bytes of an unfinished request, per connection
    std::atomic<int> connectRequests_{0}, statusRequests_{0};
};
