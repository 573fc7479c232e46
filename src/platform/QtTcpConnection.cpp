/*
 * Answers queued read requests from a QTcpSocket: the oldest request takes whatever bytes have
 * arrived, and only that request's time-out runs. Write and disconnect reports go through later(),
 * so the delegate is not called from inside the method that caused them. finished_ is set once, by
 * whichever end comes first, and stops further reads, writes and reports. The delegate may destroy
 * the connection in a callback, so the code touches no member after tell() unless it returned
 * true.
 */
#include "platform/QtTcpConnection.h"

#include "base/Transport.h"

#include <QHostAddress>

#include <cmath>

QtTcpConnection::QtTcpConnection() : socket_(std::make_unique<QTcpSocket>()) { wire(); }

QtTcpConnection::QtTcpConnection(QTcpSocket* accepted) : socket_(accepted)
{
    // The server is the parent of a socket it accepts and would delete it too; socket_ must be the
    // sole owner.
    socket_->setParent(nullptr);
    wire();
    // The connected signal came before wire(), so the state is set by hand; otherwise finish(),
    // writeData() and disconnect() would return at once.
    started_ = true;
    bool ok = false;
    const quint32 v4 = socket_->peerAddress().toIPv4Address(&ok);
    targetHost_ = ok ? hosttext::dotted(v4) : hosttext::normalize(socket_->peerAddress().toString().toStdString());
    targetPort_ = socket_->peerPort();
}

QtTcpConnection::~QtTcpConnection()
{
    delegate_ = nullptr;
    // Cut before abort(), whose signals would otherwise run the handlers of a half-destroyed
    // object.
    QObject::disconnect(socket_.get(), nullptr, &context_, nullptr);
    readTimer_.stop();
    socket_->abort();
    // Destroyed by the delegate from inside a callback: the Qt socket may still be emitting.
    if (calls_.inside()) socket_.release()->deleteLater();
}

template <class F> void QtTcpConnection::later(F f)
{
    // Queued calls die with context_, so a lambda holding `this` cannot run after the connection
    // is destroyed.
    QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
}

void QtTcpConnection::wire()
{
    readTimer_.setSingleShot(true);
    QObject::connect(&readTimer_, &QTimer::timeout, &context_, [this] {
        finish(kTcpReadTimeoutError);  // first, so the abort's own report is not the one heard
        socket_->abort();
    });
    QObject::connect(socket_.get(), &QTcpSocket::connected, &context_, [this] {
        if (finished_) return;
        // Reads asked for before the connection stood start their time-out here, not when they
        // were made.
        armHead();
        const std::string host = connectedHost();
        const std::uint16_t port = connectedPort();
        if (!tell([&](TcpConnectionDelegate& d) { d.socketDidConnect(*this, host, port); })) return;
        deliver();
    });
    // Bytes stay in the socket's bounded buffer until a read request takes them; once it is
    // full the system's flow control holds the peer back, as with no read at all.
    socket_->setReadBufferSize(kReadBufferBytes);
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, &context_, [this] { deliver(); });
    QObject::connect(socket_.get(), &QTcpSocket::errorOccurred, &context_,
                     [this](QAbstractSocket::SocketError) { finish(socket_->errorString().toStdString()); });
    // After an error, finish() has already run with its text, so this signal changes nothing;
    // alone, it reports a close without error.
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, &context_, [this] { finish(""); });
}

bool QtTcpConnection::connectToHost(const std::string& host, std::uint16_t port, std::string* error)
{
    auto parsed = hosttext::parseIPv4(host);
    // started_ is never reset: one object makes one connection attempt, even after a failure.
    if (!parsed || started_) {
        if (error) *error = parsed ? "Already connected" : "Not a dotted IPv4 address: " + host;
        return false;
    }
    targetHost_ = hosttext::dotted(*parsed);
    targetPort_ = port;
    started_ = true;
    socket_->connectToHost(QHostAddress(*parsed), port);
    return true;
}

std::string QtTcpConnection::connectedHost() const
{
    if (!isConnected()) return {};
    bool ok = false;
    const quint32 v4 = socket_->peerAddress().toIPv4Address(&ok);
    return ok ? hosttext::dotted(v4) : hosttext::normalize(socket_->peerAddress().toString().toStdString());
}

std::uint16_t QtTcpConnection::connectedPort() const { return isConnected() ? socket_->peerPort() : 0; }

bool QtTcpConnection::isConnected() const { return !finished_ && socket_->state() == QAbstractSocket::ConnectedState; }

void QtTcpConnection::writeData(const std::string& data, long tag)
{
    if (finished_ || !started_) return;
    socket_->write(data.data(), static_cast<qint64>(data.size()));
    // Tells that the socket has taken the bytes into its buffer, not that the peer has received
    // them.
    later([this, tag] {
        if (!finished_) tell([&](TcpConnectionDelegate& d) { d.socketDidWrite(*this, tag); });
    });
}

void QtTcpConnection::readData(double timeoutSeconds, long tag)
{
    if (finished_) return;
    reads_.push_back({timeoutSeconds, tag});
    // Only a request that became the head acts now; later ones wait for deliver() to reach them.
    // With bytes already waiting no readyRead need follow, so a delivery is queued.
    if (reads_.size() == 1 && isConnected()) {
        if (socket_->bytesAvailable() > 0)
            later([this] { deliver(); });
        else
            armHead();
    }
}

void QtTcpConnection::armHead()
{
    readTimer_.stop();
    // A negative time-out means wait without limit.
    if (reads_.empty() || reads_.front().timeout < 0 || !isConnected()) return;
    // Rounded up, so 0.0015 s waits 2 ms, and capped at the largest int QTimer takes.
    const double ms = std::ceil(reads_.front().timeout * 1000.0);
    readTimer_.start(static_cast<int>(std::min(ms, 2147483647.0)));
}

void QtTcpConnection::deliver()
{
    if (finished_ || reads_.empty() || socket_->bytesAvailable() <= 0) return;
    // One request takes all the bytes there are: with two queued and 300 bytes waiting, the first
    // gets 300 and the second waits for more. The request is removed and the next one armed before
    // the delegate is told, since it may ask for another read or destroy this object.
    const Read r = reads_.front();
    reads_.pop_front();
    const QByteArray bytes = socket_->readAll();
    const std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    armHead();
    tell([&](TcpConnectionDelegate& d) { d.socketDidRead(*this, data, r.tag); });
}

void QtTcpConnection::disconnect()
{
    if (!started_ || finished_) return;
    finished_ = true;
    readTimer_.stop();
    reads_.clear();
    // Bytes already written are still sent before the socket closes. finished_ is set by now, so
    // the resulting signals add no second report.
    socket_->disconnectFromHost();
    later([this] { tell([&](TcpConnectionDelegate& d) { d.socketDidDisconnect(*this, ""); }); });
}

void QtTcpConnection::finish(const std::string& error)
{
    if (!started_ || finished_) return;
    finished_ = true;
    readTimer_.stop();
    reads_.clear();
    later([this, error] { tell([&](TcpConnectionDelegate& d) { d.socketDidDisconnect(*this, error); }); });
}
