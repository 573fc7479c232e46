#pragma once
// The Sony DWX receiver driver. A receiver is reached in two steps: a 10-byte connect
// request by UDP to port 51010, whose type-11 answer moves the driver to TCP port 51000;
// then a 10-byte status request, answered by a status packet that carries the names,
// batteries and RF levels of the receiver's two channels.
//
// Requests: 01 | sequence | 00 | 01 (UDP) or 00 (TCP) | type 0B (UDP) or 10 (TCP) | 00 | 01 | 00
// | check, high byte first, so that bytes 0 to 7 plus the check sum to a multiple of 0x10000.

#include "sony_dwx/WMAPI.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr int kSonyConnectPort = 51010;
inline constexpr int kSonyStatusPort = 51000;
inline constexpr int kSonyRequestLength = 10;
inline constexpr std::uint8_t kSonyTypeConnect = 11;
inline constexpr std::uint8_t kSonyTypeStatus = 16;
// A status packet reaches to byte 286; shorter ones are not read.
inline constexpr std::size_t kSonyStatusLength = 287;
// The longest host text kept.
inline constexpr std::size_t kSonyHostLength = 256;

class SonyDwxDriver : public WMAPI {
public:
    explicit SonyDwxDriver(const std::string& host);

    int get(std::uint8_t* buffer, std::size_t size) override;
    int set(const std::uint8_t* bytes, std::size_t length) override;
    int get_connection_type() const override { return type_; }
    int get_connection_port() const override { return static_cast<int>(port_); }
    const std::string& get_connection_host() const override { return host_; }
    std::uint8_t sequence() const { return sequence_; }

private:
    void status(const std::uint8_t* p);

    std::string host_;
    int type_ = kWMConnectionDatagram;
    std::int64_t port_ = kSonyConnectPort;
    std::uint8_t sequence_ = 0;
};

// Starts a driver for the receiver at host: UDP, port 51010, sequence 0, no callbacks.
std::unique_ptr<WMAPI> sony_dwx_init(const std::string& host);
