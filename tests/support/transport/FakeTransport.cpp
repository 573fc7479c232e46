/*
 * Records what the code under test asks of its sockets and lets a test play the peer. Outcomes of
 * calls made on a fake go through the scheduler with zero delay, while inject, peerAccepts and
 * peerSends call the delegate directly. A TCP fake goes from Idle through Connecting and Connected
 * to Closed; its reads queue up, and only the head of that queue has a running time-out. Scheduled
 * work holds a weak pointer to alive_, which expires with the fake, so a late callback doesn't
 * touch a destroyed object.
 */
#include "support/transport/FakeTransport.h"

namespace {
void setError(std::string* error, const char* text)
{
    if (error) *error = text;
}
}  // namespace

// ---- UDP ----

bool FakeUdpEndpoint::enableReusePort(bool on, std::string*)
{
    reuse = on;
    return true;
}

bool FakeUdpEndpoint::bindToPort(std::uint16_t port, const std::string& address, std::string* error)
{
    if (failBind || bound_ || closed) {
        setError(error, "Address already in use");
        return false;
    }
    if (!address.empty() && !hosttext::parseIPv4(address)) {
        setError(error, "Not a dotted IPv4 address");
        return false;
    }
    bound_ = true;
    boundAddress_ = address.empty() ? "0.0.0.0" : hosttext::normalize(address);
    boundPort_ = port;
    return true;
}

bool FakeUdpEndpoint::enableBroadcast(bool on, std::string* error)
{
    if (failBroadcast) {
        setError(error, "Broadcast not permitted");
        return false;
    }
    broadcast = on;
    return true;
}

bool FakeUdpEndpoint::joinMulticastGroup(const std::string& group, const std::string& interfaceName, std::string*)
{
    joinedGroups.push_back(group + "@" + interfaceName);
    return true;
}

bool FakeUdpEndpoint::setMulticastInterface(const std::string& interfaceName, std::string*)
{
    multicastInterface = interfaceName;
    return true;
}

bool FakeUdpEndpoint::beginReceiving(std::string* error)
{
    if (failReceive || closed) {
        setError(error, "Socket is not open");
        return false;
    }
    if (!bound_) {
        // An endpoint that was never bound gets the wildcard address and the fixed port 40000, so
        // two such fakes report the same port.
        bound_ = true;
        boundAddress_ = "0.0.0.0";
        boundPort_ = 40000;
    }
    receiving = true;
    return true;
}

void FakeUdpEndpoint::sendData(const std::string& data, const std::string& host, std::uint16_t port, long tag)
{
    // Recorded before the outcome is known, so failed sends show up in sent too. The outcome is
    // also fixed here: closing the endpoint before the scheduler runs doesn't turn a good send
    // into a failure.
    sent.push_back({data, host, port, tag});
    const bool ok = !failSend && !closed && hosttext::parseIPv4(host).has_value();
    std::weak_ptr<bool> alive = alive_;
    scheduler_.scheduleOnce(0.0, TimerMode::Common, [this, alive, ok, tag] {
        if (alive.expired() || !delegate_) return;
        if (ok)
            delegate_->udpSocketDidSend(*this, tag);
        else
            delegate_->udpSocketDidNotSend(*this, tag, "Send failed");
    });
}

void FakeUdpEndpoint::close()
{
    if (closed) return;
    closed = true;
    receiving = false;
    std::weak_ptr<bool> alive = alive_;
    scheduler_.scheduleOnce(0.0, TimerMode::Common, [this, alive] {
        if (!alive.expired() && delegate_) delegate_->udpSocketDidClose(*this, "");
    });
}

void FakeUdpEndpoint::inject(const std::string& data, const std::string& fromHost, std::uint16_t fromPort)
{
    if (receiving && !closed && delegate_)
        delegate_->udpSocketDidReceive(*this, data, hosttext::normalize(fromHost), fromPort);
}

// ---- TCP ----

template <class F> void FakeTcpConnection::later(F f)
{
    std::weak_ptr<bool> alive = alive_;
    scheduler_.scheduleOnce(0.0, TimerMode::Common, [alive, f] {
        if (!alive.expired()) f();
    });
}

FakeTcpConnection::~FakeTcpConnection()
{
    *alive_ = false;
    if (deadline_) scheduler_.cancel(deadline_);
}

bool FakeTcpConnection::connectToHost(const std::string& host, std::uint16_t port, std::string* error)
{
    ++connectCalls;
    // A refused call leaves state_ alone, so an Idle connection can try again with a valid
    // address.
    if (failConnectAtOnce || state_ != State::Idle) {
        setError(error, "Connect failed");
        return false;
    }
    auto parsed = hosttext::parseIPv4(host);
    if (!parsed) {
        setError(error, "Not a dotted IPv4 address");
        return false;
    }
    targetHost_ = hosttext::dotted(*parsed);
    targetPort_ = port;
    state_ = State::Connecting;
    return true;
}

void FakeTcpConnection::writeData(const std::string& data, long tag)
{
    // Data written while Connecting is recorded, but its socketDidWrite comes only if the peer has
    // accepted by the time the scheduled call runs.
    if (state_ != State::Connected && state_ != State::Connecting) return;
    written.push_back(data);
    later([this, tag] {
        if (delegate_ && state_ == State::Connected) delegate_->socketDidWrite(*this, tag);
    });
}

std::string FakeTcpConnection::allWritten() const
{
    std::string all;
    for (const auto& w : written) all += w;
    return all;
}

void FakeTcpConnection::readData(double timeoutSeconds, long tag)
{
    if (state_ == State::Closed) return;
    reads_.push_back({timeoutSeconds, tag});
    // Only a read that lands at the head starts anything; later ones wait until deliver() brings
    // them forward. For reads queued while Connecting, peerAccepts() starts the clock.
    if (reads_.size() == 1 && state_ == State::Connected) {
        if (!buffered_.empty())
            later([this] { deliver(); });
        else
            armHead();
    }
}

// Restarts the clock for the read now at the head; a negative timeout means no limit. With two
// reads of 5 s queued together and the first answered at 3 s, the second runs out at 8 s, not 5.
void FakeTcpConnection::armHead()
{
    if (deadline_) {
        scheduler_.cancel(deadline_);
        deadline_ = 0;
    }
    if (reads_.empty() || reads_.front().timeout < 0 || state_ != State::Connected) return;
    std::weak_ptr<bool> alive = alive_;
    deadline_ = scheduler_.scheduleOnce(reads_.front().timeout, TimerMode::Common, [this, alive] {
        if (alive.expired()) return;
        // Cleared first, since this timer has already fired and closeWith() would otherwise cancel
        // it.
        deadline_ = 0;
        closeWith(kTcpReadTimeoutError, true);
    });
}

void FakeTcpConnection::deliver()
{
    if (state_ != State::Connected || reads_.empty() || buffered_.empty()) return;
    // One read takes the whole buffer: "ab" then "cd" arriving with no read pending give the next
    // read "abcd". The queue and the timer are settled before the delegate is called, because it
    // may call readData() or disconnect() from there.
    Read r = reads_.front();
    reads_.pop_front();
    std::string data;
    data.swap(buffered_);
    armHead();
    if (delegate_) delegate_->socketDidRead(*this, data, r.tag);
}

void FakeTcpConnection::disconnect()
{
    ++disconnectCalls;
    if (state_ == State::Connecting || state_ == State::Connected) closeWith("", true);
}

void FakeTcpConnection::closeWith(const std::string& error, bool report)
{
    // Taken before state_ changes, as it decides whether a disconnect report is due. isConnected()
    // turns false at once and the report follows from the scheduler; pending reads are dropped
    // without a callback of their own.
    const bool started = state_ == State::Connecting || state_ == State::Connected;
    state_ = State::Closed;
    reads_.clear();
    if (deadline_) {
        scheduler_.cancel(deadline_);
        deadline_ = 0;
    }
    if (started && report)
        later([this, error] {
            if (delegate_) delegate_->socketDidDisconnect(*this, error);
        });
}

void FakeTcpConnection::peerAccepts()
{
    if (state_ != State::Connecting) return;
    state_ = State::Connected;
    armHead();
    if (delegate_) delegate_->socketDidConnect(*this, targetHost_, targetPort_);
}

void FakeTcpConnection::peerRefuses(const std::string& error)
{
    if (state_ == State::Connecting) closeWith(error, true);
}

void FakeTcpConnection::peerSends(const std::string& data)
{
    if (state_ != State::Connected) return;
    buffered_ += data;
    deliver();
}

void FakeTcpConnection::peerCloses(const std::string& error)
{
    if (state_ == State::Connected) closeWith(error, true);
}

void FakeTcpConnection::becomeAccepted(const std::string& host, std::uint16_t port)
{
    targetHost_ = hosttext::normalize(host);
    targetPort_ = port;
    state_ = State::Connected;
}

// ---- factory ----

std::shared_ptr<UdpEndpoint> FakeTransport::makeUdpEndpoint()
{
    auto e = std::make_shared<FakeUdpEndpoint>(scheduler_);
    // Copied at creation, so later changes to the factory's flags don't reach this endpoint.
    // failSend has no factory setting and is set on the endpoint itself.
    e->failBind = failBind;
    e->failReceive = failReceive;
    e->failBroadcast = failBroadcast;
    udp.push_back(e);
    return e;
}

std::shared_ptr<TcpConnection> FakeTransport::makeTcpConnection()
{
    auto c = std::make_shared<FakeTcpConnection>(scheduler_);
    tcp.push_back(c);
    return c;
}

std::vector<std::shared_ptr<FakeUdpEndpoint>> FakeTransport::udpBoundTo(const std::string& address,
                                                                        std::uint16_t port) const
{
    std::vector<std::shared_ptr<FakeUdpEndpoint>> out;
    for (const auto& e : udp)
        if (e->bound() && e->localHost() == address && e->localPort() == port) out.push_back(e);
    return out;
}
