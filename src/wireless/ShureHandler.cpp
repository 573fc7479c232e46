#include "wireless/ShureHandler.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/Transport.h"
#include "base/Value.h"
#include "wireless/WirelessManager.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {
constexpr long kTag = 0;

bool isShureKind(std::int64_t type)
{
    return type == WirelessDeviceTypeShureULXD || type == WirelessDeviceTypeShureAxient;
}

// The text after the first "{" and before the first "}"; nothing when a brace is missing
// or the closing one comes first.
std::optional<std::string> bracedName(const std::string& message)
{
    const std::size_t open = message.find('{');
    const std::size_t close = message.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    return message.substr(open + 1, close - open - 1);
}

// Battery bars as a percentage: 255 is the receiver's "no battery".
std::int32_t batteryFromBars(std::int32_t bars)
{
    if (bars == 255) return -1;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{bars} * 20, INT32_MIN, INT32_MAX));
}

// A level capped at 100 and cut toward zero; it has no floor (saturating at the integer
// limit, as -inf does).
std::int32_t rfFromLevel(double level) { return textnum::clampToInt32(std::trunc(std::min(level, 100.0))); }
}  // namespace

ShureHandler::ShureHandler(WirelessManager& registry) : TcpReceiverHandler(registry)
{
    pollTimer_ = registry_.scheduler().scheduleRepeating(registry_.timings().shurePollPeriod, TimerMode::Default,
                                                         [this] { askData(); });
}

ShureHandler::~ShureHandler() { registry_.scheduler().cancel(pollTimer_); }

void ShureHandler::connectTo()
{
    connectListed([](std::int64_t type, const std::string&) { return isShureKind(type); },
                  "Searching for SHURE ULX-D / Axient from ", kPort);
}

void ShureHandler::write(TcpConnection& socket, const std::string& text) { socket.writeData(text, kTag); }

void ShureHandler::askData()
{
    for (const auto& socket : connectedSockets()) {
        write(*socket, "< GET 0 BATT_BARS >");
        write(*socket, "< GET 0 TX_BATT_BARS >");
    }
}

void ShureHandler::socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port)
{
    Connection* c = connectionUp(socket, host, port);
    if (!c) return;
    c->connected = true;
    write(socket, "< GET 0 CHAN_NAME >");
    socket.readData(registry_.timings().shureReadTimeout, kTag);
}

void ShureHandler::socketDidRead(TcpConnection& socket, const std::string& data, long)
{
    Connection* c = connections_.find(socket);
    if (!c) return;
    auto keep = c->socket;  // the connection object stays whatever the parse does
    frame(*c, data);
    keep->readData(registry_.timings().shureReadTimeout, kTag);
}

void ShureHandler::frame(Connection& c, const std::string& data)
{
    // Bytes are framed first and each whole message is decoded afterwards, so a character
    // split across two reads arrives intact. Every connection has its own buffer, so two
    // receivers answering at the same moment cannot mix their messages.
    for (char ch : data) {
        if (ch == '<') {
            c.reply.assign(1, '<');
            c.discarding = false;
            continue;
        }
        if (c.discarding) continue;
        if (c.reply.size() >= kMaxMessageBytes) {
            logf("Message from %s longer than %zu bytes dropped", c.host.c_str(), kMaxMessageBytes);
            c.reply.clear();
            c.discarding = true;
            continue;
        }
        c.reply.push_back(ch);
        if (ch == '>') {
            std::string message;
            message.swap(c.reply);
            if (textutil::isValidUtf8(message)) processMessageFromIP(c.host, *c.socket, message);
        }
    }
}

std::string ShureHandler::devicesDescription() const
{
    std::string out = "{";
    for (const auto& [name, device] : registry_.devices())
        out += "\n    \"" + name + "\" = " + device->ip() + " channel " + device->channel() + ";";
    return out + "\n}";
}

void ShureHandler::processMessageFromIP(const std::string& ip, TcpConnection& socket, const std::string& message)
{
    const auto f = textutil::splitSpaces(message);
    if (f.size() < 5 || f[4].empty()) return;
    const std::string& kind = f[1];
    const std::string& channel = f[2];
    const std::string& parameter = f[3];

    if (kind == "REP" && parameter == "CHAN_NAME") {
        const auto name = bracedName(message);
        if (!name) return;
        auto device = registry_.deviceNamed(*name);
        if (!device) {
            // Its kind stays ULX-D until a sample of the longer form says otherwise.
            device = registry_.addDevice(*name, ip, channel, WirelessDeviceTypeShureULXD);
            if (!device) return;
            logf("Found new device %s", name->c_str());
        }
        write(socket, "< SET " + channel + " METER_RATE 00200 >");
        device->setLastSeen(registry_.now());
        logLine(devicesDescription());
        return;
    }
    if (kind == "REP" && (parameter == "BATT_BARS" || parameter == "TX_BATT_BARS")) {
        if (auto device = registry_.getDevice(ip, channel)) {
            device->setBattery(batteryFromBars(textnum::intValue(f[4])));
            device->setLastSeen(registry_.now());
        }
        return;
    }
    if (kind == "SAMPLE" && f.size() >= 6) {
        auto device = registry_.getDevice(ip, channel);
        if (!device) return;
        const bool longForm = f.size() >= 9;
        const std::string& code = f[4];
        const double a = textnum::doubleValue(f[5]);
        const double b = longForm ? textnum::doubleValue(f[6]) : 0.0;
        device->setDeviceType(longForm ? WirelessDeviceTypeShureAxient : WirelessDeviceTypeShureULXD);
        device->setLastSeen(registry_.now());
        double level = a;
        if (code == "XX") {
            device->setIsA_active(false);
            device->setIsB_active(false);
        } else if (code == "AX") {
            device->setIsA_active(true);
            device->setIsB_active(false);
        } else if (code == "XB") {
            device->setIsA_active(false);
            device->setIsB_active(true);
            level = longForm ? b : a;
        } else if (code == "AB") {
            device->setIsA_active(true);
            device->setIsB_active(true);
            level = std::max(a, b);
        }
        device->setRf(rfFromLevel(level));
    }
}

void ShureHandler::socketDidDisconnect(TcpConnection& socket, const std::string&)
{
    // The records stay; the next cycle connects again.
    connections_.remove(socket);
}
