#pragma once
// TcpConnection on Qt Network (QTcpSocket), with our own read requests and read time-out.

#include "base/TcpConnection.h"
#include "platform/QtUdpTcpTransport.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>

class QtTcpConnection : public TcpConnection {
public:
    QtTcpConnection();
    // Adopts a socket a server accepted; it must be connected. Takes ownership.
    explicit QtTcpConnection(QTcpSocket* accepted);
    ~QtTcpConnection() override;

    void setDelegate(TcpConnectionDelegate* delegate) override { delegate_ = delegate; }
    bool connectToHost(const std::string& host, std::uint16_t port, std::string* error = nullptr) override;
    std::string targetHost() const override { return targetHost_; }
    std::uint16_t targetPort() const override { return targetPort_; }
    std::string connectedHost() const override;
    std::uint16_t connectedPort() const override;
    bool isConnected() const override;
    void writeData(const std::string& data, long tag) override;
    void readData(double timeoutSeconds, long tag) override;
    void disconnect() override;

    QTcpSocket& qtSocket() { return *socket_; }

    // Received bytes that no read request has taken yet are held up to this size.
    static constexpr qint64 kReadBufferBytes = 1 << 20;

private:
    struct Read {
        double timeout;
        long tag;
    };
    void wire();
    void armHead();
    void deliver();
    void finish(const std::string& error);
    template <class F> void later(F f);
    // Calls the delegate; false when the delegate destroyed this connection meanwhile.
    template <class F> bool tell(F f) { return calls_.call(delegate_, f); }

    TcpConnectionDelegate* delegate_ = nullptr;
    DelegateCalls calls_;
    QObject context_;
    std::unique_ptr<QTcpSocket> socket_;
    QTimer readTimer_;
    std::deque<Read> reads_;
    std::string targetHost_;
    std::uint16_t targetPort_ = 0;
    bool started_ = false;   // a connection attempt began (or the socket was accepted)
    bool finished_ = false;  // the disconnect was reported
};
