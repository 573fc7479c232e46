#pragma once
// The registry of the wireless receivers: a record for every receiver channel heard on the
// network, keyed by the channel's name, the receiver IP list the operator edits, the
// protocol handlers, one UDP socket per interface for the Sennheiser G3 protocol, and the
// discovery cycle that drops silent records and makes every handler search again.

#include "base/InterfaceLister.h"
#include "base/Scheduler.h"
#include "base/UdpEndpoint.h"
#include "wireless/WirelessHandler.h"
#include "wireless/WirelessManagerInterface.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Clock;
class Transport;
class Value;
class ShureHandler;
class UHFRHandler;
class EMHandler;
class LectrosonicsHandler;

// Periods and time-outs of the registry and its records, in seconds.
struct WirelessTimings {
    double discoveryPeriod = 10.0;            // one discovery cycle per period
    double expiry = 15.0;                     // a record unseen for longer is dropped at the next cycle
    double requestPeriod = 10.0;              // meter request of an active UHF-R or G3 record
    double shurePollPeriod = 1.0;             // battery request on every ULX-D / Axient connection
    double shureReadTimeout = 5.0;            // a ULX-D / Axient connection silent this long is closed
    double lectrosonicsBatteryPeriod = 1.0;   // Venue 2 battery and status requests queued
    double lectrosonicsMeterPeriod = 0.2;     // Venue 2 RF meter requests queued
    double lectrosonicsSendPeriod = 0.1;      // the newest queued Venue 2 request sent
    double lectrosonicsRequestTimeout = 5.0;  // a Venue 2 receiver's time to answer a request
    double lectrosonicsDataTimeout = 25.0;    // ... and to send anything after its last data
};

class WirelessManager : public WirelessManagerInterface, public UdpEndpointDelegate {
public:
    static constexpr std::uint16_t kG3Port = 53212;
    static constexpr const char* kG3MulticastHost = "224.0.0.251";
    // Records are made from what the network says (any host can answer the G3 probe): at
    // most this many are kept at a time; expiry makes room again.
    static constexpr std::size_t kMaxDevices = 1024;

    using DeviceList = std::vector<std::pair<std::string, std::shared_ptr<WirelessDevice>>>;
    using SocketList = std::vector<std::pair<std::string, std::shared_ptr<UdpEndpoint>>>;

    // Creates the protocol handlers (when createHandlers is true) and binds the G3 sockets on
    // every listed IPv4 interface except "127.0.0.1". The IP list starts empty: load it
    // with loadDeviceIPs before the first discovery cycle.
    WirelessManager(Scheduler& scheduler, Clock& clock, Transport& transport, InterfaceLister& lister,
                    WirelessTimings timings = {}, bool createHandlers = true);
    ~WirelessManager() override;
    WirelessManager(const WirelessManager&) = delete;
    WirelessManager& operator=(const WirelessManager&) = delete;

    // The one registry of the process, made with the installed services and transport, its
    // IP list loaded from the user default "UserIPS".
    static WirelessManager& sharedInstance();

    // ---- WirelessManagerInterface ----
    void startDiscovery() override;
    std::shared_ptr<WirelessDevice> deviceNamed(const std::string& name) const override;
    std::vector<std::string> deviceNames() const override;
    void setAllDevicesInactive() override;
    void setDeviceActive(const std::string& name) override;
    void setRequestedDeviceNames(const std::vector<std::string>& names) override;
    std::vector<std::string> requestedDeviceNames() const override { return requestedNames_; }
    void activateDevices(const std::vector<std::string>& names) override;
    std::vector<WirelessIPEntry>& deviceIPs() override { return deviceIPs_; }

    // ---- the IP list ----
    // Replaces the IP list with the well-formed entries of the stored "UserIPS" list: each a
    // two-element array of dotted IPv4 text and a receiver kind 0 to 7. Other entries are
    // logged and skipped (IP-list files are taken whole or not at all: readWirelessIPListFile).
    // Returns how many were taken.
    std::size_t loadDeviceIPs(const Value& list);
    // The IP list in its stored form.
    Value deviceIPsValue() const;
    static std::vector<WirelessIPEntry> parseIPList(const Value& list);

    // ---- the records ----
    const DeviceList& devices() const { return devices_; }
    // A new empty record bound to this registry's scheduler, clock and request period.
    std::shared_ptr<WirelessDevice> makeDevice() const;
    // Stores the record under its name (replacing a record stored there). A record stored
    // under a name that the last push asked for is made active at once. A record under a new
    // name is refused (and logged) while kMaxDevices are kept.
    void storeDevice(const std::shared_ptr<WirelessDevice>& device);
    // A new record of a receiver channel that just named itself: name, the sender's IP text,
    // channel, kind and (for the UDP protocols) the socket it is polled through, seen now,
    // stored under its name. Null when the registry does not keep it (see storeDevice).
    std::shared_ptr<WirelessDevice> addDevice(const std::string& name, const std::string& ip,
                                              const std::string& channel, std::uint64_t type,
                                              std::shared_ptr<UdpEndpoint> socket = nullptr);
    // Removes the record under the name, if any, and stops its request timer.
    bool removeDevice(const std::string& name);
    // The record whose ip and channel equal the arguments; the last one met when several do.
    // An IPv4-mapped host ("::ffff:a.b.c.d") is taken as its IPv4 address, here and in isIPTaken.
    std::shared_ptr<WirelessDevice> getDevice(const std::string& ip, const std::string& channel) const;
    bool isIPTaken(const std::string& ip) const;

    // ---- discovery ----
    void doDiscovery();
    bool discovering() const { return discoverTimer_ != 0; }
    // Sends a text datagram through the G3 sockets that match the host (see the .cpp).
    void sendUDPData(const std::string& host, std::int32_t port, const std::string& message);

    // The interfaces found when the registry was made.
    const std::vector<NetworkInterfaceRecord>& interfaces() const { return interfaces_; }
    std::vector<NetworkInterfaceRecord> enumerateAndGetDetailsOfAllNetworkInterfaces() const;
    const SocketList& sockets() const { return sockets_; }
    std::int32_t runningTag() const { return runningTag_; }

    // ---- the protocol handlers ----
    // Puts the handler in its kind's place (replacing the one there; null empties it).
    void setHandler(WirelessHandlerKind kind, std::unique_ptr<WirelessHandler> handler);
    WirelessHandler* handler(WirelessHandlerKind kind) const;
    // The handlers there are, in the order the cycle calls them.
    std::vector<WirelessHandler*> handlers() const;
    ShureHandler* shureHandler() const;
    UHFRHandler* uhfrHandler() const;
    EMHandler* emHandler() const;
    LectrosonicsHandler* lectrosonicsHandler() const;

    Scheduler& scheduler() const { return scheduler_; }
    Clock& clock() const { return clock_; }
    Transport& transport() const { return transport_; }
    const WirelessTimings& timings() const { return timings_; }
    double now() const;

    // ---- G3 sockets ----
    void udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                             std::uint16_t fromPort) override;
    void udpSocketDidNotSend(UdpEndpoint& socket, long tag, const std::string& error) override;

private:
    void bindG3Sockets();
    // A new handler of the kind on this registry; null for a kind not built here.
    std::unique_ptr<WirelessHandler> makeHandler(WirelessHandlerKind kind);
    std::shared_ptr<UdpEndpoint> socketFor(const UdpEndpoint& raw) const;

    Scheduler& scheduler_;
    Clock& clock_;
    Transport& transport_;
    InterfaceLister& lister_;
    WirelessTimings timings_;

    TimerId discoverTimer_ = 0;
    std::int32_t runningTag_ = 0;
    std::array<std::unique_ptr<WirelessHandler>, kWirelessHandlerOrder.size()> handlers_;
    DeviceList devices_;
    std::vector<WirelessIPEntry> deviceIPs_;
    SocketList sockets_;
    std::vector<NetworkInterfaceRecord> interfaces_;
    std::vector<std::string> requestedNames_;
};
