/*
 * Asks the listed EM receivers for names and meter values with fixed binary requests and turns
 * their replies into registry records. connectTo sends through the base class's sockets; replies
 * arrive later in udpSocketDidReceive, which decodes them with the em helpers. A channel's name
 * reply has to come first, since a meter reply only updates a record that exists, found by IP and
 * channel.
 */
#include "wireless/EMHandler.h"

#include "base/Log.h"
#include "base/Transport.h"
#include "wireless/EMStatus.h"
#include "wireless/HandlerSockets.h"
#include "wireless/WirelessManager.h"

#include <cstdio>

namespace {
constexpr std::size_t kNameRequestLength = 364;
constexpr std::size_t kDataRequestLength = 44;

// Builds a zero-filled datagram and sets the listed bytes in it. Each offset must be below length,
// because out[at] is not checked.
std::string image(std::size_t length, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes)
{
    std::string out(length, '\0');
    for (const auto& [at, value] : bytes) out[at] = static_cast<char>(value);
    return out;
}

// The two name requests differ only in bytes 0 and 1.
std::string nameRequest(std::uint8_t b0, std::uint8_t b1)
{
    return image(kNameRequestLength,
                 {{0, b0}, {1, b1}, {2, 0x12}, {3, 0x06}, {16, 0x54}, {17, 0xFD}, {18, 0xFE}, {19, 0xA9}, {346, 0x01}});
}

std::string dataRequest(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    // Byte 4 holds the datagram's own length, 44, and the highest offset set, 43, is the last byte
    // of the image.
    return image(kDataRequestLength, {{0, b0},
                                      {1, b1},
                                      {2, b2},
                                      {3, b3},
                                      {4, kDataRequestLength},
                                      {31, 0x50},
                                      {32, 0x00},
                                      {33, 0x10},
                                      {34, 0x27},
                                      {35, 0x01},
                                      {42, 0x01},
                                      {43, 0x01}});
}
}  // namespace

EMHandler::EMHandler(WirelessManager& registry) : InterfaceUdpHandler(registry, kLocalPort) {}

std::string EMHandler::askName0() { return nameRequest(0x06, 0x06); }
std::string EMHandler::askName1() { return nameRequest(0x01, 0x06); }
std::string EMHandler::askData0() { return dataRequest(0x01, 0x07, 0x01, 0x07); }
std::string EMHandler::askData1() { return dataRequest(0x01, 0x10, 0x12, 0x06); }

void EMHandler::connectTo()
{
    searchListed(WirelessDeviceTypeSennheiserEM, "Searching Sennheiser EM373-II from ",
                 [](UdpEndpoint& socket, const std::string& ip) {
                     // Each name request is followed by a data request. No reply is read here.
                     for (const std::string& request : {askName0(), askData0(), askName1(), askData1()})
                         socket.sendData(request, ip, kReceiverPort, 0);
                 });
}

void EMHandler::udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                                    std::uint16_t)
{
    // The list check and the registry lookups below use this normalised text; isListed normalises
    // only the list's side.
    const std::string ip = hosttext::normalize(fromHost);
    // Only receivers the operator listed as EM may create or change records.
    if (!handlersockets::isListed(registry_.deviceIPs(), WirelessDeviceTypeSennheiserEM, ip)) return;
    const em::Reply reply = em::decodeReply(data);
    switch (reply.kind) {
    case em::ReplyKind::Short:
        return;
    case em::ReplyKind::Ignored:
        std::printf("0609 ignored\n");
        return;
    case em::ReplyKind::Unknown:
        std::printf("Unknown message 0x%02x 0x%02x\n", unsigned(reply.byte0), unsigned(reply.byte1));
        return;
    case em::ReplyKind::Name: {
        if (reply.channel == "1") std::printf("channel 1 name: ");
        // Empty when the bytes are not valid UTF-8. Such a reply makes no new record but still
        // refreshes the last-seen time of an existing one.
        const auto name = em::channelName(reply.status);
        if (name) logf("channel %s name: %s", reply.channel.c_str(), name->c_str());
        auto device = registry_.getDevice(ip, reply.channel);
        if (!device && name) {
            // find turns the callback's reference into the shared pointer passed on here. An
            // existing record never gets this far, so its name stays as it was.
            device = registry_.addDevice(*name, ip, reply.channel, WirelessDeviceTypeSennheiserEM,
                                         handlersockets::find(sockets_, socket));
            if (device) logf("Found new device %s, socket %s", name->c_str(), handlersockets::describe(socket).c_str());
        }
        if (device) device->setLastSeen(registry_.now());
        return;
    }
    case em::ReplyKind::Meter: {
        auto device = registry_.getDevice(ip, reply.channel);
        if (!device) return;  // a meter reply never makes a record
        // Levels 90 and 60 give rf 30 with A active. The two flags are set as opposites, so
        // exactly one antenna is marked active.
        const em::Antenna antenna = em::antennaFromLevels(reply.status.rfA, reply.status.rfB);
        device->setBattery(em::batteryFromCode(reply.status.battery));
        device->setRf(antenna.rf);
        device->setIsA_active(antenna.isA);
        device->setIsB_active(!antenna.isA);
        device->setLastSeen(registry_.now());
        return;
    }
    }
}
