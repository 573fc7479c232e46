// Shure ULX-D and Axient over TCP: connections per listed receiver, the name, meter-rate and
// battery exchange, framing per connection, and the conversion of replies into records.
#include "WirelessFixture.h"

#include "wireless/ShureHandler.h"

#include <climits>

namespace {
// The first address is listed as kind 0 and the second as kind 1. The listed kind does not fix the
// type of a record: the form of its samples does, as the sample table shows.
constexpr const char* kUlxd = "127.0.0.60";
constexpr const char* kAxient = "127.0.0.61";

class ShureTest : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(true);
        // The entries of kinds 2 and 3 are there to be ignored: tests that count two connections
        // would see four if the handler took them.
        registry->loadDeviceIPs(ipList({{kUlxd, 0}, {kAxient, 1}, {"127.0.0.62", 2}, {"127.0.0.63", 3}}));
    }
    ShureHandler& shure() { return *registry->shureHandler(); }

    // Connects the listed receivers and lets the two given ones accept.
    void connectBoth()
    {
        // The connections have to exist before their peers can accept. On acceptance the handler
        // writes its name request and queues a read, so tests that compare the written messages
        // clear them first.
        shure().connectTo();
        live(kUlxd).peerAccepts();
        live(kAxient).peerAccepts();
    }
    void named(const std::string& host, const std::string& channel, const std::string& name)
    {
        // Sends one complete reply in the form "< REP 1 CHAN_NAME {Lead} >", which creates the
        // record or refreshes one of the same name.
        live(host).peerSends("< REP " + channel + " CHAN_NAME {" + name + "} >");
    }
    std::shared_ptr<WirelessDevice> at(const std::string& host, const std::string& channel)
    {
        // Looks up by receiver and channel, for tests in which several channels share one address.
        return registry->getDevice(host, channel);
    }
};
}  // namespace

TEST_F(ShureTest, ComesFirstInTheRegistrysHandlerOrder)
{
    ASSERT_NE(registry->shureHandler(), nullptr);
    // Asserted so that the two index accesses below stay within the list.
    ASSERT_GE(registry->handlers().size(), 2u);
    EXPECT_EQ(registry->handlers()[0], registry->shureHandler());
    EXPECT_EQ(registry->handlers()[1], registry->uhfrHandler());
}

TEST_F(ShureTest, DiscoveryConnectsEachListedReceiverOnPort2202AndAsksForNames)
{
    registry->doDiscovery();
    // Four receivers are listed and two are connected: those of kinds 0 and 1.
    ASSERT_EQ(transport.tcp.size(), 2u);
    EXPECT_EQ(transport.tcp[0]->targetHost(), kUlxd);
    EXPECT_EQ(transport.tcp[1]->targetHost(), kAxient);
    for (const auto& c : transport.tcp) EXPECT_EQ(c->targetPort(), 2202);
    EXPECT_TRUE(logged("Searching for SHURE ULX-D / Axient from 127.0.0.60"));
    EXPECT_TRUE(logged("Searching for SHURE ULX-D / Axient from 127.0.0.61"));
    EXPECT_EQ(shure().connectingSockets().size(), 2u);

    live(kUlxd).peerAccepts();
    EXPECT_TRUE(logged("Socket:DidConnectToHost: 127.0.0.60 Port: 2202"));
    // One request with channel 0 goes out, not one per channel.
    EXPECT_EQ(live(kUlxd).written, (std::vector<std::string>{"< GET 0 CHAN_NAME >"}));
    // A read has to be waiting from the moment of connection, since replies and the silence
    // timeout both depend on it.
    EXPECT_EQ(live(kUlxd).pendingReads(), 1u);
    EXPECT_EQ(live(kUlxd).headReadTimeout(), 5.0);
    // Accepting moves a socket from the connecting set to the connected one, leaving the other
    // receiver pending: one in each.
    EXPECT_EQ(shure().connectedSockets().size(), 1u);
    EXPECT_EQ(shure().connectingSockets().size(), 1u);
}

TEST_F(ShureTest, OneConnectionPerReceiverWhetherPendingListedTwiceOrUp)
{
    // The same address under two kinds still means one connection, because attempts are matched by
    // address.
    registry->loadDeviceIPs(ipList({{kUlxd, 0}, {kUlxd, 1}, {kAxient, 1}}));
    // The Axient receiver never answers: its one attempt stays pending across three cycles.
    for (int cycle = 0; cycle < 3; ++cycle) registry->doDiscovery();
    EXPECT_EQ(to(kUlxd).size(), 1u);
    EXPECT_EQ(to(kAxient).size(), 1u);
    // The search is logged per list entry and cycle, whether or not a connection is opened: 2
    // entries in 3 cycles give 6 lines for one attempt.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Searching for SHURE ULX-D / Axient from 127.0.0.60"), 6);

    live(kUlxd).peerAccepts();
    registry->doDiscovery();
    EXPECT_EQ(to(kUlxd).size(), 1u);
    EXPECT_EQ(to(kAxient).size(), 1u);
}

TEST_F(ShureTest, RefusedLostAndSilentConnectionsAreMadeAgainAtTheNextCycle)
{
    connectBoth();
    // One connection is ended by the peer and one from this side; both must leave the connected
    // set, or the next cycle would take them for working and not connect again.
    live(kUlxd).peerCloses();
    to(kAxient)[0]->disconnect();
    // Disconnects are reported through the scheduler, so the sets change once the due reports have
    // run.
    scheduler.runDue();
    EXPECT_TRUE(shure().connectedSockets().empty());
    shure().connectTo();
    // Counts the attempts made to this address so far, closed ones included: the lost one and its
    // replacement.
    EXPECT_EQ(to(kUlxd).size(), 2u);
    EXPECT_EQ(to(kAxient).size(), 2u);

    live(kUlxd).peerRefuses();
    live(kAxient).peerAccepts();
    scheduler.runDue();
    // Both attempts have left the pending set, one by refusal and one by acceptance. The refused
    // receiver can be tried again at once; the accepted one is not.
    EXPECT_TRUE(shure().connectingSockets().empty());
    shure().connectTo();
    EXPECT_EQ(to(kUlxd).size(), 3u);

    // Five seconds without a byte close the connection; a record made before is kept.
    named(kAxient, "1", "Lead");
    // The read deadline is 5 seconds and the name reply above was the last byte. At 4.9 the
    // connection still stands, and 0.2 more passes the limit.
    scheduler.advance(4.9);
    EXPECT_EQ(shure().connectedSockets().size(), 1u);
    scheduler.advance(0.2);
    scheduler.runDue();
    EXPECT_TRUE(shure().connectedSockets().empty());
    EXPECT_NE(registry->deviceNamed("Lead"), nullptr);
    shure().connectTo();
    EXPECT_EQ(to(kAxient).size(), 3u);
}

TEST_F(ShureTest, ConnectThatFailsAtOnceLeavesNoPendingAttempt)
{
    // Added directly, since loadDeviceIPs skips entries that are not addresses.
    registry->deviceIPs().push_back({"receiver.local", 0});  // not dotted IPv4: refused at once
    shure().connectTo();
    // The two receivers from SetUp. A failed attempt left in this set would make three and would
    // count as pending in later cycles, blocking a new try.
    EXPECT_EQ(shure().connectingSockets().size(), 2u);
    EXPECT_TRUE(loggedPrefix("Connecting to receiver.local failed: "));
    shure().connectTo();
    EXPECT_EQ(shure().connectingSockets().size(), 2u);
}

TEST_F(ShureTest, BatteryRequestsEverySecondOnEstablishedConnectionsOnly)
{
    shure().connectTo();
    live(kUlxd).peerAccepts();
    // Drops the name request written on acceptance, so the comparison sees the poll alone.
    live(kUlxd).written.clear();
    scheduler.advance(1.0);
    // Both battery parameters are requested on the one connection, whichever kind of receiver is
    // behind it.
    EXPECT_EQ(live(kUlxd).written, (std::vector<std::string>{"< GET 0 BATT_BARS >", "< GET 0 TX_BATT_BARS >"}));
    // The second receiver has not accepted yet, and nothing may be written to a pending
    // connection.
    EXPECT_TRUE(live(kAxient).written.empty());
    scheduler.advance(1.0);
    EXPECT_EQ(live(kUlxd).written.size(), 4u);
}

TEST_F(ShureTest, NameReplyMakesARecordAndSetsTheMeterRate)
{
    connectBoth();
    // Moves time on before the reply, so that lastSeen can equal the clock only if the reply set
    // it.
    clock.advance(3.0);
    named(kUlxd, "2", "Vocal 1                        ");
    // The padding is part of the name and of the key; looking up the trimmed name is not what
    // finds this record.
    auto d = registry->deviceNamed("Vocal 1                        ");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ip(), kUlxd);
    EXPECT_EQ(d->channel(), "2");
    EXPECT_EQ(d->deviceType(), 0u);
    EXPECT_EQ(d->lastSeen(), clock.now());
    EXPECT_EQ(d->rf(), 0);
    EXPECT_EQ(d->battery(), 0);
    // The record gets no socket of its own, because the handler owns the connection and does the
    // polling.
    EXPECT_EQ(d->socket(), nullptr);
    EXPECT_EQ(d->tcpSocket(), nullptr);
    EXPECT_TRUE(logged("Found new device Vocal 1                        "));
    EXPECT_EQ(live(kUlxd).written.back(), "< SET 2 METER_RATE 00200 >");

    // The same name from another receiver refreshes that record; the sender still meters.
    clock.advance(2.0);
    // Records are keyed by name, so this makes no second one: address and channel stay those of
    // the first sender and just lastSeen moves. The meter-rate request still goes to the
    // connection and channel the reply came from, here channel 1 of the other receiver.
    named(kAxient, "1", "Vocal 1                        ");
    EXPECT_EQ(registry->devices().size(), 1u);
    EXPECT_EQ(d->ip(), kUlxd);
    EXPECT_EQ(d->channel(), "2");
    EXPECT_EQ(d->lastSeen(), clock.now());
    EXPECT_EQ(live(kAxient).written.back(), "< SET 1 METER_RATE 00200 >");
}

TEST_F(ShureTest, NameReplyAndHalfASampleInOneReadThenTheRest)
{
    connectBoth();
    // The read ends inside a number. The complete name message is handled at once, while the rest
    // waits in the buffer until "0" and "96 000 >" join to "096".
    live(kUlxd).peerSends("< REP 1 CHAN_NAME {Lead} >< SAMPLE 1 ALL AX 0");
    auto d = registry->deviceNamed("Lead");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(live(kUlxd).written.back(), "< SET 1 METER_RATE 00200 >");
    EXPECT_EQ(d->rf(), 0);
    live(kUlxd).peerSends("96 000 >");
    EXPECT_EQ(d->rf(), 96);
    EXPECT_TRUE(d->isA_active());
}

TEST_F(ShureTest, InterleavedReadsOfTwoReceiversStayApart)
{
    connectBoth();
    // The partial messages alternate between the connections. With one buffer for both, "{Le"
    // would be followed by the other receiver's text; kept apart, they give "Lead" and "Bass".
    live(kUlxd).peerSends("< REP 1 CHAN_NAME {Le");
    live(kAxient).peerSends("< REP 1 CHAN_NAME {Ba");
    live(kUlxd).peerSends("ad} >< SAMPLE 1 ALL AX 0");
    // Completed by "50 000 >", this sample has the two levels 040 and 050. That is the long form,
    // so the record takes the greater level, 50, and type 1.
    live(kAxient).peerSends("ss} >< SAMPLE 1 ALL AB 040 0");
    live(kUlxd).peerSends("80 000 >");
    live(kAxient).peerSends("50 000 >");
    auto lead = registry->deviceNamed("Lead");
    auto bass = registry->deviceNamed("Bass");
    ASSERT_NE(lead, nullptr);
    ASSERT_NE(bass, nullptr);
    EXPECT_EQ(registry->devices().size(), 2u);
    EXPECT_EQ(lead->ip(), kUlxd);
    EXPECT_EQ(bass->ip(), kAxient);
    EXPECT_EQ(lead->rf(), 80);
    EXPECT_EQ(bass->rf(), 50);
    EXPECT_EQ(bass->deviceType(), 1u);
}

TEST_F(ShureTest, NamesAreDecodedOnlyOnceWholeAndMustBeUtf8)
{
    connectBoth();
    // "é" split between its two bytes, "🎤" between its four.
    live(kUlxd).peerSends("< REP 1 CHAN_NAME {Caf\xC3");
    // Neither read is valid UTF-8 by itself, so decoding read by read would lose the name; bytes
    // are collected until the closing bracket.
    live(kUlxd).peerSends("\xA9 \xF0\x9F");
    live(kUlxd).peerSends("\x8E\xA4} >");
    EXPECT_NE(registry->deviceNamed("Caf\xC3\xA9 \xF0\x9F\x8E\xA4"), nullptr);

    // Not UTF-8: dropped, and the next message is read as usual.
    live(kUlxd).peerSends("< REP 2 CHAN_NAME {Bad\xFF} >< REP 2 CHAN_NAME {\xC0\xAF} >< REP 2 CHAN_NAME {Good} >");
    // "\xFF" cannot occur in UTF-8 and "\xC0\xAF" is an overlong encoding. Both are refused
    // without disturbing the third message of the same read.
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Caf\xC3\xA9 \xF0\x9F\x8E\xA4", "Good"}));
}

TEST_F(ShureTest, OverlongMessageIsDroppedUpToTheNextOpeningBracket)
{
    connectBoth();
    // More than twice the bound of 4096 bytes, so the message is given up during the first read.
    const std::string flood(10000, 'x');
    live(kUlxd).peerSends("< REP 1 CHAN_NAME {" + flood);
    live(kUlxd).peerSends(flood + "} >");  // still inside the dropped message
    // The new opening bracket is what ends the dropping; the "} >" of the read before closed
    // nothing.
    live(kUlxd).peerSends("< REP 1 CHAN_NAME {Lead} >");
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Lead"}));
    // One line for one dropped message, although its bytes came in two reads.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("longer than 4096 bytes") != std::string::npos; }),
              1);

    // A message of exactly the bound still counts.
    const std::string name(ShureHandler::kMaxMessageBytes - std::string("< REP 2 CHAN_NAME {} >").size(), 'n');
    // The frame around the name is 22 bytes long, so with a bound of 4096 the name has 4074 and
    // the whole message is exactly as long as allowed.
    live(kUlxd).peerSends("< REP 2 CHAN_NAME {" + name + "} >");
    EXPECT_NE(registry->deviceNamed(name), nullptr);
}

TEST_F(ShureTest, MessagesThatFitNoFormChangeNothing)
{
    connectBoth();
    named(kUlxd, "1", "Lead");
    auto d = registry->deviceNamed("Lead");
    // Values that none of the messages carries, so a wrongly accepted one would show, as would a
    // failed parse that wrote 0.
    d->setRf(7);
    d->setBattery(7);
    const double seen = d->lastSeen();
    clock.advance(1.0);
    live(kUlxd).written.clear();
    // The unclosed message has to come last, because it stays in the buffer as an open message
    // after the loop. A sample or battery reply for a channel without a record is dropped and does
    // not create one; names alone create records.
    for (const std::string m : {
             "< REP 1 CHAN_NAME >",          // four fields
             "< REP 1 CHAN_NAME  {x} >",     // empty fifth field
             "< REP 1 CHAN_NAME Lead2 >",    // no braces
             "< REP 1 CHAN_NAME }Lead3{ >",  // closing brace first
             "< SAMPLE 1 ALL >",             // five fields
             "< SAMPLE 2 ALL AX 050 000 >",  // a channel without a record
             "< REP 2 BATT_BARS 3 >", "< NOTE 1 ALL AX 050 000 >",
             "REP 1 CHAN_NAME {Lead4} >",    // text before any "<"
             "> < REP 1 CHAN_NAME {Lead5}",  // never closed
         })
        live(kUlxd).peerSends(m);
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Lead"}));
    EXPECT_EQ(d->rf(), 7);
    EXPECT_EQ(d->battery(), 7);
    EXPECT_EQ(d->lastSeen(), seen);
    // No meter-rate request either, which would follow an accepted name reply.
    EXPECT_TRUE(live(kUlxd).written.empty());
}

TEST_F(ShureTest, BatteryBarsTable)
{
    connectBoth();
    named(kUlxd, "1", "Lead");
    auto d = registry->deviceNamed("Lead");
    struct Case {
        const char* parameter;
        const char* bars;
        int battery;
    };
    // Battery is bars times 20, except that 255 means no reading and gives -1. Reading stops at
    // the first character that is not a digit, so "4x" counts as 4 and gives 80. Values out of
    // range saturate instead of wrapping: 107374183 times 20 is 2147483660, just above INT_MAX,
    // while one bar less would still fit.
    const Case cases[] = {
        {"BATT_BARS", "255", -1},
        {"BATT_BARS", "3", 60},
        {"TX_BATT_BARS", "5", 100},
        {"TX_BATT_BARS", "0", 0},
        {"BATT_BARS", "254", 5080},
        {"BATT_BARS", "4x", 80},
        {"BATT_BARS", "-1", -20},
        {"BATT_BARS", "2147483647", INT_MAX},
        {"BATT_BARS", "-99999999999", INT_MIN},
        {"TX_BATT_BARS", "107374183", INT_MAX},
    };
    for (const auto& c : cases) {
        // Time moves before each reply, so the check of lastSeen shows that this very reply
        // refreshed the record, also when its value is odd or saturated.
        clock.advance(1.0);
        live(kUlxd).peerSends(std::string("< REP 1 ") + c.parameter + " " + c.bars + " >");
        EXPECT_EQ(d->battery(), c.battery) << c.parameter << " " << c.bars;
        EXPECT_EQ(d->lastSeen(), clock.now()) << c.bars;
    }
}

TEST_F(ShureTest, SampleTable)
{
    connectBoth();
    named(kAxient, "3", "Lead");
    auto d = registry->deviceNamed("Lead");
    struct Case {
        const char* fields;  // after "< SAMPLE 3 ALL "
        int rf;
        bool a, b;
        std::uint64_t type;
    };
    // One level before the last field is the short form and gives type 0; two levels are the long
    // form and give type 1. The antenna code picks the level: AX takes A, XB takes B, AB the
    // greater, XX takes A with both flags off. "XB 30 70 000" therefore gives 70 and "XB 30 000",
    // with no B level, falls back to 30. The result is capped at 100 but has no lower limit.
    const Case cases[] = {
        {"AB 45 000", 45, true, true, 0},     // short form: level A only
        {"AB 45 60 000", 60, true, true, 1},  // long form: the greater level
        {"AB 60 45 000", 60, true, true, 1},
        {"AX 096 000", 96, true, false, 0},     // a real ULX-D sample
        {"AB 096 090 000", 96, true, true, 1},  // a real Axient sample
        {"XB 30 70 000", 70, false, true, 1},   // B's level in the long form
        {"XB 30 000", 30, false, true, 0},      // A's in the short form
        {"XX 20 80 000", 20, false, false, 1},
        {"AX 120 000", 100, true, false, 0},  // capped
        {"AX 99.9 000", 99, true, false, 0},  // cut toward zero
        {"AX -3.7 000", -3, true, false, 0},  // no floor
        {"AX 1e999 000", 100, true, false, 0},
        {"AX -1e999 000", INT_MIN, true, false, 0},  // saturates
        {"AX -5e12 000", INT_MIN, true, false, 0},
        {"AX x 000", 0, true, false, 0},
        {"AB -10 -20 000", -10, true, true, 1},
        {"AB -10 000", 0, true, true, 0},  // level B reads 0 in the short form
    };
    for (const auto& c : cases) {
        // The cases share one record, so flags and type are set anew by each sample and can change
        // back and forth.
        clock.advance(1.0);
        live(kAxient).peerSends(std::string("< SAMPLE 3 ALL ") + c.fields + " >");
        EXPECT_EQ(d->rf(), c.rf) << c.fields;
        EXPECT_EQ(d->isA_active(), c.a) << c.fields;
        EXPECT_EQ(d->isB_active(), c.b) << c.fields;
        EXPECT_EQ(d->deviceType(), c.type) << c.fields;
        EXPECT_EQ(d->lastSeen(), clock.now()) << c.fields;
    }
    // An unknown antenna code keeps the flags and takes level A.
    d->setIsA_active(true);
    // The last table row left both flags on; one is switched off so that keeping them differs from
    // setting or clearing both.
    d->setIsB_active(false);
    live(kAxient).peerSends("< SAMPLE 3 ALL ?? 40 90 000 >");
    // Level A is 40 and level B is 90, so 40 shows that the greater level was not taken.
    EXPECT_EQ(d->rf(), 40);
    EXPECT_TRUE(d->isA_active());
    EXPECT_FALSE(d->isB_active());
}

TEST_F(ShureTest, ABurstOfManyMessagesInOneRead)
{
    connectBoth();
    std::string burst;
    for (int ch = 1; ch <= 4; ++ch)
        burst += "< REP " + std::to_string(ch) + " CHAN_NAME {Ch " + std::to_string(ch) + "} >";
    // The samples amount to far more than 4096 bytes in one read, which is fine because the bound
    // applies to a single message. Channels take turns, so the last sample of channel 1 is i =
    // 1996 with level 96 and that of channel 4 is i = 1999 with level 99.
    for (int i = 0; i < 2000; ++i)
        burst += "< SAMPLE " + std::to_string(i % 4 + 1) + " ALL AB " + std::to_string(i % 100) + " 0 >";
    burst += "< REP 4 TX_BATT_BARS 2 >";
    live(kUlxd).peerSends(burst);
    EXPECT_EQ(registry->devices().size(), 4u);
    EXPECT_EQ(at(kUlxd, "1")->rf(), 96);
    EXPECT_EQ(at(kUlxd, "4")->rf(), 99);
    // The battery reply is the very last message of the burst, 2 bars giving 40, so the read was
    // worked through to its end.
    EXPECT_EQ(at(kUlxd, "4")->battery(), 40);
    // The meter rate follows the name reply once and is not repeated for the 500 samples of that
    // channel.
    EXPECT_EQ(std::count(live(kUlxd).written.begin(), live(kUlxd).written.end(), "< SET 3 METER_RATE 00200 >"), 1);
}
