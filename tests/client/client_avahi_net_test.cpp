// The published DNS-SD service, seen through avahi-browse. Runs only inside the test
// environment, whose avahi-daemon is private and restricted to the loopback interface.

#include "client/ClientManager.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "platform/AvahiServicePublisher.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "platform/QtTcpListener.h"
#include "platform/QtUdpTcpTransport.h"
#include "support/transport/FakeTransport.h"

#include "support/client/TestCoreApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// Returns what the command wrote to its standard output, read until the command closes it. A
// command that can't be started gives the same empty string as one that prints nothing, and the
// exit status is not passed on.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The resolved ("=") lines of avahi-browse for our service type.
std::vector<std::string> browse()
{
    std::vector<std::string> lines;
    // The t option makes avahi-browse quit once it has listed what is known; without it the read
    // loop in run() would wait for an end that doesn't come.
    std::string out = run("avahi-browse -rpt _lumvara._tcp 2>/dev/null");
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        // A last line without a newline runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.rfind("=;", 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

class ClientAvahiNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* env = std::getenv("LUMVARA_IN_TESTENV");
        if (!env || std::string(env) != "1") GTEST_SKIP() << "needs the private avahi-daemon of scripts/in-testenv";
        testCoreApp();
        previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
        sinkSet_ = true;
    }
    void TearDown() override
    {
        // The manager goes first, while the scheduler, transport and publisher it was built on
        // still exist. Pending events then run, and the sink is put back last because it writes to
        // this fixture's logs.
        manager.reset();
        QCoreApplication::processEvents();
        if (sinkSet_) setLogSink(previousSink_);
    }

    // The condition is tested before the clock, so one that already holds returns true without
    // running an event. The limit is checked between rounds, so a slow condition such as browse()
    // can overrun it.
    bool spinUntil(const std::function<bool()>& done, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }
    std::size_t count(const std::string& needle) const
    {
        std::size_t n = 0;
        for (const auto& l : logs)
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }

    QtClock clock;
    QtScheduler scheduler{clock};
    QtTransport transport;
    FakeInterfaceLister interfaces;
    QtTcpListenerFactory listeners;
    AvahiServicePublisher publisher;
    std::unique_ptr<ClientManager> manager;
    std::vector<std::string> logs;

private:
    LogSink previousSink_;
    // Stays false when SetUp skips, since TearDown runs even then and would otherwise install an
    // empty previousSink_ over the sink in use.
    bool sinkSet_ = false;
};

TEST_F(ClientAvahiNet, ServiceIsSeenWithPortAndTxtAndRepublishedOnRestart)
{
    manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher);
    manager->startListening();
    ASSERT_TRUE(spinUntil([&] { return count("Bonjour Service Published") == 1; }));
    // The text stops after the opening bracket of the name, so whatever name was published passes.
    EXPECT_EQ(count("Bonjour Service Published: domain(local.) type(_lumvara._tcp.) name("), 1u);
    EXPECT_EQ(count("port(57576)"), 1u);

    auto lines = browse();
    ASSERT_EQ(lines.size(), 1u);
    // The semicolons on both sides make this match a whole field, not digits inside a longer
    // value.
    EXPECT_NE(lines[0].find(";57576;"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"cow=moo\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"duck=quack\""), std::string::npos) << lines[0];

    manager->startListening();
    // The first line is still in logs, so the second publication shows as a count of 2.
    ASSERT_TRUE(spinUntil([&] { return count("Bonjour Service Published") == 2; }));
    EXPECT_EQ(browse().size(), 1u) << "the restart replaced the service, it did not add one";
}

TEST_F(ClientAvahiNet, NameCollisionRenames)
{
    AvahiServicePublisher other;
    struct Names : ServicePublisherDelegate {
        std::vector<std::string> published, failed;
        void serviceDidPublish(const std::string&, const std::string&, const std::string& n, int) override
        {
            published.push_back(n);
        }
        void serviceDidNotPublish(const std::string&, const std::string&, const std::string&,
                                  const std::string& e) override
        {
            failed.push_back(e);
        }
    } first, second;
    publisher.setDelegate(&first);
    other.setDelegate(&second);
    publisher.publish("local.", "_lumvara._tcp.", "Stage Left", 57576, {{"cow", "moo"}});
    // Waiting for either outcome lets a failure end the wait at once. The second publisher asks
    // only after the first holds the name, which settles which of the two is renamed.
    ASSERT_TRUE(spinUntil([&] { return !first.published.empty() || !first.failed.empty(); }));
    other.publish("local.", "_lumvara._tcp.", "Stage Left", 57577, {{"cow", "moo"}});
    ASSERT_TRUE(spinUntil([&] { return !second.published.empty() || !second.failed.empty(); }));
    ASSERT_EQ(first.published, std::vector<std::string>{"Stage Left"});
    ASSERT_EQ(second.published.size(), 1u);
    EXPECT_NE(second.published[0], "Stage Left");
    EXPECT_EQ(browse().size(), 2u);
    // Both delegates are locals that are destroyed before either publisher, so the pointers are
    // cleared while the delegates still exist.
    publisher.setDelegate(nullptr);
    other.setDelegate(nullptr);
}

TEST_F(ClientAvahiNet, NoDaemonIsALoggedFailure)
{
    // The bus connection is cached per process, so the daemon-less run gets a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set inside the child process, before the manager is built, so the parent
    // keeps its own bus address. The child reports through its exit code: 0 needs the failure
    // logged once, no publication logged and no client connected. _Exit leaves without running the
    // fixture's teardown.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumvara-no-bus", 1);
            manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher);
            manager->startListening();
            bool failed =
                spinUntil([&] { return count("Failed to Publish Service: domain(local.) type(_lumvara._tcp.)") == 1; });
            std::_Exit(failed && count("Bonjour Service Published") == 0 && manager->connectedSocketCount() == 0 ? 0
                                                                                                                 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// When avahi-daemon restarts, the service is published again with the new daemon, without
// waiting for anything else to happen.
TEST_F(ClientAvahiNet, ServiceIsPublishedAgainAfterTheDaemonRestarts)
{
    const char* hook = std::getenv("LUMVARA_TESTENV_RESTART_AVAHI");
    if (!hook || !*hook) GTEST_SKIP() << "needs the avahi restart hook of scripts/in-testenv";
    manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher);
    manager->startListening();
    ASSERT_TRUE(spinUntil([&] { return count("Bonjour Service Published") == 1; }));
    // Services of the tests run just before on the same daemon may still be listed for a moment.
    ASSERT_TRUE(spinUntil([&] { return browse().size() == 1; }, 10000));

    // system() blocks this thread, so the Qt events caused by the restart are handled in the
    // spinUntil calls that follow.
    ASSERT_EQ(std::system(hook), 0);
    // Nothing here calls startListening() a second time, so the second publication has to come
    // from the reaction to the daemon's return.
    EXPECT_TRUE(spinUntil([&] { return count("Bonjour Service Published") == 2; }, 20000));
    EXPECT_TRUE(spinUntil([&] { return browse().size() == 1; }, 10000));
    EXPECT_EQ(count("Failed to Publish Service"), 0u);
}

}  // namespace
