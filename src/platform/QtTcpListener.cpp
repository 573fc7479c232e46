/*
 * Accepts TCP clients and sends them shared data in small portions, with a time limit on each
 * write that asks for one. Writes wait in queue_, and pump() feeds the Qt socket whenever its
 * buffer runs low; bytesWritten then advances written_, drops the deadlines that were met and
 * pumps again. Reads and the orderly close pass through inner_, while abort() cuts inner_ off and
 * reports the close itself. The listener wraps each accepted socket in a shared QtServerConnection
 * and hands it to its delegate.
 */
#include "platform/QtTcpListener.h"

#include "base/Log.h"
#include "base/Transport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace {
qint64 nowMs()
{
    // Counts from the first call; only differences between two readings are used.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}
}  // namespace

QtServerConnection::QtServerConnection(QTcpSocket* accepted) : inner_(accepted)
{
    inner_.setDelegate(this);
    writeTimer_.setSingleShot(true);
    QObject::connect(&inner_.qtSocket(), &QTcpSocket::bytesWritten, &context_, [this](qint64 n) {
        // Marks are running totals that never fall, so the met ones are at the front. Writes of
        // 100 and 50 bytes have marks 100 and 150; once 120 bytes have left, only the second
        // remains.
        written_ += n;
        while (!deadlines_.empty() && deadlines_.front().mark <= written_) deadlines_.pop_front();
        armWriteTimer();
        pump();
    });
    QObject::connect(&writeTimer_, &QTimer::timeout, &context_, [this] {
        // The front deadline may have changed since the timer was started, so it is checked again
        // before the connection is given up.
        if (!deadlines_.empty() && deadlines_.front().mark > written_ && nowMs() >= deadlines_.front().deadlineMs)
            abort(kTcpWriteTimeoutError);
        else
            armWriteTimer();
    });
}

QtServerConnection::~QtServerConnection()
{
    delegate_ = nullptr;
    inner_.setDelegate(nullptr);
    writeTimer_.stop();
}

bool QtServerConnection::connectToHost(const std::string&, std::uint16_t, std::string* error)
{
    if (error) *error = "Already connected";
    return false;
}

void QtServerConnection::readData(double timeoutSeconds, long tag)
{
    if (!aborted_) inner_.readData(timeoutSeconds, tag);
}

void QtServerConnection::disconnect()
{
    if (aborted_) return;
    // Unsent pieces go first: pump() closes inner_ after handing over the last one, and inner_
    // still sends what the Qt socket holds.
    if (queue_.empty())
        inner_.disconnect();
    else
        disconnectWhenSent_ = true;
}

void QtServerConnection::writeDataWithTimeout(const std::string& data, double timeoutSeconds, long tag)
{
    // Copied once here; writeShared() itself only shares the bytes.
    writeShared(std::make_shared<const std::string>(data), timeoutSeconds, tag);
}

void QtServerConnection::writeShared(SharedBytes data, double timeoutSeconds, long tag)
{
    // A write refused here is dropped without a socketDidWrite.
    if (aborted_ || !inner_.isConnected() || !data) return;
    queued_ += static_cast<qint64>(data->size());
    unfed_ += data->size();
    queue_.push_back({std::move(data), 0, tag});
    if (timeoutSeconds >= 0) {
        qint64 ms = static_cast<qint64>(std::ceil(timeoutSeconds * 1000.0));
        // The mark includes everything queued earlier, so the time allowed also covers the backlog
        // ahead of this write.
        deadlines_.push_back({queued_, nowMs() + ms});
        armWriteTimer();
    }
    pump();
}

void QtServerConnection::pump()
{
    QTcpSocket& socket = inner_.qtSocket();
    // With an empty buffer, a piece of 150000 bytes gives 65536 at first; the buffer is then at
    // the limit and the other 84464 wait until bytesWritten calls pump() again.
    while (!aborted_ && !queue_.empty() && socket.bytesToWrite() < kFeedBytes) {
        Piece& piece = queue_.front();
        const std::size_t n = std::min(piece.bytes->size() - piece.offset, static_cast<std::size_t>(kFeedBytes));
        if (socket.write(piece.bytes->data() + piece.offset, static_cast<qint64>(n)) != static_cast<qint64>(n)) return;
        piece.offset += n;
        unfed_ -= n;
        if (piece.offset < piece.bytes->size()) continue;
        const long tag = piece.tag;
        queue_.pop_front();  // the Qt socket holds its own copy of the last piece
        // Queued, so the delegate cannot write or destroy the connection in the middle of this
        // loop. The state is checked when the call runs, as an abort or a close may come in
        // between.
        QMetaObject::invokeMethod(
            &context_,
            [this, tag] {
                if (delegate_ && !aborted_ && !reported_) delegate_->socketDidWrite(*this, tag);
            },
            Qt::QueuedConnection);
    }
    if (queue_.empty() && disconnectWhenSent_ && !aborted_) {
        disconnectWhenSent_ = false;
        inner_.disconnect();
    }
}

void QtServerConnection::armWriteTimer()
{
    if (deadlines_.empty() || aborted_) {
        writeTimer_.stop();
        return;
    }
    // An overdue deadline gives 0, which fires on the next pass of the event loop rather than
    // calling abort() from here.
    qint64 wait = std::max<qint64>(0, deadlines_.front().deadlineMs - nowMs());
    writeTimer_.start(static_cast<int>(std::min<qint64>(wait, 2147483647)));
}

std::size_t QtServerConnection::pendingWriteBytes() const
{
    if (aborted_) return 0;
    // Queue plus Qt's buffer: 84464 unfed and 65536 buffered make 150000. Bytes already handed to
    // the system no longer count.
    return unfed_ + static_cast<std::size_t>(
                        std::max<qint64>(0, const_cast<QtTcpConnection&>(inner_).qtSocket().bytesToWrite()));
}

void QtServerConnection::abort(const std::string& error)
{
    if (aborted_ || reported_) return;
    // Set before the socket is touched, because its abort can emit signals at once and their
    // handlers must find the connection dead.
    aborted_ = true;
    writeTimer_.stop();
    deadlines_.clear();
    queue_.clear();  // the shared bytes are released at once
    unfed_ = 0;
    inner_.setDelegate(nullptr);  // its own report of the close is not the one heard
    inner_.qtSocket().abort();
    // The report is queued, so a caller of abort() is not called back before it returns.
    QMetaObject::invokeMethod(
        &context_,
        [this, error] {
            if (reported_) return;
            reported_ = true;
            if (delegate_) delegate_->socketDidDisconnect(*this, error);
        },
        Qt::QueuedConnection);
}

void QtServerConnection::socketDidRead(TcpConnection&, const std::string& data, long tag)
{
    if (delegate_ && !aborted_) delegate_->socketDidRead(*this, data, tag);
}

void QtServerConnection::socketDidWrite(TcpConnection&, long tag)
{
    if (delegate_ && !aborted_) delegate_->socketDidWrite(*this, tag);
}

void QtServerConnection::socketDidDisconnect(TcpConnection&, const std::string& error)
{
    writeTimer_.stop();
    deadlines_.clear();
    queue_.clear();
    unfed_ = 0;
    if (aborted_ || reported_) return;
    // Set before the call, which comes last because the delegate may destroy this object in it.
    reported_ = true;
    if (delegate_) delegate_->socketDidDisconnect(*this, error);
}

QtTcpListener::QtTcpListener()
{
    resumeTimer_.setSingleShot(true);
    QObject::connect(&resumeTimer_, &QTimer::timeout, &server_, [this] {
        if (server_.isListening()) server_.resumeAccepting();
    });
    // Out of descriptors (or of kernel memory) the pending connection cannot be taken; it
    // stays in the kernel's queue. Accepting pauses for a moment instead of retrying on
    // every pass of the event loop, and resumes by itself.
    QObject::connect(&server_, &QTcpServer::acceptError, &server_, [this](QAbstractSocket::SocketError) {
        server_.pauseAccepting();
        // A run of failures logs its first one only; the next accepted client ends the run.
        if (!pauseLogged_) {
            logf("Accepting clients paused for %d ms: %s", kAcceptPauseMs, server_.errorString().toUtf8().constData());
            pauseLogged_ = true;
        }
        // A running pause is not restarted, so repeated errors cannot keep putting off the resume.
        if (!resumeTimer_.isActive()) resumeTimer_.start(kAcceptPauseMs);
    });
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        pauseLogged_ = false;
        // One signal may stand for several waiting clients, so all of them are taken.
        while (server_.hasPendingConnections()) {
            QTcpSocket* socket = server_.nextPendingConnection();
            if (sendBuffer_ > 0) socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBuffer_);
            if (receiveBuffer_ > 0)
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer_);
            auto connection = std::make_shared<QtServerConnection>(socket);
            // Without a delegate the last reference ends here, and the connection is closed at
            // once.
            if (delegate_) delegate_->listenerDidAccept(*this, std::move(connection));
        }
    });
}

QtTcpListener::~QtTcpListener()
{
    delegate_ = nullptr;
    resumeTimer_.stop();
    server_.close();
}

bool QtTcpListener::acceptOnPort(std::uint16_t port, const std::string& address, std::string* error)
{
    if (server_.isListening()) {
        if (error) *error = "Already listening";
        return false;
    }
    QHostAddress host(QHostAddress::Any);  // IPv4 and IPv6; IPv4 peers arrive IPv4-mapped
    if (!address.empty() && address != "0.0.0.0") {
        auto v4 = hosttext::parseIPv4(address);
        if (!v4) {
            if (error) *error = "Not a dotted IPv4 address: " + address;
            return false;
        }
        host = QHostAddress(*v4);
    }
    // Port 0 lets the system choose a free port, which localPort() then returns.
    if (!server_.listen(host, port)) {
        if (error) *error = server_.errorString().toStdString();
        return false;
    }
    return true;
}

void QtTcpListener::setAcceptedBufferSizes(int sendBytes, int receiveBytes)
{
    // Applies to clients accepted from now on; existing connections keep their sizes.
    sendBuffer_ = sendBytes;
    receiveBuffer_ = receiveBytes;
}
