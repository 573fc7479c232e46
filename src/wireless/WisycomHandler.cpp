/*
 * Runs the conversation with each Wisycom network, from connecting to the repeated status poll.
 * Incoming bytes are gathered per connection up to an end byte, unstuffed into a shared scratch
 * buffer and handed to parseCommand, which answers each reply with the next request. The order is
 * OPEN to the network, NETBUILD for its addresses, then OPEN and NAME for one address after
 * another. Each accepted name ties a registry record to the connection, and queryStatus starts
 * polling a connection once its count of named channels equals the number of reported addresses.
 * STATUS replies then update the records, found by host and channel.
 */
#include "wireless/WisycomHandler.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/Transport.h"
#include "base/Value.h"
#include "wireless/WirelessManager.h"
#include "wireless/WisycomCodec.h"

#include <algorithm>

WisycomHandler::WisycomHandler(WirelessManager& registry) : TcpReceiverHandler(registry)
{
    // The poll keeps running while a modal alert or a file panel is up.
    pollTimer_ = registry_.scheduler().scheduleRepeating(kPollPeriod, TimerMode::Common, [this] { queryStatus(); });
}

// The timer's callback holds a bare this, so it must be cancelled before the handler goes.
WisycomHandler::~WisycomHandler() { registry_.scheduler().cancel(pollTimer_); }

// The helper stays owned by the connection's entry, so the pointer is good only while that entry
// exists.
const WisycomHelper* WisycomHandler::helperFor(const TcpConnection& socket) const
{
    const Connection* c = connections_.find(socket);
    return c ? c->helper.get() : nullptr;
}

void WisycomHandler::connectTo()
{
    // One connection per network: none while one is up or still being made for the IP (nor
    // a search logged for it).
    const auto& all = connections_.all();
    connectListed(
        [&](std::int64_t type, const std::string& ip) {
            return type == WirelessDeviceTypeWisycom &&
                   std::none_of(all.begin(), all.end(), [&](const auto& c) { return c->host == ip; });
        },
        "Searching for WISYCOM from ", kPort);
}

// The buffers fit the longest request, and twice that with every byte stuffed, so neither building
// nor stuffing can run out of room here.
void WisycomHandler::mrk_send(TcpConnection& socket, int command, std::uint8_t destination)
{
    std::uint8_t frame[kMrkMaxRequest];
    std::uint8_t stuffed[2 * kMrkMaxRequest];
    const int length = mrk_build_command(command, destination, frame, sizeof frame);
    const int n = mrk_escape(frame, stuffed, length);
    socket.writeData(std::string(reinterpret_cast<const char*>(stuffed), static_cast<std::size_t>(n)), 0);
}

void WisycomHandler::socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port)
{
    Connection* c = connectionUp(socket, host, port);
    if (!c) return;
    const auto& all = connections_.all();
    // Only another entry that is already up for the same host counts. The first connection to come
    // up stays and the later one is closed.
    const bool second = std::any_of(all.begin(), all.end(), [&](const auto& other) {
        return other.get() != c && other->connected && other->host == c->host;
    });
    if (second) {
        logf("Closed a second connection to %s", c->host.c_str());
        // The entry leaves connections_ before the socket is closed, and the returned handle keeps
        // the socket reachable for the call. After this, c must not be used.
        if (auto closed = connections_.remove(socket)) closed->socket->disconnect();
        return;
    }
    c->connected = true;
    // Made before the first request goes out, since socketDidRead drops data for a connection
    // without a helper.
    c->helper = std::make_unique<WisycomHelper>();
    mrk_send(socket, kMrkOpen, kMrkNetworkAddress);
    // Starts the chain of reads: each socketDidRead asks for the next one when it has used its
    // data.
    socket.readData(-1.0, 0);
}

void WisycomHandler::socketDidRead(TcpConnection& socket, const std::string& data, long)
{
    Connection* c = connections_.find(socket);
    // Returning here asks for no further read, so the chain ends for this socket.
    if (!c || !c->helper) {
        logLine("Helper not found");
        return;
    }
    WisycomHelper& h = *c->helper;
    // Data arrives in arbitrary pieces: one read may hold several frames or part of one. The
    // position is kept in the helper, so a frame begun in one read is finished in a later one.
    for (const char ch : data) {
        // A frame that outgrows the buffer is dropped; the bytes after it start a new one.
        if (h.rcvBufPos >= h.maxBufLen) {
            logLine("Too long message from device!!!");
            h.rcvBufPos = 0;
        }
        const auto byte = static_cast<std::uint8_t>(ch);
        h.rcvBuffer[static_cast<std::size_t>(h.rcvBufPos)] = byte;
        // An end byte inside a frame travels stuffed, so a plain one closes the frame. The length
        // passed on includes it and is at most 4096, which also fits scratch_ because unstuffing
        // never lengthens.
        if (byte == kMrkEnd) {
            frameReceived(*c, h.rcvBuffer.data(), h.rcvBufPos + 1);
            h.rcvBufPos = 0;
        } else {
            ++h.rcvBufPos;
        }
    }
    socket.readData(kReadTimeout, 0);
}

void WisycomHandler::frameReceived(Connection& c, const std::uint8_t* stuffed, int length)
{
    // Every field is read from the unstuffed frame: a stuffed byte moves the ones after it.
    const int n = mrk_unescape(stuffed, scratch_.data(), length);
    // scratch_ is shared by the connections and overwritten by the next frame, so parseCommand
    // must finish with its bytes before it returns.
    const int command = mrk_get_command(scratch_.data(), n);
    // Lets parseCommand read bytes 0 to 8 without testing the length again.
    if (n < kMrkMinFrame || command < 0) {
        std::uint8_t sequence = 0;
        logf("Dropped a frame of %d bytes from %s: faults 0x%x", n, c.host.c_str(),
             unsigned(mrk_check_reply_seq(scratch_.data(), n, &sequence)));
        return;
    }
    parseCommand(scratch_.data(), n, c, command);
}

void WisycomHandler::parseCommand(const std::uint8_t* f, int length, Connection& c, int command)
{
    WisycomHelper& h = *c.helper;
    TcpConnection& socket = *c.socket;
    // Runs the full check but refuses the frame only for the faults named in the argument, so each
    // command sets its own strictness. The log shows the whole mask.
    auto faults = [&](std::uint32_t refused) -> bool {
        std::uint8_t sequence = 0;
        const std::uint32_t mask = mrk_check_reply_seq(f, length, &sequence);
        if ((mask & refused) == 0) return false;
        logf("Dropped a frame (command %d) from %s: faults 0x%x", command, c.host.c_str(), unsigned(mask));
        return true;
    };
    const int source = f[1];

    switch (command) {
    case kMrkOpen:
        if (faults(kMrkFaultsOfSize)) return;
        // The network's own OPEN reply leads to the address query; one from a channel leads to the
        // request for that channel's name.
        if (source == kMrkNetworkAddress) {
            mrk_send(socket, kMrkNetbuild, kMrkNetworkAddress);
            logLine("OPEN from FF received, sending NETBUILD to FF");
        } else {
            mrk_send(socket, kMrkName, static_cast<std::uint8_t>(source));
            logf("OPEN from %d received, sending NAME to %d", source, source);
        }
        return;

    case kMrkNetbuild: {
        // Byte 9 is read below, so at least 10 bytes are needed. The size check that follows then
        // asks for exactly 13, 9 plus a payload of 4.
        if (length <= 9) {
            logLine("Too long netbuild!!");
            return;
        }
        if (faults(kMrkFaultsOfSize)) return;
        // A count of 6 gives 2, 3 for m = 0 and 6, 7 for m = 1 (5 < 6), and stops at m = 2 because
        // 9 is not below 6. A count below 2 gives no address.
        const int count = f[9];
        h.addresses.clear();
        h.allAddresses.clear();
        // Channel addresses come in pairs four apart: 2 3, 6 7, 10 11, ...
        if (count >= 2)
            for (int m = 0; m == 0 || 4 * m + 1 < count; ++m)
                for (int a : {4 * m + 2, 4 * m + 3}) {
                    h.addresses.push_back(a);
                    h.allAddresses.push_back(a);
                }
        if (h.addresses.empty()) {
            logf("NETBUILD received, no address to open (count %d)", count);
            return;
        }
        // Addresses are opened from the end: the list 2, 3, 6, 7 goes out as 7, 6, 3, 2. Only one
        // OPEN is sent here; the NAME replies draw the rest.
        const int a = h.addresses.back();
        mrk_send(socket, kMrkOpen, static_cast<std::uint8_t>(a));
        h.addresses.pop_back();
        logf("NETBUILD received, sending OPEN to %d", a);
        return;
    }

    case kMrkName: {
        mrk_reply_info info;
        const std::uint32_t mask = mrk_check_reply(f, length, &info);
        const std::string name(info.name);
        const std::string channel = std::to_string(source);
        // Any fault at all refuses a NAME, even low bits in the type byte that a STATUS may carry.
        // A refused name creates no record and is not counted.
        if (mask != 0) {
            logf("Dropped a NAME from %s: faults 0x%x", c.host.c_str(), unsigned(mask));
        } else if (!textutil::isValidUtf8(name)) {
            logf("Dropped a NAME from %s: not UTF-8", c.host.c_str());
        } else {
            // A record is found by host and channel, not by name, so an existing one keeps its
            // name whatever this reply says.
            auto device = registry_.getDevice(c.host, channel);
            if (!device) {
                device = registry_.addDevice(name, c.host, channel, WirelessDeviceTypeWisycom);
                if (device) {
                    device->setTcpSocket(c.socket);
                    logf("Found new device %s", name.c_str());
                    logf("NAME received from %d", source);
                }
            } else {
                // A record left from an earlier connection is polled on this one: otherwise
                // the new connection would never reach its status phase while it lives.
                device->setTcpSocket(c.socket);
            }
            const bool listed = std::find(h.allAddresses.begin(), h.allAddresses.end(), source) != h.allAddresses.end();
            // Counts a channel once, however often its NAME arrives, and only if NETBUILD reported
            // its address. A record that could not be added is not counted, and the poll then
            // keeps waiting for it.
            if (device && listed && h.named.insert(source).second) {
                ++h.devicesFound;
                if (h.devicesFound == static_cast<std::int32_t>(h.allAddresses.size()))
                    logLine("All names received, start receiving status");
            }
        }
        // Runs after a dropped NAME as well, so one bad reply does not stop the remaining
        // addresses from being opened.
        if (!h.addresses.empty()) {
            const int a = h.addresses.back();
            mrk_send(socket, kMrkOpen, static_cast<std::uint8_t>(a));
            h.addresses.pop_back();
            logf("NAME received from %d sending OPEN to %d", source, a);
        }
        return;
    }

    case kMrkStatus: {
        // The type byte's low bits are the receiver's own: only a frame whose bytes cannot be
        // trusted is refused.
        if (faults(kMrkFaultsOfSize | kMrkFaultStart | kMrkFaultEnd | kMrkFaultCheck)) return;
        mrk_status status;
        mrk_percentages p;
        // The size faults refused above leave exactly 15 bytes, so the decoding cannot fail and
        // its result needs no test.
        mrk_decode_status(f, length, &status, &p);
        auto device = registry_.getDevice(c.host, std::to_string(source));
        if (!device) {
            logLine("DEVICE NOT FOUND!!!");
            return;
        }
        // Passes on -1 when the battery reading is not valid.
        device->setBattery(p.battery);
        device->setIsA_active(p.antenna_a != 0);
        device->setIsB_active(p.antenna_b != 0);
        // The record has one RF level, so the stronger antenna counts: 40 and 65 percent give 65.
        device->setRf(std::max(p.rssi_a, p.rssi_b));
        // Reached only by an accepted STATUS with a matching record; a dropped frame leaves the
        // old time.
        device->setLastSeen(registry_.now());
        return;
    }

    default:
        return;
    }
}

void WisycomHandler::queryStatus()
{
    for (const auto& c : connections_.all()) {
        if (!c->connected || !c->helper) continue;
        WisycomHelper& h = *c->helper;
        // A network still being named (or whose naming stalled) waits; the others go on.
        if (h.devicesFound == 0) {
            if (!h.toldNoDevices) logLine("no devices");
            h.toldNoDevices = true;
            continue;
        }
        // Equality with a nonzero count also means the address list is not empty, which the modulo
        // below relies on.
        if (h.devicesFound != static_cast<std::int32_t>(h.allAddresses.size())) continue;
        // Takes one address per tick in turn: with four channels and a 0.05 s tick, each is asked
        // every 0.2 s.
        const int a = h.allAddresses[h.deviceIndex % h.allAddresses.size()];
        ++h.deviceIndex;
        for (const auto& [name, device] : registry_.devices()) {
            // The record must be tied to this very connection, since channel numbers repeat
            // between networks. If none matches, this tick sends nothing and the turn still passes
            // on.
            if (device->deviceType() != WirelessDeviceTypeWisycom || device->tcpSocket() != c->socket) continue;
            if (textnum::intValue(device->channel()) == a)
                mrk_send(*device->tcpSocket(), kMrkStatus, static_cast<std::uint8_t>(a));
        }
    }
}

void WisycomHandler::socketDidDisconnect(TcpConnection& socket, const std::string& error)
{
    logf("SocketDidDisconnect:WithError: %s", error.c_str());
    // Drops the conversation with the entry. The registry's records are not touched here; a later
    // connection takes them over when their NAME arrives.
    connections_.remove(socket);
}
