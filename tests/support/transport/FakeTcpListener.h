#pragma once
// Fakes of the listening side of the transport: a listener the test makes accept
// connections from any host, and accepted connections whose peer the test drives.
//
// As with the other transport fakes, callbacks that follow a call made on the fake (write
// completions, disconnect reports, data that was waiting for a read request) are scheduled
// on the Scheduler; callbacks the test injects (an accept, peer data, a peer close) run at
// once.

#include "base/Scheduler.h"
#include "base/TcpListener.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class FakeServerConnection : public ServerConnection {
public:
    FakeServerConnection(Scheduler& scheduler, std::string host, std::uint16_t port);
    ~FakeServerConnection() override;

    void setDelegate(TcpConnectionDelegate* d) override { delegate_ = d; }
    bool connectToHost(const std::string&, std::uint16_t, std::string* error) override;
    std::string targetHost() const override { return host_; }
    std::uint16_t targetPort() const override { return port_; }
    std::string connectedHost() const override { return open_ ? host_ : std::string(); }
    std::uint16_t connectedPort() const override { return open_ ? port_ : 0; }
    bool isConnected() const override { return open_; }
    void writeData(const std::string& data, long tag) override { writeDataWithTimeout(data, -1, tag); }
    void readData(double timeoutSeconds, long tag) override;
    void disconnect() override;
    void writeDataWithTimeout(const std::string& data, double timeoutSeconds, long tag) override;
    void writeShared(SharedBytes data, double timeoutSeconds, long tag) override;
    std::size_t pendingWriteBytes() const override { return pending_; }
    std::uint64_t writtenBytes() const override { return written_; }
    void abort(const std::string& error) override;

    // Test side.
    void peerSends(const std::string& data);
    void peerCloses(const std::string& error = {});
    // A peer that stops reading: writes stay pending (and their time-outs run, and shared
    // bytes stay referenced) until it reads again.
    void setPeerReading(bool reading);

    struct Write {
        std::string data;
        double timeout;
        long tag;
    };
    std::vector<Write> writes;  // every write, in order, taken or pending
    std::string allWritten() const;
    std::size_t pendingReads() const { return reads_; }
    bool isOpen() const { return open_; }
    std::string closeError;  // the error reported when it closed
    int abortCalls = 0;
    TcpConnectionDelegate* delegate() const { return delegate_; }

private:
    void closeWith(const std::string& error);
    template <class F> void later(F f);

    Scheduler& scheduler_;
    TcpConnectionDelegate* delegate_ = nullptr;
    std::string host_;
    std::uint16_t port_;
    bool open_ = true;
    bool peerReading_ = true;
    std::size_t reads_ = 0;
    std::string buffered_;
    std::size_t pending_ = 0;
    std::uint64_t written_ = 0;
    std::vector<SharedBytes> held_;  // what a peer that does not read leaves queued
    std::vector<TimerId> writeTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakeTcpListener : public TcpListener {
public:
    explicit FakeTcpListener(Scheduler& scheduler) : scheduler_(scheduler) {}

    void setDelegate(TcpListenerDelegate* d) override { delegate_ = d; }
    bool acceptOnPort(std::uint16_t port, const std::string& address, std::string* error) override;
    bool isListening() const override { return listening_; }
    std::uint16_t localPort() const override { return listening_ ? port_ : 0; }
    void close() override { listening_ = false; }

    // Test side: a peer at host:port connects. Returns the accepted connection, or nullptr
    // when the listener is not listening.
    std::shared_ptr<FakeServerConnection> peerConnects(const std::string& host, std::uint16_t port);

    bool failAccept = false;
    std::string address;
    TcpListenerDelegate* delegate() const { return delegate_; }

private:
    Scheduler& scheduler_;
    TcpListenerDelegate* delegate_ = nullptr;
    bool listening_ = false;
    std::uint16_t port_ = 0;
};

class FakeTcpListenerFactory : public TcpListenerFactory {
public:
    explicit FakeTcpListenerFactory(Scheduler& scheduler) : scheduler_(scheduler) {}
    std::shared_ptr<TcpListener> makeTcpListener() override;

    bool failAccept = false;  // applied to every listener made from now on
    std::vector<std::shared_ptr<FakeTcpListener>> listeners;
    std::shared_ptr<FakeTcpListener> last() const { return listeners.empty() ? nullptr : listeners.back(); }

private:
    Scheduler& scheduler_;
};
