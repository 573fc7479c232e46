/*
 * Exercises the client server and its frame codec against fake connections, a recording publisher
 * and a hand-driven clock, so time-outs of many seconds pass at once. Bytes put in with peerSends
 * are cut into frames, unarchived and handed to the Recorder; what the server answers is read back
 * from each connection's list of writes. Some accepts and closes wait in the scheduler, which is
 * why tests call runDue() before they look at the result. Log lines are collected too, as they are
 * the visible trace of dropped messages and refused clients. Tests that change a limit build a new
 * manager with it.
 */
#include "client/ClientManager.h"

#include <gtest/gtest.h>

#include "base/BinaryPlist.h"
#include "base/KeyedArchive.h"
#include "base/Log.h"
#include "support/ManualScheduler.h"
#include "support/client/FakeServicePublisher.h"
#include "support/client/HandMadeArchive.h"
#include "support/transport/FakeTcpListener.h"
#include "support/transport/FakeTransport.h"

#include <algorithm>

namespace {

// The header gives the size of the archive alone, without its own 8 bytes: a 200-byte archive
// makes a frame of 208.
std::string frameOf(const Value& v)
{
    auto body = archiveKeyed(v);
    return encodeClientHeader(body.size()) + std::string(body.begin(), body.end());
}

Value message(const std::string& command) { return Value::dictionary({{"Command", command}}); }

// Splits what a fake connection was sent back into dictionaries, checking the framing.
std::vector<Value> framesIn(const std::string& bytes)
{
    ClientFrameDecoder d;
    d.append(bytes);
    std::vector<Value> out;
    std::vector<std::uint8_t> body;
    ClientMessageHeader h;
    while (d.next(body, &h) == ClientFrameDecoder::Result::Frame) {
        EXPECT_EQ(h.tag, 123);
        auto v = unarchiveKeyed(body);
        EXPECT_TRUE(v);
        // A gtest ASSERT can't be used in a function that returns a value, so a body that fails to
        // unarchive is reported above and left out here.
        if (v) out.push_back(*v);
    }
    EXPECT_EQ(d.buffered(), 0u) << "a partial frame was left over";
    return out;
}

std::vector<std::string> commandsIn(const std::string& bytes)
{
    std::vector<std::string> out;
    for (const auto& v : framesIn(bytes)) out.push_back(v.get("Command").stringValue());
    return out;
}

// Each callback records first and then runs its hook, so a hook sees its own event already in the
// lists. A disconnect keeps the host as text, so tests can check it without touching a socket that
// may be gone.
struct Recorder : ClientManagerDelegate {
    std::vector<ClientSocket*> connects;
    std::vector<std::pair<std::optional<std::string>, std::string>> disconnects;  // error, host
    std::vector<std::pair<Value, ClientSocket*>> messages;
    std::function<void(ClientSocket&)> onConnect;
    std::function<void(const Value&, ClientSocket&)> onMessage;

    void connected(ClientSocket& s) override
    {
        connects.push_back(&s);
        if (onConnect) onConnect(s);
    }
    void disconnected(const std::optional<std::string>& error, ClientSocket& s) override
    {
        disconnects.push_back({error, s.connectedHost()});
    }
    void messageReceived(const Value& m, ClientSocket& from) override
    {
        messages.push_back({m, &from});
        if (onMessage) onMessage(m, from);
    }
};

class ClientManagerTest : public ::testing::Test {
protected:
    ClientManagerTest()
    {
        // Installed before the manager is built, so that lines logged during its construction are
        // caught as well.
        previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
        config.port = 57576;
        manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher, config);
        manager->setDelegate(&recorder);
    }
    ~ClientManagerTest() override
    {
        // With the manager gone, one more second is run so that work still queued finishes while
        // the fakes and the log list exist. The sink refers to this fixture and is therefore
        // replaced last.
        manager.reset();
        scheduler.advance(1.0);
        setLogSink(previousSink_);
    }

    // The listener made most recently, which after a second startListening() is the new one. It
    // needs a startListening() before it.
    FakeTcpListener& listener() { return *listeners.last(); }
    // The accept is delivered by runDue(), so on return the manager has already listed or refused
    // the client.
    std::shared_ptr<FakeServerConnection> connect(const std::string& host, std::uint16_t port = 50000)
    {
        auto c = listener().peerConnects(host, port);
        scheduler.runDue();
        return c;
    }
    bool logged(const std::string& needle) const
    {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const auto& l) { return l.find(needle) != std::string::npos; });
    }

    ManualClock clock;
    // Declared after the clock it reads and before the fakes that hold it, since members are built
    // in this order and destroyed in reverse.
    ManualScheduler scheduler{clock};
    FakeTransport transport{scheduler};
    FakeInterfaceLister interfaces{{{"lo", "127.0.0.1"}, {"eth0", "10.1.2.3"}, {"eth1", "192.168.7.9"}}};
    FakeTcpListenerFactory listeners{scheduler};
    FakeServicePublisher publisher;
    ClientManagerConfig config;
    Recorder recorder;
    std::unique_ptr<ClientManager> manager;
    std::vector<std::string> logs;

private:
    LogSink previousSink_;
};

TEST(ClientFrame, HeaderIsTagThenLengthLittleEndian)
{
    // 123 is 0x7B and 1234 is 0x04D2, so the low bytes come first as 7B and D2 04. The explicit 8
    // keeps the zero bytes; without it the string would end at the first of them.
    EXPECT_EQ(encodeClientHeader(1234), std::string("\x7B\x00\x00\x00\xD2\x04\x00\x00", 8));
    auto h = decodeClientHeader(reinterpret_cast<const std::uint8_t*>("\x7B\x00\x00\x00\xD2\x04\x00\x00"));
    EXPECT_EQ(h.tag, 123);
    EXPECT_EQ(h.length, 1234);
}

TEST(ClientFrame, DecodesFramesSplitAnywhere)
{
    std::string stream = frameOf(message("A")) + frameOf(message("B")) + frameOf(message("C"));
    // Pieces of 1 and 3 cut through the headers, 8 is exactly one header, and the full size
    // delivers three frames in a single append. That last case is why next() is called until it
    // stops returning frames.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{97}, stream.size()}) {
        ClientFrameDecoder d;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            d.append(std::string_view(stream).substr(at, piece));
            std::vector<std::uint8_t> body;
            while (d.next(body) == ClientFrameDecoder::Result::Frame)
                got.push_back(unarchiveKeyed(body)->get("Command").string());
        }
        EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "C"})) << "pieces of " << piece;
    }
}

TEST(ClientFrame, OutOfRangeLengthsFailForGood)
{
    // The length is read as signed, so the table covers zero, negatives and 1048577, one above the
    // limit. The smallest value is written as a subtraction because 2147483648 doesn't fit an int.
    for (std::int32_t length : {0, -1, -2147483647 - 1, (1 << 20) + 1}) {
        ClientFrameDecoder d;
        std::string header = encodeClientHeader(static_cast<std::uint32_t>(length));
        d.append(header);
        std::vector<std::uint8_t> body;
        EXPECT_EQ(d.next(body), ClientFrameDecoder::Result::BadLength) << length;
        // A good frame after a bad length must not revive the decoder: once a length can't be
        // believed, the start of the next header is unknown.
        d.append(frameOf(message("A")));
        EXPECT_EQ(d.next(body), ClientFrameDecoder::Result::BadLength) << length;
    }
    ClientFrameDecoder d;
    // NeedMore means that the length 1048576 was accepted and the decoder is waiting for the body.
    d.append(encodeClientHeader(1 << 20));
    std::vector<std::uint8_t> body;
    EXPECT_EQ(d.next(body), ClientFrameDecoder::Result::NeedMore) << "1 MiB itself is allowed";
}

TEST_F(ClientManagerTest, StartListeningListensPublishesAndBindsUdp)
{
    manager->startListening();
    ASSERT_TRUE(listener().isListening());
    EXPECT_EQ(listener().localPort(), 57576);
    EXPECT_EQ(listener().address, "");
    ASSERT_EQ(publisher.publications.size(), 1u);
    const auto& p = publisher.publications[0];
    EXPECT_EQ(p.domain, "local.");
    EXPECT_EQ(p.type, "_lumvara._tcp.");
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.port, 57576);
    EXPECT_EQ(p.txt, (ServicePublisher::TxtRecord{{"cow", "moo"}, {"duck", "quack"}}));
    ASSERT_EQ(transport.udp.size(), 1u);
    EXPECT_TRUE(transport.udp[0]->receiving);
    EXPECT_TRUE(transport.udp[0]->bound());
    // With the server listening and no stream target, the port reads -1.
    EXPECT_EQ(manager->streamPort(), -1);
    EXPECT_EQ(manager->localDescription(), "port 57576");
    EXPECT_TRUE(logged("Name: eth0, addr: 10.1.2.3, mask : "));
    EXPECT_FALSE(logged("Name: lo"));

    // The log line carries the name reported back by the publisher, not the one that was asked
    // for.
    publisher.succeed("studio");
    EXPECT_TRUE(logged("Bonjour Service Published: domain(local.) type(_lumvara._tcp.) name(studio) port(57576)"));
    publisher.failWith("no daemon");
    EXPECT_TRUE(logged("Failed to Publish Service: domain(local.) type(_lumvara._tcp.) name() - no daemon"));
}

TEST_F(ClientManagerTest, FailuresAreLoggedAndNothingIsPublished)
{
    // Both failures are set at once to show that they are independent: a failed listen stops the
    // publication, yet the UDP socket is still tried and its own error logged.
    listeners.failAccept = true;
    transport.failBind = true;
    manager->startListening();
    EXPECT_TRUE(logged("Error in acceptOnPort:error: -> Address already in use"));
    EXPECT_TRUE(publisher.publications.empty());
    EXPECT_TRUE(logged("Error binding: "));
    transport.failBind = false;
    // The bind now works, so the second start gets as far as receiving and fails there.
    transport.failReceive = true;
    manager->startListening();
    EXPECT_TRUE(logged("Error receiving: "));
}

TEST_F(ClientManagerTest, ClientsAreKeptInAcceptOrderAndGreeted)
{
    // The manager lists a socket before it calls connected(), so the counts agree inside the hook:
    // 1 and 1 for the first client, 2 and 2 for the second. The greeting can thus be sent from
    // within the callback.
    recorder.onConnect = [&](ClientSocket& s) {
        EXPECT_EQ(manager->connectedSocketCount(), recorder.connects.size()) << "listed before connected:";
        manager->sendDictionaryTo(s, message("ChannelCount"));
        manager->sendDictionaryTo(s, message("SampleRate"));
    };
    manager->startListening();
    auto a = connect("127.0.0.1", 40001);
    // An IPv4 address in its IPv6-mapped form is reduced to the plain one. Hosts are matched by
    // this text, for instance when the stream target is chosen, so one machine must not appear
    // under two spellings.
    auto b = connect("::ffff:127.0.0.2", 40002);
    ASSERT_EQ(manager->connectedSocketCount(), 2u);
    auto list = manager->connectedSockets();
    EXPECT_EQ(list[0]->connectedHost(), "127.0.0.1");
    EXPECT_EQ(list[1]->connectedHost(), "127.0.0.2");
    EXPECT_EQ(list[1]->connectedPort(), 40002);
    EXPECT_TRUE(logged("Accepted new socket from 127.0.0.2:40002. Socket count now 2"));
    // Each greeting frame: header write (tag 100) then body write (tag 101), both with the 5 s time-out.
    ASSERT_EQ(a->writes.size(), 4u);
    for (std::size_t i = 0; i < a->writes.size(); ++i) {
        EXPECT_EQ(a->writes[i].tag, i % 2 == 0 ? 100 : 101);
        EXPECT_DOUBLE_EQ(a->writes[i].timeout, 5.0);
    }
    EXPECT_EQ(commandsIn(a->allWritten()), (std::vector<std::string>{"ChannelCount", "SampleRate"}));
    // One read is outstanding after the accept, which is what lets the client's first bytes in.
    EXPECT_EQ(a->pendingReads(), 1u);

    manager->sendDictionaryToEveryone(message("LevelData"));
    EXPECT_EQ(commandsIn(b->allWritten()), (std::vector<std::string>{"ChannelCount", "SampleRate", "LevelData"}));
    EXPECT_LT(b->writes.back().timeout, 0) << "broadcasts have no time-out";
}

TEST_F(ClientManagerTest, BroadcastHeaderCarriesTheArchiveLength)
{
    manager->startListening();
    auto a = connect("127.0.0.1");
    // A body of more than 1000 bytes needs at least two bytes of the length field, so a wrong byte
    // order would show.
    Value v = Value::dictionary({{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(1000, 5))}});
    manager->sendDictionaryToEveryone(v);
    // No onConnect hook is set here, so there is no greeting and the two writes are the header and
    // body of the broadcast.
    ASSERT_EQ(a->writes.size(), 2u);
    auto body = archiveKeyed(v);
    EXPECT_EQ(a->writes[0].data, encodeClientHeader(body.size()));
    EXPECT_EQ(a->writes[1].data, std::string(body.begin(), body.end()));
}

TEST_F(ClientManagerTest, MessagesArriveWhateverTheSplit)
{
    manager->startListening();
    auto a = connect("127.0.0.1");
    std::string both = frameOf(message("ChannelClicked")) + frameOf(message("Clear"));
    // Feeds two frames one byte at a time, which gives two messages; the single piece after the
    // loop adds two more, four in all.
    for (char ch : both) {
        a->peerSends(std::string(1, ch));
        scheduler.runDue();
    }
    a->peerSends(both);  // two frames in one piece
    ASSERT_EQ(recorder.messages.size(), 4u);
    EXPECT_EQ(recorder.messages[0].first.get("Command"), Value("ChannelClicked"));
    EXPECT_EQ(recorder.messages[3].first.get("Command"), Value("Clear"));
    EXPECT_EQ(recorder.messages[0].second, manager->connectedSockets()[0]);
}

// The closes field tells the two kinds of bad input apart. A bad length loses the position of the
// next frame, so the client is closed; a bad body behind a correct length costs just that message.
struct BadInput {
    const char* name;
    std::string bytes;
    bool closes;
};

TEST_F(ClientManagerTest, MalformedInputIsDroppedAndOtherClientsCarryOn)
{
    auto archive = [](const Value& v) {
        auto b = archiveKeyed(v);
        return std::string(b.begin(), b.end());
    };
    std::string garbage(40, '\xAB');
    // As a signed number 0xFFFFFFF0 is -16, which gives the negative case.
    std::vector<BadInput> table = {
        {"zero length", encodeClientHeader(0), true},
        {"negative length", encodeClientHeader(0xFFFFFFF0u), true},
        {"length over 1 MiB", encodeClientHeader((1u << 20) + 1), true},
        {"garbage body", encodeClientHeader(garbage.size()) + garbage, false},
        {"array root", frameOf(Value::array({Value(1)})), false},
        {"string root", frameOf(Value("Clear")), false},
        {"plain plist body",
         [&] {
             BinaryPlistWriter w;
             w.addString("Clear");
             auto b = w.finish(0);
             return encodeClientHeader(b.size()) + std::string(b.begin(), b.end());
         }(),
         false},
        {"truncated archive",
         [&] {
             // The header counts the shortened bytes, so the frame is whole and the fault lies in
             // the archive alone.
             std::string a = archive(message("Clear"));
             a.pop_back();
             return encodeClientHeader(a.size()) + a;
         }(),
         false},
    };
    for (const auto& h : hostileArchives())  // other classes, cycles, reference bombs, ...
        table.push_back(
            {h.name, encodeClientHeader(h.bytes.size()) + std::string(h.bytes.begin(), h.bytes.end()), false});
    manager->startListening();
    // Stays connected through every row, to show that one client's bad input leaves the others
    // untouched.
    auto bystander = connect("127.0.0.2");
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        recorder.messages.clear();
        logs.clear();
        auto bad = connect("127.0.0.1");
        bad->peerSends(c.bytes);
        scheduler.runDue();
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_FALSE(logs.empty()) << "a dropped message leaves a log line";
        EXPECT_EQ(bad->isOpen(), !c.closes);
        if (!c.closes) {
            // A good frame straight after the bad one proves that the decoder consumed exactly the
            // announced length.
            bad->peerSends(frameOf(message("Clear")));  // still reading, framing intact
            EXPECT_EQ(recorder.messages.size(), 1u);
            // Closing the clients that survived their row leaves the bystander as the single
            // connection counted at the end.
            bad->peerCloses();
        }
        scheduler.runDue();
        std::size_t before = bystander->writes.size();
        manager->sendDictionaryToEveryone(message("ActiveChannels"));
        // One broadcast adds two writes, a header and a body.
        EXPECT_EQ(bystander->writes.size(), before + 2);
        EXPECT_TRUE(bystander->isOpen());
    }
    EXPECT_EQ(manager->connectedSocketCount(), 1u);
}

// The stream target is a host, not a socket: a client from the same host shares the stream,
// whichever port it connected from. Each stream message adds two writes, so the write counts tell
// who got how many messages.
TEST_F(ClientManagerTest, StreamTargetRules)
{
    manager->startListening();
    auto a = connect("127.0.0.1", 1);
    auto b = connect("127.0.0.2", 2);
    auto sockets = manager->connectedSockets();
    ClientSocket& sa = *sockets[0];
    ClientSocket& sb = *sockets[1];

    manager->sendStream(message("StreamData"));
    EXPECT_TRUE(a->writes.empty()) << "no target, nothing written";

    manager->startStreamTo(sa);
    EXPECT_EQ(manager->streamHost(), std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(manager->streamPort(), 57575);
    EXPECT_TRUE(logged("Streaming to 127.0.0.1:57575"));
    manager->sendStream(message("StreamData"));
    EXPECT_EQ(a->writes.size(), 2u);
    EXPECT_TRUE(b->writes.empty());

    auto a2 = connect("127.0.0.1", 3);  // same host: gets the stream too
    manager->sendStream(message("StreamData"));
    // The first client now has two messages, which is 4 writes; the later one from the same host
    // has just the second, which is 2.
    EXPECT_EQ(a->writes.size(), 4u);
    EXPECT_EQ(a2->writes.size(), 2u);
    EXPECT_TRUE(b->writes.empty());

    manager->stopStreamTo(sb);  // another host: no change
    EXPECT_EQ(manager->streamHost(), std::optional<std::string>("127.0.0.1"));

    manager->startStreamTo(sb);  // a second StartStream takes the stream over
    manager->sendStream(message("StreamData"));
    EXPECT_EQ(b->writes.size(), 2u);
    // Still 4: the first host stopped receiving when the stream was taken over.
    EXPECT_EQ(a->writes.size(), 4u);

    manager->stopStreamTo(sb);
    EXPECT_FALSE(manager->streamHost());
    EXPECT_EQ(manager->streamPort(), -1);
    EXPECT_TRUE(logged("Stopping stream to 127.0.0.2"));
}

TEST_F(ClientManagerTest, DisconnectClearsTheTargetOfThatHostAndTheLastOneClearsAll)
{
    manager->startListening();
    auto a = connect("127.0.0.1");
    auto b = connect("127.0.0.2");
    // Sockets are listed in accept order, so index 1 is the client from 127.0.0.2.
    manager->startStreamTo(*manager->connectedSockets()[1]);
    b->peerCloses();
    EXPECT_FALSE(manager->streamHost()) << "its host was the target";
    EXPECT_EQ(manager->streamPort(), -1);
    ASSERT_EQ(recorder.disconnects.size(), 1u);
    EXPECT_FALSE(recorder.disconnects[0].first) << "a plain close has no error";
    EXPECT_EQ(recorder.disconnects[0].second, "127.0.0.2") << "the host it had while connected";

    // With the other client gone, the remaining one has moved up to index 0.
    manager->startStreamTo(*manager->connectedSockets()[0]);
    a->peerCloses("Connection reset by peer");
    EXPECT_EQ(recorder.disconnects[1].first, std::optional<std::string>("Connection reset by peer"));
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
    EXPECT_FALSE(manager->streamHost());
    // The port is 0 once the last client has left, but -1 when the target is cleared while others
    // are still connected, as above. Code that reads the port has to take both as no stream.
    EXPECT_EQ(manager->streamPort(), 0);

    // The same host as the former target, so a target that had merely been hidden would show up
    // here as writes.
    auto c = connect("127.0.0.1");
    manager->sendStream(message("StreamData"));
    EXPECT_TRUE(c->writes.empty()) << "a later client gets no stream until it asks";
}

TEST_F(ClientManagerTest, RestartDropsEveryClientAndRepublishes)
{
    manager->startListening();
    auto a = connect("127.0.0.1");
    manager->startStreamTo(*manager->connectedSockets()[0]);
    // Starting again replaces the listener and the UDP socket and drops the clients together with
    // the stream target. The delegate isn't told of these disconnects, so it can't rely on the
    // callback to learn that the clients are gone.
    manager->startListening();
    scheduler.runDue();
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
    EXPECT_FALSE(manager->streamHost());
    EXPECT_EQ(manager->streamPort(), -1);
    EXPECT_FALSE(a->isOpen());
    EXPECT_TRUE(recorder.disconnects.empty());
    EXPECT_FALSE(listeners.listeners[0]->isListening());
    EXPECT_TRUE(listeners.listeners[1]->isListening());
    EXPECT_EQ(publisher.publications.size(), 2u);
    EXPECT_TRUE(transport.udp[0]->closed);
    // Bytes that arrive on a connection from before the restart must not reach the delegate.
    a->peerSends(frameOf(message("Clear")));
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ClientManagerTest, RestartFromInsideAMessageIsSafe)
{
    // The handler drops the very client whose bytes are being processed. The second frame is
    // already there when this happens, and the single message expected below shows that it isn't
    // delivered.
    recorder.onMessage = [&](const Value&, ClientSocket&) { manager->startListening(); };
    manager->startListening();
    auto a = connect("127.0.0.1");
    a->peerSends(frameOf(message("Clear")) + frameOf(message("Clear")));
    scheduler.runDue();
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
}

TEST_F(ClientManagerTest, SetupWriteTimeOutDisconnectsAClientThatDoesNotRead)
{
    manager->startListening();
    auto a = connect("127.0.0.1");
    // From here on the peer takes no bytes, so what is written to it stays queued.
    a->setPeerReading(false);
    manager->sendDictionaryTo(*manager->connectedSockets()[0], message("Channels"));
    // Steps to just before and just after the 5 s write time-out: 4.9 s, then 5.1 s. The time-out
    // applies to messages sent to one client; broadcasts go without it.
    scheduler.advance(4.9);
    EXPECT_TRUE(a->isOpen());
    scheduler.advance(0.2);
    EXPECT_FALSE(a->isOpen());
    ASSERT_EQ(recorder.disconnects.size(), 1u);
    EXPECT_EQ(recorder.disconnects[0].first, std::optional<std::string>(kTcpWriteTimeoutError));
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
}

TEST_F(ClientManagerTest, StalledClientIsDroppedWhenItsBacklogPassesTheBound)
{
    config.maxBacklogBytes = 100000;
    // A new manager is built because the first was constructed before the limit changed. The
    // delegate belongs to the manager and has to be set again.
    manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher, config);
    manager->setDelegate(&recorder);
    manager->startListening();
    auto stalled = connect("127.0.0.1");
    auto fine = connect("127.0.0.2");
    stalled->setPeerReading(false);
    Value big =
        Value::dictionary({{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(30000, 1))}});
    // Three blocks come to a little over 90000 bytes, which is under the bound of 100000.
    for (int i = 0; i < 3; ++i) manager->sendDictionaryToEveryone(big);
    EXPECT_TRUE(stalled->isOpen());
    // The fourth block takes the backlog past 120000 bytes. The close is finished by runDue(), so
    // the state is checked after it.
    manager->sendDictionaryToEveryone(big);
    scheduler.runDue();
    EXPECT_FALSE(stalled->isOpen());
    EXPECT_EQ(recorder.disconnects.size(), 1u);
    EXPECT_TRUE(fine->isOpen());
    EXPECT_EQ(manager->connectedSocketCount(), 1u);
}

TEST_F(ClientManagerTest, FramesAfterTheBacklogBoundClosedTheClientAreNotActedOn)
{
    config.maxBacklogBytes = 100000;
    manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher, config);
    manager->setDelegate(&recorder);
    Value big =
        Value::dictionary({{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(60000, 1))}});
    // Each message received queues about 60000 more bytes for the same stalled client: one echo
    // fits under 100000, two do not.
    recorder.onMessage = [&](const Value&, ClientSocket&) { manager->sendDictionaryToEveryone(big); };  // an echo
    manager->startListening();
    auto stalled = connect("127.0.0.1");
    stalled->setPeerReading(false);
    // The second echo passes the bound: the third frame, already read, comes from a client
    // that is being closed.
    stalled->peerSends(frameOf(message("Clear")) + frameOf(message("ResetWarnings")) + frameOf(message("StartStream")));
    // Checked before runDue(), so the third frame has to be held back as soon as the bound is
    // passed, not when the close completes.
    EXPECT_EQ(recorder.messages.size(), 2u);
    scheduler.runDue();
    EXPECT_FALSE(stalled->isOpen());
    EXPECT_EQ(manager->connectedSocketCount(), 0u);
}

TEST_F(ClientManagerTest, DatagramsCountOnlyFromHostsWithAConnection)
{
    manager->startListening();
    auto& udp = *transport.udp[0];
    auto archive = archiveKeyed(message("ResetWarnings"));
    // A datagram is the bare archive; its own size marks its end, so it has no header.
    std::string datagram(archive.begin(), archive.end());

    udp.inject(datagram, "127.0.0.9", 5000);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_TRUE(logged("Dropped a datagram from 127.0.0.9"));

    // The connection comes from port 50000 and the datagram from port 5000, so the match is made
    // on the host alone.
    auto a = connect("127.0.0.9");
    udp.inject(datagram, "127.0.0.9", 5000);
    ASSERT_EQ(recorder.messages.size(), 1u);
    // The sender handed to the delegate is the shared UDP handle, not the TCP client of that host,
    // so an answer can't be addressed through it to one client.
    EXPECT_EQ(recorder.messages[0].second, &manager->udpSocketHandle());
    EXPECT_TRUE(recorder.messages[0].second->isDatagramSocket());

    udp.inject("not an archive", "127.0.0.9", 5000);
    udp.inject(frameOf(message("Clear")), "127.0.0.9", 5000);  // a header makes it malformed
    EXPECT_EQ(recorder.messages.size(), 1u);

    manager->startStreamTo(manager->udpSocketHandle());
    EXPECT_FALSE(manager->streamHost()) << "a datagram names no stream host";
}

TEST_F(ClientManagerTest, UnusedUdpSendersAddressClientHosts)
{
    manager->startListening();
    auto a = connect("127.0.0.4");
    std::uint8_t levels[3] = {1, 2, 3};
    manager->sendLevels(levels, 3);
    manager->sendUDPDictionaryToEveryone(message("LevelData"));
    // One client is connected, so each of the two calls sends one datagram. They go to port 57575
    // of its host, not to the port it connected from.
    auto& sent = transport.udp[0]->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].host, "127.0.0.4");
    EXPECT_EQ(sent[0].port, 57575);
    EXPECT_EQ(sent[0].tag, 123);
    // Levels travel as raw bytes, unlike the dictionary below, which is archived first.
    EXPECT_EQ(sent[0].data, std::string("\x01\x02\x03"));
    EXPECT_EQ(sent[1].tag, 1235);
    EXPECT_EQ(
        unarchiveKeyed(reinterpret_cast<const std::uint8_t*>(sent[1].data.data()), sent[1].data.size())->get("Command"),
        Value("LevelData"));
    EXPECT_EQ(manager->getIPAddress(), "error");
    // This is eth0, the first interface in the list that isn't loopback.
    EXPECT_EQ(manager->getIPWithNSHost(), "10.1.2.3");
}

}  // namespace

namespace {

class ClientManagerLimitsTest : public ClientManagerTest {
protected:
    // Builds a new manager from the current config and starts it. Tests change config before
    // calling this, and connections made earlier belong to the manager that it replaces.
    void restart()
    {
        manager = std::make_unique<ClientManager>(scheduler, transport, interfaces, listeners, publisher, config);
        manager->setDelegate(&recorder);
        manager->startListening();
    }
    std::size_t count(const std::string& needle) const
    {
        return static_cast<std::size_t>(std::count_if(
            logs.begin(), logs.end(), [&](const auto& l) { return l.find(needle) != std::string::npos; }));
    }
    // The fill byte gives blocks of equal size different contents, so they are distinct messages.
    static Value block(std::size_t bytes, std::uint8_t fill = 1)
    {
        return Value::dictionary(
            {{"Command", "LevelData"}, {"Value", Value::data(std::vector<std::uint8_t>(bytes, fill))}});
    }
    // What one message adds to a queue: the header plus the archive. The test below compares it
    // with the server's count of unsent bytes.
    static std::size_t frameSize(const Value& v) { return kClientMessageHeaderSize + archiveKeyed(v).size(); }
};

}  // namespace

// A message for every client is made once: clients that never read all hold the same bytes,
// so what the server holds does not grow with their number.
TEST_F(ClientManagerLimitsTest, BroadcastBytesAreSharedByEveryQueue)
{
    restart();
    std::vector<std::shared_ptr<FakeServerConnection>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(connect("127.0.0." + std::to_string(10 + i / 8)));
        idle.back()->setPeerReading(false);
    }
    const Value message = block(20000);
    manager->sendDictionaryToEveryone(message);
    // The total equals one frame of a little over 20000 bytes, not forty times that. The largest
    // backlog is the same number, since each client is behind by that one frame.
    EXPECT_EQ(manager->unsentBytes(), frameSize(message));
    EXPECT_EQ(manager->largestBacklog(), frameSize(message));
    // A peer that reads again takes its whole queue at once, and the bytes count as unsent until
    // the last client has taken them.
    for (auto& c : idle) c->setPeerReading(true);
    EXPECT_EQ(manager->unsentBytes(), 0u);
}

// Under the per-client bound each, clients that never read would still add up: past the
// global bound the ones furthest behind are closed, and a client that keeps up stays.
TEST_F(ClientManagerLimitsTest, GlobalUnsentBoundClosesTheClientsFurthestBehind)
{
    // The per-client bound is set to 1 MiB, far above what is sent here, so a client can be closed
    // only by the global bound.
    config.maxBacklogBytes = 1 << 20;
    config.maxTotalUnsentBytes = 50000;
    restart();
    auto reader = connect("127.0.0.2");
    std::vector<std::shared_ptr<FakeServerConnection>> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(connect("127.0.0.3"));
        stalled.back()->setPeerReading(false);
    }
    // Each frame is a little over 10000 bytes and is counted once for the three stalled clients.
    // Four frames stay under 50000; the fifth passes it. All three are equally far behind, so all
    // three are closed.
    for (int i = 0; i < 6; ++i) {
        manager->sendDictionaryToEveryone(block(10000, static_cast<std::uint8_t>(i)));
        // Checked before runDue(), so the bytes of a client being closed must leave the total at
        // once, without waiting for the close to finish.
        EXPECT_LE(manager->unsentBytes(), config.maxTotalUnsentBytes);
    }
    scheduler.runDue();
    for (auto& c : stalled) EXPECT_FALSE(c->isOpen());
    EXPECT_TRUE(reader->isOpen());
    // The client that keeps up receives all six messages, including the one that set off the
    // closing.
    EXPECT_EQ(commandsIn(reader->allWritten()).size(), 6u);
    EXPECT_EQ(manager->unsentBytes(), 0u);
    EXPECT_TRUE(logged("bytes unsent while all clients hold"));
}

// The connection caps: in all, and from one host. A refused connection is closed before the
// controller hears of it, and the refusals of one host are logged once per minute.
TEST_F(ClientManagerLimitsTest, ConnectionsAreCappedInAllAndPerHost)
{
    struct Case {
        std::size_t hosts, perHost;  // connections made: hosts x perHost
        std::size_t accepted;
    };
    // The first case meets the cap of 8 per host: 9 made, 1 refused. The other two meet the cap of
    // 64 in all: 72 made and 8 refused, then 65 made and 1 refused, with no host above 8.
    for (const Case& c : {Case{1, 9, 8}, Case{9, 8, 64}, Case{13, 5, 64}}) {
        SCOPED_TRACE(std::to_string(c.hosts) + "x" + std::to_string(c.perHost));
        logs.clear();
        recorder.connects.clear();
        restart();
        std::vector<std::shared_ptr<FakeServerConnection>> all;
        for (std::size_t h = 0; h < c.hosts; ++h)
            for (std::size_t k = 0; k < c.perHost; ++k) all.push_back(connect("127.0.1." + std::to_string(h)));
        EXPECT_EQ(manager->connectedSocketCount(), c.accepted);
        EXPECT_EQ(recorder.connects.size(), c.accepted);
        const std::size_t refused = c.hosts * c.perHost - c.accepted;
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](auto& x) { return !x->isOpen(); })),
                  refused);
        // At least one line when a client was refused, and at most one for each host, however many
        // of its connections were turned away.
        EXPECT_GE(count("Refused a client from "), refused > 0 ? 1u : 0u);
        EXPECT_LE(count("Refused a client from "), c.hosts);
    }
    // The cap frees a place when a client goes.
    manager->startListening();
    std::vector<std::shared_ptr<FakeServerConnection>> full;
    // Fills the server with 64 clients, eight from each of eight hosts, so neither cap is exceeded
    // yet.
    for (int i = 0; i < 64; ++i) full.push_back(connect("127.0.2." + std::to_string(i / 8)));
    // Comes from a host with no other connection, so the refusal is due to the total and not to
    // the host's own cap.
    EXPECT_FALSE(connect("127.0.3.1")->isOpen());
    full.front()->peerCloses();
    scheduler.runDue();
    EXPECT_TRUE(connect("127.0.3.1")->isOpen());
}

// A client whose unsent bytes stand still for the stall time-out is closed; one that takes
// them, however slowly, stays.
TEST_F(ClientManagerLimitsTest, StalledSendsCloseTheClientAfterTheTimeOut)
{
    restart();
    auto stalled = connect("127.0.0.2");
    auto slow = connect("127.0.0.3");
    auto reader = connect("127.0.0.4");
    stalled->setPeerReading(false);
    slow->setPeerReading(false);
    manager->sendDictionaryToEveryone(block(1000));
    // Covers 60 seconds in steps of one. The slow client empties its queue every 10 s, well inside
    // the 30 s limit, while the stalled one takes nothing at all.
    for (int second = 0; second < 60; ++second) {
        if (second % 10 == 9) {
            slow->setPeerReading(true);  // takes what waits, then stops again
            slow->setPeerReading(false);
            // Queues fresh bytes for the stalled client too: the time-out runs from the last bytes
            // taken, so new messages must not start it again.
            manager->sendDictionaryToEveryone(block(1000));
        }
        scheduler.advance(1.0);
        // At this point 27 s have passed, so the time-out must not have fired yet.
        if (second == 26) {
            EXPECT_TRUE(stalled->isOpen());
        }
    }
    EXPECT_FALSE(stalled->isOpen());
    EXPECT_TRUE(slow->isOpen());
    // This client has nothing unsent between broadcasts, so a quiet stretch doesn't count as a
    // stall.
    EXPECT_TRUE(reader->isOpen());
    EXPECT_TRUE(logged("none taken for 30 s"));
}

// A frame must be whole within the frame time-out from its first byte; a client that sends
// its frames slowly but each within the time-out stays.
TEST_F(ClientManagerLimitsTest, IncompleteFramesCloseTheClientAfterTheTimeOut)
{
    restart();
    auto loris = connect("127.0.0.2");
    auto slow = connect("127.0.0.3");
    // Announces the largest body allowed. The length is valid, so the decoder accepts it and the
    // frame time-out is what has to end the connection.
    std::string header = encodeClientHeader(kMaxClientMessageBody);
    loris->peerSends(header + std::string(1000, 'x'));
    const std::string frame = frameOf(message("Clear"));
    std::size_t sent = 0;
    for (int tenth = 0; tenth < 150; ++tenth) {
        // One frame every 6 s, a few bytes every 0.1 s.
        std::size_t due = std::min<std::size_t>(frame.size(), static_cast<std::size_t>(tenth % 60) * frame.size() / 50);
        if (due > sent) slow->peerSends(frame.substr(sent, due - sent));
        // Remembers how much of the frame has gone out. The share due grows by a fiftieth per step
        // and reaches the whole frame at step 50 of each 60, so a frame takes about 5 s and is
        // followed by a pause.
        sent = due;
        if (tenth % 60 == 59) sent = 0;
        // A byte every 0.1 s keeps the connection busy, which must not extend the time-out: it
        // counts from the first byte of the frame.
        loris->peerSends(std::string(1, 'y'));
        scheduler.advance(0.1);
        // After this step 9.6 s have passed, just short of the 10 s limit.
        if (tenth == 95) {
            EXPECT_TRUE(loris->isOpen());
        }
    }
    EXPECT_FALSE(loris->isOpen());
    EXPECT_TRUE(slow->isOpen());
    // The slow client's frames complete at steps 50 and 110. The third starts after step 120 and
    // is still incomplete when the loop ends at 150.
    EXPECT_EQ(recorder.messages.size(), 2u);
    EXPECT_TRUE(logged("a frame was not complete 10 s after its first byte"));
}

// Datagrams from a host without a client are logged once per host per minute, with a count.
TEST_F(ClientManagerLimitsTest, DroppedDatagramsAreLoggedOncePerHostPerMinute)
{
    restart();
    auto& udp = *transport.udp[0];
    // The two hosts take turns, 10000 datagrams each, and the clock moves 0.5 s after every 200,
    // which makes 100 steps or 50 s.
    for (int i = 0; i < 20000; ++i) {
        udp.inject("x", i % 2 ? "127.0.0.8" : "127.0.0.9", 5000);
        if (i % 200 == 199) scheduler.advance(0.5);  // 20,000 in 50 s
    }
    EXPECT_EQ(count("Dropped a datagram from 127.0.0.8"), 1u);
    EXPECT_EQ(count("Dropped a datagram from 127.0.0.9"), 1u);
    // Brings the clock to 60 s, when the minute closes. The first datagram of each host was logged
    // at once, so the summary counts the other 9999.
    scheduler.advance(10.0);
    EXPECT_EQ(count("Refused 9999 more datagrams from a host without a client connection from 127.0.0.8"), 1u);
    EXPECT_EQ(count("Refused 9999 more datagrams from a host without a client connection from 127.0.0.9"), 1u);
    const std::size_t lines = logs.size();
    scheduler.advance(120.0);
    EXPECT_EQ(logs.size(), lines) << "nothing to report in quiet minutes";
    // After the quiet minutes the host starts afresh, so this datagram gets its own line at once
    // and the count over the whole test becomes 2.
    udp.inject("x", "127.0.0.8", 5000);
    EXPECT_EQ(count("Dropped a datagram from 127.0.0.8"), 2u);
}
