#pragma once
// The table through which a receiver's device controller drives a receiver driver: the
// driver writes the next request into a buffer, takes each received packet, and says which
// transport, port and host it wants now; what it learns from the packets reaches the
// controller through the callbacks.

#include <cstddef>
#include <cstdint>
#include <string>

// Transports, as the socket type numbers name them.
inline constexpr int kWMConnectionStream = 1;    // TCP
inline constexpr int kWMConnectionDatagram = 2;  // UDP

// What a driver reports. Channels, levels and percents are as the driver gives them.
class WMAPICallbacks {
public:
    virtual ~WMAPICallbacks() = default;
    virtual void callback_battery(int channel, int percent) = 0;
    // antenna: 1 or 2, or -1 when the channel is absent.
    virtual void callback_rf_level(int channel, int levelA, int levelB, int antenna) = 0;
    // A channel's name, at most 16 bytes.
    virtual void callback_name(int channel, const std::string& name) = 0;
};

class WMAPI {
public:
    virtual ~WMAPI() = default;
    // Writes the next request into buffer; its length, or -1 when size is too small.
    virtual int get(std::uint8_t* buffer, std::size_t size) = 0;
    // Takes one received packet; 0.
    virtual int set(const std::uint8_t* bytes, std::size_t length) = 0;
    // The transport (kWMConnectionStream or kWMConnectionDatagram), port and host wanted now.
    virtual int get_connection_type() const = 0;
    virtual int get_connection_port() const = 0;
    virtual const std::string& get_connection_host() const = 0;

    // The receiver of the callbacks (not owned); none: nothing is reported.
    void setCallbacks(WMAPICallbacks* callbacks) { callbacks_ = callbacks; }
    WMAPICallbacks* callbacks() const { return callbacks_; }

protected:
    WMAPICallbacks* callbacks_ = nullptr;
};
