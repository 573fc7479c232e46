#pragma once
// What the higher subsystems (the controller's push, the channel I/O table, the engine's RF
// sender, the strips, the overlay, the IP-list dialog) ask of the receiver registry.
// WirelessManager implements it; tests of those subsystems can give a stand-in.

#include "wireless/WirelessDevice.h"
#include "wireless/WirelessIPList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WirelessManagerInterface {
public:
    virtual ~WirelessManagerInterface() = default;

    // Starts the discovery cycle: one cycle at once, then one every period. A second call
    // does nothing.
    virtual void startDiscovery() = 0;

    // The record stored under the name, or null.
    virtual std::shared_ptr<WirelessDevice> deviceNamed(const std::string& name) const = 0;
    // The names of every record (the keys of the registry), in the registry's order.
    virtual std::vector<std::string> deviceNames() const = 0;

    // The push of the channel set-up: every record inactive, then each record that one of the
    // names stands for active. The names are kept, so a record that is created later under
    // one of them is active at once (until the next push).
    virtual void setAllDevicesInactive() = 0;
    virtual void setDeviceActive(const std::string& name) = 0;
    virtual void setRequestedDeviceNames(const std::vector<std::string>& names) = 0;
    virtual std::vector<std::string> requestedDeviceNames() const = 0;
    // All three steps in one call: requested names kept, all inactive, the named ones active.
    virtual void activateDevices(const std::vector<std::string>& names) = 0;

    // The live receiver IP list, in the operator's order; the IP-list dialog edits it in place
    // and the next cycle searches the new list.
    virtual std::vector<WirelessIPEntry>& deviceIPs() = 0;
};
