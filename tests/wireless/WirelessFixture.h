/*
 * Lets a test drive a WirelessManager without real time or network. SetUp only redirects the log;
 * registry stays null until the test calls make(), so timings and the fakes can be adjusted first.
 * Afterwards the test finds the registry's sockets by address or host through the helpers and
 * checks what was logged.
 */
#pragma once
// A registry on fake sockets, a manual clock and scheduler, and a captured log.

#include "ReceiverChecks.h"
#include "base/Log.h"
#include "base/Value.h"
#include "support/ManualScheduler.h"
#include "support/transport/FakeTransport.h"
#include "wireless/UHFRHandler.h"
#include "wireless/WirelessManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class WirelessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousSink_ = setLogSink([this](const std::string& l) { log.push_back(l); });
    }
    void TearDown() override
    {
        // The registry goes first, while the sink and log still exist to take anything it logs on
        // the way out. The sink captures this fixture, so it must not outlast it.
        registry.reset();
        setLogSink(previousSink_);
    }

    WirelessManager& make(bool createHandlers = true)
    {
        // On a second call the new registry is built before the old one is destroyed, so both
        // briefly share the same fakes.
        registry = std::make_unique<WirelessManager>(scheduler, clock, transport, lister, timings, createHandlers);
        return *registry;
    }

    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    bool loggedPrefix(const std::string& prefix) const
    {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // The G3 socket of the registry bound to the address.
    FakeUdpEndpoint& g3Socket(const std::string& address)
    {
        auto list = transport.udpBoundTo(address, 53212);
        EXPECT_EQ(list.size(), 1u) << address;
        // EXPECT_EQ does not stop the test; with no socket, at(0) throws instead of returning an
        // invalid reference.
        return *list.at(0);
    }
    FakeUdpEndpoint& uhfrSocket(const std::string& address)
    {
        auto list = transport.udpBoundTo(address, 2202);
        EXPECT_EQ(list.size(), 1u) << address;
        return *list.at(0);
    }

    // The TCP connections made to the host, in creation order.
    std::vector<std::shared_ptr<FakeTcpConnection>> to(const std::string& host) const
    {
        std::vector<std::shared_ptr<FakeTcpConnection>> out;
        for (const auto& c : transport.tcp)
            if (c->targetHost() == host) out.push_back(c);
        return out;
    }
    // The one live (connecting or connected) TCP connection to the host.
    FakeTcpConnection& live(const std::string& host)
    {
        // Connections in other states are skipped, so after a reconnect this finds the new one.
        for (const auto& c : to(host))
            if (c->state() == FakeTcpConnection::State::Connecting || c->state() == FakeTcpConnection::State::Connected)
                return *c;
        ADD_FAILURE() << "no live connection to " << host;
        static FakeTcpConnection none{scheduler};
        return none;
    }

    // Order matters: the scheduler refers to the clock and the transport to the scheduler, so each
    // is built after what it uses.
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    FakeTransport transport{scheduler};
    FakeInterfaceLister lister{{{"lo", "127.0.0.1"}, {"lo", "127.0.0.3"}, {"tst1", "127.1.0.3"}}};
    WirelessTimings timings{};
    std::unique_ptr<WirelessManager> registry;
    std::vector<std::string> log;

private:
    LogSink previousSink_;
};
