/*
 * Builds the receiver's 10-byte requests and turns its status packets into callbacks. get follows
 * the current transport: on UDP it asks to connect, on TCP it asks for status. A connect answer
 * handed to set while on UDP changes transport and port together, so the next get writes the other
 * request. Full-length status packets go on to status, which reports names, then batteries, then
 * RF levels.
 */
#include "sony_dwx/sony_dwx.h"

#include <cstring>

namespace {
// A name: its 16 bytes up to the first zero byte, never more.
std::string nameAt(const std::uint8_t* p, std::size_t offset)
{
    const char* s = reinterpret_cast<const char*>(p + offset);
    return std::string(s, strnlen(s, 16));
}

struct ChannelFields {
    std::size_t antennaRef, levelA, levelB, battery, name, present;
};
constexpr ChannelFields kChannels[2] = {
    {63, 64, 65, 130, 145, 172},
    {177, 178, 179, 244, 259, 286},
};
constexpr std::size_t kReceiverName = 16;
}  // namespace

SonyDwxDriver::SonyDwxDriver(const std::string& host) : host_(host.substr(0, kSonyHostLength)) {}

std::unique_ptr<WMAPI> sony_dwx_init(const std::string& host) { return std::make_unique<SonyDwxDriver>(host); }

int SonyDwxDriver::get(std::uint8_t* b, std::size_t size)
{
    if (!b || size < static_cast<std::size_t>(kSonyRequestLength)) return -1;
    const bool udp = type_ == kWMConnectionDatagram;
    const std::uint8_t request[8] = {
        0x01, 0x00, 0x00, std::uint8_t(udp ? 0x01 : 0x00), udp ? kSonyTypeConnect : kSonyTypeStatus, 0x00, 0x01, 0x00};
    std::memcpy(b, request, sizeof request);
    // Counted up before use, so the first request carries 1; after 255 it wraps to 0.
    b[1] = ++sequence_;
    // The first UDP request is 01 01 00 01 0B 00 01 00: its sum is 0x0F, so the check is 0xFFF1,
    // sent as FF F1.
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += b[i];
    const unsigned check = (0x10000u - sum) & 0xFFFFu;
    b[8] = static_cast<std::uint8_t>(check >> 8);
    b[9] = static_cast<std::uint8_t>(check & 0xFF);
    return kSonyRequestLength;
}

int SonyDwxDriver::set(const std::uint8_t* p, std::size_t length)
{
    if (!p || length < 5) return 0;
    switch (p[4]) {
    case kSonyTypeConnect:
        if (type_ == kWMConnectionDatagram) {
            type_ = kWMConnectionStream;
            port_ = kSonyStatusPort;
        }
        break;
    case kSonyTypeStatus:
        if (length >= kSonyStatusLength) status(p);
        break;
    default:
        break;
    }
    return 0;
}

void SonyDwxDriver::status(const std::uint8_t* p)
{
    const bool present[2] = {p[kChannels[0].present] != 0, p[kChannels[1].present] != 0};
    // A callback may replace the callbacks: read them afresh for each call.
    if (callbacks_) {
        callbacks_->callback_name(0, nameAt(p, kReceiverName));
        for (int c = 0; c < 2; ++c)
            if (present[c] && callbacks_) callbacks_->callback_name(c + 1, nameAt(p, kChannels[c].name));
    }
    for (int c = 0; c < 2; ++c)
        if (present[c] && callbacks_) callbacks_->callback_battery(c + 1, 100 - 5 * (p[kChannels[c].battery] & 31));
    for (int c = 0; c < 2; ++c) {
        const ChannelFields& f = kChannels[c];
        // The reference byte is compared with level A only: equal means antenna 1, anything else
        // on a present channel means 2.
        const int antenna = !present[c] ? -1 : p[f.antennaRef] == p[f.levelA] ? 1 : 2;
        if (callbacks_) callbacks_->callback_rf_level(c + 1, p[f.levelA], p[f.levelB], antenna);
    }
}
