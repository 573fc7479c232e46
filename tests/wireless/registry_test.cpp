// The receiver registry: sockets, IP list, discovery cycle, expiry and the push of active names.
#include "WirelessFixture.h"

#include "base/Defaults.h"
#include "base/Services.h"

#include <cstdlib>

namespace {
// Appends its name to a list shared by reference, so several handlers set with one vector leave
// their common call order in it, duplicates included.
class RecordingHandler : public WirelessHandler {
public:
    RecordingHandler(std::vector<std::string>& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
    void connectTo() override { calls_.push_back(name_); }

private:
    std::vector<std::string>& calls_;
    std::string name_;
};

// Stores the record last, once its name is set, because the registry keys records by name and
// matches that name against the requested ones. The returned pointer keeps the record alive, so a
// test can still inspect it after the registry has dropped or replaced it.
std::shared_ptr<WirelessDevice> addRecord(WirelessManager& r, const std::string& name, const std::string& ip,
                                          std::uint64_t type, double lastSeen, const std::string& channel = "")
{
    auto d = r.makeDevice();
    d->setName(name);
    d->setIp(ip);
    d->setChannel(channel);
    d->setDeviceType(type);
    d->setLastSeen(lastSeen);
    r.storeDevice(d);
    return d;
}
}  // namespace

TEST_F(WirelessTest, BindsOneG3SocketPerInterfaceExceptLoopbackAddress)
{
    auto& r = make(false);
    std::vector<std::string> keys;
    for (const auto& [key, s] : r.sockets()) keys.push_back(key);
    // The comparison is ordered and complete: a socket for the loopback address, a second one per
    // interface or a different key form than "address:port" would fail it.
    EXPECT_EQ(keys, (std::vector<std::string>{"127.0.0.3:53212", "127.1.0.3:53212"}));
    EXPECT_TRUE(g3Socket("127.0.0.3").broadcast);
    EXPECT_TRUE(g3Socket("127.0.0.3").receiving);
    EXPECT_TRUE(transport.udpBoundTo("127.0.0.1", 53212).empty());
}

TEST_F(WirelessTest, FailedBindIsLoggedAndTheInterfaceSkipped)
{
    // Must be set before make, because the registry binds its sockets while it is being made.
    transport.failBind = true;
    auto& r = make(false);
    EXPECT_TRUE(r.sockets().empty());
    EXPECT_TRUE(loggedPrefix("BIND to 53212 failed on 127.0.0.3"));
    r.doDiscovery();  // nothing to send through, and no crash
}

TEST_F(WirelessTest, SocketWithoutBroadcastIsDropped)
{
    // Here the bind itself succeeds; a socket that cannot broadcast is still not kept, since the
    // multicast probe could not leave through it.
    transport.failBroadcast = true;
    EXPECT_TRUE(make(false).sockets().empty());
}

TEST_F(WirelessTest, StartDiscoveryRunsACycleAtOnceAndKeepsOneTimer)
{
    auto& r = make(false);
    std::vector<std::string> calls;
    r.setHandler(WirelessHandlerKind::Shure, std::make_unique<RecordingHandler>(calls, "first"));
    r.setHandler(WirelessHandlerKind::UHFR, std::make_unique<RecordingHandler>(calls, "second"));
    // Counted after make, so timers that exist by then do not matter; the two startDiscovery calls
    // may add one between them.
    const auto timersBefore = scheduler.timerCount();
    r.startDiscovery();
    r.startDiscovery();
    scheduler.runDue();  // the send reports
    EXPECT_EQ(scheduler.timerCount(), timersBefore + 1);
    // One pair of names for two calls: the second startDiscovery neither runs a cycle nor shortens
    // the wait for the next one.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Discover"), 1);
    // The period is 10 seconds. At 9.999 the list must still hold two names, and the last
    // millisecond brings the second cycle.
    scheduler.advance(9.999);
    EXPECT_EQ(calls.size(), 2u);
    scheduler.advance(0.001);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first", "second"}));
}

TEST_F(WirelessTest, HandlersRunInTheirFixedOrderWhateverOrderTheyAreSetIn)
{
    auto& r = make(false);
    std::vector<std::string> calls;
    // Deliberately different from the expected run order, so a registry that ran handlers in the
    // order of setting would fail. Lectrosonics is set first here and has to run last.
    const std::pair<WirelessHandlerKind, const char*> setOrder[] = {
        {WirelessHandlerKind::Lectrosonics, "Lectrosonics"},
        {WirelessHandlerKind::Sony, "Sony"},
        {WirelessHandlerKind::UHFR, "UHF-R"},
        {WirelessHandlerKind::Wisycom, "Wisycom"},
        {WirelessHandlerKind::Shure, "Shure"},
        {WirelessHandlerKind::EM, "EM"},
    };
    for (const auto& [kind, name] : setOrder) r.setHandler(kind, std::make_unique<RecordingHandler>(calls, name));
    r.doDiscovery();
    EXPECT_EQ(calls, (std::vector<std::string>{"Shure", "UHF-R", "EM", "Wisycom", "Sony", "Lectrosonics"}));

    // An empty place is skipped; a replaced handler keeps its kind's place.
    calls.clear();
    // Null clears the place of that kind. Shure is then set last of all and must still run first,
    // which shows that the place belongs to the kind and not to the moment of setting.
    r.setHandler(WirelessHandlerKind::EM, nullptr);
    r.setHandler(WirelessHandlerKind::Shure, std::make_unique<RecordingHandler>(calls, "Shure again"));
    r.doDiscovery();
    EXPECT_EQ(calls, (std::vector<std::string>{"Shure again", "UHF-R", "Wisycom", "Sony", "Lectrosonics"}));
}

TEST_F(WirelessTest, EmptyIPListStillSendsTheMulticastProbeThroughEveryInterface)
{
    // No IP list is loaded, so what is sent comes from the probe alone.
    make(true).doDiscovery();
    for (const char* a : {"127.0.0.3", "127.1.0.3"}) {
        auto& s = g3Socket(a);
        // Asserted rather than expected, because the lines below index the first datagram.
        ASSERT_EQ(s.sent.size(), 1u) << a;
        EXPECT_EQ(s.sent[0].data, "Name\r");
        EXPECT_EQ(s.sent[0].host, "224.0.0.251");
        EXPECT_EQ(s.sent[0].port, 53212);
    }
    // The UHF-R side has no multicast probe of its own here: without a listed receiver its socket
    // stays quiet.
    EXPECT_TRUE(uhfrSocket("127.0.0.3").sent.empty());
}

TEST_F(WirelessTest, SendMatchesSocketsByTheFirstSevenCharacters)
{
    auto& r = make(false);
    struct Case {
        std::string host;
        std::int32_t port;
        std::vector<std::string> through;
    };
    const Case cases[] = {
        {"224.0.0.251", 53212, {"127.0.0.3", "127.1.0.3"}},
        {"127.0.0.77", 53212, {"127.0.0.3"}},
        {"127.1.0.9", 53212, {"127.1.0.3"}},
        {"127.2.0.9", 53212, {}},
        {"127.0.", 53212, {}},  // shorter than 7 characters
        {"127.0.0.77", 2202, {}},
        {"224.0.0.251", 1, {}},
    };
    std::int32_t tag = 0;
    for (const auto& c : cases) {
        // Cleared per case, so the counts below belong to this one send.
        for (const char* a : {"127.0.0.3", "127.1.0.3"}) g3Socket(a).sent.clear();
        r.sendUDPData(c.host, c.port, "x");
        for (const char* a : {"127.0.0.3", "127.1.0.3"}) {
            const bool expected = std::find(c.through.begin(), c.through.end(), a) != c.through.end();
            auto& s = g3Socket(a);
            ASSERT_EQ(s.sent.size(), expected ? 1u : 0u) << c.host << " via " << a;
            if (expected) {
                EXPECT_EQ(s.sent[0].host, c.host);
                // The tag runs on across cases instead of starting over: the multicast case takes
                // 0 and 1, the next two cases take 2 and 3, and cases that send nothing use none.
                // The registry's counter therefore ends at 4.
                EXPECT_EQ(s.sent[0].tag, tag++);  // the running tag grows per datagram
            }
        }
    }
    EXPECT_EQ(r.runningTag(), tag);
}

TEST_F(WirelessTest, ListedG3ReceiversGetTheSearchAfterTheProbe)
{
    auto& r = make(false);
    r.loadDeviceIPs(ipList({{"127.0.0.40", 3}, {"127.0.0.41", 2}, {"127.9.9.9", 3}}));
    r.doDiscovery();
    auto& s = g3Socket("127.0.0.3");
    // The probe plus one search. Three would mean that the kind 2 entry was searched as well.
    ASSERT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(s.sent[0].host, "224.0.0.251");
    EXPECT_EQ(s.sent[1].host, "127.0.0.40");
    EXPECT_EQ(s.sent[1].data, "Name\r");
    EXPECT_TRUE(logged("Searching sennheiser G3 from 127.0.0.40"));
    EXPECT_TRUE(logged("Searching sennheiser G3 from 127.9.9.9"));  // logged, but no interface serves it
    // This interface sends the probe and nothing else, since no listed G3 receiver is on its side.
    EXPECT_EQ(g3Socket("127.1.0.3").sent.size(), 1u);
}

TEST_F(WirelessTest, MalformedIPListEntriesAreSkippedWithALog)
{
    auto& r = make(false);
    // The two good entries; 7 is still an accepted kind, while 8 and -1 below are not.
    Value list = ipList({{"127.0.0.40", 3}, {"127.0.0.41", 7}});
    list.append(Value::array({Value("127.0.0.42")}));            // one element
    list.append(Value::array({Value(3), Value("127.0.0.43")}));  // swapped
    list.append(Value::array({Value("127.0.0.44"), Value(8)}));  // no such kind
    list.append(Value::array({Value("127.0.0.45"), Value(-1)}));
    list.append(Value::array({Value("not an address"), Value(3)}));
    list.append(Value::array({Value("127.0.0.46"), Value(true)}));  // bool is not a number here
    list.append(Value("127.0.0.47"));
    list.append(Value::array({Value("127.0.0.48"), Value(2), Value(1)}));  // three elements
    // The return value counts the entries kept, not those given: 2 of 10.
    EXPECT_EQ(r.loadDeviceIPs(list), 2u);
    EXPECT_EQ(r.deviceIPs(), (std::vector<WirelessIPEntry>{{"127.0.0.40", 3}, {"127.0.0.41", 7}}));
    // One log line per bad entry, 8 in all. It is counted before the second load of the same list
    // further down, which goes through the bad entries again.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("Skipped receiver IP list entry", 0) == 0; }),
              8);
    // A value that is no list loads as an empty one and replaces what was there, so the next line
    // finds no entries left.
    EXPECT_EQ(r.loadDeviceIPs(Value("not a list")), 0u);
    EXPECT_EQ(WirelessManager::parseIPList(r.deviceIPsValue()).size(), 0u);
    r.loadDeviceIPs(list);
    // The list is loaded again first, so that this round trip from entries to a value and back has
    // two entries to compare instead of none.
    EXPECT_EQ(WirelessManager::parseIPList(r.deviceIPsValue()), r.deviceIPs());
}

TEST_F(WirelessTest, ExpiryKeepsFifteenSecondsAndDropsLonger)
{
    auto& r = make(false);
    const double t = clock.now();
    // Exactly 15 seconds is still within the limit; the record one millisecond older goes.
    addRecord(r, "kept", "127.0.0.40", 3, t - 15.0);
    addRecord(r, "gone", "127.0.0.41", 3, t - 15.001);
    // Five seconds over the limit. Its removal compares names without their trailing padding, so
    // it takes the fresh "pad" along, even though address and channel differ.
    addRecord(r, "pad    ", "127.0.0.42", 2, t - 20.0, "1");
    addRecord(r, "pad", "127.0.0.43", 2, t, "2");  // fresh, but goes with the padded name
    // Shares its channel with the expired padded record and must stay: the channel plays no part
    // in expiry.
    addRecord(r, "other", "127.0.0.44", 2, t, "1");
    r.doDiscovery();
    EXPECT_EQ(r.deviceNames(), (std::vector<std::string>{"kept", "other"}));
    EXPECT_TRUE(logged("Removed gone - timeout"));
    // The log keeps the name as stored: the four padding spaces and the one before the dash make
    // five.
    EXPECT_TRUE(logged("Removed pad     - timeout"));
}

TEST_F(WirelessTest, ExpiredActiveRecordStopsPolling)
{
    auto& r = make(false);
    // The test holds its own reference, so the record can be asked about its timer after the
    // registry has let it go.
    auto d = addRecord(r, "g3", "127.0.0.40", 3, clock.now());
    // The record polls through this socket, so datagrams sent by a timer left running would show
    // up in its sent list.
    d->setSocket(transport.udpBoundTo("127.0.0.3", 53212).at(0));
    d->setActive(true);
    EXPECT_TRUE(d->hasRequestTimer());
    // Moves the clock without running the scheduler, so the record is 16 seconds old when the
    // cycle looks at it and no poll comes in between.
    clock.advance(16.0);
    r.doDiscovery();
    EXPECT_EQ(r.deviceNamed("g3"), nullptr);
    EXPECT_FALSE(d->hasRequestTimer());
    auto& s = g3Socket("127.0.0.3");
    // Taken after the cycle, which sent its own probe through the same socket. From here on the
    // count must stand still for 100 seconds.
    const auto sentBefore = s.sent.size();
    scheduler.advance(100.0);
    EXPECT_EQ(s.sent.size(), sentBefore);
}

TEST_F(WirelessTest, RecordMadeAfterThePushUnderARequestedNameIsActiveAtOnce)
{
    auto& r = make(false);
    auto old = addRecord(r, "A", "127.0.0.40", 5, clock.now());
    // "B" has no record yet. The registry keeps the requested names, not just the records found,
    // and compares later records with them.
    r.activateDevices({"A", "B"});
    EXPECT_TRUE(old->active());
    EXPECT_EQ(r.requestedDeviceNames(), (std::vector<std::string>{"A", "B"}));
    auto later = addRecord(r, "B", "127.0.0.41", 5, clock.now());
    EXPECT_TRUE(later->active());
    auto other = addRecord(r, "C", "127.0.0.42", 5, clock.now());
    EXPECT_FALSE(other->active());
    // A push replaces the former set instead of adding to it: A and B are switched off because
    // they are missing from the new one.
    r.activateDevices({"C"});
    EXPECT_FALSE(old->active());
    EXPECT_FALSE(later->active());
    EXPECT_TRUE(other->active());
}

TEST_F(WirelessTest, ReplacingARecordStopsTheOldOnesPolling)
{
    auto& r = make(false);
    auto first = addRecord(r, "X", "127.0.0.40", 3, clock.now());
    // An active record owns a request timer. If replacing the record left that timer running, the
    // old address would go on being polled by a record the registry no longer lists.
    first->setActive(true);
    // Same name, other address: names are unique in the registry, so this takes the place of the
    // first record.
    auto second = addRecord(r, "X", "127.0.0.41", 3, clock.now());
    EXPECT_EQ(r.deviceNamed("X"), second);
    EXPECT_FALSE(first->hasRequestTimer());
    EXPECT_EQ(r.deviceNames().size(), 1u);
}

TEST_F(WirelessTest, GetDeviceMatchesIPAndChannel)
{
    auto& r = make(false);
    // Two channels of one receiver share the address, so address and channel are needed together
    // to tell their records apart.
    auto one = addRecord(r, "one", "127.0.0.40", 2, clock.now(), "1");
    auto two = addRecord(r, "two", "127.0.0.40", 2, clock.now(), "2");
    EXPECT_EQ(r.getDevice("127.0.0.40", "1"), one);
    EXPECT_EQ(r.getDevice("127.0.0.40", "2"), two);
    // An unknown channel of a known address yields null, not one of the other channels.
    EXPECT_EQ(r.getDevice("127.0.0.40", "3"), nullptr);
    EXPECT_EQ(r.getDevice("::ffff:127.0.0.40", "2"), two);  // an IPv4-mapped host is the same host
    EXPECT_TRUE(r.isIPTaken("127.0.0.40"));
    // The prefix of a mapped address is recognised in upper case too.
    EXPECT_TRUE(r.isIPTaken("::FFFF:127.0.0.40"));
    EXPECT_FALSE(r.isIPTaken("127.0.0.41"));
}

TEST_F(WirelessTest, SendFailuresAreLogged)
{
    auto& r = make(true);
    r.loadDeviceIPs(ipList({{"127.0.0.50", 2}}));
    g3Socket("127.0.0.3").failSend = true;
    uhfrSocket("127.0.0.3").failSend = true;
    r.doDiscovery();
    // Send results arrive through the scheduler, so the log lines appear once the due reports have
    // run.
    scheduler.runDue();
    EXPECT_TRUE(logged("not sent"));
    // The UHF-R message, known by port 2202, lists both of its sockets, including the one whose
    // send failed.
    EXPECT_TRUE(loggedPrefix("not sent. Connected (127.0.0.3:2202, 127.1.0.3:2202)"));
}

TEST_F(WirelessTest, MappedAddressesInTheListAreUsedAsIPv4)
{
    auto& r = make(true);
    r.loadDeviceIPs(ipList({{"::ffff:127.0.0.40", 3}}));
    // Goes straight into the list, past the parsing in loadDeviceIPs, so the mapped form has to be
    // reduced where the address is used.
    r.deviceIPs().push_back({"::ffff:127.0.0.50", 2});  // as an editor might put it
    r.doDiscovery();
    auto& g3 = g3Socket("127.0.0.3");
    ASSERT_EQ(g3.sent.size(), 2u);
    EXPECT_EQ(g3.sent[1].host, "127.0.0.40");
    auto& uhfr = uhfrSocket("127.0.0.3");
    ASSERT_EQ(uhfr.sent.size(), 2u);
    EXPECT_EQ(uhfr.sent[0].host, "127.0.0.50");
    // The reply comes from the plain IPv4 address and must lead to a record found under that
    // address.
    uhfr.inject("* REPORT 1 CHAN_NAME Lead         *", "127.0.0.50", 2202);
    EXPECT_NE(r.getDevice("127.0.0.50", "1"), nullptr);
}

TEST(WirelessShared, TheSharedRegistryTakesItsIPListFromUserIPS)
{
    // Process-wide objects, made once and never destroyed, like the registry that uses them.
    ::setenv("XDG_CONFIG_HOME", (::testing::TempDir() + "lumvara-no-such-config").c_str(), 1);
    auto* clock = new ManualClock(0.0);
    auto* scheduler = new ManualScheduler(*clock);
    // Scheduler, clock and transport have to be installed before the first call of sharedInstance,
    // which builds the registry on them.
    services::install(scheduler, clock, nullptr);
    transport::install(new FakeTransport(*scheduler),
                       new FakeInterfaceLister(std::vector<NetworkInterfaceRecord>{{"lo", "127.0.0.1"}}));
    Value list = Value::array({}, true);
    list.append(Value::array({Value("127.0.0.40"), Value(3)}));
    list.append(Value::array({Value("127.0.0.41")}));  // malformed: skipped
    list.append(Value::array({Value("127.0.0.42"), Value(2)}));
    // Set before the registry exists, because the shared registry takes the list when it is first
    // made.
    Defaults::standardUserDefaults().set("UserIPS", list);

    WirelessManager& shared = WirelessManager::sharedInstance();
    EXPECT_EQ(&shared, &WirelessManager::sharedInstance());
    // The malformed middle entry is dropped while the order of the other two is kept.
    EXPECT_EQ(shared.deviceIPs(), (std::vector<WirelessIPEntry>{{"127.0.0.40", 3}, {"127.0.0.42", 2}}));
}
