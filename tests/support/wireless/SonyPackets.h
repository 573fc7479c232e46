#pragma once
// Sony DWX packets as a receiver writes them, for fakes and tests. Written from the packet
// tables, independently of the production driver. Header-only.

#include <cstdint>
#include <string>
#include <vector>

namespace sonypk {

using Bytes = std::vector<std::uint8_t>;

// A request as the system sends it: 01 seq 00 (01 UDP / 00 TCP) type 00 01 00 check(2).
inline Bytes request(std::uint8_t sequence, bool udp)
{
    Bytes b{0x01, sequence, 0x00, std::uint8_t(udp ? 1 : 0), std::uint8_t(udp ? 0x0B : 0x10), 0x00, 0x01, 0x00};
    unsigned sum = 0;
    for (auto v : b) sum += v;
    const unsigned check = (0x10000u - sum) & 0xFFFFu;
    b.push_back(static_cast<std::uint8_t>(check >> 8));
    b.push_back(static_cast<std::uint8_t>(check));
    return b;
}

// The answer to a connect request: a packet of type 11.
inline Bytes connectAnswer(std::uint8_t sequence)
{
    Bytes b{0x01, sequence, 0x00, 0x01, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00};
    return b;
}

struct Channel {
    bool present = true;
    std::string name;
    int levelA = 0, levelB = 0;
    int antennaRef = -1;  // byte compared with level A; -1: equal to level A (antenna 1)
    int battery = 0;      // the battery byte (low five bits count)
};

inline void put(Bytes& b, std::size_t at, const std::string& text)
{
    for (std::size_t i = 0; i < 16 && i < text.size(); ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
}

// A status packet (type 16) of the given size (at least 287).
inline Bytes status(const std::string& receiverName, const Channel& one, const Channel& two, std::size_t size = 300)
{
    Bytes b(size < 287 ? 287 : size, 0);
    b[0] = 0x01;
    b[4] = 0x10;
    put(b, 16, receiverName);
    auto channel = [&](const Channel& c, std::size_t ref, std::size_t bat, std::size_t name, std::size_t present) {
        b[ref + 1] = static_cast<std::uint8_t>(c.levelA);
        b[ref + 2] = static_cast<std::uint8_t>(c.levelB);
        b[ref] = static_cast<std::uint8_t>(c.antennaRef < 0 ? c.levelA : c.antennaRef);
        b[bat] = static_cast<std::uint8_t>(c.battery);
        put(b, name, c.name);
        b[present] = c.present ? 1 : 0;
    };
    channel(one, 63, 130, 145, 172);
    channel(two, 177, 244, 259, 286);
    return b;
}

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace sonypk
