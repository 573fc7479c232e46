// The level sender: "LevelData" and "RfLevelData" by display position, the overlay hand-off.

#include "engine/Senders.h"

#include "base/Value.h"
#include "client/ClientManagerInterface.h"
#include "engine/EngineStripAccess.h"
#include "senders_fakes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Checks LevelSender directly, without an engine: which bytes go to the clients, in what order,
// and what the strips' overlay receives. The fixture supplies fixed levels, a name-to-rf map in
// place of the receivers and fake strips that say which name sits at which display position. A
// send looks up the rf for those positions, hands the levels to the overlay and, given clients,
// emits a level message followed by an rf message. Repeated sends add to the same recording, so
// the second send's messages are at indexes 2 and 3.
Value::Bytes bytes(std::initializer_list<int> v)
{
    Value::Bytes b;
    // Going through int8_t lets a test write signed values: -1 becomes 0xFF, as it appears in the
    // message.
    for (int x : v) b.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(x)));
    return b;
}

}  // namespace

TEST(RfByte, SaturatesInsteadOfWrapping)
{
    // The cases sit on both sides of the int8_t limits. A plain narrowing would turn 133 into -123
    // and -129 into 127, where the expected results are 127 and -128.
    struct Case {
        std::int32_t rf;
        int byte;
    } cases[] = {{0, 0},     {55, 55},      {100, 100},   {-1, -1},     {127, 127},       {128, 127},
                 {133, 127}, {100000, 127}, {-128, -128}, {-129, -128}, {INT32_MIN, -128}};
    for (const Case& c : cases) EXPECT_EQ(rfByte(c.rf), c.byte) << c.rf;
}

class LevelSenderTest : public ::testing::Test {
protected:
    LevelSenderTest()
    {
        // Gives 40 to 103, which fit a signed byte and differ at every position, so a shifted or
        // swapped level shows.
        for (int i = 0; i < 64; ++i) levels_[i] = static_cast<std::int8_t>(i + 40);
    }
    ~LevelSenderTest() override
    {
        EXPECT_TRUE(clients_.streamed().empty()) << "levels never go to the stream host";
        EXPECT_TRUE(clients_.toSingleClients().empty()) << "nothing goes to one client alone";
    }
    void send(int n, ClientManagerInterface* clients)
    {
        sender_.sendLevels(
            levels_, n, &strips_,
            [this](const std::string& name) -> std::optional<std::int32_t> {
                auto it = registry_.find(name);
                // An empty optional keeps a missing receiver apart from one whose rf is really 0
                // or -1.
                if (it == registry_.end()) return std::nullopt;
                return it->second;
            },
            clients);
    }

    std::int8_t levels_[64];
    std::map<std::string, std::int32_t> registry_;
    FakeStrips strips_;
    RecordingClientManager clients_;
    LevelSender sender_;
};

TEST_F(LevelSenderTest, SendsLevelsThenRfBytesByDisplayPosition)
{
    registry_ = {{"Lead", 80}, {"Off", -1}, {"Hot", 133}, {"Stale", 42}};
    strips_.names = {std::string("Lead"),    std::string("Off"), std::nullopt,
                     std::string("Missing"), std::string("Hot"), std::string("Stale")};
    send(6, &clients_);

    ASSERT_EQ(clients_.toEveryone().size(), 2u);
    const Value level = clients_.toEveryone()[0];
    EXPECT_EQ(level.get("Command"), Value("LevelData"));
    ASSERT_TRUE(level.get("Value").isData());
    EXPECT_EQ(level.get("Value").bytes(), bytes({40, 41, 42, 43, 44, 45}));
    // Two entries, Command and Value, and nothing else.
    EXPECT_EQ(level.size(), 2u);

    const Value rf = clients_.toEveryone()[1];
    EXPECT_EQ(rf.get("Command"), Value("RfLevelData"));
    ASSERT_TRUE(rf.get("Value").isData());
    // Off: -1 (0xFF); no receiver or a name the registry lacks: 0; 133 saturates.
    EXPECT_EQ(rf.get("Value").bytes(), bytes({80, -1, 0, 0, 127, 42}));
    EXPECT_EQ(rf.get("Value").bytes()[1], 0xFF);

    ASSERT_EQ(strips_.overlay.size(), 1u);
    // The overlay gets the full 64 levels although the clients were sent just 6.
    EXPECT_EQ(strips_.overlay[0], std::vector<std::int8_t>(levels_, levels_ + 64));
}

TEST_F(LevelSenderTest, NoEnabledChannelsSendsEmptyBlocks)
{
    registry_ = {{"Lead", 80}};
    strips_.names = {std::string("Lead")};
    send(0, &clients_);
    ASSERT_EQ(clients_.toEveryone().size(), 2u);
    // The entry must be present as data of length zero, not left out.
    EXPECT_TRUE(clients_.toEveryone()[0].get("Value").isData());
    EXPECT_TRUE(clients_.toEveryone()[0].get("Value").bytes().empty());
    EXPECT_TRUE(clients_.toEveryone()[1].get("Value").isData());
    EXPECT_TRUE(clients_.toEveryone()[1].get("Value").bytes().empty());
    // The RF byte is still computed for the strips' display order.
    EXPECT_EQ(sender_.rfLevels()[0], 80);
    EXPECT_EQ(strips_.overlay.size(), 1u);
}

TEST_F(LevelSenderTest, RfBytesAreRecomputedEverySend)
{
    registry_ = {{"Lead", 80}};
    strips_.names = {std::string("Lead"), std::string("Lead")};
    send(2, &clients_);
    // Now position 0 has a name without a receiver, and position 1 has no name at all. Both must
    // drop from 80 to 0; a byte kept from the first send would show here.
    registry_.clear();
    strips_.names = {std::string("Lead")};
    send(2, &clients_);
    EXPECT_EQ(clients_.toEveryone()[3].get("Value").bytes(), bytes({0, 0}));
}

TEST_F(LevelSenderTest, WithoutClientsOrStripsNothingIsSentButTheOverlayStillGetsLevels)
{
    registry_ = {{"Lead", 80}};
    strips_.names = {std::string("Lead")};
    // Null clients suppress the messages, but the rf lookup and the overlay hand-off still take
    // place.
    send(1, nullptr);
    EXPECT_TRUE(clients_.toEveryone().empty());
    EXPECT_EQ(strips_.overlay.size(), 1u);
    EXPECT_EQ(sender_.rfLevels()[0], 80);

    // Without strips there are no names to look up, so the empty lookup is acceptable. The
    // previous send left 80 in the sender, so the 0 expected here also shows that the byte is
    // reset.
    sender_.sendLevels(levels_, 1, nullptr, {}, &clients_);
    ASSERT_EQ(clients_.toEveryone().size(), 2u);
    EXPECT_EQ(clients_.toEveryone()[1].get("Value").bytes(), bytes({0}));
}

TEST_F(LevelSenderTest, LongDisplayOrderAndCountsStayWithinSixtyFourPositions)
{
    registry_ = {{"R", 9}};
    strips_.names.assign(80, std::string("R"));
    // Both the 80 names and the count of 100 exceed the 64 entries of levels_; the count has to be
    // cut to 64 or the read would run past the array.
    send(100, &clients_);
    EXPECT_EQ(clients_.toEveryone()[0].get("Value").bytes().size(), 64u);
    EXPECT_EQ(clients_.toEveryone()[1].get("Value").bytes(), Value::Bytes(64, 9));
    // A negative count acts like 0 and gives an empty block.
    send(-3, &clients_);
    EXPECT_TRUE(clients_.toEveryone()[2].get("Value").bytes().empty());
}
