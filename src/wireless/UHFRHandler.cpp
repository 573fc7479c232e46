#include "wireless/UHFRHandler.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/Transport.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

namespace {
constexpr std::size_t kNameLength = 12;  // UTF-16 units
constexpr std::string_view kChanName = "CHAN_NAME";

std::string describe(const UdpEndpoint& s) { return s.localHost() + ":" + std::to_string(s.localPort()); }
}  // namespace

UHFRHandler::UHFRHandler(WirelessManager& registry) : registry_(registry)
{
    for (const auto& iface : registry_.enumerateAndGetDetailsOfAllNetworkInterfaces()) {
        if (iface.address == "127.0.0.1")
            continue;
        auto socket = registry_.transport().makeUdpEndpoint();
        socket->setDelegate(this);
        socket->enableReusePort(true);
        if (!socket->bindToPort(kPort, iface.address))
            logLine("BIND to 2202 failed");
        std::string error;
        if (socket->beginReceiving(&error)) {
            sockets_.push_back(socket);
        } else {
            logf("Error receiving: %s", error.c_str());
            socket->setDelegate(nullptr);
            socket->close();
        }
    }
}

UHFRHandler::~UHFRHandler()
{
    for (auto& s : sockets_)
        s->setDelegate(nullptr);
}

void UHFRHandler::connectTo()
{
    for (const auto& socket : sockets_) {
        const std::string local = socket->localHost();
        for (const auto& entry : registry_.deviceIPs()) {
            if (entry.type != WirelessDeviceTypeShureUHFR)
                continue;
            const std::string ip = hosttext::normalize(entry.ip);
            // A socket serves the receivers whose address begins like its own.
            if (local.size() < 6 || ip.size() < 6 || local.compare(0, 6, ip, 0, 6) != 0)
                continue;
            logf("Searching for SHURE UHF-R from %s", ip.c_str());
            socket->sendData("* GET 1 CHAN_NAME *", ip, kPort, 0);
            socket->sendData("* GET 2 CHAN_NAME *", ip, kPort, 0);
        }
    }
}

bool UHFRHandler::isListedReceiver(const std::string& ip) const
{
    const auto& list = registry_.deviceIPs();
    return std::any_of(list.begin(), list.end(), [&](const WirelessIPEntry& e) {
        return e.type == WirelessDeviceTypeShureUHFR && hosttext::normalize(e.ip) == ip;
    });
}

std::shared_ptr<UdpEndpoint> UHFRHandler::socketFor(const UdpEndpoint& raw) const
{
    for (const auto& s : sockets_)
        if (s.get() == &raw)
            return s;
    return nullptr;
}

void UHFRHandler::udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                                      std::uint16_t)
{
    const std::string trimmed =
        textutil::trimSpacesAndTabs(textutil::removeAll(textutil::decodeUtf8OrEmpty(data), "\r"));
    const auto f = textutil::splitSpaces(trimmed);
    if (f.size() < 3)
        return;
    const std::string ip = hosttext::normalize(fromHost);
    // Only receivers the operator listed as UHF-R may create or change records.
    if (!isListedReceiver(ip))
        return;
    const std::string& channel = f[2];

    if (f.size() >= 6 && f[1] == "REPORT" && f[3] == kChanName) {
        const std::size_t at = trimmed.find(kChanName);
        const std::size_t start = textutil::utf16Length(std::string_view(trimmed).substr(0, at)) + kChanName.size() + 1;
        const auto name = textutil::substrUtf16(trimmed, start, kNameLength);
        if (!name)
            return;
        auto device = registry_.getDevice(ip, channel);
        if (!device) {
            device = registry_.addDevice(*name, ip, channel, WirelessDeviceTypeShureUHFR, socketFor(socket));
            if (!device)
                return;
            logf("Found new device %s, socket %s", name->c_str(), describe(socket).c_str());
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

std::string UHFRHandler::socketsDescription() const
{
    std::string out = "(";
    for (std::size_t i = 0; i < sockets_.size(); ++i)
        out += (i ? ", " : "") + describe(*sockets_[i]);
    return out + ")";
}

void UHFRHandler::udpSocketDidNotSend(UdpEndpoint&, long, const std::string&)
{
    logf("not sent. Connected %s", socketsDescription().c_str());
}

void UHFRHandler::udpSocketDidClose(UdpEndpoint&, const std::string&)
{
    logf("did close. Connected %s", socketsDescription().c_str());
}
