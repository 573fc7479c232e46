#pragma once
// A receiver protocol handler as the registry drives it: once per discovery cycle the
// registry asks every handler, in its fixed order, to look for its receivers again.

class WirelessHandler {
public:
    virtual ~WirelessHandler() = default;
    // One discovery cycle's search (connect, send name requests, update devices, ...).
    virtual void connectTo() = 0;
};
