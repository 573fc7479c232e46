// The main window controller behind the real client server, on loopback: the greeting a
// new client gets and the road of a client's click. The strip side of a click is a
// stand-in that answers as the strip manager does (it tells the controller the channel is
// now active).

#include "app/ViewController.h"
#include "client/ClientManager.h"

#include <gtest/gtest.h>

#include "base/Log.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "platform/QtTcpListener.h"
#include "platform/QtUdpTcpTransport.h"
#include "support/ManualScheduler.h"
#include "support/app/AppFakes.h"
#include "support/client/FakeClientPeer.h"
#include "support/client/FakeServicePublisher.h"
#include "support/client/TestCoreApp.h"
#include "support/transport/FakeTransport.h"

#include <QCoreApplication>

namespace {

// Runs on two schedulers: the server's follows real time and the Qt event loop, while the
// controller's is manual and is not advanced here, so periodic controller messages can't mix with
// the expected ones.
class ControllerOnRealServer : public ::testing::Test {
protected:
    ControllerOnRealServer()
    {
        testCoreApp();
        previous_ = setLogSink([](const std::string&) {});
        ClientManagerConfig config;
        // Port 0 lets the system pick a free port, so a run doesn't collide with another server;
        // the real number is read back below.
        config.port = 0;
        server = std::make_unique<ClientManager>(qtScheduler, transport, interfaces, listeners, publisher, config);

        ViewControllerDeps deps;
        deps.stripManager = [this] { return &strips; };
        deps.wirelessManager = [this] { return &wireless; };
        deps.engine = [this] { return &engine; };
        deps.clientManager = [this] { return server.get(); };
        deps.view = &view;
        deps.scheduler = &manualScheduler;  // the controller's own timers stay still
        deps.alerter = &alerter;
        deps.settings = &settings;
        deps.defaults = &defaults;
        deps.files = &files;
        deps.version = "0.1";
        vc = std::make_unique<ViewController>(std::move(deps));
        // Set before the controller starts, because the ChannelCount of the greeting is checked
        // against these 16 inputs.
        engine.inputs = 16;
        engine.outputs = 2;
        vc->viewDidLoad();
        vc->viewDidAppear();
        vc->devicesChanged("in-uid", "out-uid", std::nullopt);
        // The description reads like "port 40123"; dropping its first 5 characters leaves "40123".
        // It is read after the controller's start-up calls, as the fixture doesn't start the
        // server itself.
        port = static_cast<std::uint16_t>(std::stoi(server->localDescription().substr(5)));
        strips.onClientClick = [this](std::int32_t channel) { vc->setActive(true, channel); };
    }
    ~ControllerOnRealServer() override
    {
        // Detaching the delegate first keeps the closing peers from calling into a controller that
        // is about to go. The controller is destroyed before the server because its dependencies
        // hand out a pointer to it.
        server->setDelegate(nullptr);
        peers.clear();
        vc.reset();
        server.reset();
        QCoreApplication::processEvents();
        setLogSink(previous_);
    }

    bool spinUntil(const std::function<bool()>& done, int ms = 5000) { return spinWithPeers(peers, done, ms); }
    // Gathers messages until at least n have come or the time runs out, so the result can be
    // shorter or longer than n. Callers compare the whole list, which catches both.
    std::vector<Value> messages(FakeClientPeer& p, std::size_t n)
    {
        std::vector<Value> got;
        spinUntil([&] {
            for (auto& m : p.takeMessages()) got.push_back(m);
            return got.size() >= n;
        });
        return got;
    }
    // The peers are held by pointer, so a returned reference stays valid when later connects make
    // the vector grow. The from address is the local end of the connection, which lets one machine
    // appear as several hosts.
    FakeClientPeer& connect(const std::string& from)
    {
        peers.push_back(std::make_unique<FakeClientPeer>());
        EXPECT_TRUE(peers.back()->connect("127.0.0.1", port, from));
        return *peers.back();
    }
    static std::vector<std::string> commands(const std::vector<Value>& ms)
    {
        std::vector<std::string> out;
        for (const auto& m : ms) out.push_back(m.get("Command").stringValue());
        return out;
    }

    QtClock clock;
    QtScheduler qtScheduler{clock};
    ManualClock manualClock;
    ManualScheduler manualScheduler{manualClock};
    QtTransport transport;
    FakeInterfaceLister interfaces;
    QtTcpListenerFactory listeners;
    FakeServicePublisher publisher;
    std::unique_ptr<ClientManager> server;

    FakeEngine engine;
    FakeStripManager strips;
    FakeWireless wireless;
    FakeMainView view;
    RecordingAlerter alerter{&manualScheduler};
    FixedControllerSettings settings;
    MemoryDefaults defaults;
    MemoryShowFiles files;
    std::unique_ptr<ViewController> vc;

    std::vector<std::unique_ptr<FakeClientPeer>> peers;
    std::uint16_t port = 0;

private:
    LogSink previous_;
};

// Compared as a whole list, so the order of the greeting counts as well as its contents.
const std::vector<std::string> kGreeting = {"ChannelCount", "SampleRate",   "StreamChannels", "GroupNames",
                                            "Channels",     "SoloChannels", "ActiveChannels"};

TEST_F(ControllerOnRealServer, SevenMessageGreetingThenAClickReachesBothClientsTwice)
{
    auto& a = connect("127.0.0.1");
    auto greetingA = messages(a, 7);
    ASSERT_EQ(commands(greetingA), kGreeting);
    EXPECT_EQ(greetingA[0].get("Value"), Value(16));
    EXPECT_TRUE(greetingA[1].get("Value").isFloat32());
    // In the greeting SoloChannels and ActiveChannels are arrays, whereas the ActiveChannels sent
    // after a click is an ordered set, as checked below.
    EXPECT_TRUE(greetingA[5].get("Value").isArray());
    EXPECT_TRUE(greetingA[6].get("Value").isArray());

    auto& b = connect("127.0.0.2");
    ASSERT_EQ(commands(messages(b, 7)), kGreeting);
    // Both clients must be on the server's list before the click, or the broadcast could miss the
    // second one.
    ASSERT_TRUE(spinUntil([&] { return server->connectedSocketCount() == 2; }));

    Value click = Value::dictionary({{"Command", "ChannelClicked"}, {"Value", Value(3)}});
    ASSERT_TRUE(a.send(FakeClientPeer::frame(click)));
    for (FakeClientPeer* p : {&a, &b}) {
        auto got = messages(*p, 2);
        ASSERT_EQ(commands(got), (std::vector<std::string>{"ActiveChannels", "ChannelClicked"}));
        EXPECT_TRUE(got[0].get("Value").isOrderedSet());
        EXPECT_TRUE(got[0].get("Value").containsElement(Value(3)));
        EXPECT_EQ(got[1], click) << "the echo is the received dictionary, unchanged";
    }
    // Two clients heard of the click, but the strips got it once.
    EXPECT_EQ(strips.clientClicks, std::vector<std::int32_t>{3});
}

TEST_F(ControllerOnRealServer, StartStreamFromAClientSetsTheTargetToItsHost)
{
    auto& a = connect("127.0.0.2");
    // Waits out the greeting, so that StartStream comes from a client the controller has finished
    // welcoming.
    messages(a, 7);
    ASSERT_TRUE(a.send(FakeClientPeer::frame(Value::dictionary({{"Command", "StartStream"}}))));
    ASSERT_TRUE(spinUntil([&] { return server->streamHost().has_value(); }));
    EXPECT_EQ(*server->streamHost(), "127.0.0.2");
    a.close();
    // The close reaches the server through the event loop, so the stream host is checked after the
    // connection has left the list.
    ASSERT_TRUE(spinUntil([&] { return server->connectedSocketCount() == 0; }));
    EXPECT_FALSE(server->streamHost());
}

}  // namespace
