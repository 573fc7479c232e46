/*
 * Walks the system's interface address list and returns a name and dotted address for each IPv4
 * entry, or nothing if the list cannot be read.
 */
#include "platform/IfaddrsInterfaceLister.h"

#include "base/Transport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

std::vector<NetworkInterfaceRecord> IfaddrsInterfaceLister::ipv4Interfaces() const
{
    std::vector<NetworkInterfaceRecord> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // ifa_addr is null for an interface without an address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        out.push_back({a->ifa_name ? a->ifa_name : "", hosttext::dotted(ntohl(sin->sin_addr.s_addr))});
    }
    freeifaddrs(list);
    return out;
}
