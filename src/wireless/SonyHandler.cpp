/*
 * Carries bytes between a protocol driver and each listed Sony DWX receiver, and files the
 * driver's findings in the registry. Each discovery cycle gives an unconnected device a fresh
 * driver and sends that driver's request by UDP. The receiver's answer goes back into the driver,
 * and if it then asks for a stream, a TCP connection is opened. Once that is up, a timer writes
 * the driver's requests, and incoming bytes pass through held_ to the driver. A lost connection
 * stops the timer, and the next cycle starts over.
 */
#include "wireless/SonyHandler.h"

#include "base/Log.h"
#include "base/TextUtil.h"
#include "base/Transport.h"
#include "sony_dwx/sony_dwx.h"
#include "wireless/HandlerSockets.h"
#include "wireless/WirelessManager.h"

#include <algorithm>

// ---- SonyHandler ----

void SonyHandler::updateDevices()
{
    for (const auto& entry : registry_.deviceIPs()) {
        if (entry.type != WirelessDeviceTypeSonyDWX) continue;
        const std::string ip = hosttext::normalize(entry.ip);
        // Devices are matched by normalized address, so a receiver listed twice still gets one
        // device.
        if (std::none_of(sonyDevices_.begin(), sonyDevices_.end(), [&](const auto& d) { return d->ip() == ip; }))
            sonyDevices_.push_back(std::make_unique<SonyDevice>(registry_, ip));
    }
    for (auto& device : sonyDevices_) device->tryToConnect();
}

// ---- SonyDevice ----

SonyDevice::SonyDevice(WirelessManager& registry, const std::string& ip) : registry_(registry), ip_(ip)
{
    // The socket has to exist first, because resetAPI sends its request through it.
    createUDPSocket();
    resetAPI();
}

SonyDevice::~SonyDevice()
{
    // The timer's callback captures this, so it must not outlive the device. Each delegate is
    // cleared before its socket closes, so that the close cannot call back into an object being
    // destroyed.
    registry_.scheduler().cancel(pollTimer_);
    if (udpsocket_) {
        udpsocket_->setDelegate(nullptr);
        udpsocket_->close();
    }
    if (tcpsocket_) {
        tcpsocket_->setDelegate(nullptr);
        tcpsocket_->disconnect();
    }
}

void SonyDevice::createUDPSocket()
{
    // No port is bound: the socket receives on the one its sends go out from.
    if (auto socket = handlersockets::openReceiving(registry_, this, std::nullopt)) udpsocket_ = std::move(socket);
}

void SonyDevice::resetAPI()
{
    // A new driver for every attempt; the previous one goes with it.
    wmapi_ = sony_dwx_init(ip_);
    logLine("wmapi.init() done.");
    wmapi_->setCallbacks(this);
    // Bytes held from an earlier connection would otherwise be put in front of the first packet
    // for the new driver.
    held_.clear();
    // The result is the number of bytes the driver put into the buffer; at zero or below nothing
    // is sent.
    const int n = wmapi_->get(tx_buffer_.data(), tx_buffer_.size());
    logLine("UDP sent");
    if (udpsocket_ && n > 0)
        udpsocket_->sendData(std::string(reinterpret_cast<const char*>(tx_buffer_.data()), static_cast<std::size_t>(n)),
                             ip_, static_cast<std::uint16_t>(wmapi_->get_connection_port()), 0);
}

void SonyDevice::tryToConnect()
{
    if (!tcpsocket_ || !tcpsocket_->isConnected()) resetAPI();
}

void SonyDevice::createTCPSocket()
{
    if (tcpsocket_) {
        // The attempt it replaces must not report into this device any more.
        tcpsocket_->setDelegate(nullptr);
        tcpsocket_->disconnect();
    }
    // A piece of a packet from the old connection cannot be completed by bytes from the new one.
    held_.clear();
    tcpsocket_ = registry_.transport().makeTcpConnection();
    tcpsocket_->setDelegate(this);
    // The port is asked for again here because the driver has taken in the receiver's answer since
    // resetAPI used it for UDP.
    tcpsocket_->connectToHost(ip_, static_cast<std::uint16_t>(wmapi_->get_connection_port()));
    logLine("Trying to connect TCP...");
}

void SonyDevice::poll()
{
    if (!tcpsocket_) return;
    const int n = wmapi_->get(tx_buffer_.data(), tx_buffer_.size());
    if (n > 0)
        tcpsocket_->writeData(
            std::string(reinterpret_cast<const char*>(tx_buffer_.data()), static_cast<std::size_t>(n)), 0);
}

void SonyDevice::udpSocketDidReceive(UdpEndpoint&, const std::string& data, const std::string& fromHost, std::uint16_t)
{
    // Anyone can send to this socket: a datagram from another host is dropped without a
    // word, so that a flood of them cannot fill the log.
    if (hosttext::normalize(fromHost) != ip_) return;
    logLine("UDP received data");
    // The driver must take in the answer before it is asked for the connection type, which depends
    // on it.
    wmapi_->set(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (wmapi_->get_connection_type() != kWMConnectionStream) return;
    // An answer that comes while the connection works leaves it alone.
    if (tcpsocket_ && tcpsocket_->isConnected()) return;
    createTCPSocket();
}

void SonyDevice::udpSocketDidClose(UdpEndpoint&, const std::string&) { logLine("did close."); }

void SonyDevice::socketDidConnect(TcpConnection& socket, const std::string&, std::uint16_t)
{
    // A callback from a socket that has since been replaced must not start a poll.
    if (&socket != tcpsocket_.get()) return;
    logLine("Sony connected");
    // Cancelling first keeps a single poll running, even if an earlier timer is still set.
    registry_.scheduler().cancel(pollTimer_);
    pollTimer_ = registry_.scheduler().scheduleRepeating(kPollPeriod, TimerMode::Default, [this] { poll(); });
    // Each read request is followed by another in socketDidRead, so the receiver has kReadTimeout
    // seconds for every next piece.
    socket.readData(kReadTimeout, 0);
}

void SonyDevice::socketDidRead(TcpConnection& socket, const std::string& data, long)
{
    if (&socket != tcpsocket_.get()) return;
    // The type is the fifth byte, so with fewer than five bytes it is unknown and the data waits.
    // If 3 bytes of a status packet come first, they stay here until later reads bring the total
    // to kSonyStatusLength; other types are handed over as soon as the fifth byte is in.
    held_ += data;
    // A status packet that arrives in pieces is handed over once it is whole.
    const bool shortStatus = held_.size() < 5 || (static_cast<std::uint8_t>(held_[4]) == kSonyTypeStatus &&
                                                  held_.size() < kSonyStatusLength);
    if (!shortStatus) {
        std::string packet;
        // The swap empties held_ before the driver runs, so the next read starts a new packet.
        packet.swap(held_);
        wmapi_->set(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    }
    socket.readData(kReadTimeout, 0);
}

void SonyDevice::socketDidDisconnect(TcpConnection& socket, const std::string&)
{
    // Only the end of the current connection stops its poll.
    if (&socket != tcpsocket_.get()) return;
    registry_.scheduler().cancel(pollTimer_);
    // Zero is what polling() reads as stopped.
    pollTimer_ = 0;
    held_.clear();
    logLine("TCP refused");
}

// ---- the driver's callbacks ----

void SonyDevice::callback_name(int channel, const std::string& name)
{
    if (channel == 0) return;
    const std::string text = std::to_string(channel);
    auto device = registry_.getDevice(ip_, text);
    // Only a name creates a record; battery and RF reports for a channel without one are dropped.
    // A record that exists keeps its name, and just its time is refreshed.
    if (!device) {
        if (!textutil::isValidUtf8(name)) return;
        device = registry_.addDevice(name, ip_, text, WirelessDeviceTypeSonyDWX);
        if (!device) return;
        logf("Found new device %s", name.c_str());
    }
    device->setLastSeen(registry_.now());
}

void SonyDevice::callback_battery(int channel, int percent)
{
    if (auto device = registry_.getDevice(ip_, std::to_string(channel))) device->setBattery(percent);
}

void SonyDevice::callback_rf_level(int channel, int levelA, int levelB, int antenna)
{
    auto device = registry_.getDevice(ip_, std::to_string(channel));
    if (!device) return;
    // An antenna of -1 means no signal, so the two levels are not used.
    if (antenna == -1) {
        device->setNoSignal();
        return;
    }
    // The stronger antenna supplies the level and is the one marked active: 40 and 55 give RF 55
    // with B active. Equal levels count as A.
    const bool a = levelA >= levelB;
    device->setRf(a ? levelA : levelB);
    device->setIsA_active(a);
    device->setIsB_active(!a);
    device->setLastSeen(registry_.now());
}
