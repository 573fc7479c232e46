// Proves the network tests run in the private namespace: loopback is the only interface,
// up with multicast on, and it carries this host's test address 127.0.0.3.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <set>
#include <string>

TEST(Harness, OnlyLoopbackExists)
{
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    std::set<std::string> names;
    std::set<std::string> v4;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        names.insert(a->ifa_name);
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            char buf[INET_ADDRSTRLEN];
            auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
            v4.insert(buf);
            EXPECT_TRUE(a->ifa_flags & IFF_LOOPBACK) << a->ifa_name;
            // Discovery tests send multicast over it.
            EXPECT_TRUE(a->ifa_flags & IFF_UP) << a->ifa_name;
            EXPECT_TRUE(a->ifa_flags & IFF_MULTICAST) << a->ifa_name;
        }
    }
    freeifaddrs(list);
    EXPECT_EQ(names, std::set<std::string>{"lo"});
    EXPECT_TRUE(v4.count("127.0.0.1"));
    EXPECT_TRUE(v4.count("127.0.0.3"));
}
