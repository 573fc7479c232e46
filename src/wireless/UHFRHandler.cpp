/*
 * Asks listed UHF-R receivers for their channel names and sorts the datagrams that come back. A
 * name report creates a record or refreshes its time, and a sample goes to the record that the
 * name report made earlier. Both are matched by the sender's address and the channel field, so
 * samples for a channel are dropped until its name has arrived.
 */
#include "wireless/UHFRHandler.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/Transport.h"
#include "wireless/HandlerSockets.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace {
constexpr std::size_t kNameLength = 12;  // UTF-16 units
constexpr std::string_view kChanName = "CHAN_NAME";
}  // namespace

UHFRHandler::UHFRHandler(WirelessManager& registry) : InterfaceUdpHandler(registry, kPort) {}

void UHFRHandler::connectTo()
{
    searchListed(WirelessDeviceTypeShureUHFR, "Searching for SHURE UHF-R from ",
                 [](UdpEndpoint& socket, const std::string& ip) {
                     socket.sendData("* GET 1 CHAN_NAME *", ip, kPort, 0);
                     socket.sendData("* GET 2 CHAN_NAME *", ip, kPort, 0);
                 });
}

void UHFRHandler::udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                                      std::uint16_t)
{
    // Text that is not valid UTF-8 decodes to an empty string and is dropped by the field count
    // below.
    const std::string trimmed =
        textutil::trimSpacesAndTabs(textutil::removeAll(textutil::decodeUtf8OrEmpty(data), "\r"));
    const auto f = textutil::splitSpaces(trimmed);
    if (f.size() < 3) return;
    const std::string ip = hosttext::normalize(fromHost);
    // Only receivers the operator listed as UHF-R may create or change records.
    if (!handlersockets::isListed(registry_.deviceIPs(), WirelessDeviceTypeShureUHFR, ip)) return;
    const std::string& channel = f[2];

    if (f.size() >= 6 && f[1] == "REPORT" && f[3] == kChanName) {
        // The name may contain spaces, so it is cut out by position and not taken from the fields.
        // In "* REPORT 1 CHAN_NAME Lead Vocal   *" the keyword starts at 11, so the name starts at
        // 11 + 9 + 1 = 21 and runs for 12 units, padding included. The byte offset is converted to
        // UTF-16 units to match substrUtf16.
        const std::size_t at = trimmed.find(kChanName);
        const std::size_t start = textutil::utf16Length(std::string_view(trimmed).substr(0, at)) + kChanName.size() + 1;
        const auto name = textutil::substrUtf16(trimmed, start, kNameLength);
        if (!name) return;
        auto device = registry_.getDevice(ip, channel);
        if (!device) {
            // The record gets the socket the report came in on, so its meter requests leave by the
            // same interface.
            device = registry_.addDevice(*name, ip, channel, WirelessDeviceTypeShureUHFR,
                                         handlersockets::find(sockets_, socket));
            if (!device) return;
            logf("Found new device %s, socket %s", name->c_str(), handlersockets::describe(socket).c_str());
        }
        device->setLastSeen(registry_.now());
        logf("Device %s updated", device->name().c_str());
        return;
    }
    if (f.size() >= 10 && f[1] == "SAMPLE") {
        if (auto device = registry_.getDevice(ip, channel))
            device->parseResponse(trimmed);
        else
            logLine("Corresponding device not found!!!");
    }
}
