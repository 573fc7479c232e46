#pragma once
// The factory through which logic makes its sockets, so tests can hand it fakes, and the
// host-text helpers every protocol shares.

#include "base/InterfaceLister.h"
#include "base/TcpConnection.h"
#include "base/UdpEndpoint.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Transport {
public:
    virtual ~Transport() = default;
    virtual std::shared_ptr<UdpEndpoint> makeUdpEndpoint() = 0;
    virtual std::shared_ptr<TcpConnection> makeTcpConnection() = 0;
};

// The process-wide transport that shared instances use. main() installs the real ones
// (src/platform) before any shared instance is made; tests pass fakes to constructors.
namespace transport {
void install(Transport* factory, InterfaceLister* lister);
Transport& factory();
InterfaceLister& interfaces();
bool installed();
}  // namespace transport

// Host text. Only dotted IPv4 is accepted ("a.b.c.d", each part 0-255, decimal digits,
// no leading sign or white space); an IPv4-mapped IPv6 text "::ffff:a.b.c.d" is taken as
// its IPv4 part. A part with a leading zero ("010") is refused, since some parsers read it
// as octal. Names are never resolved.
namespace hosttext {
// The address in host byte order, or nothing when the text is not dotted IPv4.
std::optional<std::uint32_t> parseIPv4(std::string_view text);
// Dotted text of an address given in host byte order.
std::string dotted(std::uint32_t address);
// "::ffff:a.b.c.d" (any case) becomes "a.b.c.d"; any other text is returned unchanged.
std::string normalize(std::string_view text);
bool isMulticast(std::uint32_t address);
}  // namespace hosttext
