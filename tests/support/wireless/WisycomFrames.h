#pragma once
// Wisycom frames as a receiver network writes them, for fakes and tests. Written from the
// frame table, independently of the production codec. Header-only.
//
//   C0 | source | destination | sequence | n | type | command | payload (n) | XOR of 1..6+n | C1
// stuffed on the wire: 7D and inner C0 / C1 travel as 7D, byte ^ 0x20.

#include <cstdint>
#include <string>
#include <vector>

namespace wisy {

using Bytes = std::vector<std::uint8_t>;

inline Bytes frame(std::uint8_t source, std::uint8_t destination, std::uint8_t sequence, std::uint8_t type,
                   std::uint8_t command, const Bytes& payload)
{
    Bytes f{0xC0, source, destination, sequence, static_cast<std::uint8_t>(payload.size()), type, command};
    f.insert(f.end(), payload.begin(), payload.end());
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    f.push_back(0xC1);
    return f;
}

// A reply of a receiver channel to the system (destination 0, type 0x40).
inline Bytes reply(std::uint8_t source, std::uint8_t command, const Bytes& payload, std::uint8_t sequence = 0)
{
    return frame(source, 0, sequence, 0x40, command, payload);
}

inline Bytes stuff(const Bytes& f)
{
    Bytes out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const std::uint8_t b = f[i];
        const bool inner = i != 0 && i + 1 != f.size();
        if (b == 0x7D || (inner && (b == 0xC0 || b == 0xC1))) {
            out.push_back(0x7D);
            out.push_back(b ^ 0x20);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

inline Bytes unstuff(const Bytes& s)
{
    Bytes out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0x7D && i + 1 < s.size())
            out.push_back(s[++i] ^ 0x20);
        else
            out.push_back(s[i]);
    }
    return out;
}

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A NAME reply's payload: the name cut or padded with spaces to 12 characters.
inline Bytes namePayload(const std::string& name)
{
    std::string n = name.substr(0, 12);
    n.resize(12, ' ');
    return bytes(n);
}

// A STATUS reply's payload: flags, RSSI A, RSSI B, a raw byte, antenna flags, battery byte.
inline Bytes statusPayload(std::uint8_t rssiA, std::uint8_t rssiB, std::uint8_t antennas, std::uint8_t battery)
{
    return Bytes{0x04, rssiA, rssiB, 0x00, antennas, battery};
}

// A NETBUILD reply's payload carrying the address count.
inline Bytes netbuildPayload(std::uint8_t count) { return Bytes{0x04, 0x00, count, 0x01}; }

}  // namespace wisy
