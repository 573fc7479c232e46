/*
 * Keeps the set of receiver records current by probing the network on a timer and filing the
 * answers. A cycle first drops records not heard from within the expiry time, then sends the G3
 * name query by multicast and to each listed G3 address, then lets the protocol handlers connect.
 * G3 answers come back through the UDP delegate methods, which create or refresh records. Names
 * passed to activateDevices() are remembered, so storeDevice() can activate a receiver that turns
 * up later. The IP list has to be loaded before discovery starts, or the first cycle misses its
 * addresses.
 */
#include "wireless/WirelessManager.h"

#include "base/Clock.h"
#include "base/Defaults.h"
#include "base/Log.h"
#include "base/Services.h"
#include "base/TextUtil.h"
#include "base/Transport.h"
#include "base/Value.h"
#include "wireless/EMHandler.h"
#include "wireless/LectrosonicsHandler.h"
#include "wireless/ShureHandler.h"
#include "wireless/SonyHandler.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WisycomHandler.h"

#include <algorithm>

// Handlers are given this registry while it is still being built: the interface list, G3 sockets
// and IP list are empty then, so a handler's constructor cannot rely on them.
WirelessManager::WirelessManager(Scheduler& scheduler, Clock& clock, Transport& transport, InterfaceLister& lister,
                                 WirelessTimings timings, bool createHandlers)
    : scheduler_(scheduler),
      clock_(clock),
      transport_(transport),
      lister_(lister),
      timings_(timings)
{
    // The handlers come first: creating one binds its sockets or starts its poll timer.
    if (createHandlers)
        for (WirelessHandlerKind kind : kWirelessHandlerOrder) setHandler(kind, makeHandler(kind));
    interfaces_ = enumerateAndGetDetailsOfAllNetworkInterfaces();
    bindG3Sockets();
}

WirelessManager::~WirelessManager()
{
    // The timer's lambda holds this, so it must not fire again. The sockets are detached for the
    // same reason, as records share them and can keep them alive beyond the registry.
    if (discoverTimer_) scheduler_.cancel(discoverTimer_);
    for (auto& [key, socket] : sockets_) socket->setDelegate(nullptr);
    // Records may outlive the registry through other holders; their timers stop with them.
    for (auto& [name, device] : devices_) device->stopRequestTimer();
}

WirelessManager& WirelessManager::sharedInstance()
{
    // The initializer runs once, on the first call, and loads the IP list before a caller gets the
    // reference. Nothing here deletes the instance, so its destructor does not run at process
    // exit.
    static WirelessManager* instance = [] {
        auto* m = new WirelessManager(services::scheduler(), services::clock(), transport::factory(),
                                      transport::interfaces());
        m->loadDeviceIPs(Defaults::standardUserDefaults().object("UserIPS"));
        return m;
    }();
    return *instance;
}

double WirelessManager::now() const { return clock_.now(); }

std::vector<NetworkInterfaceRecord> WirelessManager::enumerateAndGetDetailsOfAllNetworkInterfaces() const
{
    return lister_.ipv4Interfaces();
}

void WirelessManager::bindG3Sockets()
{
    for (const auto& iface : interfaces_) {
        if (iface.address == "127.0.0.1") continue;
        auto socket = transport_.makeUdpEndpoint();
        socket->setDelegate(this);
        std::string error;
        // A socket that cannot have the G3 port on this address would send the search from a
        // port the receivers do not answer to: leave the interface out.
        if (!socket->bindToPort(kG3Port, iface.address, &error)) {
            logf("BIND to %u failed on %s: %s", unsigned(kG3Port), iface.address.c_str(), error.c_str());
            socket->setDelegate(nullptr);
            continue;
        }
        // A socket that cannot start receiving is logged but kept for sending. A failure to enable
        // broadcast, by contrast, closes it and leaves the interface out.
        if (!socket->beginReceiving(&error)) logf("Error receiving: %s", error.c_str());
        if (!socket->enableBroadcast(true, &error)) {
            socket->setDelegate(nullptr);
            socket->close();
            continue;
        }
        const std::string key = iface.address + ":" + std::to_string(kG3Port);
        auto it = std::find_if(sockets_.begin(), sockets_.end(), [&](const auto& e) { return e.first == key; });
        if (it != sockets_.end()) {
            it->second->setDelegate(nullptr);
            it->second = socket;
        } else {
            sockets_.emplace_back(key, socket);
        }
    }
}

// ---- IP list ----

std::vector<WirelessIPEntry> WirelessManager::parseIPList(const Value& list) { return parseWirelessIPList(list); }

std::size_t WirelessManager::loadDeviceIPs(const Value& list)
{
    deviceIPs_ = parseIPList(list);
    return deviceIPs_.size();
}

Value WirelessManager::deviceIPsValue() const { return wirelessIPListValue(deviceIPs_); }

// ---- records ----

std::shared_ptr<WirelessDevice> WirelessManager::makeDevice() const
{
    return std::make_shared<WirelessDevice>(scheduler_, clock_, timings_.requestPeriod);
}

void WirelessManager::storeDevice(const std::shared_ptr<WirelessDevice>& device)
{
    if (!device) return;
    const std::string& name = device->name();
    // This search keeps names unique. A known name is replaced in its place even when 1024 records
    // are held, since the limit applies only to new names.
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& e) { return e.first == name; });
    if (it != devices_.end()) {
        if (it->second != device) it->second->stopRequestTimer();  // no longer reachable through the registry
        it->second = device;
    } else if (devices_.size() >= kMaxDevices) {
        logf("Receiver %s not kept: %zu receivers are known already", name.c_str(), devices_.size());
        return;
    } else {
        devices_.emplace_back(name, device);
    }
    // A receiver that appears (or comes back) after the push is polled at once when a
    // channel asked for it; otherwise it would show no RF until the next push.
    if (std::find(requestedNames_.begin(), requestedNames_.end(), name) != requestedNames_.end() && !device->active())
        device->setActive(true);
}

std::shared_ptr<WirelessDevice> WirelessManager::addDevice(const std::string& name, const std::string& ip,
                                                           const std::string& channel, std::uint64_t type,
                                                           std::shared_ptr<UdpEndpoint> socket)
{
    auto device = makeDevice();
    device->setName(name);
    device->setIp(ip);
    device->setSocket(std::move(socket));  // before storing: a requested record polls at once
    device->setChannel(channel);
    device->setDeviceType(type);
    device->setLastSeen(clock_.now());
    storeDevice(device);
    // storeDevice() returns nothing, so a lookup tells whether the record was kept. Comparing
    // pointers makes sure it is this record that is filed under the name.
    return deviceNamed(name) == device ? device : nullptr;
}

bool WirelessManager::removeDevice(const std::string& name)
{
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& e) { return e.first == name; });
    if (it == devices_.end()) return false;
    // This copy of the shared pointer keeps the record alive past the erase, so its timer can
    // still be stopped.
    auto device = it->second;
    devices_.erase(it);
    device->stopRequestTimer();
    return true;
}

std::shared_ptr<WirelessDevice> WirelessManager::getDevice(const std::string& ip, const std::string& channel) const
{
    const std::string host = hosttext::normalize(ip);
    std::shared_ptr<WirelessDevice> found;
    for (const auto& [name, device] : devices_)
        if (device->ip() == host && device->channel() == channel) found = device;
    return found;
}

bool WirelessManager::isIPTaken(const std::string& ip) const
{
    const std::string host = hosttext::normalize(ip);
    return std::any_of(devices_.begin(), devices_.end(), [&](const auto& e) { return e.second->ip() == host; });
}

std::shared_ptr<WirelessDevice> WirelessManager::deviceNamed(const std::string& name) const
{
    for (const auto& [key, device] : devices_)
        if (key == name) return device;
    return nullptr;
}

std::vector<std::string> WirelessManager::deviceNames() const
{
    std::vector<std::string> names;
    names.reserve(devices_.size());
    for (const auto& e : devices_) names.push_back(e.first);
    return names;
}

void WirelessManager::setAllDevicesInactive()
{
    for (auto& e : devices_) e.second->setActive(false);
}

void WirelessManager::setDeviceActive(const std::string& name)
{
    if (auto d = deviceNamed(name)) d->setActive(true);
}

void WirelessManager::setRequestedDeviceNames(const std::vector<std::string>& names) { requestedNames_ = names; }

void WirelessManager::activateDevices(const std::vector<std::string>& names)
{
    // The names are remembered first, so one without a record yet is activated by storeDevice()
    // when it appears. Everything is then switched off before the listed records are switched on,
    // so a record no longer listed ends up inactive.
    setRequestedDeviceNames(names);
    setAllDevicesInactive();
    for (const auto& n : names) setDeviceActive(n);
}

// ---- discovery ----

std::unique_ptr<WirelessHandler> WirelessManager::makeHandler(WirelessHandlerKind kind)
{
    switch (kind) {
    case WirelessHandlerKind::Shure:
        return std::make_unique<ShureHandler>(*this);
    case WirelessHandlerKind::UHFR:
        return std::make_unique<UHFRHandler>(*this);
    case WirelessHandlerKind::EM:
        return std::make_unique<EMHandler>(*this);
    case WirelessHandlerKind::Lectrosonics:
        return std::make_unique<LectrosonicsHandler>(*this);
    case WirelessHandlerKind::Wisycom:
        return std::make_unique<WisycomHandler>(*this);
    case WirelessHandlerKind::Sony:
        return std::make_unique<SonyHandler>(*this);
    default:
        return nullptr;
    }
}

void WirelessManager::setHandler(WirelessHandlerKind kind, std::unique_ptr<WirelessHandler> handler)
{
    // The enum's number is the index, and at() throws for a value beyond the array. The assignment
    // destroys the previous handler, so pointers to it obtained from handler() become invalid.
    handlers_.at(static_cast<std::size_t>(kind)) = std::move(handler);
}

WirelessHandler* WirelessManager::handler(WirelessHandlerKind kind) const
{
    return handlers_.at(static_cast<std::size_t>(kind)).get();
}

std::vector<WirelessHandler*> WirelessManager::handlers() const
{
    std::vector<WirelessHandler*> out;
    // Follows kWirelessHandlerOrder rather than slot numbers and skips empty slots. Ownership
    // stays with the registry.
    for (WirelessHandlerKind kind : kWirelessHandlerOrder)
        if (WirelessHandler* h = handler(kind)) out.push_back(h);
    return out;
}

// Gives null both for an empty slot and for a handler of another class placed by setHandler(), so
// callers must check. The three getters below work the same way.
EMHandler* WirelessManager::emHandler() const { return dynamic_cast<EMHandler*>(handler(WirelessHandlerKind::EM)); }

LectrosonicsHandler* WirelessManager::lectrosonicsHandler() const
{
    return dynamic_cast<LectrosonicsHandler*>(handler(WirelessHandlerKind::Lectrosonics));
}

ShureHandler* WirelessManager::shureHandler() const
{
    return dynamic_cast<ShureHandler*>(handler(WirelessHandlerKind::Shure));
}

UHFRHandler* WirelessManager::uhfrHandler() const
{
    return dynamic_cast<UHFRHandler*>(handler(WirelessHandlerKind::UHFR));
}

void WirelessManager::startDiscovery()
{
    // A nonzero timer id marks discovery as running, so a second call changes nothing. The first
    // cycle runs at once rather than one period later.
    if (discoverTimer_) return;
    doDiscovery();
    discoverTimer_ =
        scheduler_.scheduleRepeating(timings_.discoveryPeriod, TimerMode::Default, [this] { doDiscovery(); });
}

void WirelessManager::doDiscovery()
{
    logLine("Discover");
    const double current = clock_.now();

    // Names are copied first because removeDevice() erases from devices_, which would break a loop
    // over it. With the default 15 s limit and 10 s period, a record last seen at 0 survives the
    // cycle at 10 and goes at 20.
    std::vector<std::string> expired;
    for (const auto& [name, device] : devices_)
        if (current - device->lastSeen() > timings_.expiry) expired.push_back(name);
    for (const auto& name : expired) {
        logf("Removed %s - timeout", name.c_str());
        removeDevice(name);
        // Padded names (UHF-R) may also be stored in their trimmed form.
        removeDevice(textutil::trimSpacesAndTabs(name));
    }

    sendUDPData(kG3MulticastHost, kG3Port, "Name\r");
    for (const auto& entry : deviceIPs_) {
        if (entry.type != WirelessDeviceTypeSennheiserG3) continue;
        const std::string ip = hosttext::normalize(entry.ip);
        logf("Searching sennheiser G3 from %s", ip.c_str());
        sendUDPData(ip, kG3Port, "Name\r");
    }

    for (WirelessHandler* handler : handlers()) handler->connectTo();
}

void WirelessManager::sendUDPData(const std::string& host, std::int32_t port, const std::string& message)
{
    // A socket serves the host when the ports agree and either the host is the G3 multicast
    // group or the interface address and the host begin with the same 7 characters.
    for (const auto& [key, socket] : sockets_) {
        const auto colon = key.find(':');
        const std::string address = key.substr(0, colon);
        const std::int32_t keyPort =
            colon == std::string::npos ? 0 : textnum::intValue(std::string_view(key).substr(colon + 1));
        if (keyPort != port) continue;
        const bool matches = host == kG3MulticastHost ||
                             (address.size() >= 7 && host.size() >= 7 && address.compare(0, 7, host, 0, 7) == 0);
        if (!matches) continue;
        if (port < 0 || port > 65535) {
            logLine("not sent");
            continue;
        }
        socket->sendData(message, host, static_cast<std::uint16_t>(port), runningTag_);
        // The tag only tells datagrams apart: wrap instead of overflowing.
        runningTag_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(runningTag_) + 1u);
    }
}

std::shared_ptr<UdpEndpoint> WirelessManager::socketFor(const UdpEndpoint& raw) const
{
    // The callback supplies a plain reference, but a record needs shared ownership of the socket
    // it is polled through. Comparing addresses finds the owning pointer.
    for (const auto& [key, socket] : sockets_)
        if (socket.get() == &raw) return socket;
    return nullptr;
}

void WirelessManager::udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                                          std::uint16_t)
{
    // An answer "Name Mic 1\r" is trimmed to "Name Mic 1" and yields the name "Mic 1". The name is
    // cut from the whole text because it may contain spaces. Text with fewer than two fields is
    // ignored.
    const std::string decoded = textutil::decodeUtf8OrEmpty(data);
    const std::string trimmed = textutil::trimSpacesAndTabs(textutil::removeAll(decoded, "\r"));
    const auto fields = textutil::splitSpaces(trimmed);
    const std::string senderIP = hosttext::normalize(fromHost);

    if (fields.size() >= 2 && fields[0] == "Name") {
        const std::string name = textutil::removeAll(trimmed, "Name ");
        auto device = deviceNamed(name);
        if (!device) {
            device = addDevice(name, senderIP, "", WirelessDeviceTypeSennheiserG3, socketFor(socket));
            if (!device) return;
            logf("Found new device %s", name.c_str());
        }
        // Moving this time forward holds off the expiry check in doDiscovery().
        device->setLastSeen(clock_.now());
        return;
    }
    if (fields.size() >= 2 && fields[0] == "RF1") {
        // The report is matched by sender address alone and goes to the first record with that
        // address; without one it is dropped. The parser gets the decoded text before trimming,
        // carriage returns included.
        for (const auto& [key, device] : devices_) {
            if (device->ip() == senderIP) {
                auto keep = device;  // parseResponse must not outlive a record replaced meanwhile
                keep->parseResponse(decoded);
                return;
            }
        }
    }
}

// A failed send is logged and not repeated here; the next discovery cycle sends its queries again.
void WirelessManager::udpSocketDidNotSend(UdpEndpoint&, long, const std::string&) { logLine("not sent"); }
