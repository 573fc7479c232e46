/*
 * Plays the server side of TCP in memory: the listener hands new connections to its delegate, and
 * each connection carries bytes between the test and its own delegate. Incoming bytes gather in
 * buffered_, and one waiting read takes them all. Outgoing writes are logged, then count as
 * written at once or stay pending while the peer is not reading. Both ways of closing clear open_
 * before reporting, so a connection reports at most one disconnect.
 */
#include "support/transport/FakeTcpListener.h"

FakeServerConnection::FakeServerConnection(Scheduler& scheduler, std::string host, std::uint16_t port)
    : scheduler_(scheduler),
      host_(std::move(host)),
      port_(port)
{
}

FakeServerConnection::~FakeServerConnection()
{
    *alive_ = false;
    for (TimerId t : writeTimers_) scheduler_.cancel(t);
}

template <class F> void FakeServerConnection::later(F f)
{
    // The callback holds its own reference to the flag, which the destructor sets to false, so a
    // callback that outlives the connection does nothing instead of using a dead object.
    auto alive = alive_;
    scheduler_.scheduleOnce(0.0, TimerMode::Common, [alive, f]() mutable {
        if (*alive) f();
    });
}

bool FakeServerConnection::connectToHost(const std::string&, std::uint16_t, std::string* error)
{
    if (error) *error = "already connected";
    return false;
}

void FakeServerConnection::readData(double, long)
{
    if (!open_) return;
    ++reads_;
    if (!buffered_.empty()) {
        later([this] {
            // Things may have changed since scheduling. With "abc" buffered, two reads schedule
            // two callbacks: the first takes "abc" and lowers reads_ from 2 to 1, the second finds
            // nothing and leaves its read waiting.
            if (!open_ || reads_ == 0 || buffered_.empty()) return;
            --reads_;
            std::string data;
            data.swap(buffered_);
            if (delegate_) delegate_->socketDidRead(*this, data, 0);
        });
    }
}

void FakeServerConnection::peerSends(const std::string& data)
{
    if (!open_) return;
    // Without a waiting read, "ab" and then "cd" reach the next read as one "abcd".
    buffered_ += data;
    if (reads_ == 0) return;
    // The read and the buffer are used up before the delegate runs, since it may ask for more data
    // from inside the callback.
    --reads_;
    std::string out;
    out.swap(buffered_);
    if (delegate_) delegate_->socketDidRead(*this, out, 0);
}

void FakeServerConnection::writeShared(SharedBytes data, double timeoutSeconds, long tag)
{
    if (!open_ || !data) return;
    // Keeps the shared bytes referenced until the peer reads again or the connection closes.
    if (!peerReading_) held_.push_back(data);
    writeDataWithTimeout(*data, timeoutSeconds, tag);
}

void FakeServerConnection::writeDataWithTimeout(const std::string& data, double timeoutSeconds, long tag)
{
    if (!open_) return;
    writes.push_back({data, timeoutSeconds, tag});
    if (peerReading_) {
        written_ += data.size();
        later([this, tag] {
            if (open_ && delegate_) delegate_->socketDidWrite(*this, tag);
        });
        return;
    }
    pending_ += data.size();
    // A negative time-out, such as the -1 from writeData, means the write may wait forever.
    if (timeoutSeconds >= 0) {
        auto alive = alive_;
        writeTimers_.push_back(scheduler_.scheduleOnce(timeoutSeconds, TimerMode::Common, [this, alive] {
            if (*alive && open_ && !peerReading_) closeWith(kTcpWriteTimeoutError);
        }));
    }
}

void FakeServerConnection::setPeerReading(bool reading)
{
    peerReading_ = reading;
    if (reading) {
        written_ += pending_;
        pending_ = 0;
        held_.clear();
        // Without this, an old time-out could close the connection if the peer stopped reading
        // again before it ran out.
        for (TimerId t : writeTimers_) scheduler_.cancel(t);
        writeTimers_.clear();
    }
}

std::string FakeServerConnection::allWritten() const
{
    std::string out;
    for (const auto& w : writes) out += w.data;
    return out;
}

void FakeServerConnection::closeWith(const std::string& error)
{
    if (!open_) return;
    open_ = false;
    closeError = error;
    pending_ = 0;
    held_.clear();
    reads_ = 0;
    // delegate_ is looked up when the callback runs, so one cleared in the meantime hears nothing.
    later([this, error] {
        if (delegate_) delegate_->socketDidDisconnect(*this, error);
    });
}

void FakeServerConnection::disconnect() { closeWith({}); }

void FakeServerConnection::abort(const std::string& error)
{
    ++abortCalls;
    closeWith(error);
}

void FakeServerConnection::peerCloses(const std::string& error)
{
    if (!open_) return;
    open_ = false;
    closeError = error;
    pending_ = 0;
    held_.clear();
    if (delegate_) delegate_->socketDidDisconnect(*this, error);
}

bool FakeTcpListener::acceptOnPort(std::uint16_t port, const std::string& addr, std::string* error)
{
    if (failAccept || listening_) {
        if (error) *error = "Address already in use";
        return false;
    }
    listening_ = true;
    // Port 0 asks for any free port, as with real sockets; localPort then gives 49152.
    port_ = port == 0 ? 49152 : port;
    address = addr;
    return true;
}

std::shared_ptr<FakeServerConnection> FakeTcpListener::peerConnects(const std::string& host, std::uint16_t port)
{
    if (!listening_) return nullptr;
    auto c = std::make_shared<FakeServerConnection>(scheduler_, host, port);
    // The delegate sees the connection before the test gets it back, and can already have set its
    // own delegate and asked for data.
    if (delegate_) delegate_->listenerDidAccept(*this, c);
    return c;
}

std::shared_ptr<TcpListener> FakeTcpListenerFactory::makeTcpListener()
{
    auto l = std::make_shared<FakeTcpListener>(scheduler_);
    // Copied at creation, so changing the factory's flag later leaves existing listeners as they
    // were.
    l->failAccept = failAccept;
    listeners.push_back(l);
    return l;
}
