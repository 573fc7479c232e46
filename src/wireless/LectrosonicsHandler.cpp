/*
 * Turns timer ticks and socket events into registry updates. A connect starts a chain in which
 * each name reply writes the next name request directly, while the polling timers fill one queue
 * shared by the receivers. Received bytes pass through the connection's line buffer and
 * parseReply, and the values go to the record found by IP and channel, so a poll reply changes
 * nothing until naming has created that record. Requests and received data both move the
 * connection's deadline, and its expiry disconnects the socket.
 */
#include "wireless/LectrosonicsHandler.h"

#include "base/Log.h"
#include "base/Transport.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <set>

namespace {
// Reads and writes share one tag, and socketDidRead ignores it: replies are told apart by their
// text.
constexpr long kTag = 0;
}  // namespace

LectrosonicsHandler::LectrosonicsHandler(WirelessManager& registry) : TcpReceiverHandler(registry)
{
    Scheduler& s = registry_.scheduler();
    const WirelessTimings& t = registry_.timings();
    batTimer_ = s.scheduleRepeating(t.lectrosonicsBatteryPeriod, TimerMode::Common, [this] { askBatteryData(); });
    rfTimer_ = s.scheduleRepeating(t.lectrosonicsMeterPeriod, TimerMode::Common, [this] { askRf(); });
    qTimer_ = s.scheduleRepeating(t.lectrosonicsSendPeriod, TimerMode::Common, [this] { readCommand(); });
}

// The timers capture this, so they must be cancelled before the handler goes. The base destructor
// then closes the sockets with their delegates cleared, so no disconnect report arrives to cancel
// the deadlines; that is done here.
LectrosonicsHandler::~LectrosonicsHandler()
{
    Scheduler& s = registry_.scheduler();
    for (TimerId id : {batTimer_, rfTimer_, qTimer_}) s.cancel(id);
    for (const auto& c : connections_.all()) s.cancel(c->deadline);
}

void LectrosonicsHandler::connectTo()
{
    connectListed([](std::int64_t type, const std::string&) { return type == WirelessDeviceTypeLectrosonics; },
                  "Searching for Lectrosonics Venue 2 ", kPort);
}

// With onlyEarlier a pending deadline may move forward but not back. With time-outs of 5 s and 25
// s, data at 100 sets 125, a request at 101 brings it to 106, and a request at 102 leaves 106 in
// place. Without this, steady polling would keep postponing the close of a silent receiver.
void LectrosonicsHandler::armDeadline(Connection& c, double seconds, bool onlyEarlier)
{
    Scheduler& s = registry_.scheduler();
    const double at = registry_.now() + seconds;
    if (onlyEarlier && c.deadline && s.isScheduled(c.deadline) && c.deadlineAt <= at) return;
    s.cancel(c.deadline);
    c.deadlineAt = at;
    // The timer holds the socket weakly, so a pending deadline does not keep a dropped connection
    // alive.
    std::weak_ptr<TcpConnection> socket = c.socket;
    // A read that times out closes the connection; the disconnect report does the rest.
    c.deadline = s.scheduleOnce(seconds, TimerMode::Common, [socket] {
        if (auto keep = socket.lock()) keep->disconnect();
    });
}

void LectrosonicsHandler::write(Connection& c, const std::string& text)
{
    c.socket->writeData(text, kTag);
    armDeadline(c, registry_.timings().lectrosonicsRequestTimeout, true);
}

// A record without a socket adds nothing. At the limit the front entry makes room, so the newest
// request always gets in.
void LectrosonicsHandler::queue(const std::shared_ptr<TcpConnection>& socket, std::string command)
{
    if (!socket) return;
    if (rollingCommands_.size() >= kMaxQueuedRequests) rollingCommands_.pop_front();
    rollingCommands_.push_back({socket, std::move(command)});
}

void LectrosonicsHandler::askRf()
{
    std::set<std::string> met;
    for (const auto& [name, device] : registry_.devices()) {
        // The request's wildcard covers the receiver's channels, so one per IP is enough however
        // many records share it.
        if (!met.insert(device->ip()).second) continue;
        if (device->deviceType() == WirelessDeviceTypeLectrosonics) queue(device->tcpSocket(), "!rxrmeter(*)?\r");
    }
}

void LectrosonicsHandler::askBatteryData()
{
    std::set<std::string> met;
    for (const auto& [name, device] : registry_.devices()) {
        const bool first = met.insert(device->ip()).second;
        if (device->deviceType() != WirelessDeviceTypeLectrosonics) continue;
        if (first) {
            queue(device->tcpSocket(), "!txbatt(*)?\r");
            queue(device->tcpSocket(), "!txblevel(*)?\r");
        }
        // Status is asked per channel, so this runs for each record. A receiver with six records
        // gets 2 + 6 = 8 requests a round.
        queue(device->tcpSocket(), "!rxstat(" + device->channel() + ")?\r");
    }
}

void LectrosonicsHandler::askNextCommand()
{
    if (rollingCommands_.empty()) return;
    // Taken from the back, so fresh requests go ahead of stale ones. The entry's shared pointer
    // keeps the socket object alive, so the lookup by address cannot match a newer connection that
    // reuses the address.
    Command next = std::move(rollingCommands_.back());
    rollingCommands_.pop_back();
    // A request for a connection that is gone is taken off like any other, unsent.
    if (Connection* c = connections_.find(*next.socket); c && c->connected) write(*c, next.command);
}

void LectrosonicsHandler::askNextDeviceName(TcpConnection& socket)
{
    Connection* c = connections_.find(socket);
    // nextName runs from 1 to kChannels + 1. After channel 6 is asked it is 7, and further name
    // replies write nothing.
    if (!c || c->nextName > kChannels) return;
    const int n = c->nextName;
    write(*c, "!rxname(" + std::to_string(n) + ")?\r");
    logf("Asking name from %d", n);
    c->nextName = n + 1;
}

void LectrosonicsHandler::socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port)
{
    Connection* c = connectionUp(socket, host, port);
    if (!c) return;
    // askNextCommand sends only to connections marked connected, so queued polls can go out from
    // here on.
    c->connected = true;
    c->nextName = 1;
    askNextDeviceName(socket);
    // One read is outstanding at a time; the deadline timer stands for the read time-outs.
    socket.readData(-1, kTag);
}

void LectrosonicsHandler::socketDidRead(TcpConnection& socket, const std::string& data, long)
{
    Connection* c = connections_.find(socket);
    if (!c) return;
    auto keep = c->socket;  // the connection object stays whatever the parse does
    // A copy, because the loop below must not depend on c: handling a line could end with the
    // connection taken out of the list.
    const std::string host = c->host;
    // Data first gives the receiver the longer time-out; a request written while parsing
    // brings the deadline forward again.
    armDeadline(*c, registry_.timings().lectrosonicsDataTimeout, false);
    // feed only ever sets this to true, so it has to start false. Several replies dropped in one
    // read give one log line.
    bool overflowed = false;
    const auto lines = c->reply.feed(data, &overflowed);
    if (overflowed)
        logf("Reply from %s longer than %zu bytes dropped", host.c_str(), lectro::LineBuffer::kMaxLineBytes);
    for (const auto& line : lines) processMessageFromIP(host, *keep, line);
    keep->readData(-1, kTag);
}

// Poll replies that parse well leave the switch by break and reach askNextCommand at the end.
// Ignored, misshapen and name replies return early, and the queue then waits for the send timer.
void LectrosonicsHandler::processMessageFromIP(const std::string& ip, TcpConnection& socket, const std::string& line)
{
    const lectro::Reply r = lectro::parseReply(line);
    const double now = registry_.now();
    switch (r.kind) {
    case lectro::Kind::None:
        return;
    case lectro::Kind::Name: {
        Connection* c = connections_.find(socket);
        if (!c) return;
        // Names are looked up across the whole registry, so a name already known adds no second
        // record, whichever receiver it came from.
        auto device = registry_.deviceNamed(r.name);
        if (!device) {
            device = registry_.addDevice(r.name, ip, r.channel, WirelessDeviceTypeLectrosonics);
            if (device) {
                device->setTcpSocket(c->socket);
                logf("Found new Lectrosonics device %s", r.name.c_str());
            }
        }
        // The channel's record polls through the connection that named it last, so a
        // reconnection leaves no record on a closed socket.
        if (auto same = registry_.getDevice(ip, r.channel);
            same && same->deviceType() == WirelessDeviceTypeLectrosonics)
            same->setTcpSocket(c->socket);
        // Asked even when no record was added, so one refused name does not stop the naming of the
        // remaining channels.
        askNextDeviceName(socket);
        return;
    }
    case lectro::Kind::Status: {
        // Past this check there are exactly nine values, which makes the fixed indexes below
        // valid.
        if (r.wrongShape) {
            logLine("Wrong amount of components in rxstat");
            return;
        }
        if (auto device = registry_.getDevice(ip, r.channel)) {
            const auto& f = r.values;
            device->setRf(lectro::rfFromLevel(f[4]));
            if (f[2] == 0) {
                // Checked before f[6], so the A and B flags are not set from f[6] when f[2] is 0.
                // Values of f[6] other than 0 and 1 leave both flags as they were.
                device->setNoSignal();
            } else if (f[6] == 1) {
                device->setIsA_active(false);
                device->setIsB_active(true);
            } else if (f[6] == 0) {
                device->setIsA_active(true);
                device->setIsB_active(false);
            }
            device->setLastSeen(now);
        }
        break;
    }
    case lectro::Kind::BatteryLevel:
    case lectro::Kind::Meter:
    case lectro::Kind::BatteryKind: {
        if (r.wrongShape) {
            if (r.kind == lectro::Kind::BatteryLevel)
                logLine("Wrong amount of components in txblevel");
            else if (r.kind == lectro::Kind::Meter)
                logLine("Wrong amount of components in rxrmeter");
            return;
        }
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            // Channels are text counted from 1: element 0 belongs to channel "1". Elements without
            // a record are skipped.
            auto device = registry_.getDevice(ip, std::to_string(i + 1));
            if (!device) continue;
            const std::int32_t v = r.values[i];
            if (r.kind == lectro::Kind::BatteryLevel) {
                // The percentage needs the battery kind from a txbatt reply. Until one has set it
                // above 0, levels are skipped and do not count as the device being seen.
                if (device->batteryMaxVoltage() <= 0) continue;
                device->setBattery(lectro::batteryPercent(v, device->batteryMaxVoltage()));
            } else if (r.kind == lectro::Kind::Meter) {
                device->setRf(lectro::rfFromLevel(v));
            } else {
                device->setBatteryMaxVoltage(lectro::batteryKind(v));
            }
            device->setLastSeen(now);
        }
        break;
    }
    }
    // Reached even when no record matched, so the queue drains at the pace of the replies as well
    // as by the timer.
    askNextCommand();
}

void LectrosonicsHandler::socketDidDisconnect(TcpConnection& socket, const std::string&)
{
    // Removal frees the IP for a new connection. A repeated report for the same socket finds
    // nothing and ends here.
    auto gone = connections_.remove(socket);
    if (!gone) return;
    logLine("Disconnected");
    registry_.scheduler().cancel(gone->deadline);
    // The records and the queue stay; the next cycle connects again.
}
