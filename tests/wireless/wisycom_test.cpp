// Wisycom networks on fake connections: the conversation that opens and names every
// channel, the status round over the connections, the receive buffer, and the faults of
// received frames. The network's side is written with the independent frame writer.
#include "WirelessFixture.h"
#include "support/wireless/WisycomFrames.h"
#include "wireless/WisycomHandler.h"

#include <map>

using wisy::Bytes;

namespace {
// A receiver network on one fake connection: answers each request the handler wrote, as the
// protocol table says, until told otherwise.
struct Network {
    // Not owned: the fake transport's list keeps the connection alive.
    FakeTcpConnection* conn = nullptr;
    std::uint8_t count = 2;            // the NETBUILD address count
    std::map<int, std::string> names;  // channel names by address
    std::map<int, Bytes> status;       // STATUS payloads by address
    bool answerStatus = true;
    // Index into conn->written of the first request not yet handled. Clearing requests leaves it
    // alone, so requests already answered are not answered twice.
    std::size_t seen = 0;
    std::vector<Bytes> requests;  // unstuffed, in order

    void send(const Bytes& f) { conn->peerSends(wisy::text(wisy::stuff(f))); }
    // Answers what was written since the last call (and what those answers bring).
    void answer()
    {
        // The size is read anew on each pass, because a reply can make the handler write its next
        // request during send. One call therefore runs the conversation on until the handler has
        // nothing more to ask. With count 2 that is OPEN and NETBUILD to 255, then OPEN and NAME
        // to 3, then to 2.
        while (seen < conn->written.size()) {
            const Bytes f = wisy::unstuff(wisy::bytes(conn->written[seen++]));
            requests.push_back(f);
            // In an unstuffed request, byte 2 is the destination address and byte 6 the command.
            // Most replies below name that address as their sender.
            const std::uint8_t to = f.at(2);
            switch (f.at(6)) {
            case 0:
                send(wisy::reply(to, 0, {0}));
                break;
            case 17:
                // Sent from 0xFF whichever address was asked. The handler works out from the count
                // alone which channel addresses to open.
                send(wisy::reply(0xFF, 17, wisy::netbuildPayload(count)));
                break;
            case 32:
                // An address without a name gets no reply, which is how a test stalls the naming:
                // the handler waits for the NAME before it opens the next address.
                if (names.count(to)) send(wisy::reply(to, 32, wisy::namePayload(names[to])));
                break;
            case 13:
                // Stays silent for an address without a payload, so a test need only fill in the
                // channels whose readings it checks.
                if (answerStatus && status.count(to)) send(wisy::reply(to, 13, status[to]));
                break;
            }
        }
    }
    // "command:destination" of every request so far.
    std::vector<std::string> said() const
    {
        std::vector<std::string> out;
        for (const auto& f : requests) out.push_back(std::to_string(f.at(6)) + ":" + std::to_string(f.at(2)));
        return out;
    }
};

// Drives the Wisycom handler of a registry over fake connections and keeps one scripted network
// per IP. Time moves only when a test advances the scheduler or the clock, so ticks and time-outs
// fall exactly where the test puts them.
class WisycomTest : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(true);
        // Two entries of type 4 and one of type 2. The handler connects only to the first two, so
        // tests counting connections also show that the third is left alone.
        registry->loadDeviceIPs(ipList({{"127.0.0.60", 4}, {"127.0.0.61", 4}, {"127.0.0.62", 2}}));
    }
    WisycomHandler& handler()
    {
        auto* h = dynamic_cast<WisycomHandler*>(registry->handler(WirelessHandlerKind::Wisycom));
        // EXPECT, since an ASSERT would need a function that returns void.
        EXPECT_NE(h, nullptr);
        return *h;
    }
    // The latest connection made to the IP, or null.
    FakeTcpConnection* connectionTo(const std::string& ip)
    {
        const auto list = to(ip);
        return list.empty() ? nullptr : list.back().get();
    }
    // Connects to the IP and lets the network answer: it ends named when every name is given.
    Network& up(const std::string& ip, std::map<int, std::string> names, std::uint8_t count = 2)
    {
        // One connectTo starts a connection to every listed Wisycom network, so a second network
        // in the same test usually has one pending already. connectTo is called only when the
        // latest connection to this IP is missing or no longer connecting.
        if (!connectionTo(ip) || connectionTo(ip)->state() != FakeTcpConnection::State::Connecting)
            handler().connectTo();
        auto& n = networks[ip];
        // The map entry is overwritten in place. A reference from an earlier up() for the same IP
        // then shows the new connection, so a test that needs the old one must copy its conn
        // pointer first.
        n = Network{};
        n.conn = connectionTo(ip);
        n.names = std::move(names);
        n.count = count;
        n.conn->peerAccepts();
        // Names and count must be set by now: this call plays the whole naming conversation.
        n.answer();
        return n;
    }
    // Connects to the IP; the network answers nothing by itself.
    Network& accepted(const std::string& ip)
    {
        handler().connectTo();
        auto& n = networks[ip];
        n = Network{};
        n.conn = connectionTo(ip);
        n.conn->peerAccepts();
        // Counts the opening request as seen. Tests using this write the network's frames by hand
        // and check the handler's next request after each.
        n.seen = n.conn->written.size();
        return n;
    }
    std::shared_ptr<WirelessDevice> record(const std::string& ip, const std::string& channel)
    {
        return registry->getDevice(ip, channel);
    }
    // Adding an entry to a std::map does not move the others, so references returned for one IP
    // stay valid while further networks are brought up.
    std::map<std::string, Network> networks;
};
}  // namespace

TEST_F(WisycomTest, OneConnectionPerListedNetworkWhilePendingOrUp)
{
    registry->deviceIPs().push_back({"127.0.0.60", 4});  // listed twice
    handler().connectTo();
    handler().connectTo();
    // Two connections after two calls: neither the double entry nor the second call adds one, and
    // the entry of type 2 gets none.
    ASSERT_EQ(transport.tcp.size(), 2u);
    EXPECT_EQ(transport.tcp[0]->targetHost(), "127.0.0.60");
    EXPECT_EQ(transport.tcp[1]->targetHost(), "127.0.0.61");
    EXPECT_EQ(transport.tcp[0]->targetPort(), 2101);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Searching for WISYCOM from 127.0.0.60"), 1);
    EXPECT_EQ(handler().connectingSockets().size(), 2u);

    transport.tcp[0]->peerAccepts();
    handler().connectTo();
    // A connection that is up blocks a new attempt just as a pending one does.
    EXPECT_EQ(transport.tcp.size(), 2u);
    EXPECT_EQ(handler().connectedSockets().size(), 1u);

    // Refused: forgotten, and the next cycle tries again.
    transport.tcp[1]->peerRefuses();
    // The refusal is checked after the due work has run, as the handler need not act on it inside
    // the peer's call.
    scheduler.runDue();
    EXPECT_TRUE(handler().connectingSockets().empty());
    handler().connectTo();
    // Only the refused network is tried again; the one that is up is left alone. The transport
    // keeps old connections in its list, so the new one has index 2.
    ASSERT_EQ(transport.tcp.size(), 3u);
    EXPECT_EQ(transport.tcp[2]->targetHost(), "127.0.0.61");
}

TEST_F(WisycomTest, AConnectionThatFailsAtOnceIsNotKeptPending)
{
    registry->deviceIPs() = {{"127.0.0.256", 4}};  // not an address: the connect call fails at once
    handler().connectTo();
    EXPECT_TRUE(handler().connectingSockets().empty());
    handler().connectTo();
    // One attempt per call. Had the first failure stayed in the pending list, the second call
    // would have passed the address over and the count would be 1.
    EXPECT_EQ(transport.tcp.size(), 2u);
}

TEST_F(WisycomTest, OnConnectionOpensTheNetworkAndReadsWithoutTimeOut)
{
    handler().connectTo();
    auto* c = connectionTo("127.0.0.60");
    c->peerAccepts();
    ASSERT_EQ(c->written.size(), 1u);
    const Bytes open = wisy::unstuff(wisy::bytes(c->written[0]));
    // The sequence byte is copied from the frame itself, so any value passes; sender 0,
    // destination 0xFF, type 0, command 0 and the empty payload are fixed.
    EXPECT_EQ(open, wisy::frame(0, 0xFF, open.at(3), 0, 0, {}));
    EXPECT_EQ(c->pendingReads(), 1u);
    // A negative time-out means the read waits without limit. The 5 s limit comes in only once
    // data has arrived.
    EXPECT_LT(c->headReadTimeout(), 0.0);
    EXPECT_TRUE(logged("Socket:DidConnectToHost: 127.0.0.60 Port: 2101"));
}

TEST_F(WisycomTest, NamingOpensTheAddressesFromTheEndAndMakesOneRecordPerChannel)
{
    struct Case {
        std::uint8_t count;
        std::vector<std::string> said;  // after OPEN to FF and NETBUILD
    };
    // Addresses come in pairs starting at 2, 6 and 10, and a pair is used when its first address
    // is not above the count. So 5 still gives only 2 and 3, 6 adds 6 and 7, and 10 adds 10 and
    // 11. They are opened from the highest down.
    const Case cases[] = {
        {2, {"0:3", "32:3", "0:2", "32:2"}},
        {5, {"0:3", "32:3", "0:2", "32:2"}},
        {6, {"0:7", "32:7", "0:6", "32:6", "0:3", "32:3", "0:2", "32:2"}},
        {10, {"0:11", "32:11", "0:10", "32:10", "0:7", "32:7", "0:6", "32:6", "0:3", "32:3", "0:2", "32:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.count));
        // Each case starts with a new registry and an empty connection list, so records and
        // connections of the case before cannot satisfy its checks.
        registry.reset();
        transport.tcp.clear();
        log.clear();
        make(true);
        registry->loadDeviceIPs(ipList({{"127.0.0.60", 4}}));
        std::map<int, std::string> names;
        // All six possible channels have names, so the number of records depends only on which
        // addresses the handler asks.
        for (int a : {2, 3, 6, 7, 10, 11}) names[a] = "Mic " + std::to_string(a);
        Network& n = up("127.0.0.60", names, c.count);
        std::vector<std::string> expected{"0:255", "17:255"};
        expected.insert(expected.end(), c.said.begin(), c.said.end());
        EXPECT_EQ(n.said(), expected);
        // Each channel takes two requests, OPEN and NAME.
        const std::size_t channels = c.said.size() / 2;
        EXPECT_EQ(registry->devices().size(), channels);
        auto d = record("127.0.0.60", "2");
        ASSERT_NE(d, nullptr);
        // Names travel as 12 bytes and the record keeps the trailing spaces, so lookups and log
        // lines need the padded form.
        EXPECT_EQ(d->name(), "Mic 2       ");
        EXPECT_EQ(d->ip(), "127.0.0.60");
        EXPECT_EQ(d->deviceType(), 4u);
        EXPECT_EQ(d->tcpSocket().get(), n.conn);
        EXPECT_EQ(d->socket(), nullptr);
        EXPECT_EQ(d->lastSeen(), clock.now());
        EXPECT_EQ(d->rf(), 0);
        EXPECT_TRUE(logged("Found new device Mic 2       "));
        EXPECT_TRUE(logged("NAME received from 2"));
        EXPECT_TRUE(logged("All names received, start receiving status"));
        // The status poll passes over a connection whose count is 0, so this must match the
        // channels named.
        EXPECT_EQ(handler().helperFor(*n.conn)->devicesFound, static_cast<std::int32_t>(channels));
    }
}

TEST_F(WisycomTest, StatusRoundAsksEachNamedConnectionOncePerTickInAddressOrder)
{
    Network& a = up("127.0.0.60", {{2, "A2"}, {3, "A3"}});
    Network& b = up("127.0.0.61", {{2, "B2"}, {3, "B3"}});
    a.answerStatus = b.answerStatus = false;
    // Drops the naming requests so that said() shows the status round alone.
    a.requests.clear();
    b.requests.clear();
    // The replies are held back until all four ticks have passed: the round moves on by time and
    // does not wait for an answer. Each connection has its own turn, so both go through 2, 3, 2, 3
    // rather than sharing the ticks.
    for (int tick = 0; tick < 4; ++tick) scheduler.advance(0.05);
    a.answer();
    b.answer();
    const std::vector<std::string> round{"13:2", "13:3", "13:2", "13:3"};
    EXPECT_EQ(a.said(), round);
    EXPECT_EQ(b.said(), round);
}

TEST_F(WisycomTest, ANetworkStillBeingNamedDoesNotStallTheOthers)
{
    // The first connection's naming stalls (no NAME replies): it has found no device.
    Network& stalled = up("127.0.0.60", {});
    Network& named = up("127.0.0.61", {{2, "B2"}, {3, "B3"}});
    // The stalled network got as far as asking address 3 for its name. It is connected but has no
    // device, the state that the poll must step over without ending its pass.
    ASSERT_EQ(handler().helperFor(*stalled.conn)->devicesFound, 0);
    named.answerStatus = false;
    named.requests.clear();
    scheduler.advance(0.05);
    named.answer();
    EXPECT_EQ(named.said(), (std::vector<std::string>{"13:2"}));
    EXPECT_TRUE(logged("no devices"));
}

TEST_F(WisycomTest, StatusRepliesSetRfBatteryAndAntennas)
{
    Network& n = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}});
    n.status[2] = wisy::statusPayload(128, 200, 0x02, 0x33);
    n.status[3] = wisy::statusPayload(255, 10, 0x01, 0x71);
    // Moves time on from the naming, so a lastSeen still holding the time of the NAME reply would
    // fail below.
    clock.advance(3.0);
    scheduler.advance(0.05);
    // One tick for each channel, so both requests are waiting when the network answers.
    scheduler.advance(0.05);
    n.answer();
    auto lead = record("127.0.0.60", "2");
    // Levels run from 0 to 255 and are shown as a percentage: 200 * 100 / 255 is 78.4, read as 78.
    // The other level byte, 128, would have given 50.
    EXPECT_EQ(lead->rf(), 78);
    EXPECT_EQ(lead->battery(), 50);
    EXPECT_FALSE(lead->isA_active());
    EXPECT_TRUE(lead->isB_active());
    EXPECT_DOUBLE_EQ(lead->lastSeen(), clock.now());
    auto spare = record("127.0.0.60", "3");
    EXPECT_EQ(spare->rf(), 100);
    EXPECT_EQ(spare->battery(), -1);
    EXPECT_TRUE(spare->isA_active());
    EXPECT_FALSE(spare->isB_active());
}

TEST_F(WisycomTest, StatusFramesAreRefusedOnlyForBytesThatCannotBeTrusted)
{
    Network& n = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}});
    auto lead = record("127.0.0.60", "2");
    const Bytes good = wisy::reply(2, 13, wisy::statusPayload(255, 0, 0x01, 0x73));
    // Alters one byte of a finished frame without recomputing the check byte, which stands just
    // before the end byte.
    auto with = [](Bytes f, std::size_t at, std::uint8_t v) {
        f.at(at) = v;
        return f;
    };
    Bytes truncated = good;
    // Two bytes fewer here and one more below, each inside the frame. The end byte stays, so the
    // frame is still cut from the stream and refused for its content instead of waiting in the
    // buffer.
    truncated.erase(truncated.begin() + 9, truncated.begin() + 11);
    Bytes overlong = good;
    overlong.insert(overlong.begin() + 12, 0x00);
    struct Case {
        const char* what;
        Bytes frame;
        bool taken;
    };
    const Case cases[] = {
        {"good", good, true},
        {"type 0x41 (the receiver's own low bits)",
         wisy::frame(2, 0, 0, 0x41, 13, wisy::statusPayload(255, 0, 1, 0x73)), true},
        {"wrong check", with(good, good.size() - 2, 0x00), false},
        {"length byte 5", wisy::reply(2, 13, {4, 255, 0, 0, 1}), false},
        {"truncated", truncated, false},
        {"over-long", overlong, false},
        {"no start byte", with(good, 0, 0x00), false},
    };
    for (const auto& c : cases) {
        // Without this reset, the 100s left by an accepted frame would make the next refused one
        // look taken.
        lead->setRf(0);
        lead->setBattery(0);
        log.clear();
        n.send(c.frame);
        EXPECT_EQ(lead->rf() == 100 && lead->battery() == 100, c.taken) << c.what;
        EXPECT_EQ(loggedPrefix("Dropped a frame"), !c.taken) << c.what;
    }
    log.clear();
    // A well-formed frame from an address that has no record: it passes the frame checks and fails
    // only at the lookup.
    n.send(wisy::reply(6, 13, wisy::statusPayload(1, 2, 3, 4)));
    EXPECT_TRUE(logged("DEVICE NOT FOUND!!!"));
}

TEST_F(WisycomTest, FieldsAreReadAfterUnstuffing)
{
    Network& n = accepted("127.0.0.60");
    auto* c = n.conn;
    // Sequence bytes that travel stuffed move every later byte of the frame by one.
    n.send(wisy::frame(0xFF, 0, 0x7D, 0x40, 0, {0}));
    ASSERT_EQ(c->written.size(), 2u);
    EXPECT_EQ(wisy::unstuff(wisy::bytes(c->written[1])).at(6), 17);  // NETBUILD
    // 0xC0 and 0xC1 are also the start and end bytes. Left unstuffed, the 0xC1 in the next frame
    // would cut it after its fourth byte.
    n.send(wisy::frame(0xFF, 0, 0xC0, 0x40, 17, wisy::netbuildPayload(6)));
    ASSERT_EQ(c->written.size(), 3u);
    EXPECT_EQ(wisy::unstuff(wisy::bytes(c->written[2])).at(2), 7);  // OPEN to the last of 2 3 6 7
    n.send(wisy::frame(7, 0, 0xC1, 0x40, 0, {0}));
    ASSERT_EQ(c->written.size(), 4u);
    const Bytes name = wisy::unstuff(wisy::bytes(c->written[3]));
    EXPECT_EQ(name.at(6), 32);
    EXPECT_EQ(name.at(2), 7);
    n.send(wisy::frame(7, 0, 0x7D, 0x40, 32, wisy::namePayload("Seven")));
    auto d = record("127.0.0.60", "7");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name(), "Seven       ");
}

TEST_F(WisycomTest, FramesAreCutAtTheirEndAcrossAndWithinReads)
{
    handler().connectTo();
    auto* c = connectionTo("127.0.0.60");
    c->peerAccepts();
    const std::string open = wisy::text(wisy::stuff(wisy::reply(0xFF, 0, {0})));
    const std::string netbuild = wisy::text(wisy::stuff(wisy::reply(0xFF, 17, wisy::netbuildPayload(2))));
    // Two frames in one read: both acted on (NETBUILD asked, then OPEN to 3).
    c->peerSends(open + netbuild);
    ASSERT_EQ(c->written.size(), 3u);
    // A frame split over three reads.
    const std::string openFrom3 = wisy::text(wisy::stuff(wisy::reply(3, 0, {0})));
    c->peerSends(openFrom3.substr(0, 2));
    c->peerSends(openFrom3.substr(2, 5));
    // Nothing is acted on before the end byte, which comes with the third piece.
    EXPECT_EQ(c->written.size(), 3u);
    c->peerSends(openFrom3.substr(7));
    ASSERT_EQ(c->written.size(), 4u);
    EXPECT_EQ(wisy::unstuff(wisy::bytes(c->written[3])).at(6), 32);
    // Every read after the first data has the 5 s time-out.
    EXPECT_DOUBLE_EQ(c->headReadTimeout(), 5.0);
}

TEST_F(WisycomTest, TheReceiveBufferIsBoundedPerByte)
{
    handler().connectTo();
    auto* c = connectionTo("127.0.0.60");
    c->peerAccepts();
    // 10,000 bytes without an end byte in one read: dropped in 4096-byte pieces, never
    // written past the buffer.
    c->peerSends(std::string(10000, '\x0D'));
    // Two full pieces make 8192 bytes, each logged once; the remaining 1808 bytes stay in the
    // buffer without a message.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Too long message from device!!!"), 2);
    // The rest of that junk ends with the next end byte and is refused; a frame after it works.
    c->peerSends("\xC1");
    EXPECT_TRUE(loggedPrefix("Dropped a frame"));
    c->peerSends(wisy::text(wisy::stuff(wisy::reply(0xFF, 0, {0}))));
    ASSERT_EQ(c->written.size(), 2u);
    EXPECT_EQ(wisy::unstuff(wisy::bytes(c->written[1])).at(6), 17);
    // A frame of 4095 bytes plus its end still fits and is taken as one (refused) frame.
    log.clear();
    // Together 4096 bytes, exactly the buffer's size. A limit one byte tighter would log this as
    // too long.
    c->peerSends(std::string(4095, '\x0D') + "\xC1");
    EXPECT_FALSE(logged("Too long message from device!!!"));
}

TEST_F(WisycomTest, MalformedConversationFrames)
{
    Network& n = accepted("127.0.0.60");
    auto* c = n.conn;
    struct Case {
        const char* what;
        Bytes frame;
        std::string logLine;
    };
    Bytes nine = wisy::reply(0xFF, 17, {});  // a NETBUILD with no payload: 9 bytes
    Bytes shortOpen{0xC0, 0xFF, 0x00, 0x00, 0xC1};
    const Case cases[] = {
        {"NETBUILD of 9 bytes", nine, "Too long netbuild!!"},
        {"NETBUILD whose length byte says 3", wisy::reply(0xFF, 17, {4, 0, 2}), "Dropped a frame"},
        {"OPEN shorter than any frame", shortOpen, "Dropped a frame of 5 bytes"},
        {"OPEN with two payload bytes", wisy::reply(0xFF, 0, {0, 0}), "Dropped a frame"},
        {"just an end byte", Bytes{0xC1}, "Dropped a frame of 1 bytes"},
    };
    for (const auto& cs : cases) {
        log.clear();
        n.send(cs.frame);
        // Still only the OPEN sent on connecting: a malformed reply must not move the conversation
        // on.
        EXPECT_EQ(c->written.size(), 1u) << cs.what;
        EXPECT_TRUE(loggedPrefix(cs.logLine)) << cs.what;
    }
    // A count below 2 leaves no address: nothing is popped or sent, and the poll skips it.
    n.send(wisy::reply(0xFF, 17, wisy::netbuildPayload(1)));
    EXPECT_EQ(c->written.size(), 1u);
    EXPECT_TRUE(loggedPrefix("NETBUILD received, no address to open"));
    scheduler.advance(0.05);
    EXPECT_EQ(c->written.size(), 1u);
}

TEST_F(WisycomTest, ANameThatFailsItsCheckMakesNoRecordButNamingGoesOn)
{
    Network& n = up("127.0.0.60", {});
    ASSERT_EQ(n.said().back(), "32:3");
    Bytes bad = wisy::reply(3, 32, wisy::namePayload("Broken"));
    // Flipping every bit is sure to change the check byte, whatever its value was.
    bad[bad.size() - 2] ^= 0xFF;
    n.send(bad);
    EXPECT_EQ(record("127.0.0.60", "3"), nullptr);
    const Bytes next = wisy::unstuff(wisy::bytes(n.conn->written.back()));
    EXPECT_EQ(next.at(6), 0);  // the next OPEN still goes out
    EXPECT_EQ(next.at(2), 2);
    // Not UTF-8: no record either.
    n.send(wisy::reply(2, 32, Bytes{'O', 'k', 0xFF, 0xFE, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
    EXPECT_EQ(record("127.0.0.60", "2"), nullptr);
    // Type 0x41 on a NAME: refused (mask 1).
    n.send(wisy::frame(2, 0, 0, 0x41, 32, wisy::namePayload("Typed")));
    EXPECT_EQ(record("127.0.0.60", "2"), nullptr);
    EXPECT_TRUE(logged("Dropped a NAME from 127.0.0.60: faults 0x1"));
}

TEST_F(WisycomTest, AReconnectionReachesTheStatusPhaseWhileOldRecordsLive)
{
    // The pointer is copied because the second up() reuses the same Network entry.
    FakeTcpConnection* first = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}}).conn;
    auto lead = record("127.0.0.60", "2");
    first->peerCloses();
    scheduler.runDue();
    EXPECT_TRUE(handler().connectedSockets().empty());
    EXPECT_TRUE(loggedPrefix("SocketDidDisconnect:WithError: "));

    Network& second = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}});
    ASSERT_NE(second.conn, first);
    EXPECT_EQ(registry->devices().size(), 2u);
    EXPECT_EQ(record("127.0.0.60", "2"), lead);  // the same record, not a second one
    // The record must move to the new connection, as the old one is closed.
    EXPECT_EQ(lead->tcpSocket().get(), second.conn);
    // Names that match existing records count too. If only new records did, this would be 0 and
    // the poll would skip the connection for as long as the old records live.
    EXPECT_EQ(handler().helperFor(*second.conn)->devicesFound, 2);
    second.status[2] = wisy::statusPayload(0, 200, 0x02, 0x73);
    scheduler.advance(0.05);
    second.answer();
    EXPECT_EQ(lead->rf(), 78);
}

TEST_F(WisycomTest, ASilentNetworkLosesItsConnectionAndIsOpenedAgain)
{
    Network& n = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}});
    n.answerStatus = false;
    // Just past the 5 s read time-out that applies once the first data has arrived.
    scheduler.advance(5.1);
    EXPECT_TRUE(logged("SocketDidDisconnect:WithError: Read operation timed out"));
    EXPECT_TRUE(handler().connectedSockets().empty());
    handler().connectTo();
    auto* again = connectionTo("127.0.0.60");
    EXPECT_NE(again, n.conn);
    EXPECT_EQ(again->state(), FakeTcpConnection::State::Connecting);
}

TEST_F(WisycomTest, TheDiscoveryCycleOpensTheNetworksAndTheirRecordsExpire)
{
    registry->startDiscovery();
    // Discovery has already started the connection, so up() finds it pending and does not call
    // connectTo itself.
    ASSERT_NE(connectionTo("127.0.0.60"), nullptr);
    Network& n = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}});
    n.status[2] = wisy::statusPayload(200, 0, 0x01, 0x33);
    n.status[3] = wisy::statusPayload(0, 128, 0x02, 0x33);
    // Two channels share the ticks, so each is refreshed about every 0.1 s.
    for (int i = 0; i < 100; ++i) {  // 5 s of answered polls keep both records
        scheduler.advance(0.05);
        n.answer();
    }
    EXPECT_EQ(registry->devices().size(), 2u);
    EXPECT_EQ(record("127.0.0.60", "3")->rf(), 50);
    n.answerStatus = false;
    // The network stays silent, and any new connection made meanwhile is never accepted, so
    // nothing can refresh the records.
    scheduler.advance(25.0);
    EXPECT_TRUE(registry->devices().empty());
    EXPECT_TRUE(logged("Removed Lead" + std::string(8, ' ') + " - timeout"));
}

TEST_F(WisycomTest, ABurstOfStatusRepliesInOneReadIsActedOnInOrder)
{
    Network& n = up("127.0.0.60", {{2, "Lead"}, {3, "Spare"}});
    std::string burst;
    // Even numbers go to address 2 and odd ones to 3. The number also serves as the sequence byte
    // and, modulo 256, as the level, so both take every byte value, including those that must be
    // stuffed.
    for (int i = 0; i <= 1000; ++i)  // alternating addresses 2 and 3
        burst += wisy::text(wisy::stuff(
            wisy::reply(2 + i % 2, 13, wisy::statusPayload(i % 256, 0, 0x01, 0x33), static_cast<std::uint8_t>(i))));
    log.clear();
    n.conn->peerSends(burst);
    // The last reply for address 2 carries 1000 % 256 = 232, for address 3 999 % 256 = 231.
    EXPECT_EQ(record("127.0.0.60", "2")->rf(), 90);  // 232 / 255
    EXPECT_EQ(record("127.0.0.60", "3")->rf(), 90);  // 231 / 255
    // One read is waiting after 1001 frames: a new read follows the data received, not each frame
    // in it.
    EXPECT_EQ(n.conn->pendingReads(), 1u);
    EXPECT_FALSE(loggedPrefix("Dropped"));
    EXPECT_FALSE(logged("Too long message from device!!!"));
}
