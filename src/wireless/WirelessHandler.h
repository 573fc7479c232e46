#pragma once
// A receiver protocol handler as the registry drives it: once per discovery cycle the
// registry asks every handler, in its fixed order, to look for its receivers again.

#include <array>
#include <cstddef>

class WirelessHandler {
public:
    virtual ~WirelessHandler() = default;
    // One discovery cycle's search (connect, send name requests, update devices, ...).
    virtual void connectTo() = 0;
};

// The protocol handlers the registry owns. The registry creates them, and every discovery
// cycle calls them, in the order of kWirelessHandlerOrder, whatever order they are set in;
// a kind whose handler is not there keeps its place empty.
enum class WirelessHandlerKind : std::size_t {
    Shure,         // ULX-D and Axient, TCP
    UHFR,          // Shure UHF-R, UDP
    EM,            // Sennheiser EM, UDP
    Wisycom,       // TCP
    Sony,          // Sony DWX
    Lectrosonics,  // Venue 2, TCP
};

inline constexpr std::array<WirelessHandlerKind, 6> kWirelessHandlerOrder = {
    WirelessHandlerKind::Shure,   WirelessHandlerKind::UHFR, WirelessHandlerKind::EM,
    WirelessHandlerKind::Wisycom, WirelessHandlerKind::Sony, WirelessHandlerKind::Lectrosonics,
};
