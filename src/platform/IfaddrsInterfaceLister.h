#pragma once
// The IPv4 addresses of the machine's interfaces, read with getifaddrs.

#include "base/InterfaceLister.h"

class IfaddrsInterfaceLister : public InterfaceLister {
public:
    std::vector<NetworkInterfaceRecord> ipv4Interfaces() const override;
};
