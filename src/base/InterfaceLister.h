#pragma once
// The IPv4 addresses of this machine's network interfaces, in the order the system lists
// them (loopback included). The real lister reads getifaddrs; tests inject their own list.

#include <string>
#include <vector>

struct NetworkInterfaceRecord {
    std::string name;     // the system's interface name, e.g. "lo"
    std::string address;  // dotted IPv4 text
};

class InterfaceLister {
public:
    virtual ~InterfaceLister() = default;
    virtual std::vector<NetworkInterfaceRecord> ipv4Interfaces() const = 0;
};
