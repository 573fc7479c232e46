#pragma once
// The record of one receiver channel: what the network said about it last (RF level,
// transmitter battery, active antenna) and when. The protocol handlers create and update
// records; the registry keeps them by name. For the protocols whose receivers must be asked
// for meter data (UHF-R and G3), an active record polls its own channel.

#include "base/Scheduler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Clock;
class UdpEndpoint;
class TcpConnection;

// Receiver kinds; the same numbers stand in the IP list and in a record's deviceType.
enum WirelessDeviceType : std::uint64_t {
    WirelessDeviceTypeShureULXD = 0,
    WirelessDeviceTypeShureAxient = 1,
    WirelessDeviceTypeShureUHFR = 2,
    WirelessDeviceTypeSennheiserG3 = 3,
    WirelessDeviceTypeWisycom = 4,
    WirelessDeviceTypeSennheiserEM = 5,
    WirelessDeviceTypeSonyDWX = 6,
    WirelessDeviceTypeLectrosonics = 7,
};

class WirelessDevice {
public:
    static constexpr double kDefaultRequestPeriod = 10.0;

    // A new record: every number zero, every flag off, no sockets.
    WirelessDevice(Scheduler& scheduler, Clock& clock, double requestPeriodSeconds = kDefaultRequestPeriod);
    ~WirelessDevice();
    WirelessDevice(const WirelessDevice&) = delete;
    WirelessDevice& operator=(const WirelessDevice&) = delete;

    // Marks the channel in use or not. YES without a running request timer sends the meter
    // request at once and starts the repeating timer; NO stops the timer.
    void setActive(bool active);
    bool active() const { return active_.load(); }

    // Sends the meter request of an active UHF-R or G3 record; nothing otherwise.
    void doRequest();
    // Sends the message through `socket` (nothing without one or with a port out of range).
    void sendUDPData(const std::string& ip, std::int32_t port, const std::string& message, long tag);
    // Refreshes lastSeen, then reads a UHF-R sample or a G3 meter reply into the record.
    void parseResponse(const std::string& text);

    // Stops the request timer without touching the active flag (used when the registry
    // drops the record).
    void stopRequestTimer();
    bool hasRequestTimer() const { return queryTimer_ != 0; }

    const std::string& name() const { return name_; }
    void setName(const std::string& v) { name_ = v; }
    const std::string& ip() const { return ip_; }
    void setIp(const std::string& v) { ip_ = v; }
    const std::shared_ptr<UdpEndpoint>& socket() const { return socket_; }
    void setSocket(std::shared_ptr<UdpEndpoint> s) { socket_ = std::move(s); }
    const std::shared_ptr<TcpConnection>& tcpSocket() const { return tcpSocket_; }
    void setTcpSocket(std::shared_ptr<TcpConnection> s) { tcpSocket_ = std::move(s); }
    double lastSeen() const { return lastSeen_; }
    void setLastSeen(double t) { lastSeen_ = t; }
    const std::string& channel() const { return channel_; }
    void setChannel(const std::string& v) { channel_ = v; }
    std::int32_t battery() const { return battery_; }
    void setBattery(std::int32_t v) { battery_ = v; }
    std::int32_t batteryMaxVoltage() const { return batteryMaxVoltage_; }
    void setBatteryMaxVoltage(std::int32_t v) { batteryMaxVoltage_ = v; }
    std::int32_t rf() const { return rf_; }
    void setRf(std::int32_t v) { rf_ = v; }
    bool isA_active() const { return isA_active_; }
    void setIsA_active(bool v) { isA_active_ = v; }
    bool isB_active() const { return isB_active_; }
    void setIsB_active(bool v) { isB_active_ = v; }
    std::uint64_t deviceType() const { return deviceType_; }
    void setDeviceType(std::uint64_t v) { deviceType_ = v; }
    // The receiver hears no transmitter on the channel: no antenna active, RF and battery -1.
    void setNoSignal()
    {
        isA_active_ = false;
        isB_active_ = false;
        rf_ = -1;
        battery_ = -1;
    }

    // The current time on the clock lastSeen uses.
    double now() const;

private:
    void parseUHFRSample(const std::string& text);
    void parseG3Meter(const std::string& text);

    Scheduler& scheduler_;
    Clock& clock_;
    double requestPeriod_;
    TimerId queryTimer_ = 0;
    bool isA_active_ = false;
    bool isB_active_ = false;
    std::atomic<bool> active_{false};
    std::int32_t battery_ = 0;
    std::int32_t batteryMaxVoltage_ = 0;
    std::int32_t rf_ = 0;
    std::string name_;
    std::string ip_;
    std::shared_ptr<UdpEndpoint> socket_;
    std::shared_ptr<TcpConnection> tcpSocket_;
    double lastSeen_ = 0.0;
    std::string channel_;
    std::uint64_t deviceType_ = 0;
};
