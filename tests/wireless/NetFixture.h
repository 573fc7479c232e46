#pragma once
// A registry's real surroundings for the network tests: Qt's clock, scheduler and sockets,
// the system's interface list, and a captured log. The registry sends its G3 probe through
// every interface it finds, so the tests run only where there are none but loopback ones
// (the private namespace of scripts/in-testenv).

#include "ReceiverChecks.h"
#include "base/Log.h"
#include "base/Transport.h"
#include "platform/IfaddrsInterfaceLister.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "platform/QtUdpTcpTransport.h"
#include "support/wireless/QtTestLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WirelessNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousSink_ = setLogSink([this](const std::string& l) { log.push_back(l); });
        for (const auto& i : lister.ipv4Interfaces()) {
            const auto address = hosttext::parseIPv4(i.address);
            ASSERT_TRUE(address && (*address >> 24) == 127)
                << "needs a loopback-only network (scripts/in-testenv); found " << i.name << " " << i.address;
        }
        ensureQtApplication();
    }
    void TearDown() override { setLogSink(previousSink_); }

    std::vector<std::string> log;
    QtClock clock;
    QtScheduler scheduler{clock};
    QtTransport transport;
    IfaddrsInterfaceLister lister;

private:
    LogSink previousSink_;
};
