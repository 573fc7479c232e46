// Sony DWX receivers on fake sockets: the connect requests by UDP, the switch to TCP, the
// status poll, the records of the two channels, and the faults of the connection handling.
#include "WirelessFixture.h"
#include "support/wireless/SonyPackets.h"
#include "wireless/SonyHandler.h"

using sonypk::Bytes;

namespace {
class SonyTest : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(true);
        // Kind 6 is the one the Sony handler takes. The kind 4 entry must get no device, and its
        // address serves as a foreign sender in the answer test.
        registry->loadDeviceIPs(ipList({{"127.0.0.70", 6}, {"127.0.0.71", 4}}));
    }
    SonyHandler& handler()
    {
        auto* h = dynamic_cast<SonyHandler*>(registry->handler(WirelessHandlerKind::Sony));
        EXPECT_NE(h, nullptr);
        return *h;
    }
    SonyDevice& device(std::size_t i = 0) { return *handler().sonyDevices().at(i); }
    // Needs a device that has its UDP socket; the test in which receiving fails asks the device
    // directly instead.
    FakeUdpEndpoint& udp(std::size_t i = 0) { return static_cast<FakeUdpEndpoint&>(*device(i).udpsocket()); }
    // A pointer, because there is no connection until the receiver has answered by UDP.
    FakeTcpConnection* tcp(std::size_t i = 0) { return static_cast<FakeTcpConnection*>(device(i).tcpsocket().get()); }
    // The device, created and answered: its TCP connection is up.
    FakeTcpConnection* connected()
    {
        // The order matters: updateDevices creates the device and its UDP socket, the answer
        // through that socket opens the TCP connection, and acceptance starts the status poll.
        handler().updateDevices();
        udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.70", 51010);
        tcp()->peerAccepts();
        return tcp();
    }
    static std::vector<Bytes> datagrams(const FakeUdpEndpoint& s)
    {
        std::vector<Bytes> out;
        for (const auto& d : s.sent) out.push_back(sonypk::bytes(d.data));
        return out;
    }
    // The size is the length of the whole packet. Tests that cut a packet at exact places pass 287
    // instead of the default.
    Bytes status(sonypk::Channel one, sonypk::Channel two, std::size_t size = 300)
    {
        return sonypk::status("DWX", std::move(one), std::move(two), size);
    }
};
}  // namespace

TEST_F(SonyTest, ANewReceiverGetsTwoConnectRequestsEachWithSequenceOne)
{
    handler().updateDevices();
    ASSERT_EQ(handler().sonyDevices().size(), 1u);
    EXPECT_EQ(device().ip(), "127.0.0.70");
    EXPECT_TRUE(udp().reuse);
    EXPECT_TRUE(udp().receiving);
    // Creating the device and asking it in the same cycle lead to two requests. Both carry
    // sequence number 1, so the first does not use the number up.
    ASSERT_EQ(udp().sent.size(), 2u);
    for (const auto& d : udp().sent) {
        EXPECT_EQ(sonypk::bytes(d.data), sonypk::request(1, true));
        EXPECT_EQ(d.host, "127.0.0.70");
        EXPECT_EQ(d.port, 51010);
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "UDP sent"), 2);
    handler().updateDevices();  // an IP with a device gets none more
    EXPECT_EQ(handler().sonyDevices().size(), 1u);
    // The device is not created a second time, but as long as it has no TCP connection a cycle
    // sends one more request: 2 + 1 = 3.
    EXPECT_EQ(udp().sent.size(), 3u);
}

TEST_F(SonyTest, TheDiscoveryCycleReachesTheHandler)
{
    registry->startDiscovery();
    ASSERT_EQ(handler().sonyDevices().size(), 1u);
    EXPECT_EQ(udp().sent.size(), 2u);
    // The next cycle comes after 10 seconds and adds a single request to the still unanswered
    // receiver.
    scheduler.advance(10.0);
    EXPECT_EQ(udp().sent.size(), 3u);
}

TEST_F(SonyTest, AnswerOpensTheStatusConnectionAndPollsIt)
{
    handler().updateDevices();
    udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.71", 51010);  // not the receiver
    // The sender's address is compared with that of the device, so an answer from another host
    // opens nothing.
    EXPECT_EQ(tcp(), nullptr);
    udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.70", 51010);
    ASSERT_NE(tcp(), nullptr);
    EXPECT_EQ(tcp()->targetHost(), "127.0.0.70");
    // The status connection uses port 51000, while requests and answers by UDP use 51010.
    EXPECT_EQ(tcp()->targetPort(), 51000);
    EXPECT_TRUE(logged("Trying to connect TCP..."));
    tcp()->peerAccepts();
    EXPECT_TRUE(logged("Sony connected"));
    EXPECT_DOUBLE_EQ(tcp()->headReadTimeout(), 5.0);
    // Acceptance queues a read but writes nothing; the first poll waits for its timer.
    EXPECT_TRUE(tcp()->written.empty());
    scheduler.advance(0.3);
    scheduler.advance(0.3);
    ASSERT_EQ(tcp()->written.size(), 2u);
    // The sequence carries on from the connect requests, which had 1: the polls are 2 and 3. The
    // second argument separates a connect request from a status poll.
    EXPECT_EQ(sonypk::bytes(tcp()->written[0]), sonypk::request(2, false));
    EXPECT_EQ(sonypk::bytes(tcp()->written[1]), sonypk::request(3, false));
    // A connected device is left alone by the cycle.
    handler().updateDevices();
    EXPECT_EQ(udp().sent.size(), 2u);
}

TEST_F(SonyTest, StatusPacketsMakeAndUpdateTheChannelRecords)
{
    auto* c = connected();
    // Time moves on so that the lastSeen check can tell the packet's arrival from an earlier
    // moment.
    clock.advance(2.0);
    c->peerSends(sonypk::text(status({true, "Lead", 40, 40, -1, 0}, {true, "Spare", 30, 41, 0, 4})));
    auto lead = registry->getDevice("127.0.0.70", "1");
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->name(), "Lead");
    EXPECT_EQ(lead->deviceType(), 6u);
    EXPECT_EQ(lead->socket(), nullptr);
    EXPECT_EQ(lead->tcpSocket(), nullptr);
    // The two levels decide reading and antenna: the greater one becomes rf and its antenna is
    // shown active. With 40 and 40 the tie goes to A; the second channel's 30 and 41 give 41 and
    // B.
    EXPECT_EQ(lead->rf(), 40);
    EXPECT_EQ(lead->battery(), 100);
    EXPECT_TRUE(lead->isA_active());
    EXPECT_FALSE(lead->isB_active());
    EXPECT_DOUBLE_EQ(lead->lastSeen(), clock.now());
    auto spare = registry->deviceNamed("Spare");
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->channel(), "2");
    EXPECT_EQ(spare->rf(), 41);
    EXPECT_EQ(spare->battery(), 80);
    EXPECT_FALSE(spare->isA_active());
    EXPECT_TRUE(spare->isB_active());
    EXPECT_TRUE(logged("Found new device Lead"));
    EXPECT_EQ(registry->devices().size(), 2u);  // channel 0's name makes no record

    // Channel 2 reported absent: off, no battery, no antenna, not refreshed.
    const double seen = spare->lastSeen();
    // Together with the remembered lastSeen this shows that an absent channel is not refreshed.
    // Its record stays for now and is left to the registry's expiry.
    clock.advance(1.0);
    c->peerSends(sonypk::text(status({true, "Lead", 50, 60, -1, 0}, {false, "Spare", 30, 41, 0, 4})));
    EXPECT_EQ(spare->rf(), -1);
    EXPECT_EQ(spare->battery(), -1);
    EXPECT_FALSE(spare->isA_active());
    EXPECT_FALSE(spare->isB_active());
    EXPECT_DOUBLE_EQ(spare->lastSeen(), seen);
    // The other channel of the same packet is updated as usual: 50 and 60 give 60 and move the
    // active antenna from A to B.
    EXPECT_EQ(lead->rf(), 60);
    EXPECT_TRUE(lead->isB_active());
}

TEST_F(SonyTest, AStatusReadInPiecesIsHandedOverWhole)
{
    auto* c = connected();
    const std::string packet = sonypk::text(status({true, "Lead", 40, 40, -1, 0}, {true, "Spare", 30, 41, 0, 4}, 287));
    // The cuts fall in the first few bytes, in the middle and one byte before the end of the 287,
    // so neither an incomplete beginning nor an almost complete packet may be handed over.
    for (std::size_t cut : {1u, 3u, 5u, 100u, 286u}) {
        SCOPED_TRACE(cut);
        // Both records are removed first, so their return shows that the second piece completed
        // this packet.
        registry->removeDevice("Lead");
        registry->removeDevice("Spare");
        c->peerSends(packet.substr(0, cut));
        EXPECT_TRUE(registry->devices().empty());
        c->peerSends(packet.substr(cut));
        EXPECT_EQ(registry->devices().size(), 2u);
        EXPECT_EQ(registry->deviceNamed("Spare")->rf(), 41);
    }
    // Two pieces of three reads.
    registry->removeDevice("Lead");
    c->peerSends(packet.substr(0, 10));
    // 210 of 287 bytes have arrived by now, so no record may exist yet; the last read brings the
    // missing 77.
    c->peerSends(packet.substr(10, 200));
    EXPECT_EQ(registry->deviceNamed("Lead"), nullptr);
    c->peerSends(packet.substr(210));
    EXPECT_NE(registry->deviceNamed("Lead"), nullptr);
}

TEST_F(SonyTest, ShortAndForeignPacketsChangeNothing)
{
    auto* c = connected();
    udp().inject(std::string("\x01\x02", 2), "127.0.0.70", 51010);
    // One byte short of a whole status. A datagram stands alone: this one is dropped and not kept
    // to be joined with the next.
    udp().inject(sonypk::text(status({true, "Lead", 1, 2, -1, 0}, {}, 287)).substr(0, 286), "127.0.0.70", 51010);
    EXPECT_TRUE(registry->devices().empty());
    // A whole status by UDP reaches the driver too.
    udp().inject(sonypk::text(status({true, "Lead", 1, 2, -1, 0}, {false, "", 0, 0, -1, 0}, 287)), "127.0.0.70", 51010);
    EXPECT_NE(registry->deviceNamed("Lead"), nullptr);
    // A packet of another type on the connection is handed over and ignored.
    c->peerSends(std::string("\x01\x05\x00\x00\x0C\x00", 6));
    // Still the one record from the UDP status; the foreign packet neither adds nor removes
    // anything.
    EXPECT_EQ(registry->devices().size(), 1u);
    // Names that are not UTF-8 make no record.
    registry->removeDevice("Lead");
    c->peerSends(sonypk::text(status({true, "\xFF\xFE", 1, 2, -1, 0}, {false, "", 0, 0, -1, 0})));
    EXPECT_TRUE(registry->devices().empty());
}

TEST_F(SonyTest, AnAnswerWhileConnectedKeepsTheWorkingConnection)
{
    auto* c = connected();
    // Counts the attempts before the repeated answer. A new attempt would give up a connection
    // that is already being polled.
    const auto connects = transport.tcp.size();
    udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.70", 51010);
    EXPECT_EQ(transport.tcp.size(), connects);
    EXPECT_EQ(tcp(), c);
    EXPECT_TRUE(device().polling());
}

TEST_F(SonyTest, TwoAnswersBeforeTheConnectionKeepTheSecondAttempt)
{
    handler().updateDevices();
    udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.70", 51010);
    // Keeps the first attempt alive after the device has let it go, so its delegate can be
    // examined.
    auto first = transport.tcp.back();
    udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.70", 51010);
    ASSERT_EQ(transport.tcp.size(), 2u);
    // Before acceptance a second answer replaces the attempt, unlike an answer that arrives on an
    // established connection.
    EXPECT_EQ(tcp(), transport.tcp.back().get());
    EXPECT_EQ(first->delegate(), nullptr);  // the replaced attempt reports nothing more
    tcp()->peerAccepts();
    EXPECT_TRUE(device().polling());
    // A report about another socket, or about none in particular, leaves the poll running.
    device().socketDidDisconnect(*first, "");
    // The disconnect report names the replaced socket. Stopping the poll for it would silence the
    // connection that is in use.
    EXPECT_TRUE(device().polling());
    scheduler.advance(0.3);
    EXPECT_EQ(tcp()->written.size(), 1u);
}

TEST_F(SonyTest, ASilentConnectionTimesOutAndTheNextCycleAsksAgain)
{
    auto* c = connected();
    const auto before = udp().sent.size();
    // The peer sends nothing, so the read deadline runs out after 5 seconds; the polls written
    // meanwhile do not extend it.
    scheduler.advance(5.0);
    EXPECT_TRUE(logged("TCP refused"));
    EXPECT_FALSE(device().polling());
    EXPECT_EQ(c->state(), FakeTcpConnection::State::Closed);
    // Taken after the close. The next 0.6 seconds would hold two polls if the timer were still
    // running.
    const auto written = c->written.size();
    scheduler.advance(0.6);
    EXPECT_EQ(c->written.size(), written);
    handler().updateDevices();
    // One request, not two: the device exists already and is merely asked again.
    ASSERT_EQ(udp().sent.size(), before + 1);
    EXPECT_EQ(sonypk::bytes(udp().sent.back().data), sonypk::request(1, true));  // a fresh driver
}

TEST_F(SonyTest, AReceiverLeavingTheListKeepsBeingAsked)
{
    handler().updateDevices();
    // Empties the list after the device was made. The handler goes on with the devices it has and
    // does not drop those whose address is gone, hence the third request.
    registry->deviceIPs().clear();
    handler().updateDevices();
    EXPECT_EQ(udp().sent.size(), 3u);
}

TEST_F(SonyTest, ADeviceWhoseSocketCannotReceiveStaysSilent)
{
    // Set before updateDevices, which creates the socket and starts receiving on it.
    transport.failReceive = true;
    handler().updateDevices();
    // The device is kept although its socket was given up, so later cycles meet a device with a
    // null socket and have to pass over it.
    ASSERT_EQ(handler().sonyDevices().size(), 1u);
    EXPECT_EQ(device().udpsocket(), nullptr);
    EXPECT_TRUE(loggedPrefix("Error receiving: "));
    handler().updateDevices();  // nothing to send through, nothing breaks
}

TEST_F(SonyTest, StatusRecordsExpireWhenTheReceiverFallsSilent)
{
    registry->startDiscovery();
    udp().inject(sonypk::text(sonypk::connectAnswer(1)), "127.0.0.70", 51010);
    tcp()->peerAccepts();
    // Ten status packets 0.3 seconds apart keep the connection inside its 5-second deadline; the
    // last one arrives 3 seconds after the start.
    for (int i = 0; i < 10; ++i) {
        scheduler.advance(0.3);
        tcp()->peerSends(sonypk::text(status({true, "Lead", 40, 40, -1, 0}, {true, "Spare", 30, 41, 0, 4})));
    }
    EXPECT_EQ(registry->devices().size(), 2u);
    // Cycles run 10 and 20 seconds after the start. At 10 the records are 7 seconds old and stay;
    // at 20 they are 17 seconds old, over the limit of 15, and go. The wait ends at 29, well past
    // that cycle.
    scheduler.advance(26.0);
    EXPECT_TRUE(registry->devices().empty());
    EXPECT_TRUE(logged("Removed Lead - timeout"));
}
