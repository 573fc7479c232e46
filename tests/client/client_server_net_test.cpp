// The client server on real loopback sockets (Qt Network), with remote clients played by
// plain POSIX sockets.

#include "client/ClientManager.h"

#include <gtest/gtest.h>

#include "base/BinaryPlist.h"
#include "base/KeyedArchive.h"
#include "base/Log.h"
#include "platform/QtClock.h"
#include "platform/QtScheduler.h"
#include "platform/QtTcpListener.h"
#include "platform/QtUdpTcpTransport.h"
#include "support/client/FakeClientPeer.h"
#include "support/client/FakeServicePublisher.h"
#include "support/client/HandMadeArchive.h"
#include "support/transport/FakeTransport.h"

#include "support/client/TestCoreApp.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

Value message(const std::string& command) { return Value::dictionary({{"Command", command}}); }

// Listeners whose accepted sockets get small buffers, so a peer that never reads stalls soon.
class SmallBufferListeners : public TcpListenerFactory {
public:
    // The flag is read when a listener is made, so a test must set small before it calls start();
    // setting it later leaves the existing listener with default buffers.
    std::shared_ptr<TcpListener> makeTcpListener() override
    {
        auto l = std::make_shared<QtTcpListener>();
        if (small) l->setAcceptedBufferSizes(4096, 4096);
        return l;
    }
    bool small = false;
};

// Each callback stores its argument first and then runs the hook, if one is set, so a hook already
// finds its own entry in the lists. Entries in connects stay after a disconnect: the list counts
// connections ever made, which peer() relies on, and is not a list of live sockets.
struct Recorder : ClientManagerDelegate {
    std::vector<ClientSocket*> connects;
    std::vector<std::optional<std::string>> disconnectErrors;
    std::vector<Value> messages;
    std::function<void(ClientSocket&)> onConnect;
    std::function<void(const Value&, ClientSocket&)> onMessage;
    void connected(ClientSocket& s) override
    {
        connects.push_back(&s);
        if (onConnect) onConnect(s);
    }
    void disconnected(const std::optional<std::string>& e, ClientSocket&) override { disconnectErrors.push_back(e); }
    void messageReceived(const Value& m, ClientSocket& from) override
    {
        messages.push_back(m);
        if (onMessage) onMessage(m, from);
    }
};

class ClientServerNet : public ::testing::Test {
protected:
    ClientServerNet()
    {
        testCoreApp();
        previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
    }
    ~ClientServerNet() override
    {
        // The manager goes first, while the recorder, the peers and the log sink still exist for
        // whatever its teardown calls. The sink is put back last because it captures this and
        // writes to logs, which must not be reached once the fixture is gone.
        manager.reset();
        peers.clear();
        QCoreApplication::processEvents();
        setLogSink(previousSink_);
    }

    void start(ClientManagerConfig config = {})
    {
        config.port = 0;  // a free port: the fixed one is for the published-service test
        config.listenAddress = "";
        manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher, config);
        manager->setDelegate(&recorder);
        manager->startListening();
        std::string d = manager->localDescription();
        // With port 0 the system picks the port, so it has to be read back from the manager. The
        // number is expected after a five-character prefix; stoi stops at the first non-digit and
        // throws if there is no number there.
        port = static_cast<std::uint16_t>(std::stoi(d.substr(5)));
        ASSERT_GT(port, 0);
    }

    // The peers are handed over along with the condition, since both ends of each connection live
    // in this one thread and a blocking wait would stall the server too. The result is false when
    // ms runs out first.
    bool spinUntil(const std::function<bool()>& done, int ms = 5000) { return spinWithPeers(peers, done, ms); }

    // Spins until `n` whole messages have come to `p`, and returns their commands.
    std::vector<std::string> commands(FakeClientPeer& p, std::size_t n)
    {
        // One pass can take several commands, so the result may hold more than n. On a time-out it
        // holds what did come, and the caller's EXPECT_EQ then shows the difference.
        std::vector<std::string> got;
        spinUntil([&] {
            for (auto& c : p.takeCommands()) got.push_back(c);
            return got.size() >= n;
        });
        return got;
    }

    FakeClientPeer& peer(const std::string& from = "127.0.0.1", int receiveBuffer = 0)
    {
        peers.push_back(std::make_unique<FakeClientPeer>());
        EXPECT_TRUE(peers.back()->connect("127.0.0.1", port, from, receiveBuffer));
        // Waiting for one more connect than recorded so far means that on success
        // recorder.connects.back() is this peer's socket, which several tests use right after the
        // call.
        std::size_t want = recorder.connects.size() + 1;
        EXPECT_TRUE(spinUntil([&] { return recorder.connects.size() >= want; }));
        return *peers.back();
    }

    // Declaration order matters: the scheduler is built from the clock, and the manager comes
    // after the objects it is constructed with.
    QtClock clock;
    QtScheduler scheduler{clock};
    QtTransport transport;
    FakeInterfaceLister interfaces;
    SmallBufferListeners listeners;
    FakeServicePublisher publisher;
    Recorder recorder;
    std::unique_ptr<ClientManager> manager;
    std::vector<std::unique_ptr<FakeClientPeer>> peers;
    std::vector<std::string> logs;
    std::uint16_t port = 0;

private:
    LogSink previousSink_;
};

TEST_F(ClientServerNet, HeaderBytesForA1234ByteBody)
{
    start();
    // A dictionary whose archive is exactly 1234 bytes.
    Value v;
    // The archive is larger than its payload by an overhead that is not computed here, so the
    // payload size is searched for. If no n fits, v keeps the last try and the ASSERT_EQ below
    // stops the test.
    for (std::size_t n = 500; n < 1300; ++n) {
        v = Value::dictionary({{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(n, 9))}});
        if (archiveKeyed(v).size() == 1234) break;
    }
    auto body = archiveKeyed(v);
    ASSERT_EQ(body.size(), 1234u);
    auto& a = peer();
    manager->sendDictionaryToEveryone(v);
    ASSERT_TRUE(spinUntil([&] { return a.received.size() >= 8 + 1234; }));
    // Two little-endian 32-bit numbers: 0x7B is 123, and D2 04 is 210 + 4 * 256 = 1234, the body
    // length without the header. The explicit length 8 keeps the zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(a.received.substr(0, 8), std::string("\x7B\x00\x00\x00\xD2\x04\x00\x00", 8));
    EXPECT_EQ(a.received.substr(8), std::string(body.begin(), body.end()));
}

TEST_F(ClientServerNet, FramesDribbledAndTwoInOneWrite)
{
    start();
    auto& a = peer();
    std::string first = FakeClientPeer::frame(message("ChannelClicked"));
    for (char ch : first) {
        ASSERT_TRUE(a.send(std::string(1, ch)));
        QCoreApplication::processEvents();  // let the server see the pieces one by one
    }
    ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() == 1; }));
    // The second frame starts right where the first ends, so a reader that threw away the bytes
    // left over after one frame would lose StopStream.
    ASSERT_TRUE(a.send(FakeClientPeer::frame(message("Clear")) + FakeClientPeer::frame(message("StopStream"))));
    ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() == 3; }));
    EXPECT_EQ(recorder.messages[0].get("Command"), Value("ChannelClicked"));
    EXPECT_EQ(recorder.messages[1].get("Command"), Value("Clear"));
    EXPECT_EQ(recorder.messages[2].get("Command"), Value("StopStream"));

    manager->sendDictionaryToEveryone(message("A"));
    manager->sendDictionaryToEveryone(message("B"));
    EXPECT_EQ(commands(a, 2), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ClientServerNet, MalformedInputAndAClientThatKeepsReceiving)
{
    start();
    auto& bystander = peer("127.0.0.2");
    // closes tells whether the server must drop the connection. A bad length leaves no way to find
    // the next frame, while a bad body of known length can be skipped and the connection kept.
    struct Case {
        const char* name;
        std::string bytes;
        bool closes;
    };
    std::string garbage(64, '\x5A');
    // Writes the length low byte first: for 64 the bytes are 40 00 00 00. 0x80000000 is the
    // smallest value that turns negative when read as a signed 32-bit number.
    auto headerFor = [](std::uint32_t len) {
        std::string h("\x7B\x00\x00\x00", 4);
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
        return h;
    };
    std::vector<Case> table = {
        {"zero length", headerFor(0), true},
        {"negative length", headerFor(0x80000000u), true},
        {"2 GB length", headerFor(0x7FFFFFFFu), true},
        {"garbage archive", headerFor(static_cast<std::uint32_t>(garbage.size())) + garbage, false},
        {"array root", FakeClientPeer::frame(Value::array({Value("Clear")})), false},
    };
    for (const auto& h : hostileArchives())  // other classes, cycles, reference bombs, ...
        table.push_back(
            {h.name,
             headerFor(static_cast<std::uint32_t>(h.bytes.size())) + std::string(h.bytes.begin(), h.bytes.end()),
             false});
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        recorder.messages.clear();
        auto& bad = peer("127.0.0.1");
        ASSERT_TRUE(bad.send(c.bytes));
        if (c.closes) {
            EXPECT_TRUE(spinUntil([&] { return bad.closedByServer(); }));
        } else {
            // A good frame right behind the bad one shows that exactly the bad body was skipped.
            // The count of one also shows that the bad frame itself gave no message.
            ASSERT_TRUE(bad.send(FakeClientPeer::frame(message("Clear"))));
            ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() == 1; }));
            EXPECT_FALSE(bad.closedByServer());
            bad.close();
        }
        bystander.takeFrames();
        manager->sendDictionaryToEveryone(message("ActiveChannels"));
        EXPECT_EQ(commands(bystander, 1), (std::vector<std::string>{"ActiveChannels"}));
    }
    // The peers that were kept open closed themselves above, and the server learns of that only
    // through events, hence the wait. The one socket left is the bystander.
    EXPECT_TRUE(spinUntil([&] { return manager->connectedSocketCount() == 1; }));
}

TEST_F(ClientServerNet, StreamGoesToTheTargetHostOnly)
{
    start();
    ClientSocket* first = nullptr;
    // The manager does not act on these commands by itself in this test; the hook plays the
    // application and turns them into stream calls for the sending socket.
    recorder.onMessage = [&](const Value& m, ClientSocket& from) {
        if (m.get("Command") == Value("StartStream")) manager->startStreamTo(from);
        if (m.get("Command") == Value("StopStream")) manager->stopStreamTo(from);
    };
    auto& a = peer("127.0.0.1");
    first = recorder.connects.back();
    auto& b = peer("127.0.0.2");
    EXPECT_EQ(recorder.connects.back()->connectedHost(), "127.0.0.2") << "not an IPv4-mapped IPv6 text";
    EXPECT_EQ(first->connectedHost(), "127.0.0.1");

    ASSERT_TRUE(a.send(FakeClientPeer::frame(message("StartStream"))));
    ASSERT_TRUE(spinUntil([&] { return manager->streamHost().has_value(); }));
    EXPECT_EQ(*manager->streamHost(), "127.0.0.1");
    // This second connection never asks for the stream, yet gets it: the target is a host, not a
    // socket.
    auto& a2 = peer("127.0.0.1");
    manager->sendStream(message("StreamData"));
    manager->sendDictionaryToEveryone(message("LevelData"));
    EXPECT_EQ(commands(a, 2), (std::vector<std::string>{"StreamData", "LevelData"}));
    EXPECT_EQ(commands(a2, 2), (std::vector<std::string>{"StreamData", "LevelData"}));
    EXPECT_EQ(commands(b, 1), (std::vector<std::string>{"LevelData"})) << "LevelData first: no stream frame";

    ASSERT_TRUE(b.send(FakeClientPeer::frame(message("StopStream"))));  // another host: no change
    // An unchanged host gives nothing to wait for, so the test waits for the message instead.
    // Recording and hook run in the same callback, so stopStreamTo has returned by the time the
    // spin sees the second message.
    ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() == 2; }));
    EXPECT_EQ(manager->streamHost(), std::optional<std::string>("127.0.0.1"));
    ASSERT_TRUE(b.send(FakeClientPeer::frame(message("StartStream"))));  // takes it over
    ASSERT_TRUE(spinUntil([&] { return recorder.messages.size() == 3; }));
    EXPECT_EQ(manager->streamHost(), std::optional<std::string>("127.0.0.2"));
}

TEST_F(ClientServerNet, RestartDropsClients)
{
    start();
    auto& a = peer();
    auto& b = peer("127.0.0.2");
    manager->startListening();
    // Checked without spinning: the old sockets are gone when startListening returns. The peers
    // notice through events, and the delegate gets no disconnected call for them. The port field
    // still holds the first port, and a restart on port 0 may pick another.
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
    EXPECT_TRUE(spinUntil([&] { return a.closedByServer() && b.closedByServer(); }));
    EXPECT_TRUE(recorder.disconnectErrors.empty());
}

TEST_F(ClientServerNet, SetupWriteTimeOutDropsAClientThatNeverReads)
{
    listeners.small = true;
    ClientManagerConfig config;
    config.setupWriteTimeout = 0.3;
    start(config);
    auto& a = peer("127.0.0.1", 4096);
    // Far more than both small socket buffers hold, inside the 1 MiB frame limit.
    Value big =
        Value::dictionary({{"Command", "Channels"}, {"Value", Value::data(std::vector<std::uint8_t>(900000, 1))}});
    // Reading stops only after the connection is up, so the stall hits the big write and not the
    // connect.
    a.reading = false;
    manager->sendDictionaryTo(*recorder.connects.back(), big);
    ASSERT_TRUE(spinUntil([&] { return !recorder.disconnectErrors.empty(); }, 10000));
    EXPECT_EQ(recorder.disconnectErrors[0], std::optional<std::string>(kTcpWriteTimeoutError));
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
}

TEST_F(ClientServerNet, StalledStreamClientIsDroppedAtTheBacklogBound)
{
    listeners.small = true;
    ClientManagerConfig config;
    config.maxBacklogBytes = 200000;
    start(config);
    auto& stalled = peer("127.0.0.1", 4096);
    auto& reader = peer("127.0.0.2");
    stalled.reading = false;
    Value block =
        Value::dictionary({{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(50000, 3))}});
    // The reader drains its frames as they come; the stalled peer's backlog only grows.
    for (int i = 0; i < 10 && recorder.disconnectErrors.empty(); ++i) {
        manager->sendDictionaryToEveryone(block);
        commands(reader, 1);
    }
    ASSERT_TRUE(spinUntil([&] { return !recorder.disconnectErrors.empty(); }));
    EXPECT_EQ(manager->connectedSocketCount(), 1u);
    EXPECT_EQ(manager->connectedSockets()[0]->connectedHost(), "127.0.0.2");
}

TEST_F(ClientServerNet, DatagramsFromAConnectedHostOnly)
{
    start();
    std::uint16_t udpPort = manager->udpPort();
    ASSERT_GT(udpPort, 0);
    // Keeps the endpoints alive to the end of the test, so none is destroyed while its datagram
    // may still be on the way.
    std::vector<std::shared_ptr<UdpEndpoint>> senders;
    auto sendFrom = [&](const std::string& host, const char* command) {
        auto archive = archiveKeyed(message(command));
        senders.push_back(transport.makeUdpEndpoint());
        ASSERT_TRUE(senders.back()->bindToPort(0, host));
        senders.back()->sendData(std::string(archive.begin(), archive.end()), "127.0.0.1", udpPort, 1);
    };
    sendFrom("127.0.0.5", "Clear");  // no connection from 127.0.0.5 yet: dropped
    // The wait must come before the peer connects; otherwise the first datagram might be judged
    // when its host already has a connection.
    ASSERT_TRUE(
        spinUntil([&] { return !logs.empty() && logs.back().find("Dropped a datagram") != std::string::npos; }));
    peer("127.0.0.5");
    sendFrom("127.0.0.5", "ResetWarnings");
    ASSERT_TRUE(spinUntil([&] { return !recorder.messages.empty(); }));
    // Exactly one message shows that the early Clear was discarded, not held back until the host
    // connected.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].get("Command"), Value("ResetWarnings"));
}

}  // namespace
