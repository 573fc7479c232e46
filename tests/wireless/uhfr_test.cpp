// Shure UHF-R: name requests, name replies, samples and the sample conversion.
#include "WirelessFixture.h"

namespace {
class UHFRTest : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(true);
        registry->loadDeviceIPs(ipList({{"127.0.0.50", 2}, {"127.0.0.51", 3}}));
    }
    void reply(const std::string& text, const std::string& from = "127.0.0.50")
    {
        uhfrSocket("127.0.0.3").inject(text, from, 2202);
    }
    // A bare record of type 2, for tests that call parseResponse directly and bypass the sockets
    // and the sender check.
    std::shared_ptr<WirelessDevice> record()
    {
        auto d = registry->makeDevice();
        d->setDeviceType(2);
        return d;
    }
};
}  // namespace

TEST_F(UHFRTest, BindsPort2202WithReuseOnEveryInterfaceButLoopbackAddress)
{
    EXPECT_EQ(registry->uhfrHandler()->sockets().size(), 2u);
    EXPECT_TRUE(uhfrSocket("127.0.0.3").reuse);
    EXPECT_TRUE(uhfrSocket("127.1.0.3").reuse);
    EXPECT_TRUE(transport.udpBoundTo("127.0.0.1", 2202).empty());
}

TEST_F(UHFRTest, AsksListedReceiversForBothChannelNames)
{
    // The registry from SetUp already holds sockets for the old interface list, so it is dropped
    // and the recorded sockets are cleared before the list changes.
    registry.reset();
    transport.udp.clear();
    lister.set({{"a", "127.0.0.3"}, {"b", "127.0.0.4"}});  // same first 6 characters
    make(true);
    registry->loadDeviceIPs(ipList({{"127.0.0.50", 2}, {"127.5", 2}, {"127.0.0.51", 3}}));
    registry->uhfrHandler()->connectTo();
    for (const char* a : {"127.0.0.3", "127.0.0.4"}) {
        auto& s = uhfrSocket(a);
        ASSERT_EQ(s.sent.size(), 2u) << a;
        EXPECT_EQ(s.sent[0].data, "* GET 1 CHAN_NAME *");
        EXPECT_EQ(s.sent[1].data, "* GET 2 CHAN_NAME *");
        EXPECT_EQ(s.sent[0].host, "127.0.0.50");
        EXPECT_EQ(s.sent[0].port, 2202);
    }
    // The search is logged once per interface, not once per receiver or per channel request.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Searching for SHURE UHF-R from 127.0.0.50"), 2);
}

TEST_F(UHFRTest, NameReplyKeepsTheTwelveCharacterPaddedName)
{
    // Moves the clock off its starting value, so that the lastSeen check below can't pass by
    // accident.
    clock.advance(2.0);
    reply("* REPORT 1 CHAN_NAME Lead         *\r");
    auto d = registry->getDevice("127.0.0.50", "1");
    ASSERT_NE(d, nullptr);
    // Four letters and eight spaces make the twelve characters; the ninth space in the datagram
    // only separates the name from the closing star.
    EXPECT_EQ(d->name(), "Lead        ");
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Lead        "}));
    EXPECT_EQ(d->deviceType(), 2u);
    // The record keeps the socket its reply came in on.
    EXPECT_EQ(d->socket(), transport.udpBoundTo("127.0.0.3", 2202).at(0));
    EXPECT_EQ(d->lastSeen(), clock.now());
    EXPECT_TRUE(loggedPrefix("Found new device Lead        , socket "));
    EXPECT_TRUE(logged("Device Lead         updated"));

    clock.advance(2.0);
    // Records are found by address and channel, so another name on the same channel refreshes
    // lastSeen and adds no second record.
    reply("* REPORT 1 CHAN_NAME Renamed      *");  // a changed name is not taken over
    EXPECT_EQ(registry->devices().size(), 1u);
    EXPECT_EQ(d->lastSeen(), clock.now());
}

TEST_F(UHFRTest, ShortAndMalformedDatagramsAreIgnored)
{
    // Too few words, a name shorter than twelve characters, a wrong keyword, a name of two
    // four-byte UTF-8 characters, and bytes that are not valid UTF-8. All come from the listed
    // receiver, so it is the contents that get them dropped.
    for (const std::string text : {"*", "* REPORT", "* REPORT 1 CHAN_NAME ab *", "* REPORT 1 NAME x y z *",
                                   "* REPORT 1 CHAN_NAME \xF0\x9F\x8E\xA4\xF0\x9F\x8E\xA4 *", "\xFF\xFF\xFF"})
        reply(text);
    EXPECT_TRUE(registry->devices().empty());
}

TEST_F(UHFRTest, DatagramsFromUnlistedSendersAreDropped)
{
    reply("* REPORT 1 CHAN_NAME Intruder     *", "127.0.0.51");  // listed, but as G3
    reply("* REPORT 1 CHAN_NAME Intruder     *", "127.0.0.60");
    EXPECT_TRUE(registry->devices().empty());
}

TEST_F(UHFRTest, SamplesReachTheRecordOfTheirChannel)
{
    reply("* REPORT 1 CHAN_NAME One          *");
    reply("* REPORT 2 CHAN_NAME Two          *");
    reply("* SAMPLE 2 ALL AB 080 090 4 000 *");
    auto two = registry->getDevice("127.0.0.50", "2");
    // Channel A's 80 gives (100 - 80) * 100 / 30 = 66, and 4 battery units of 20 give 80.
    EXPECT_EQ(two->rf(), 66);
    EXPECT_EQ(two->battery(), 80);
    EXPECT_EQ(registry->getDevice("127.0.0.50", "1")->rf(), 0);

    // A full sample has 10 words. Had this one been taken, the level 000 would have moved rf from
    // 66 to 100.
    reply("* SAMPLE 2 ALL XX 000 000 4 *");  // 9 fields: ignored without a log
    EXPECT_EQ(two->rf(), 66);
    // Channel 3 never reported a name, so there is no record for its sample.
    reply("* SAMPLE 3 ALL AB 080 090 4 000 *");
    EXPECT_TRUE(logged("Corresponding device not found!!!"));
}

TEST_F(UHFRTest, SampleConversionTable)
{
    struct Case {
        const char* code;
        const char* a;
        const char* b;
        const char* battery;
        int rf;
        bool antA, antB;
        int bat;
    };
    // The level is (100 - value) * 100 / 30, cut toward zero and capped at 100 but not at 0: 85
    // gives 50, 40 gives 200 and so 100, 101 gives -3. XB uses the second value, the other codes
    // here the first. Text that is no number counts as 0, "5x" as 5, and battery U gives -1.
    // Results beyond the int range stop at its limits.
    const Case cases[] = {
        {"AX", "100", "0", "1", 0, true, false, 20},
        {"AX", "85", "0", "1", 50, true, false, 20},
        {"AB", "80", "90", "1", 66, true, true, 20},
        {"XB", "80", "90", "1", 33, false, true, 20},
        {"XX", "70", "0", "1", 100, false, false, 20},
        {"AX", "101", "0", "1", -3, true, false, 20},
        {"AX", "40", "0", "U", 100, true, false, -1},
        {"AX", "85", "0", "4", 50, true, false, 80},
        {"AX", "x", "0", "5x", 100, true, false, 100},
        {"AX", "-2147483648", "0", "999999999", 100, true, false, 2147483647},
        {"AX", "2147483647", "0", "1", -2147483648, true, false, 20},
    };
    for (const auto& c : cases) {
        // A fresh record for each row keeps antenna flags from one row out of the next.
        auto d = record();
        d->parseResponse(std::string("* SAMPLE 1 ALL ") + c.code + " " + c.a + " " + c.b + " " + c.battery + " 0 *");
        EXPECT_EQ(d->rf(), c.rf) << c.code << " " << c.a;
        EXPECT_EQ(d->isA_active(), c.antA) << c.code;
        EXPECT_EQ(d->isB_active(), c.antB) << c.code;
        EXPECT_EQ(d->battery(), c.bat) << c.battery;
    }
    auto d = record();
    // Set beforehand, so that a code that cleared the flag would show.
    d->setIsA_active(true);
    d->parseResponse("* SAMPLE 1 ALL ?? 85 0 1 0 *");  // unknown code: antennas unchanged, level A
    EXPECT_TRUE(d->isA_active());
    EXPECT_EQ(d->rf(), 50);
}

TEST_F(UHFRTest, ShortSampleIsLoggedButStillRefreshesLastSeen)
{
    auto d = record();
    d->setRf(12);
    clock.advance(7.0);
    // Seven words. Handed straight to the record, a short sample is logged, unlike the short one
    // that arrives through the socket and is dropped silently.
    d->parseResponse("* SAMPLE 1 ALL AB 80 90");
    EXPECT_TRUE(logged("INVALID RESPONSE FROM UHF * SAMPLE 1 ALL AB 80 90"));
    EXPECT_EQ(d->rf(), 12);
    EXPECT_EQ(d->lastSeen(), clock.now());
}

TEST_F(UHFRTest, ActiveRecordAsksForSamples)
{
    reply("* REPORT 2 CHAN_NAME Two          *");
    auto d = registry->getDevice("127.0.0.50", "2");
    auto& s = uhfrSocket("127.0.0.3");
    s.sent.clear();
    // Activation itself sends the meter request, through the socket stored with the record and for
    // the record's own channel.
    d->setActive(true);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].data, "* METER 2 ALL 005 *");
    EXPECT_EQ(s.sent[0].host, "127.0.0.50");
    EXPECT_EQ(s.sent[0].port, 2202);
}
