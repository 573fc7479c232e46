#pragma once
// TcpListener on Qt Network (QTcpServer), and the accepted connections with write
// time-outs, backlog accounting and abort, built on QtTcpConnection.

#include "base/TcpListener.h"
#include "platform/QtTcpConnection.h"

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <memory>

class QtServerConnection : public ServerConnection, private TcpConnectionDelegate {
public:
    // Takes ownership of a connected socket the server accepted.
    explicit QtServerConnection(QTcpSocket* accepted);
    ~QtServerConnection() override;

    void setDelegate(TcpConnectionDelegate* delegate) override { delegate_ = delegate; }
    bool connectToHost(const std::string& host, std::uint16_t port, std::string* error) override;
    std::string targetHost() const override { return inner_.targetHost(); }
    std::uint16_t targetPort() const override { return inner_.targetPort(); }
    std::string connectedHost() const override { return aborted_ ? std::string() : inner_.connectedHost(); }
    std::uint16_t connectedPort() const override { return aborted_ ? 0 : inner_.connectedPort(); }
    bool isConnected() const override { return !aborted_ && inner_.isConnected(); }
    void writeData(const std::string& data, long tag) override { writeDataWithTimeout(data, -1, tag); }
    void readData(double timeoutSeconds, long tag) override;
    void disconnect() override;
    void writeDataWithTimeout(const std::string& data, double timeoutSeconds, long tag) override;
    void writeShared(SharedBytes data, double timeoutSeconds, long tag) override;
    std::size_t pendingWriteBytes() const override;
    std::uint64_t writtenBytes() const override { return static_cast<std::uint64_t>(written_); }
    void abort(const std::string& error) override;

    // At most this much of the queued bytes is copied into the Qt socket's own buffer at a
    // time; the rest waits in the queue, shared with the other connections that send it.
    static constexpr qint64 kFeedBytes = 64 * 1024;

private:
    struct Piece {
        SharedBytes bytes;
        std::size_t offset;  // bytes of it already handed to the Qt socket
        long tag;
    };
    void pump();
    void socketDidRead(TcpConnection&, const std::string& data, long tag) override;
    void socketDidWrite(TcpConnection&, long tag) override;
    void socketDidDisconnect(TcpConnection&, const std::string& error) override;
    void armWriteTimer();

    struct Deadline {
        qint64 mark;  // total bytes that must have left by then
        qint64 deadlineMs;
    };
    TcpConnectionDelegate* delegate_ = nullptr;
    QtTcpConnection inner_;
    QObject context_;
    QTimer writeTimer_;
    qint64 queued_ = 0;   // bytes handed to the socket so far
    qint64 written_ = 0;  // bytes the socket handed to the system so far
    std::deque<Deadline> deadlines_;
    std::deque<Piece> queue_;
    std::size_t unfed_ = 0;  // bytes in queue_ not yet handed to the Qt socket
    bool disconnectWhenSent_ = false;
    bool aborted_ = false;
    bool reported_ = false;  // the delegate heard of the close (exactly once)
};

class QtTcpListener : public TcpListener {
public:
    QtTcpListener();
    ~QtTcpListener() override;

    void setDelegate(TcpListenerDelegate* delegate) override { delegate_ = delegate; }
    bool acceptOnPort(std::uint16_t port, const std::string& address, std::string* error = nullptr) override;
    bool isListening() const override { return server_.isListening(); }
    std::uint16_t localPort() const override { return server_.isListening() ? server_.serverPort() : 0; }
    void close() override
    {
        resumeTimer_.stop();
        server_.close();
    }

    // Socket buffer sizes given to every accepted connection (0: the system's). Tests shrink
    // them so a peer that does not read fills them quickly.
    void setAcceptedBufferSizes(int sendBytes, int receiveBytes);

private:
    static constexpr int kAcceptPauseMs = 250;

    TcpListenerDelegate* delegate_ = nullptr;
    QTcpServer server_;
    QTimer resumeTimer_;
    bool pauseLogged_ = false;  // one line per run of failed accepts
    int sendBuffer_ = 0;
    int receiveBuffer_ = 0;
};

class QtTcpListenerFactory : public TcpListenerFactory {
public:
    std::shared_ptr<TcpListener> makeTcpListener() override { return std::make_shared<QtTcpListener>(); }
};
