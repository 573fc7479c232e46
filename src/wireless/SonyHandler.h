#pragma once
// Sony DWX receivers (IP-list kind 6). One SonyDevice per listed receiver moves its
// driver's requests out and the receiver's packets in: a connect request by UDP to port
// 51010 at creation and every discovery cycle while unconnected; once the receiver answers,
// a TCP connection to port 51000 that carries a status request every 0.3 s. The driver's
// callbacks turn the status packets into the records of the receiver's two channels.

#include "base/Scheduler.h"
#include "base/TcpConnection.h"
#include "base/UdpEndpoint.h"
#include "sony_dwx/WMAPI.h"
#include "wireless/WirelessHandler.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WirelessManager;

class SonyDevice : public UdpEndpointDelegate, public TcpConnectionDelegate, public WMAPICallbacks {
public:
    static constexpr double kPollPeriod = 0.3;
    static constexpr double kReadTimeout = 5.0;

    // The device of the receiver at ip; sends its first connect request at once.
    SonyDevice(WirelessManager& registry, const std::string& ip);
    ~SonyDevice() override;
    SonyDevice(const SonyDevice&) = delete;
    SonyDevice& operator=(const SonyDevice&) = delete;

    void createUDPSocket();
    // Starts the driver afresh (releasing the previous one) and sends a connect request.
    void resetAPI();
    // resetAPI unless the TCP connection is up.
    void tryToConnect();
    // A new TCP connection to the port the driver names, replacing the previous socket.
    void createTCPSocket();
    // The poll: the driver's next request on the TCP connection.
    void poll();

    void udpSocketDidReceive(UdpEndpoint& socket, const std::string& data, const std::string& fromHost,
                             std::uint16_t fromPort) override;
    void udpSocketDidClose(UdpEndpoint& socket, const std::string& error) override;
    void socketDidConnect(TcpConnection& socket, const std::string& host, std::uint16_t port) override;
    void socketDidRead(TcpConnection& socket, const std::string& data, long tag) override;
    void socketDidDisconnect(TcpConnection& socket, const std::string& error) override;

    // The driver's findings, into the records of the registry.
    void callback_battery(int channel, int percent) override;
    void callback_rf_level(int channel, int levelA, int levelB, int antenna) override;
    void callback_name(int channel, const std::string& name) override;

    const std::string& name() const { return name_; }
    void setName(const std::string& v) { name_ = v; }
    const std::string& ip() const { return ip_; }
    const std::shared_ptr<UdpEndpoint>& udpsocket() const { return udpsocket_; }
    const std::shared_ptr<TcpConnection>& tcpsocket() const { return tcpsocket_; }
    WMAPI* wmapi() const { return wmapi_.get(); }
    bool polling() const { return pollTimer_ != 0; }

private:
    WirelessManager& registry_;
    std::unique_ptr<WMAPI> wmapi_;
    TimerId pollTimer_ = 0;
    std::array<std::uint8_t, 256> tx_buffer_{};
    std::string name_;
    std::string ip_;
    std::shared_ptr<UdpEndpoint> udpsocket_;
    std::shared_ptr<TcpConnection> tcpsocket_;
    std::string held_;  // the start of a status packet that came short, until it is whole
};

class SonyHandler : public WirelessHandler {
public:
    explicit SonyHandler(WirelessManager& registry) : registry_(registry) {}

    void connectTo() override { updateDevices(); }
    // Creates the devices of listed receivers that have none and lets every device try to
    // connect. Devices are never removed.
    void updateDevices();
    const std::vector<std::unique_ptr<SonyDevice>>& sonyDevices() const { return sonyDevices_; }

private:
    WirelessManager& registry_;
    std::vector<std::unique_ptr<SonyDevice>> sonyDevices_;
};
