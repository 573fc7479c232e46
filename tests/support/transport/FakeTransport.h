#pragma once
// Fakes of the transport interfaces for unit tests. They touch no network: tests look at
// what was sent and make the "network" answer by calling the inject/peer methods.
//
// Delegate callbacks that follow a call made on the fake (send outcomes, disconnect reports,
// read time-outs) are scheduled on the Scheduler given to the factory, so they run from
// the (manual) event loop as the real ones do; a test runs them with ManualScheduler::runDue
// or advance. Callbacks the test injects (received datagrams, peer data) run at once.

#include "base/InterfaceLister.h"
#include "base/Scheduler.h"
#include "base/Transport.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class FakeInterfaceLister : public InterfaceLister {
public:
    FakeInterfaceLister() = default;
    explicit FakeInterfaceLister(std::vector<NetworkInterfaceRecord> list) : list_(std::move(list)) {}
    std::vector<NetworkInterfaceRecord> ipv4Interfaces() const override { return list_; }
    void set(std::vector<NetworkInterfaceRecord> list) { list_ = std::move(list); }

private:
    std::vector<NetworkInterfaceRecord> list_;
};

struct SentDatagram {
    std::string data;
    std::string host;
    std::uint16_t port = 0;
    long tag = 0;
};

class FakeUdpEndpoint : public UdpEndpoint {
public:
    explicit FakeUdpEndpoint(Scheduler& scheduler) : scheduler_(scheduler) {}

    void setDelegate(UdpEndpointDelegate* d) override { delegate_ = d; }
    bool enableReusePort(bool on, std::string* error = nullptr) override;
    bool bindToPort(std::uint16_t port, const std::string& address, std::string* error = nullptr) override;
    bool enableBroadcast(bool on, std::string* error = nullptr) override;
    bool joinMulticastGroup(const std::string& group, const std::string& interfaceName,
                            std::string* error = nullptr) override;
    bool setMulticastInterface(const std::string& interfaceName, std::string* error = nullptr) override;
    bool beginReceiving(std::string* error = nullptr) override;
    void sendData(const std::string& data, const std::string& host, std::uint16_t port, long tag) override;
    std::string localHost() const override { return bound_ ? boundAddress_ : std::string(); }
    std::uint16_t localPort() const override { return bound_ ? boundPort_ : 0; }
    void close() override;

    // Test side: a datagram arrives from host:port (dropped unless receiving and open).
    void inject(const std::string& data, const std::string& fromHost, std::uint16_t fromPort);

    // Settings a test makes before the code under test uses the endpoint.
    bool failBind = false;
    bool failReceive = false;
    bool failBroadcast = false;
    bool failSend = false;

    // What the code did.
    std::vector<SentDatagram> sent;
    bool reuse = false;
    bool broadcast = false;
    bool receiving = false;
    bool closed = false;
    bool bound() const { return bound_; }
    std::vector<std::string> joinedGroups;  // "group@interface"
    std::string multicastInterface;
    UdpEndpointDelegate* delegate() const { return delegate_; }

private:
    Scheduler& scheduler_;
    UdpEndpointDelegate* delegate_ = nullptr;
    bool bound_ = false;
    std::string boundAddress_;
    std::uint16_t boundPort_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~FakeUdpEndpoint() override { *alive_ = false; }
};

class FakeTcpConnection : public TcpConnection {
public:
    explicit FakeTcpConnection(Scheduler& scheduler) : scheduler_(scheduler) {}
    ~FakeTcpConnection() override;

    void setDelegate(TcpConnectionDelegate* d) override { delegate_ = d; }
    bool connectToHost(const std::string& host, std::uint16_t port, std::string* error = nullptr) override;
    std::string targetHost() const override { return targetHost_; }
    std::uint16_t targetPort() const override { return targetPort_; }
    std::string connectedHost() const override { return state_ == State::Connected ? targetHost_ : std::string(); }
    std::uint16_t connectedPort() const override { return state_ == State::Connected ? targetPort_ : 0; }
    bool isConnected() const override { return state_ == State::Connected; }
    void writeData(const std::string& data, long tag) override;
    void readData(double timeoutSeconds, long tag) override;
    void disconnect() override;

    // Test side.
    void peerAccepts();  // the pending connect succeeds
    void peerRefuses(const std::string& error = "Connection refused");
    void peerSends(const std::string& data);  // bytes arrive from the peer
    void peerCloses(const std::string& error = "Remote host closed connection");
    // Makes this fake an accepted, connected connection from host:port (for listeners).
    void becomeAccepted(const std::string& host, std::uint16_t port);

    bool failConnectAtOnce = false;

    // What the code did.
    std::vector<std::string> written;  // one entry per writeData
    std::string allWritten() const;
    int connectCalls = 0;
    int disconnectCalls = 0;
    std::size_t pendingReads() const { return reads_.size(); }
    double headReadTimeout() const { return reads_.empty() ? 0.0 : reads_.front().timeout; }
    enum class State { Idle, Connecting, Connected, Closed };
    State state() const { return state_; }
    TcpConnectionDelegate* delegate() const { return delegate_; }

private:
    struct Read {
        double timeout;
        long tag;
    };
    void armHead();
    void deliver();
    void closeWith(const std::string& error, bool report);
    template <class F> void later(F f);

    Scheduler& scheduler_;
    TcpConnectionDelegate* delegate_ = nullptr;
    State state_ = State::Idle;
    std::string targetHost_;
    std::uint16_t targetPort_ = 0;
    std::deque<Read> reads_;
    std::string buffered_;
    TimerId deadline_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Makes fakes and remembers them, in creation order.
class FakeTransport : public Transport {
public:
    explicit FakeTransport(Scheduler& scheduler) : scheduler_(scheduler) {}
    std::shared_ptr<UdpEndpoint> makeUdpEndpoint() override;
    std::shared_ptr<TcpConnection> makeTcpConnection() override;

    // Settings applied to every endpoint made from now on.
    bool failBind = false;
    bool failReceive = false;
    bool failBroadcast = false;

    std::vector<std::shared_ptr<FakeUdpEndpoint>> udp;
    std::vector<std::shared_ptr<FakeTcpConnection>> tcp;

    // The endpoints bound to address:port, in creation order.
    std::vector<std::shared_ptr<FakeUdpEndpoint>> udpBoundTo(const std::string& address, std::uint16_t port) const;

private:
    Scheduler& scheduler_;
};
