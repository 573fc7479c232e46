// Sennheiser G3: name replies, meter replies and the meter request of an active record.
#include "WirelessFixture.h"

namespace {
// Injects the text replies of a G3 receiver and checks the records they make or change, and the
// requests an active record sends. Name replies are matched to records by name, meter replies by
// the sender's address, so the two can end up at different records. Time is moved by hand: the
// clock for lastSeen() and expiry, the scheduler for the request period.
class G3Test : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(false);
    }
    void reply(const std::string& text, const std::string& from = "127.0.0.40")
    {
        // Port 53212 serves both ends: the registry's socket is bound to it and the receiver
        // answers from it.
        g3Socket("127.0.0.3").inject(text, from, 53212);
    }
};
}  // namespace

TEST_F(G3Test, NameReplyCreatesARecord)
{
    clock.advance(5.0);
    reply("Name Vocal 1\r");
    auto d = registry->deviceNamed("Vocal 1");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ip(), "127.0.0.40");
    // A G3 name reply carries no channel, so the field stays empty; the record is found by its
    // name.
    EXPECT_EQ(d->channel(), "");
    EXPECT_EQ(d->deviceType(), 3u);
    EXPECT_EQ(d->socket(), transport.udpBoundTo("127.0.0.3", 53212).at(0));
    EXPECT_EQ(d->lastSeen(), clock.now());
    EXPECT_EQ(d->rf(), 0);
    EXPECT_EQ(d->battery(), 0);
    EXPECT_FALSE(d->active());
    EXPECT_TRUE(logged("Found new device Vocal 1"));
}

TEST_F(G3Test, SameNameFromAnotherAddressRefreshesWithoutMovingIt)
{
    reply("Name Mic");
    clock.advance(3.0);
    // The sender is given in the IPv4-mapped IPv6 form. The name decides which record is meant, so
    // the address of the first reply stays and only lastSeen() moves.
    reply("Name Mic", "::ffff:127.0.0.41");
    auto d = registry->deviceNamed("Mic");
    EXPECT_EQ(d->ip(), "127.0.0.40");
    EXPECT_EQ(d->lastSeen(), clock.now());
    EXPECT_EQ(registry->devices().size(), 1u);
}

TEST_F(G3Test, RepliesThatAreNotNameRepliesAreIgnored)
{
    // The prefix must be exactly "Name", a space and then some text: a bare "Name", lower case,
    // leading spaces and bytes that are not UTF-8 each make the reply worthless.
    for (const std::string text : {"Name\r", "Name", "  Name  ", "", "Nam x", "name x", "\xFF\xFE Name x"}) reply(text);
    EXPECT_TRUE(registry->devices().empty());
}

TEST_F(G3Test, EveryNameWithSpaceIsRemovedFromTheName)
{
    reply("Name Name 2\r");
    EXPECT_NE(registry->deviceNamed("2"), nullptr);
    EXPECT_EQ(registry->devices().size(), 1u);
}

TEST_F(G3Test, MeterRepliesSetRfAntennaAndBattery)
{
    struct Case {
        std::string text;
        int rf;
        bool a, b;
        int battery;
    };
    // RF is capped at 100 but has no lower limit, so 120 becomes 100 and -5 stays. Antenna value 1
    // means A, and the others used here, 2 and 7, mean B. A battery of "?" reads as -1.
    const Case cases[] = {
        {"RF1 x\rRF 120 2 0\rBat ?\r", 100, false, true, -1},
        {"RF1 x\rRF 35 1 0\rBat 3\r", 35, true, false, 3},
        {"RF1 x\rRF -5 7 0\rBat -2\r", -5, false, true, -2},
        {"RF1 x\rRF 10 1 0\rRF 20 2 0\r", 20, false, true, 0},  // the last line of a kind stays
        {"RF1 x\rRF 50 1\rBat 3 x\r", 0, false, false, 0},      // wrong field counts change nothing
    };
    for (const auto& c : cases) {
        // Built by hand for each case: a name reply would only refresh the existing "m" and keep
        // the readings of the case before.
        auto d = registry->makeDevice();
        d->setName("m");
        d->setIp("127.0.0.40");
        d->setDeviceType(3);
        registry->storeDevice(d);
        clock.advance(1.0);
        reply(c.text);
        EXPECT_EQ(d->rf(), c.rf) << c.text;
        EXPECT_EQ(d->isA_active(), c.a) << c.text;
        EXPECT_EQ(d->isB_active(), c.b) << c.text;
        EXPECT_EQ(d->battery(), c.battery) << c.text;
        // Holds for the last case too: a reply whose lines are all refused still counts as a sign
        // of life.
        EXPECT_EQ(d->lastSeen(), clock.now()) << c.text;
    }
}

TEST_F(G3Test, MeterReplyGoesToOneRecordOfTheSenderOnly)
{
    reply("Name First");
    reply("Name Second");
    reply("Name Other", "127.0.0.41");
    reply("RF1 x\rRF 40 1 0\r");
    // Two records share this address and the reply names neither, so just one of them is given the
    // reading.
    EXPECT_EQ(registry->deviceNamed("First")->rf(), 40);
    EXPECT_EQ(registry->deviceNamed("Second")->rf(), 0);
    EXPECT_EQ(registry->deviceNamed("Other")->rf(), 0);
    reply("RF1 x\rRF 40 1 0\r", "127.0.0.99");  // nobody's: dropped
    EXPECT_EQ(registry->devices().size(), 3u);
}

TEST_F(G3Test, FirstLineMustBeginWithRF1AsAField)
{
    reply("Name Mic");
    reply("RF1\rRF 40 1 0\r");  // carriage returns go before the split: first field "RF1RF"
    EXPECT_EQ(registry->deviceNamed("Mic")->rf(), 0);
}

TEST_F(G3Test, ActiveRecordAsksForMeterDataAtOnceAndEveryPeriod)
{
    reply("Name Mic");
    auto& s = g3Socket("127.0.0.3");
    auto d = registry->deviceNamed("Mic");
    d->setActive(true);
    // The repeated call must not send again or start a second timer; one request is expected from
    // the pair.
    d->setActive(true);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].data, "Push 10 100 3\r");
    EXPECT_EQ(s.sent[0].host, "127.0.0.40");
    EXPECT_EQ(s.sent[0].port, 53212);
    EXPECT_EQ(s.sent[0].tag, 0);
    // The period is 10 seconds: nothing at 9.9, the second request at 10.0.
    scheduler.advance(9.9);
    EXPECT_EQ(s.sent.size(), 1u);
    scheduler.advance(0.1);
    EXPECT_EQ(s.sent.size(), 2u);
    d->setActive(false);
    // Three periods pass without a request, so switching off really stops the timer. Switching on
    // again sends at once and does not wait for a period.
    scheduler.advance(30.0);
    EXPECT_EQ(s.sent.size(), 2u);
    d->setActive(true);
    EXPECT_EQ(s.sent.size(), 3u);
    d->setActive(false);
    d->doRequest();  // inactive: nothing, even when called directly
    EXPECT_EQ(s.sent.size(), 3u);
}

TEST_F(G3Test, ActiveRecordsOfOtherKindsSendNothing)
{
    auto& s = g3Socket("127.0.0.3");
    // Kinds 2 and 3 are left out because they do send requests. Address and socket are set below,
    // so the kind alone can be what keeps these records quiet.
    for (std::uint64_t type : {0, 1, 4, 5, 6, 7}) {
        auto d = registry->makeDevice();
        d->setDeviceType(type);
        d->setIp("127.0.0.40");
        d->setSocket(transport.udpBoundTo("127.0.0.3", 53212).at(0));
        d->setActive(true);
        EXPECT_TRUE(d->hasRequestTimer());
        scheduler.advance(20.0);
        // For these kinds a response sets no reading but still refreshes lastSeen().
        d->parseResponse("RF1 x\rRF 40 1 0\r");
        EXPECT_EQ(d->rf(), 0);
        EXPECT_EQ(d->lastSeen(), clock.now());
    }
    EXPECT_TRUE(s.sent.empty());
}

TEST_F(G3Test, NameRepliesCannotGrowTheRegistryWithoutEnd)
{
    // Anyone on the network can answer the probe; records beyond the limit are refused.
    for (std::size_t i = 0; i <= WirelessManager::kMaxDevices; ++i) reply("Name r" + std::to_string(i));
    EXPECT_EQ(registry->devices().size(), WirelessManager::kMaxDevices);
    const std::string refused = "r" + std::to_string(WirelessManager::kMaxDevices);
    EXPECT_EQ(registry->deviceNamed(refused), nullptr);
    EXPECT_FALSE(logged("Found new device " + refused));
    EXPECT_TRUE(loggedPrefix("Receiver " + refused + " not kept"));
    reply("Name r0");  // known records are still refreshed
    EXPECT_EQ(registry->devices().size(), WirelessManager::kMaxDevices);
    // 16 seconds of silence is past the expiry time for every record, r0 included, so the
    // discovery cycle clears them before the refused name tries again.
    clock.advance(16.0);
    registry->doDiscovery();  // the silent ones expire and make room
    reply("Name " + refused);
    EXPECT_NE(registry->deviceNamed(refused), nullptr);
}
