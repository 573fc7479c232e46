// Lectrosonics Venue 2 over TCP: one connection per listed receiver, the naming phase, the
// request queue and its three timers, the framing of replies per connection, the parse of
// each reply kind, and the read deadlines.
#include "WirelessFixture.h"

#include "wireless/EMHandler.h"
#include "wireless/LectrosonicsHandler.h"

#include <climits>

namespace {
constexpr const char* kVenue = "127.0.0.80";
constexpr const char* kOther = "127.0.0.81";

std::string nameReply(int channel, const std::string& name)
{
    return "OK rxname(" + std::to_string(channel) + ")='" + name + "'\n";
}

class LectrosonicsTest : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(true);
        registry->loadDeviceIPs(ipList({{kVenue, 7}, {kOther, 7}, {"127.0.0.82", 0}}));
    }
    LectrosonicsHandler& lectro() { return *registry->lectrosonicsHandler(); }

    // Connects the receiver and answers the naming with the given names (channels 1, 2, ...).
    void connectAndName(const std::string& host, const std::vector<std::string>& names)
    {
        lectro().connectTo();
        live(host).peerAccepts();
        for (std::size_t i = 0; i < names.size(); ++i)
            live(host).peerSends(nameReply(static_cast<int>(i + 1), names[i]));
    }
    std::shared_ptr<WirelessDevice> at(const std::string& channel, const std::string& host = kVenue)
    {
        return registry->getDevice(host, channel);
    }
};
}  // namespace

TEST_F(LectrosonicsTest, ComesLastInTheHandlerOrder)
{
    ASSERT_NE(registry->lectrosonicsHandler(), nullptr);
    const auto order = registry->handlers();
    EXPECT_EQ(order.back(), registry->lectrosonicsHandler());
    const auto em = std::find(order.begin(), order.end(), registry->emHandler());
    EXPECT_LT(em - order.begin(), static_cast<long>(order.size()) - 1);
}

TEST_F(LectrosonicsTest, DiscoveryConnectsEachListedReceiverOnceOnPort4081)
{
    registry->loadDeviceIPs(ipList({{kVenue, 7}, {kVenue, 7}, {kOther, 7}}));
    for (int cycle = 0; cycle < 3; ++cycle) registry->doDiscovery();
    EXPECT_EQ(to(kVenue).size(), 1u);
    EXPECT_EQ(to(kOther).size(), 1u);
    EXPECT_EQ(transport.tcp.size(), 2u);  // nothing for the ULX-D entry's kind
    for (const auto& c : transport.tcp) EXPECT_EQ(c->targetPort(), 4081);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Searching for Lectrosonics Venue 2 127.0.0.80"), 6);
    EXPECT_EQ(lectro().connectingSockets().size(), 2u);

    live(kVenue).peerAccepts();
    EXPECT_TRUE(logged("Socket:DidConnectToHost: 127.0.0.80 Port: 4081"));
    EXPECT_EQ(live(kVenue).written, (std::vector<std::string>{"!rxname(1)?\r"}));
    EXPECT_TRUE(logged("Asking name from 1"));
    EXPECT_EQ(lectro().connectedSockets().size(), 1u);

    // Refused: forgotten, and the next cycle tries again.
    live(kOther).peerRefuses();
    scheduler.runDue();
    EXPECT_TRUE(logged("Disconnected"));
    EXPECT_TRUE(lectro().connectingSockets().empty());
    registry->doDiscovery();
    EXPECT_EQ(to(kOther).size(), 2u);
    EXPECT_EQ(to(kVenue).size(), 1u);
}

TEST_F(LectrosonicsTest, NamingAsksChannelsOneToSixOnePerReply)
{
    clock.advance(2.0);
    connectAndName(kVenue, {"Lead Vox"});
    auto d = registry->deviceNamed("Lead Vox");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ip(), kVenue);
    EXPECT_EQ(d->channel(), "1");
    EXPECT_EQ(d->deviceType(), 7u);
    EXPECT_EQ(d->tcpSocket(), to(kVenue).at(0));
    EXPECT_EQ(d->socket(), nullptr);
    EXPECT_EQ(d->lastSeen(), clock.now());
    EXPECT_TRUE(logged("Found new Lectrosonics device Lead Vox"));
    EXPECT_EQ(live(kVenue).written.back(), "!rxname(2)?\r");

    for (int ch = 2; ch <= 6; ++ch) live(kVenue).peerSends(nameReply(ch, "Ch " + std::to_string(ch)));
    EXPECT_EQ(registry->devices().size(), 6u);
    EXPECT_EQ(live(kVenue).written.size(), 6u);  // no seventh name request
    EXPECT_EQ(live(kVenue).written.back(), "!rxname(6)?\r");

    // A reply that is not a name ends the naming of that connection.
    registry.reset();
    transport.tcp.clear();
    make(true);
    registry->loadDeviceIPs(ipList({{kVenue, 7}}));
    connectAndName(kVenue, {"A"});
    live(kVenue).peerSends("ERR rxname(2)\n");
    EXPECT_EQ(live(kVenue).written, (std::vector<std::string>{"!rxname(1)?\r", "!rxname(2)?\r"}));
}

TEST_F(LectrosonicsTest, AReplySplitAtEveryByteReadsAsAWholeOne)
{
    const std::string stream = std::string("noise\r") + nameReply(1, "Gu\xC3\xA9 1") +
                               "OK rxrmeter(*)=[40,38,0,0,0,0]\n" + "OK rxstat(1)=[1,0,1,0,30,0,1,0,0]\n";
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        for (const auto& name : registry->deviceNames()) registry->removeDevice(name);
        registry->loadDeviceIPs(ipList({{kVenue, 7}}));
        lectro().connectTo();
        auto& c = live(kVenue);
        if (c.state() == FakeTcpConnection::State::Connecting) c.peerAccepts();
        c.peerSends(stream.substr(0, cut));
        c.peerSends(stream.substr(cut));
        auto d = registry->deviceNamed("Gu\xC3\xA9 1");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->rf(), 60);
        EXPECT_TRUE(d->isB_active());
        EXPECT_LE(c.pendingReads(), 1u);
        c.peerCloses();
        scheduler.runDue();
    }
}

TEST_F(LectrosonicsTest, CarriageReturnDropsTheLineSoFarAndEveryLineIsParsedOnce)
{
    connectAndName(kVenue, {"One", "Two"});
    // Text before a carriage return is dropped; the "OK" after it is parsed.
    live(kVenue).peerSends("OK rxrmeter(*)=[1,1]\n"
                           "garbage OK rxrm\rOK rxrmeter(*)=[40,38]\n");
    EXPECT_EQ(at("1")->rf(), 80);
    EXPECT_EQ(at("2")->rf(), 76);
    // Two replies without a carriage return between them are two replies.
    live(kVenue).peerSends("OK rxrmeter(*)=[10,11]\nOK rxrmeter(*)=[20,21]\n");
    EXPECT_EQ(at("1")->rf(), 40);
    EXPECT_EQ(at("2")->rf(), 42);
}

TEST_F(LectrosonicsTest, TwoReceiversInterleavedStayApart)
{
    connectAndName(kVenue, {"V1"});
    connectAndName(kOther, {"O1"});
    live(kVenue).peerSends("OK rxrme");
    live(kOther).peerSends("OK rxrmeter(*)=[7");
    live(kVenue).peerSends("ter(*)=[30]\n");
    live(kOther).peerSends("]\n");
    EXPECT_EQ(registry->deviceNamed("V1")->rf(), 60);
    EXPECT_EQ(registry->deviceNamed("O1")->rf(), 14);
}

TEST_F(LectrosonicsTest, ShortWordsAndMalformedRepliesChangeNothing)
{
    connectAndName(kVenue, {"One"});
    auto d = at("1");
    const double seen = d->lastSeen();
    clock.advance(3.0);
    live(kVenue).written.clear();
    lectro().askRf();  // a queued request: a parsed reply would send it at once
    const std::string cases[] = {
        "OK rxname\n",  // no channel character
        "OK rxname(\n",
        "OK rxname(2)\n",  // the name would start beyond the end
        "OK rxstat(1)\n",  // no value at position 11
        "OK rxstat(1)=\n",
        "OK rxstat(1)=[\n",
        "OK rxrmeter(*)=\n",      // one character: nothing to drop from both ends
        "OK rxrmeter(*)==[1]\n",  // three parts at "="
        "OK txblevel(*)\n",
        "OK txbatt(*)=a=b\n",
        "OK rxstat(1)=[1,0,1,0,30,0,1,0]\n",  // eight fields
        "ERR rxrmeter(*)=[40]\n",
        "OK rxfreq(*)=[40]\n",
        "OK\n",
        "\n",
        "OK rxrmeter(*)=[\xFF]\n",  // not UTF-8
    };
    for (const auto& c : cases) live(kVenue).peerSends(c);
    EXPECT_EQ(registry->devices().size(), 1u);
    EXPECT_EQ(d->rf(), 0);
    EXPECT_EQ(d->lastSeen(), seen);
    EXPECT_TRUE(live(kVenue).written.empty());
    EXPECT_EQ(lectro().rollingCommands().size(), 1u);
    for (const char* line : {"Wrong amount of components in rxstat", "Wrong amount of components in rxrmeter",
                             "Wrong amount of components in txblevel"})
        EXPECT_TRUE(logged(line)) << line;
}

TEST_F(LectrosonicsTest, StatusReplies)
{
    connectAndName(kVenue, {"One"});
    auto d = at("1");
    struct Case {
        const char* fields;
        int rf, battery;
        bool a, b;
    };
    const Case cases[] = {
        {"1,0,1,0,30,0,1,0,0", 60, 0, false, true},
        {"1,0,1,0,55,0,0,0,0", 100, 0, true, false},
        {"1,0,1,0,10,0,2,0,0", 20, 0, true, false},    // f6 = 2: the flags stay
        {"1,0,0,0,30,0,1,0,0", -1, -1, false, false},  // channel off
        {"1,0,1,0,2147483647,0,1,0,0", 100, -1, false, true},
        {"1,0,1,0,-2147483648,0,0,0,0", INT_MIN, -1, true, false},  // no floor, no overflow
        {"1,0,1,0,-7,0,0,0,0]", -14, -1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        clock.advance(1.0);
        live(kVenue).peerSends(std::string("OK rxstat(1)=[") + c.fields + "]\n");
        EXPECT_EQ(d->rf(), c.rf);
        EXPECT_EQ(d->battery(), c.battery);
        EXPECT_EQ(d->isA_active(), c.a);
        EXPECT_EQ(d->isB_active(), c.b);
        EXPECT_EQ(d->lastSeen(), clock.now());
    }
}

TEST_F(LectrosonicsTest, BatteryKindThenLevel)
{
    connectAndName(kVenue, {"One", "Two"});
    live(kVenue).peerSends("OK txblevel(*)=[12,93]\n");  // no kind yet: unchanged
    EXPECT_EQ(at("1")->battery(), 0);
    live(kVenue).peerSends("OK txbatt(*)=[1,2]\n");
    EXPECT_EQ(at("1")->batteryMaxVoltage(), 15);
    EXPECT_EQ(at("2")->batteryMaxVoltage(), 90);
    struct Case {
        int v1, v2, b1, b2;
    };
    const Case cases[] = {
        {12, 93, 50, 100},
        {15, 70, 100, 43},
        {16, 52, 116, 0},
        {8, 51, 0, 0},
        {2147483647, 2147483647, INT_MAX, INT_MAX},  // saturates, never wraps
    };
    for (const auto& c : cases) {
        live(kVenue).peerSends("OK txblevel(*)=[" + std::to_string(c.v1) + "," + std::to_string(c.v2) + "]\n");
        EXPECT_EQ(at("1")->battery(), c.b1) << c.v1;
        EXPECT_EQ(at("2")->battery(), c.b2) << c.v2;
    }
}

TEST_F(LectrosonicsTest, MeterReplySetsTheChannelsThatHaveRecords)
{
    connectAndName(kVenue, {"One", "Two", "Three"});
    registry->removeDevice("Two");
    live(kVenue).peerSends("OK rxrmeter(*)=[40,38,0,0,2000000000,-2000000000]\n");
    EXPECT_EQ(at("1")->rf(), 80);
    EXPECT_EQ(at("2"), nullptr);
    EXPECT_EQ(at("3")->rf(), 0);
    EXPECT_EQ(registry->devices().size(), 2u);
}

TEST_F(LectrosonicsTest, TheNewestQueuedRequestGoesFirst)
{
    connectAndName(kVenue, {"One", "Two"});
    auto& c = live(kVenue);
    c.written.clear();
    lectro().askBatteryData();
    const auto& q = lectro().rollingCommands();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].command, "!txbatt(*)?\r");
    EXPECT_EQ(q[1].command, "!txblevel(*)?\r");
    EXPECT_EQ(q[2].command, "!rxstat(1)?\r");
    EXPECT_EQ(q[3].command, "!rxstat(2)?\r");
    lectro().askNextCommand();
    EXPECT_EQ(c.written, (std::vector<std::string>{"!rxstat(2)?\r"}));
    // A parsed reply sends the next one at once; a name reply does not.
    c.peerSends("OK rxstat(2)=[1,0,1,0,3,0,0,0,0]\n");
    EXPECT_EQ(c.written.back(), "!rxstat(1)?\r");
    EXPECT_EQ(lectro().rollingCommands().size(), 2u);
}

TEST_F(LectrosonicsTest, TimersQueueAndSendInTheCommonModes)
{
    connectAndName(kVenue, {"One"});
    auto& c = live(kVenue);
    c.written.clear();
    ModalScope modal(scheduler);  // an alert is up: the polling keeps running
    // Meter requests at 0.2 s steps, battery and status at 1.0 s steps, one send per 0.1 s:
    // everything queued by 2.4 s has gone out by 2.55 s, newest first.
    scheduler.advance(2.55);
    scheduler.runDue();
    EXPECT_EQ(std::count(c.written.begin(), c.written.end(), "!rxrmeter(*)?\r"), 12);
    EXPECT_EQ(std::count(c.written.begin(), c.written.end(), "!txbatt(*)?\r"), 2);
    EXPECT_EQ(std::count(c.written.begin(), c.written.end(), "!txblevel(*)?\r"), 2);
    EXPECT_EQ(std::count(c.written.begin(), c.written.end(), "!rxstat(1)?\r"), 2);
    EXPECT_TRUE(lectro().rollingCommands().empty());
}

TEST_F(LectrosonicsTest, QueueIsBoundedAndKeepsTheNewest)
{
    connectAndName(kVenue, {"One"});
    connectAndName(kOther, {"Other"});
    for (std::size_t i = 0; i < 3 * LectrosonicsHandler::kMaxQueuedRequests; ++i) lectro().askBatteryData();
    const auto& q = lectro().rollingCommands();
    EXPECT_EQ(q.size(), LectrosonicsHandler::kMaxQueuedRequests);
    EXPECT_EQ(q.back().command, "!rxstat(1)?\r");
    EXPECT_EQ(q.back().socket, to(kOther).at(0));
}

TEST_F(LectrosonicsTest, ReadDeadlinesFiveSecondsAfterARequestAndTwentyFiveAfterData)
{
    // Named but without records polled: only the naming's request and data count.
    registry->loadDeviceIPs(ipList({{kVenue, 7}}));
    lectro().connectTo();
    live(kVenue).peerAccepts();
    scheduler.advance(4.9);
    EXPECT_EQ(lectro().connectedSockets().size(), 1u);
    scheduler.advance(0.2);
    scheduler.runDue();
    EXPECT_TRUE(lectro().connectedSockets().empty());
    EXPECT_TRUE(logged("Disconnected"));

    // Data that asks nothing more (a reply that is not a name ends the naming): 25 s.
    lectro().connectTo();
    live(kVenue).peerAccepts();
    live(kVenue).peerSends("OK rxname(1)\n");
    scheduler.advance(24.9);
    EXPECT_EQ(lectro().connectedSockets().size(), 1u);
    EXPECT_EQ(live(kVenue).pendingReads(), 1u);
    scheduler.advance(0.2);
    scheduler.runDue();
    EXPECT_TRUE(lectro().connectedSockets().empty());
}

TEST_F(LectrosonicsTest, AReconnectionGivesTheRecordsTheNewConnection)
{
    connectAndName(kVenue, {"One", "Two"});
    auto one = at("1");
    live(kVenue).peerCloses();
    scheduler.runDue();
    lectro().connectTo();
    live(kVenue).peerAccepts();
    live(kVenue).peerSends(nameReply(1, "One"));
    ASSERT_EQ(to(kVenue).size(), 2u);
    EXPECT_EQ(one->tcpSocket(), to(kVenue)[1]);
    EXPECT_EQ(registry->devices().size(), 2u);
    // The channel that has not answered yet keeps the old one until it does.
    live(kVenue).peerSends(nameReply(2, "Two"));
    EXPECT_EQ(at("2")->tcpSocket(), to(kVenue)[1]);
    live(kVenue).written.clear();
    scheduler.advance(0.3);
    EXPECT_EQ(live(kVenue).written, (std::vector<std::string>{"!rxrmeter(*)?\r"}));
}

TEST_F(LectrosonicsTest, AReceiverAnsweringEvery300msForAMinuteKeepsOneConnectionAndABoundedQueue)
{
    // Six records queue 13 requests a second against 10 timed sends. A receiver whose every
    // answer is a meter reply earns one more send each; one that answers a name reply every
    // other time falls behind, and its queue fills up to the bound.
    for (const bool alsoNames : {false, true}) {
        SCOPED_TRACE(alsoNames ? "meter and name replies" : "meter replies");
        registry.reset();
        transport.tcp.clear();
        make(true);
        registry->loadDeviceIPs(ipList({{kVenue, 7}}));
        connectAndName(kVenue, {"1", "2", "3", "4", "5", "6"});
        auto& c = live(kVenue);
        std::size_t longest = 0;
        std::size_t mostReads = 0;
        for (int step = 0; step < 200; ++step) {  // 200 x 0.3 s = one minute
            scheduler.advance(0.3);
            longest = std::max(longest, lectro().rollingCommands().size());
            if (alsoNames && step % 2)
                c.peerSends(nameReply(1, "1"));
            else
                c.peerSends("OK rxrmeter(*)=[" + std::to_string(step % 50) + ",1,2,3,4,5]\n");
            longest = std::max(longest, lectro().rollingCommands().size());
            mostReads = std::max(mostReads, c.pendingReads());
            if (step % 20 == 0) registry->doDiscovery();
        }
        EXPECT_EQ(to(kVenue).size(), 1u);
        EXPECT_EQ(lectro().connectedSockets().size(), 1u);
        EXPECT_LE(mostReads, 1u);
        EXPECT_EQ(registry->devices().size(), 6u);
        EXPECT_EQ(at("1")->rf(), 2 * ((alsoNames ? 198 : 199) % 50));
        EXPECT_LE(longest, LectrosonicsHandler::kMaxQueuedRequests);
        if (alsoNames) {  // it filled up (a send always follows the tick that fills it)
            EXPECT_GE(longest, LectrosonicsHandler::kMaxQueuedRequests - 1);
        }
    }
}
