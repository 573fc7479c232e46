/*
 * Runs the server end of the client link: it accepts TCP connections, cuts their bytes into
 * frames, hands each decoded dictionary to the delegate, and sends dictionaries back as frames or
 * datagrams. A client is in clients_ from its acceptance until clientDidDisconnect or dropAll
 * takes it out and sets gone; closing marks one that was aborted but has not yet reported its
 * disconnect. Delegate calls may restart the server, so code that goes on after them checks these
 * flags. startListening creates the listener and the UDP endpoint, and installPlatform has to come
 * before sharedInstance.
 */
#include "client/ClientManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"
#include "base/Services.h"

namespace {
constexpr long kReadTag = 0;
constexpr long kHeaderWriteTag = 100;
constexpr long kBodyWriteTag = 101;
constexpr long kLevelsTag = 123;
constexpr long kDictionaryDatagramTag = 1235;

// Four dot-separated parts and not starting with "127".
bool reportable(const std::string& address)
{
    return address.rfind("127", 0) != 0 && std::count(address.begin(), address.end(), '.') == 3;
}

// Borrowed, not owned. sharedInstance binds them as references on its first call, so a later
// installPlatform does not change the instance that already exists.
TcpListenerFactory* gListeners = nullptr;
ServicePublisher* gPublisher = nullptr;
}  // namespace

// ---------------------------------------------------------------- handles

class ClientManager::Client : public ClientSocket, public TcpConnectionDelegate {
public:
    Client(ClientManager& owner, std::shared_ptr<ServerConnection> connection, std::uint32_t maxBody)
        : owner_(owner),
          alive_(owner.alive_),
          connection(std::move(connection)),
          decoder(static_cast<std::int32_t>(maxBody))
    {
        // this-> matters: the constructor parameter has the same name and was moved from above, so
        // it is empty here. The host is normalised as in listenerDidAccept and
        // udpSocketDidReceive, because the per-host limit and the datagram check compare these
        // strings.
        host = hosttext::normalize(this->connection->connectedHost());
        port = this->connection->connectedPort();
    }

    std::string connectedHost() const override { return host; }
    std::uint16_t connectedPort() const override { return port; }
    bool isDatagramSocket() const override { return false; }

    void socketDidRead(TcpConnection&, const std::string& data, long) override
    {
        if (*alive_ && !gone) owner_.clientDidRead(*this, data);
    }
    void socketDidDisconnect(TcpConnection&, const std::string& error) override
    {
        if (*alive_ && !gone) owner_.clientDidDisconnect(*this, error);
    }

    ClientManager& owner_;
    // Shared with the manager, whose destructor sets it to false. It has to be tested before
    // owner_ is used, since a client kept by the event loop can outlive the manager.
    std::shared_ptr<bool> alive_;
    std::shared_ptr<ServerConnection> connection;
    ClientFrameDecoder decoder;
    // The peer as it was when accepted; it stays the client's host after the connection closed.
    std::string host;
    std::uint16_t port = 0;
    bool gone = false;              // removed from the list
    bool closing = false;           // aborted by us; the disconnect report is on its way
    TimerId frameTimer = 0;         // runs while a frame is incomplete
    std::uint64_t lastWritten = 0;  // the connection's written count at the last stall check
    int stillChecks = 0;            // stall checks in a row that found unsent bytes standing still
};

// One object stands for the senders of all datagrams, so it has no host or port to give. It is not
// in clients_, and find() therefore returns null for it.
class ClientManager::UdpHandle : public ClientSocket {
public:
    std::string connectedHost() const override { return {}; }
    std::uint16_t connectedPort() const override { return 0; }
    bool isDatagramSocket() const override { return true; }
};

// ---------------------------------------------------------------- life

ClientManager::ClientManager(Scheduler& scheduler, Transport& transport, InterfaceLister& interfaces,
                             TcpListenerFactory& listeners, ServicePublisher& publisher, ClientManagerConfig config)
    : scheduler_(scheduler),
      transport_(transport),
      interfaces_(interfaces),
      listeners_(listeners),
      publisher_(publisher),
      config_(std::move(config)),
      udpHandle_(std::make_unique<UdpHandle>())
{
}

// Clearing the flag first makes dropAll release its objects directly instead of queuing them on
// the scheduler, and makes a frame timer or socket report that still arrives return without
// touching the manager.
ClientManager::~ClientManager()
{
    *alive_ = false;
    publisher_.setDelegate(nullptr);
    dropAll();
}

namespace {
constexpr int kStallChecks = 10;                // stall checks per stall time-out
constexpr std::size_t kRefusalLogHosts = 1024;  // hosts the refusal log tells apart
}  // namespace

// Logs the first refusal of a host at once and only counts the repeats. Five refusals in one
// interval give one line now and "Refused 4 more" at the next flush.
void ClientManager::RefusalLog::note(const std::string& host, const std::string& firstLine)
{
    auto it = quiet_.find(host);
    if (it != quiet_.end()) {
        ++it->second;
        return;
    }
    // Hosts already in the map were handled above, so a full map still counts them by name. Only
    // new hosts go into the shared total, which keeps the map from growing with the number of
    // addresses seen.
    if (quiet_.size() >= kRefusalLogHosts) {
        ++otherHosts_;
        return;
    }
    quiet_.emplace(host, 0);
    logLine(firstLine);
}

void ClientManager::RefusalLog::flush()
{
    for (auto it = quiet_.begin(); it != quiet_.end();) {
        if (it->second == 0) {
            it = quiet_.erase(it);  // quiet for a whole interval: its next refusal is logged at once
            continue;
        }
        logf("Refused %zu more %s from %s", it->second, what_.c_str(), it->first.c_str());
        // Reset but kept: a host that goes on being refused stays in the summaries, where an
        // erased one would get a new first line in each interval.
        it->second = 0;
        ++it;
    }
    if (otherHosts_ > 0) logf("Refused %zu more %s from other hosts", otherHosts_, what_.c_str());
    otherHosts_ = 0;
}

void ClientManager::installPlatform(TcpListenerFactory* listeners, ServicePublisher* publisher)
{
    gListeners = listeners;
    gPublisher = publisher;
}

ClientManager& ClientManager::sharedInstance()
{
    // The constructor takes both as references, so a null pointer cannot be passed on and the
    // process stops here.
    if (!gListeners || !gPublisher) {
        logLine("ClientManager::sharedInstance used before installPlatform");
        std::abort();
    }
    // Made on first use and never destroyed: callers may still hold it while the process exits.
    static ClientManager* instance = new ClientManager(services::scheduler(), transport::factory(),
                                                       transport::interfaces(), *gListeners, *gPublisher);
    return *instance;
}

void ClientManager::keepUntilIdle(std::shared_ptr<void> object)
{
    // A connection may be inside one of its own callbacks; release it from the event loop.
    scheduler_.scheduleOnce(0.0, TimerMode::Common, [keep = std::move(object)]() mutable { keep.reset(); });
}

void ClientManager::dropAll()
{
    scheduler_.cancel(stallTimer_);
    scheduler_.cancel(logTimer_);
    stallTimer_ = logTimer_ = 0;
    for (auto& client : clients_) {
        scheduler_.cancel(client->frameTimer);
        // clientDidRead, or a loop over a copy of the list, may still hold this client further up
        // the call stack. The flag tells it to stop reading from or writing to a client that is no
        // longer listed.
        client->gone = true;
        // Detached before the abort, so that a disconnect report cannot come back and erase from
        // clients_ while this loop walks it. This is also why the delegate hears nothing about
        // clients dropped by a restart.
        client->connection->setDelegate(nullptr);
        client->connection->abort({});
        if (*alive_) keepUntilIdle(client);
    }
    clients_.clear();
    if (listener_) {
        listener_->setDelegate(nullptr);
        listener_->close();
        if (*alive_) keepUntilIdle(listener_);
        listener_.reset();
    }
    if (udp_) {
        udp_->setDelegate(nullptr);
        udp_->close();
        if (*alive_) keepUntilIdle(udp_);
        udp_.reset();
    }
    publisher_.stop();
}

void ClientManager::startListening()
{
    // A restart replaces everything: every client of the previous run is dropped, silently.
    dropAll();
    // Both this -1 and the 0 set when the last client leaves mean that there is no stream, as
    // sendUDPData asks for a port above 0.
    streamPort_ = -1;
    streamHost_.reset();

    listener_ = listeners_.makeTcpListener();
    listener_->setDelegate(this);
    std::string error;
    // The service is published only once the port is open. A failure is logged and the rest of the
    // setup still runs, so the timers and the UDP endpoint exist without a listening port.
    if (!listener_->acceptOnPort(config_.port, config_.listenAddress, &error)) {
        logf("Error in acceptOnPort:error: -> %s", error.c_str());
    } else {
        publisher_.setDelegate(this);
        publisher_.publish(kClientServiceDomain, kClientServiceType, "", config_.port,
                           {{"cow", "moo"}, {"duck", "quack"}});
    }

    // A time-out of 0 or less turns the stall check off; stallTimer_ then keeps the 0 that dropAll
    // gave it.
    if (config_.stallTimeout > 0)
        stallTimer_ = scheduler_.scheduleRepeating(config_.stallTimeout / kStallChecks, TimerMode::Common,
                                                   [this] { checkStalls(); });
    logTimer_ = scheduler_.scheduleRepeating(config_.logInterval, TimerMode::Common, [this] {
        droppedDatagrams_.flush();
        refusedConnections_.flush();
    });

    udp_ = transport_.makeUdpEndpoint();
    udp_->setDelegate(this);
    error.clear();
    // Port 0 lets the system choose a free port; udpPort() tells which one it was.
    if (!udp_->bindToPort(0, "", &error)) {
        logf("Error binding: %s", error.c_str());
    } else if (error.clear(), !udp_->beginReceiving(&error)) {
        logf("Error receiving: %s", error.c_str());
    }
}

// ---------------------------------------------------------------- clients

bool ClientManager::refuse(ServerConnection& connection, const std::string& host)
{
    std::size_t fromHost = 0;
    for (const auto& c : clients_)
        if (c->host == host) ++fromHost;
    std::string why;
    // With maxClients at 10 and 10 clients listed, the eleventh is refused. The total is tested
    // first, so its reason is the one logged when both limits are reached. A client that is
    // closing still counts until its disconnect report removes it.
    if (clients_.size() >= config_.maxClients)
        why = std::to_string(clients_.size()) + " clients are connected, the most allowed";
    else if (fromHost >= config_.maxClientsPerHost)
        why = std::to_string(fromHost) + " clients of this host are connected, the most allowed from one host";
    if (why.empty()) return false;
    refusedConnections_.note(host, "Refused a client from " + host + ": " + why);
    connection.abort("Too many clients");
    return true;
}

void ClientManager::listenerDidAccept(TcpListener&, std::shared_ptr<ServerConnection> connection)
{
    if (refuse(*connection, hosttext::normalize(connection->connectedHost()))) {
        // The refused connection gets no client and no delegate, so the manager's delegate does
        // not learn of it. This reference only puts off its destruction until the accept callback
        // has returned.
        keepUntilIdle(connection);
        return;
    }
    auto client =
        std::make_shared<Client>(*this, std::move(connection), static_cast<std::uint32_t>(kMaxClientMessageBody));
    // The client owns the connection, while the connection gets only a raw pointer back. The
    // pointer has to be cleared before the client is released, as dropAll and clientDidDisconnect
    // do.
    client->connection->setDelegate(client.get());
    logf("Accepted new socket from %s:%hu", client->host.c_str(), client->port);
    // Listed before the delegate is told, so that connected() can already send to this client;
    // sendDictionaryTo ignores a socket it does not find in the list.
    clients_.push_back(client);
    if (delegate_) delegate_->connected(*client);
    logf("Accepted new socket from %s:%hu. Socket count now %lu", client->host.c_str(), client->port,
         static_cast<unsigned long>(clients_.size()));
    // The first read is requested after connected() has returned, so the delegate knows a client
    // before its first message. If connected() restarted the server, this client is already
    // dropped and no read starts.
    if (!client->gone) client->connection->readData(-1, kReadTag);
}

void ClientManager::clientDidRead(Client& c, const std::string& data)
{
    // The delegate may restart the server from inside messageReceived; keep the client alive.
    std::shared_ptr<Client> client;
    for (auto& each : clients_)
        if (each.get() == &c) client = each;
    if (!client) return;

    client->decoder.append(data);
    std::vector<std::uint8_t> body;
    ClientMessageHeader header;
    bool frameEnded = false;
    // One read may end several frames or none. With a frame and a half buffered, the first round
    // delivers the whole frame and the second gets NeedMore, leaving the half for a later read.
    for (;;) {
        auto result = client->decoder.next(body, &header);
        if (result == ClientFrameDecoder::Result::NeedMore) break;
        if (result == ClientFrameDecoder::Result::BadLength) {
            logf("Closing client %s:%hu: frame body length %d is out of range", client->host.c_str(), client->port,
                 header.length);
            close(*client, "Bad frame length");
            // Returns without asking for another read, as the decoder would answer BadLength to
            // whatever came next.
            return;
        }
        frameEnded = true;
        // A body that does not decode is skipped and the connection stays open: its length was
        // valid, so the next header is still found in the right place.
        auto message = decodeMessage(body.data(), body.size(), client->host);
        if (message && delegate_) delegate_->messageReceived(*message, *client);
        // Dropped meanwhile (a restart, or its backlog passed the bound while it was
        // answered): the frames it sent after this one are not acted on.
        if (client->gone || client->closing) return;
    }
    armFrameTimer(*client, frameEnded);
    // Each read is requested only after the previous piece has been handled, so the early returns
    // above also end the reading from this client.
    client->connection->readData(-1, kReadTag);
}

void ClientManager::armFrameTimer(Client& client, bool frameEnded)
{
    // A frame must be whole within the time-out from its first byte: a peer that sends a
    // header and then too little would otherwise hold its buffer for good.
    if (client.decoder.buffered() == 0 || frameEnded) {
        // After a completed frame the leftover bytes belong to a new one, so the old timer goes
        // and a full time-out starts below. Without this, a peer sending frames back to back would
        // be timed by the first of them.
        scheduler_.cancel(client.frameTimer);
        client.frameTimer = 0;
    }
    // A running timer is left as it is. Restarting it with each piece would let a peer that sends
    // a byte now and then keep one frame open without end.
    if (client.decoder.buffered() == 0 || client.frameTimer != 0) return;
    // The callback captures the flag by value and reads it before using this. The raw target
    // pointer is only compared with the listed clients and is followed once a match shows that the
    // client still exists.
    auto alive = alive_;
    Client* target = &client;
    client.frameTimer = scheduler_.scheduleOnce(config_.frameTimeout, TimerMode::Common, [this, alive, target] {
        if (!*alive) return;
        Client* c = nullptr;
        for (const auto& each : clients_)
            if (each.get() == target) c = target;
        if (!c || c->closing) return;
        c->frameTimer = 0;
        logf("Closing client %s:%hu: a frame was not complete %g s after its first byte", c->host.c_str(), c->port,
             config_.frameTimeout);
        close(*c, "Frame time-out");
    });
}

// Only starts the end of a client. It stays in clients_ until its connection reports the
// disconnect, and clientDidDisconnect then removes it and tells the delegate. Until that report,
// closing makes further calls return at once and makes writeFrame skip the client.
void ClientManager::close(Client& client, const std::string& error)
{
    if (client.gone || client.closing) return;
    scheduler_.cancel(client.frameTimer);
    client.frameTimer = 0;
    client.closing = true;
    client.connection->abort(error);
}

void ClientManager::checkStalls()
{
    // A client whose unsent bytes do not move for the stall time-out is closed, so stalled
    // clients cannot hold the capped places (and their shares of the unsent bytes).
    auto clients = clients_;
    // Walks a copy, because closing a client can lead to clientDidDisconnect, which erases from
    // clients_.
    for (auto& c : clients) {
        if (c->gone || c->closing) continue;
        const std::uint64_t written = c->connection->writtenBytes();
        // An empty queue or any progress starts the count again, so a slow client that still takes
        // some bytes between checks is kept.
        if (c->connection->pendingWriteBytes() == 0 || written != c->lastWritten) {
            c->lastWritten = written;
            c->stillChecks = 0;
            continue;
        }
        // With a stall time-out of 30 s the checks come 3 s apart, and the client is closed at the
        // tenth one in a row that finds the same written count and bytes still waiting.
        if (++c->stillChecks < kStallChecks) continue;
        logf("Closing client %s:%hu: %zu bytes unsent, none taken for %g s", c->host.c_str(), c->port,
             c->connection->pendingWriteBytes(), config_.stallTimeout);
        close(*c, "Send stalled");
    }
}

void ClientManager::clientDidDisconnect(Client& c, const std::string& error)
{
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& each) { return each.get() == &c; });
    if (it == clients_.end()) return;
    // Holds the client across the erase below, which may drop the last other reference to the
    // object that c refers to.
    std::shared_ptr<Client> client = *it;
    stopStreamTo(*client);
    clients_.erase(it);
    client->gone = true;
    scheduler_.cancel(client->frameTimer);
    client->frameTimer = 0;
    if (clients_.empty()) {
        streamHost_.reset();
        streamPort_ = 0;
    }
    // Called once the client has left the list and is marked gone, so a broadcast sent from inside
    // the callback does not reach it. An empty error text becomes nullopt, which lets the delegate
    // tell an end without an error from a failure.
    if (delegate_) delegate_->disconnected(error.empty() ? std::nullopt : std::optional<std::string>(error), *client);
    client->connection->setDelegate(nullptr);
    keepUntilIdle(client);
}

// Compares addresses only and does not call the socket, so a pointer to a client that has since
// been dropped gives null as long as no listed client has that address.
ClientManager::Client* ClientManager::find(ClientSocket& socket) const
{
    for (const auto& c : clients_)
        if (c.get() == &socket) return c.get();
    return nullptr;
}

// The pointers are borrowed from clients_: each is good only while its client stays listed, so a
// caller should not keep them across events.
std::vector<ClientSocket*> ClientManager::connectedSockets() const
{
    std::vector<ClientSocket*> out;
    out.reserve(clients_.size());
    for (const auto& c : clients_) out.push_back(c.get());
    return out;
}

// ---------------------------------------------------------------- receiving

std::optional<Value> ClientManager::decodeMessage(const std::uint8_t* bytes, std::size_t size, const std::string& from)
{
    std::string error;
    auto value = unarchiveKeyed(bytes, size, &error, config_.archiveLimits);
    if (!value) {
        logf("Dropped a message from %s that is not a keyed archive of plain values: %s", from.c_str(), error.c_str());
        return std::nullopt;
    }
    if (!value->isDictionary()) {
        logf("Dropped a message from %s whose root is not a dictionary", from.c_str());
        return std::nullopt;
    }
    return value;
}

void ClientManager::udpSocketDidReceive(UdpEndpoint&, const std::string& data, const std::string& fromHost,
                                        std::uint16_t)
{
    // Only a host that holds a TCP connection may steer the monitor by datagram.
    std::string host = hosttext::normalize(fromHost);
    bool known = std::any_of(clients_.begin(), clients_.end(), [&](const auto& c) { return c->host == host; });
    if (!known) {
        droppedDatagrams_.note(host, "Dropped a datagram from " + host + ", which has no client connection");
        return;
    }
    if (data.size() > static_cast<std::size_t>(kMaxClientMessageBody)) {
        logf("Dropped a datagram from %s of %zu bytes", host.c_str(), data.size());
        return;
    }
    auto message = decodeMessage(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), host);
    // The sender cannot be answered through this handle: sendDictionaryTo finds no client for it,
    // and startStreamTo turns datagram sockets away.
    if (message && delegate_) delegate_->messageReceived(*message, *udpHandle_);
}

std::uint16_t ClientManager::udpPort() const { return udp_ ? udp_->localPort() : 0; }

std::size_t ClientManager::largestBacklog() const
{
    std::size_t most = 0;
    for (const auto& c : clients_) most = std::max(most, c->connection->pendingWriteBytes());
    return most;
}

ClientSocket& ClientManager::udpSocketHandle() { return *udpHandle_; }

// ---------------------------------------------------------------- sending

SharedBytes ClientManager::share(std::string bytes) const
{
    // Counted while any client's queue still holds them.
    auto unsent = unsent_;
    *unsent += bytes.size();
    // The deleter ties the count to the buffer, not to the clients: a frame queued for five
    // clients is counted once and subtracted when the last holder lets go. It captures the
    // counter's shared pointer by value, so a buffer may outlive the manager.
    return SharedBytes(new std::string(std::move(bytes)), [unsent](const std::string* held) {
        *unsent -= held->size();
        delete held;
    });
}

ClientManager::Frame ClientManager::frameFor(const Value& dictionary) const
{
    std::vector<std::uint8_t> archive = archiveKeyed(dictionary);
    std::string body(archive.begin(), archive.end());
    // The header carries the archive's length alone, without its own 8 bytes: a body of 300 bytes
    // gives 7B 00 00 00 2C 01 00 00.
    std::string header = encodeClientHeader(body.size());
    return {share(std::move(header)), share(std::move(body))};
}

void ClientManager::writeFrame(Client& client, const Frame& frame, double timeout)
{
    if (client.gone || client.closing) return;
    // Header and body are queued as two writes with nothing in between; other bytes at this point
    // would be read by the peer as the start of the body.
    client.connection->writeShared(frame.header, timeout, kHeaderWriteTag);
    client.connection->writeShared(frame.body, timeout, kBodyWriteTag);
    // Checked after queuing, so the newest frame counts too. With a bound of 1,000,000 and 990,000
    // bytes waiting, a body of 20,000 brings the queue to 1,010,008 and closes the client.
    if (client.connection->pendingWriteBytes() > config_.maxBacklogBytes) {
        // A client that stopped reading would otherwise make us hold every frame sent to it.
        logf("Closing client %s:%hu: %zu bytes unsent", client.host.c_str(), client.port,
             client.connection->pendingWriteBytes());
        close(client, "Send backlog over limit");
    }
}

void ClientManager::enforceTotalBound()
{
    // Many clients just under their own bound could still add up: the ones furthest behind
    // go first, so the clients that keep up keep receiving.
    while (*unsent_ > config_.maxTotalUnsentBytes) {
        // Each round marks one client as closing and the search passes over those, so the loop
        // ends even when a close frees little, as happens when other queues share the same frames.
        Client* worst = nullptr;
        for (const auto& c : clients_)
            if (!c->gone && !c->closing &&
                (!worst || c->connection->pendingWriteBytes() > worst->connection->pendingWriteBytes()))
                worst = c.get();
        // When no open client has anything queued, closing more of them could not lower the total.
        if (!worst || worst->connection->pendingWriteBytes() == 0) return;
        logf("Closing client %s:%hu: %zu bytes unsent while all clients hold %zu", worst->host.c_str(), worst->port,
             worst->connection->pendingWriteBytes(), *unsent_);
        close(*worst, "Send backlog over limit");
    }
}

void ClientManager::sendDictionaryToEveryone(const Value& dictionary)
{
    Frame frame = frameFor(dictionary);
    // Shared with sendStream and held over all the writes, so that two broadcasts cannot mix their
    // headers and bodies on one connection.
    std::lock_guard<std::mutex> lock(sendLock_);
    auto clients = clients_;
    for (auto& c : clients) writeFrame(*c, frame, -1);
    // Gives up this function's own references first. Otherwise a frame that no queue holds any
    // more would still count towards the total and could cost a client its connection.
    frame = {};
    enforceTotalBound();
}

void ClientManager::sendDictionaryTo(ClientSocket& socket, const Value& dictionary)
{
    Client* client = find(socket);
    if (!client) return;
    // The frame is a temporary that ends with this statement, so only the client's queue can still
    // hold it when the total is checked.
    writeFrame(*client, frameFor(dictionary), config_.setupWriteTimeout);
    enforceTotalBound();
}

void ClientManager::sendStream(const Value& dictionary)
{
    if (!streamHost_) return;
    Frame frame = frameFor(dictionary);
    std::lock_guard<std::mutex> lock(sendLock_);
    // writeFrame may close a client, and its disconnect can clear streamHost_ and change clients_.
    // Hence the copy of the list and the second test of streamHost_ in the loop.
    auto clients = clients_;
    for (auto& c : clients)
        if (streamHost_ && c->host == *streamHost_) writeFrame(*c, frame, -1);
    frame = {};
    enforceTotalBound();
}

void ClientManager::startStreamTo(ClientSocket& socket)
{
    if (socket.isDatagramSocket()) return;  // a datagram names no host to stream to
    // There is a single stream target, so starting a stream for another client replaces the one
    // before.
    streamHost_ = socket.connectedHost();
    streamPort_ = kClientStreamPort;
    logf("Streaming to %s:%d", streamHost_->c_str(), streamPort_);
}

void ClientManager::stopStreamTo(ClientSocket& socket)
{
    // The match is by host name, so a stop from a client on another host leaves the running stream
    // alone.
    if (!streamHost_ || *streamHost_ != socket.connectedHost()) return;
    logf("Stopping stream to %s", streamHost_->c_str());
    streamPort_ = -1;
    streamHost_.reset();
}

// ---------------------------------------------------------------- publishing

void ClientManager::serviceDidPublish(const std::string& domain, const std::string& type, const std::string& name,
                                      int port)
{
    logf("Bonjour Service Published: domain(%s) type(%s) name(%s) port(%i)", domain.c_str(), type.c_str(), name.c_str(),
         port);
}

void ClientManager::serviceDidNotPublish(const std::string& domain, const std::string& type, const std::string& name,
                                         const std::string& error)
{
    logf("Failed to Publish Service: domain(%s) type(%s) name(%s) - %s", domain.c_str(), type.c_str(), name.c_str(),
         error.c_str());
}

// ---------------------------------------------------------------- network report and UDP senders

void ClientManager::getNetworkData() const
{
    // The interface list gives names and addresses; the mask is not part of it.
    for (const auto& rec : interfaces_.ipv4Interfaces())
        if (reportable(rec.address)) logf("Name: %s, addr: %s, mask : %s", rec.name.c_str(), rec.address.c_str(), "");
}

// Logs the interface list as a side effect. The port reads 0 while there is no listener.
std::string ClientManager::localDescription()
{
    getNetworkData();
    return "port " + std::to_string(listener_ ? listener_->localPort() : 0);
}

// Failure is the plain text "error", not an exception or an empty string. If several records are
// named en0, the last one wins.
std::string ClientManager::getIPAddress() const
{
    std::string found = "error";
    for (const auto& rec : interfaces_.ipv4Interfaces())
        if (rec.name == "en0") found = rec.address;
    return found;
}

std::string ClientManager::getIPWithNSHost() const
{
    // The first address that passes is taken, so the result depends on the order in which the
    // interfaces are listed.
    for (const auto& rec : interfaces_.ipv4Interfaces())
        if (reportable(rec.address)) return rec.address;
    return "Unknown";
}

void ClientManager::sendUDPData(const std::string& host, std::uint16_t port, const std::string& message, long tag)
{
    if (udp_) udp_->sendData(message, host, port, tag);
}

void ClientManager::sendUDPData(const std::string& data, long tag)
{
    // Without a stream target the data is dropped silently, so callers need not check whether a
    // stream is running.
    if (udp_ && streamHost_ && streamPort_ > 0)
        udp_->sendData(data, *streamHost_, static_cast<std::uint16_t>(streamPort_), tag);
}

void ClientManager::sendLevels(const std::uint8_t* bytes, std::size_t len)
{
    sendUDPDataToEveryone(std::string(reinterpret_cast<const char*>(bytes), len), kLevelsTag);
}

void ClientManager::sendUDPDataToEveryone(const std::string& data, long tag)
{
    if (!udp_) return;
    // Goes to the fixed stream port on each client's host. The port kept in the client is the
    // peer's end of the TCP connection and plays no part here.
    for (const auto& c : clients_) udp_->sendData(data, c->host, kClientStreamPort, tag);
}

void ClientManager::sendUDPDictionaryToEveryone(const Value& dictionary)
{
    // Sent without the 8-byte header: a datagram keeps its own boundaries, and udpSocketDidReceive
    // likewise decodes the whole payload as one archive.
    std::vector<std::uint8_t> archive = archiveKeyed(dictionary);
    sendUDPDataToEveryone(std::string(archive.begin(), archive.end()), kDictionaryDatagramTag);
}
