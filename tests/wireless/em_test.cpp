// Sennheiser EM over UDP: the four requests per listed receiver, name and meter replies,
// the conversions, and the datagrams that must change nothing.
#include "WirelessFixture.h"

#include "wireless/EMHandler.h"
#include "wireless/EMStatus.h"
#include "wireless/ShureHandler.h"

#include <climits>

namespace {
// Feeds hand-built datagrams into fake UDP sockets and checks what the EM handler makes of them.
// The builders lay out a reply, the fixture injects it as if a listed receiver had sent it, and
// the tests read the outcome from the registry's records, the log and the socket's sent list. A
// record exists only once a name reply has come in, so tests of meter values send a name first.
// The last test calls the two parsers directly, without registry or sockets.
constexpr const char* kEM = "127.0.0.70";

// Reply datagrams built from the reply table: kind in bytes 0-1, the name at 328-333, the
// meter fields at 47, 48, 55, 56-59 and 60.
std::string nameReply(std::uint8_t b0, const std::string& name6, std::size_t length = 364)
{
    std::string d(length, '\0');
    d[0] = static_cast<char>(b0);
    d[1] = 0x06;
    // The second condition lets a caller ask for a cut datagram: with length 333 the bytes 328 to
    // 332 are filled and the sixth name byte is left out.
    for (std::size_t i = 0; i < name6.size() && 328 + i < length; ++i) d[328 + i] = name6[i];
    if (length > 334) d[334] = 'Z';  // beyond the name field: never part of the name
    return d;
}

std::string meterReply(std::uint8_t b0, unsigned levelA, unsigned levelB, std::uint8_t code, std::size_t length = 64)
{
    std::string d(length, '\0');
    d[0] = static_cast<char>(b0);
    d[1] = 0x06;
    d[47] = 1;
    d[48] = 2;
    d[55] = static_cast<char>(code);
    // Each level goes out low byte first: 0x1234 puts 0x34 at byte 56 and 0x12 at byte 57. The
    // code is the raw battery value, before any conversion.
    d[56] = static_cast<char>(levelA & 0xFF);
    d[57] = static_cast<char>(levelA >> 8);
    d[58] = static_cast<char>(levelB & 0xFF);
    d[59] = static_cast<char>(levelB >> 8);
    d[60] = 7;
    return d;
}

class EMTest : public WirelessTest {
protected:
    void SetUp() override
    {
        WirelessTest::SetUp();
        make(true);
        // Each entry has a part to play: the first is the EM receiver under test, the second is
        // listed but as another kind, and the third is an EM receiver whose address fits no
        // interface.
        registry->loadDeviceIPs(ipList({{kEM, 5}, {"127.0.0.71", 2}, {"10.1.2.3", 5}}));
    }
    EMHandler& em() { return *registry->emHandler(); }
    // The count check is not fatal, so at() is what stops the test when no socket is bound: it
    // throws where operator[] would read past the end.
    FakeUdpEndpoint& emSocket(const std::string& address)
    {
        auto list = transport.udpBoundTo(address, 8138);
        EXPECT_EQ(list.size(), 1u) << address;
        return *list.at(0);
    }
    void receive(const std::string& datagram, const std::string& from = kEM)
    {
        emSocket("127.0.0.3").inject(datagram, from, 8137);
    }
    // Looks a record up by address and channel, so a test can find it whatever name it was given.
    std::shared_ptr<WirelessDevice> at(const std::string& channel, const std::string& ip = kEM)
    {
        return registry->getDevice(ip, channel);
    }
};
}  // namespace

TEST_F(EMTest, BindsPort8138PerInterfaceAndComesThirdInTheHandlerOrder)
{
    EXPECT_EQ(em().sockets().size(), 2u);
    EXPECT_TRUE(emSocket("127.0.0.3").reuse);
    EXPECT_TRUE(emSocket("127.1.0.3").reuse);
    EXPECT_TRUE(transport.udpBoundTo("127.0.0.1", 8138).empty());
    const auto order = registry->handlers();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], registry->shureHandler());
    EXPECT_EQ(order[1], registry->uhfrHandler());
    EXPECT_EQ(order[2], registry->emHandler());
}

TEST_F(EMTest, FailedBindIsLoggedAndASocketThatCannotReceiveIsDropped)
{
    registry.reset();
    transport.udp.clear();
    // Set before make(true), because the sockets have to fail while the registry is being built:
    // the list is checked right after it.
    transport.failReceive = true;
    make(true);
    EXPECT_TRUE(em().sockets().empty());
    EXPECT_TRUE(loggedPrefix("Error receiving: "));
}

TEST_F(EMTest, EachCycleSendsTheFourFixedRequestsFromTheMatchingSocket)
{
    // The images as the request table gives them.
    auto name = [](std::uint8_t b0) {
        // The two name requests are 364 bytes long and differ only in byte 0, which is 0x06 or
        // 0x01.
        std::string d(364, '\0');
        d[0] = static_cast<char>(b0), d[1] = 0x06, d[2] = 0x12, d[3] = 0x06;
        d[16] = 0x54, d[17] = static_cast<char>(0xFD), d[18] = static_cast<char>(0xFE), d[19] = static_cast<char>(0xA9);
        d[346] = 0x01;
        return d;
    };
    // The two data requests are 44 bytes long and differ only in bytes 1 to 3.
    auto data = [](std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
        std::string d(44, '\0');
        d[0] = 0x01, d[1] = static_cast<char>(b1), d[2] = static_cast<char>(b2), d[3] = static_cast<char>(b3);
        d[4] = 0x2C;
        d[31] = 0x50, d[33] = 0x10, d[34] = 0x27, d[35] = 0x01;
        d[42] = 0x01, d[43] = 0x01;
        return d;
    };
    registry->doDiscovery();
    auto& s = emSocket("127.0.0.3");
    ASSERT_EQ(s.sent.size(), 4u);
    // The order counts as well as the content: name and data requests alternate, and sent[i] is
    // compared with expected[i].
    const std::vector<std::string> expected = {name(0x06), data(0x07, 0x01, 0x07), name(0x01), data(0x10, 0x12, 0x06)};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.sent[i].data, expected[i]) << i;
        EXPECT_EQ(s.sent[i].host, kEM);
        EXPECT_EQ(s.sent[i].port, 8137);
    }
    EXPECT_TRUE(logged("Searching Sennheiser EM373-II from 127.0.0.70"));
    // 10.1.2.3 begins like no interface: nothing is sent to it from anywhere.
    EXPECT_FALSE(logged("Searching Sennheiser EM373-II from 10.1.2.3"));
    EXPECT_TRUE(emSocket("127.1.0.3").sent.empty());

    // No reply has come in, yet the second cycle sends all four requests again: 4 + 4 = 8.
    registry->doDiscovery();
    EXPECT_EQ(s.sent.size(), 8u);
}

TEST_F(EMTest, SendFailureIsLoggedWithTheSockets)
{
    emSocket("127.0.0.3").failSend = true;
    // Called directly, so that only the EM requests are sent; the log is read after the due work
    // has run. The message names both sockets, though just one of them fails.
    em().connectTo();
    scheduler.runDue();
    EXPECT_TRUE(logged("not sent. Connected (127.0.0.3:8138, 127.1.0.3:8138)"));
}

TEST_F(EMTest, NameRepliesMakeOneRecordPerChannel)
{
    struct Case {
        std::uint8_t kind;
        std::string bytes;  // the 6 name bytes
        const char* channel;
        const char* name;  // nullptr: no record
    };
    // Kind 0x02 names channel 1 and kind 0x07 channel 2. Question marks turn into spaces, and zero
    // bytes end the name. The explicit length 6 keeps those zero bytes in the string, since a
    // plain literal would stop at the first.
    const Case cases[] = {
        {0x02, std::string("Lead\0\0", 6), "1", "Lead"},
        {0x07, "Vo?x?1", "2", "Vo x 1"},
        {0x02, "ABCDEF", "1", "ABCDEF"},          // six bytes, nothing after them
        {0x07, "Gu\xC3\xA9", "2", "Gu\xC3\xA9"},  // UTF-8 kept
        {0x02, "ABCDE\xC3", "1", nullptr},        // a character cut at byte 333
        {0x07, std::string(6, '\0'), "2", ""},    // an empty name still names it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Records of the previous case must go, because a later name for the same address and
        // channel would leave the old name in place.
        for (const auto& name : registry->deviceNames()) registry->removeDevice(name);
        clock.advance(1.0);
        receive(nameReply(c.kind, c.bytes));
        auto d = at(c.channel);
        if (!c.name) {
            // A name that ends inside a UTF-8 character is refused as a whole; it is not shortened
            // to the five good bytes.
            EXPECT_TRUE(registry->devices().empty());
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->name(), c.name);
        EXPECT_EQ(d->deviceType(), 5u);
        EXPECT_EQ(d->socket(), transport.udpBoundTo("127.0.0.3", 8138).at(0));
        EXPECT_EQ(d->lastSeen(), clock.now());
        EXPECT_EQ(registry->devices().size(), 1u);
    }
    EXPECT_TRUE(logged("channel 1 name: Lead"));
    EXPECT_TRUE(logged("Found new device Lead, socket 127.0.0.3:8138"));
}

// The first name sticks to the address and channel. A different name from there only moves
// lastSeen() on, and neither renames the record nor adds a second.
TEST_F(EMTest, ALaterNameKeepsTheRecordAndRefreshesIt)
{
    receive(nameReply(0x02, "Lead"));
    auto d = at("1");
    ASSERT_NE(d, nullptr);
    clock.advance(4.0);
    receive(nameReply(0x02, "Other"));
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Lead"}));
    EXPECT_EQ(d->lastSeen(), clock.now());
}

TEST_F(EMTest, MeterRepliesSetRfAntennaAndBattery)
{
    struct Case {
        unsigned a, b;
        std::uint8_t code;
        int rf;
        bool antennaA;
        int battery;
    };
    // RF is the larger level divided by 3 and rounded down: 121 gives 40, and 0x1FF, or 511, gives
    // 170. Battery codes 0 to 3 stand for -1, 0, 50 and 100; from 4 on the value is code * 20 -
    // 80, so 5 gives 20 and 255 gives 5020.
    const Case cases[] = {
        {120, 120, 0, 40, false, -1},  // a tie goes to B
        {121, 120, 1, 40, true, 0},
        {0, 300, 2, 100, false, 50},
        {301, 0, 3, 100, true, 100},
        {2, 1, 4, 0, true, 0},
        {0, 0, 7, 0, false, 60},
        {0, 0, 9, 0, false, 100},
        {65535, 0, 255, 21845, true, 5020},  // no cap: the level sender saturates bytes
        {256, 0x1FF, 5, 170, false, 20},     // both bytes of each level count
    };
    receive(nameReply(0x02, "Lead"));
    receive(nameReply(0x07, "Bass"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b) + " code " + std::to_string(c.code));
        // Kind 0x05 carries the reading of channel 1 and kind 0x10 that of channel 2. Both run
        // through the same cases, so the channels must convert alike.
        for (auto [kind, channel] : {std::pair{std::uint8_t{0x05}, "1"}, std::pair{std::uint8_t{0x10}, "2"}}) {
            clock.advance(1.0);
            receive(meterReply(kind, c.a, c.b, c.code));
            auto d = at(channel);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->rf(), c.rf);
            EXPECT_EQ(d->isA_active(), c.antennaA);
            EXPECT_EQ(d->isB_active(), !c.antennaA);
            EXPECT_EQ(d->battery(), c.battery);
            EXPECT_EQ(d->lastSeen(), clock.now());
        }
    }
}

TEST_F(EMTest, DatagramsThatChangeNothing)
{
    receive(nameReply(0x02, "Lead"));
    auto d = at("1");
    ASSERT_NE(d, nullptr);
    // Kept before the clock moves on, so that a datagram which wrongly refreshes the record shows
    // up as a changed time.
    const double seen = d->lastSeen();
    clock.advance(5.0);
    // The last two entries are 402 bytes long, enough for either kind of reply, so it is their
    // first two bytes that get them refused and not their length.
    const std::string cases[] = {
        "",
        std::string(1, '\x05'),
        meterReply(0x10, 300, 0, 9),                            // channel 2 has no record: none is made
        meterReply(0x05, 300, 0, 9, 60),                        // one byte short of the meter fields
        nameReply(0x07, "Short", 333),                          // one byte short of the name field
        std::string("\x09\x06", 2) + std::string(100, '\x01'),  // ignored kind
        std::string("\x06\x05", 2) + std::string(400, '\x01'),  // unknown kind
        std::string("\x06\x02", 2) + std::string(400, '\x01'),  // bytes swapped
    };
    for (const auto& c : cases) receive(c);
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Lead"}));
    EXPECT_EQ(d->rf(), 0);
    EXPECT_EQ(d->battery(), 0);
    EXPECT_EQ(d->lastSeen(), seen);
}

TEST_F(EMTest, SendersNotListedAsEMAreDropped)
{
    receive(nameReply(0x02, "Lead"));
    // An unlisted host and a host listed as another kind.
    for (const char* host : {"127.0.0.99", "127.0.0.71"}) {
        // Both kinds of reply are tried, since a name could make a record and a reading could
        // change one.
        receive(nameReply(0x02, "Spoof"), host);
        receive(meterReply(0x05, 300, 0, 9), host);
    }
    EXPECT_EQ(registry->deviceNames(), (std::vector<std::string>{"Lead"}));

    // A receiver taken off the list no longer changes its record.
    registry->loadDeviceIPs(ipList({{"127.0.0.71", 2}}));
    // The record outlives its list entry, but the sender is looked up anew for each datagram, so
    // level 300 does not become RF 100.
    receive(meterReply(0x05, 300, 0, 9));
    EXPECT_EQ(at("1")->rf(), 0);
}

TEST_F(EMTest, ABurstOfRepliesEndsWithTheLastReading)
{
    receive(nameReply(0x02, "Lead"));
    receive(nameReply(0x07, "Bass"));
    for (unsigned i = 0; i < 2000; ++i) {
        // Even i goes to channel 1 and odd i to channel 2, with level B falling as A rises. The
        // last readings are i = 1998 with code 8, giving RF 666 and battery 80, and i = 1999,
        // giving RF 666 with A ahead of B's 1.
        receive(meterReply(i % 2 ? 0x10 : 0x05, i, 2000 - i, static_cast<std::uint8_t>(i % 10)));
        if (i % 97 == 0) receive(std::string("\x09\x06", 2));
    }
    EXPECT_EQ(at("1")->rf(), 1998 / 3);
    EXPECT_EQ(at("1")->battery(), 20 * 8 - 80);
    EXPECT_EQ(at("2")->rf(), 1999 / 3);
    EXPECT_TRUE(at("2")->isA_active());
    EXPECT_EQ(registry->devices().size(), 2u);
}

TEST(EMStatusTest, PlainFunctionsFillOnlyTheirFieldsAndOnlyFromLongEnoughReplies)
{
    em_channel_status s{};
    const std::string meter = meterReply(0x05, 0x1234, 0xABCD, 6);
    em_parse_meter(reinterpret_cast<const std::uint8_t*>(meter.data()), meter.size(), &s);
    EXPECT_EQ(s.rfA, 0x1234);
    EXPECT_EQ(s.rfB, 0xABCD);
    EXPECT_EQ(s.byte47, 1);
    EXPECT_EQ(s.byte48, 2);
    // The parser hands on the raw code 6; turning it into a percentage happens later, on the way
    // to the record.
    EXPECT_EQ(s.battery, 6);
    EXPECT_EQ(s.byte60, 7);
    EXPECT_EQ(s.name[0], '\0');

    em_channel_status t{};
    // The buffer still holds 64 bytes, but the parser is told 60 and must go by that: byte 60 is
    // then out of reach and no field is filled.
    em_parse_meter(reinterpret_cast<const std::uint8_t*>(meter.data()), 60, &t);
    EXPECT_EQ(t.rfA, 0);
    // 334 bytes is the shortest reply that holds the whole name, bytes 328 to 333. Told 333, the
    // parser leaves the name empty.
    const std::string name = nameReply(0x02, "ABCDEF", 334);
    em_parse_name(reinterpret_cast<const std::uint8_t*>(name.data()), 333, &t);
    EXPECT_EQ(t.name[0], '\0');
    em_parse_name(reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), &t);
    // The comparison also needs a terminator behind the sixth character, so the name field must
    // have room for seven bytes.
    EXPECT_STREQ(t.name, "ABCDEF");
}
