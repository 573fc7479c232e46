/*
 * Checks both directions of the client protocol without a connection: the messages the server
 * builds, and the parsing of commands that clients send. Both are dictionaries with a "Command"
 * name and usually a "Value", and the type of that value counts as much as its content. The
 * builders' results are compared by keys, type and value, audio data also byte by byte. The parser
 * is fed good and malformed messages and must turn each into a kind, a number and a channel list.
 * The tests share no state and may run in any order.
 */
#include "client/ClientMessages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::vector<std::string> keysOf(const Value& v) { return v.keys(); }

}  // namespace

TEST(ClientMessages, ServerMessagesHaveTheirLayoutsAndKinds)
{
    const Value groups = Value::array({Value::dictionary({{"groupName", Value("None")}})}, true);
    const Value chans = Value::array({Value::dictionary({{"channelNumber", Value("01")}})}, true);
    // Signed levels travel as raw bytes, so -1 arrives as 0xff. The second use passes a count of 2
    // and must leave that last element out.
    const std::int8_t levels[] = {0, 110, -1};
    struct Case {
        Value message;
        const char* command;
        Value::Type kind;
        Value value;  // expected "Value", when given
    };
    // The same channel list goes out as an ordered set or as an array, depending on the kind asked
    // for. {3, 1} must stay in that order, an empty list still yields an array, and the negative
    // battery values pass through unchanged.
    const std::vector<Case> cases = {
        {ClientMessage::channelCount(32), "ChannelCount", Value::Type::Integer, Value(32)},
        {ClientMessage::sampleRate(48000.0f), "SampleRate", Value::Type::Real, Value::real32(48000.0f)},
        {ClientMessage::streamChannels(2), "StreamChannels", Value::Type::Integer, Value(2)},
        {ClientMessage::groupNames(groups), "GroupNames", Value::Type::Array, groups},
        {ClientMessage::channels(chans), "Channels", Value::Type::Array, chans},
        {ClientMessage::soloChannels({3, 1}, ChannelListKind::OrderedSet), "SoloChannels", Value::Type::OrderedSet,
         Value::orderedSet({Value(3), Value(1)})},
        {ClientMessage::soloChannels({3}, ChannelListKind::Array), "SoloChannels", Value::Type::Array,
         Value::array({Value(3)})},
        {ClientMessage::activeChannels({5}, ChannelListKind::OrderedSet), "ActiveChannels", Value::Type::OrderedSet,
         Value::orderedSet({Value(5)})},
        {ClientMessage::activeChannels({}, ChannelListKind::Array), "ActiveChannels", Value::Type::Array,
         Value::array()},
        {ClientMessage::channelWarnings({0, 1, 2, 3}), "ChannelWarnings", Value::Type::Array,
         Value::array({Value(0), Value(1), Value(2), Value(3)})},
        {ClientMessage::batteryData({80, -1, -2}), "BatteryData", Value::Type::Array,
         Value::array({Value(80), Value(-1), Value(-2)})},
        {ClientMessage::antennaData({"", "A", "B", "AB"}), "AntennaData", Value::Type::Array,
         Value::array({Value(""), Value("A"), Value("B"), Value("AB")})},
        {ClientMessage::levelData(levels, 3), "LevelData", Value::Type::Data, Value(Value::Bytes{0, 110, 0xff})},
        {ClientMessage::rfLevelData(levels, 2), "RfLevelData", Value::Type::Data, Value(Value::Bytes{0, 110})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(c.message.isDictionary());
        EXPECT_EQ(keysOf(c.message), (std::vector<std::string>{"Command", "Value"}));
        EXPECT_EQ(c.message.get("Command"), Value(c.command));
        EXPECT_EQ(c.message.get("Value").type(), c.kind);
        EXPECT_EQ(c.message.get("Value"), c.value);
        // Numbers inside a list must be stored as integers, not reals. Text elements, such as the
        // antenna letters, are passed over.
        for (const Value& element : c.message.get("Value").list()) {
            if (element.isNumber()) {
                EXPECT_TRUE(element.isInteger());
            }
        }
    }
    // The rate has to stay a 32-bit real and not widen to a double.
    EXPECT_TRUE(ClientMessage::sampleRate(96000.0f).get("Value").isFloat32());
}

TEST(ClientMessages, StreamDataCarriesLittleEndianFloats)
{
    // The left values rise while the right ones fall, so swapped channels would show. 512 floats
    // of 4 bytes each give the 2048 bytes expected below.
    std::vector<float> left(512), right(512);
    for (int i = 0; i < 512; ++i) {
        left[i] = i * 0.001f;
        right[i] = -i * 0.002f;
    }
    const Value stereo = ClientMessage::streamData(left.data(), left.size(), right.data());
    EXPECT_EQ(keysOf(stereo), (std::vector<std::string>{"Command", "LeftValue", "RightValue"}));
    EXPECT_EQ(stereo.get("Command"), Value("StreamData"));
    ASSERT_EQ(stereo.get("LeftValue").bytes().size(), 2048u);
    ASSERT_EQ(stereo.get("RightValue").bytes().size(), 2048u);
    // A round trip alone would miss a byte order that is wrong in both directions, which is why
    // the raw bytes of one float are checked further down.
    EXPECT_EQ(ClientMessage::floatsFromData(stereo.get("LeftValue")), left);
    EXPECT_EQ(ClientMessage::floatsFromData(stereo.get("RightValue")), right);
    // Byte order on the wire: 1.0f is 00 00 80 3f.
    const float one = 1.0f;
    // Without a right channel the "RightValue" key is left out entirely, not sent empty.
    const Value mono = ClientMessage::streamData(&one, 1);
    EXPECT_EQ(keysOf(mono), (std::vector<std::string>{"Command", "LeftValue"}));
    EXPECT_EQ(mono.get("LeftValue").bytes(), (Value::Bytes{0x00, 0x00, 0x80, 0x3f}));
    // A null pointer is allowed with a count of 0 and gives empty data.
    EXPECT_EQ(ClientMessage::streamData(nullptr, 0).get("LeftValue").bytes().size(), 0u);
}

TEST(ClientMessages, ParsingTheEightCommands)
{
    using K = ClientCommand::Kind;
    // Number and channels hold what the command carries; kinds that carry neither expect 0 and an
    // empty list.
    struct Case {
        Value message;
        K kind;
        std::int32_t number;
        std::vector<std::int32_t> channels;
    };
    // Without a second argument the message has no "Value" key at all, which differs from one with
    // a value of the wrong type.
    auto m = [](const char* c, std::optional<Value> v = std::nullopt) {
        return v ? ClientMessage::make(c, *v) : ClientMessage::make(c);
    };
    // Repeated channels collapse to their first occurrence, so 4, 2, 4 gives {4, 2}. The parser
    // does not check ranges: -1 comes through as a click. It does check size: 1LL << 33 is
    // 8589934592, too large for 32 bits, and is rejected where plain truncation would have given
    // channel 0. A message without "Command" is None, while a command that is not text, or not
    // known, is Unknown.
    const std::vector<Case> cases = {
        {m("ChannelClicked", Value(5)), K::ChannelClicked, 5, {}},
        {m("ChannelClicked", Value(-1)), K::ChannelClicked, -1, {}},
        {m("ChannelLongClicked", Value(63)), K::ChannelLongClicked, 63, {}},
        {m("GroupClicked", Value(9)), K::GroupClicked, 9, {}},
        {m("ActiveChannels", Value::array({Value(4), Value(2), Value(4)})), K::ActiveChannels, 0, {4, 2}},
        {m("ActiveChannels", Value::orderedSet({Value(1)})), K::ActiveChannels, 0, {1}},
        {m("ActiveChannels", Value::array()), K::ActiveChannels, 0, {}},
        {m("StartStream"), K::StartStream, 0, {}},
        {m("StartStream", Value("ignored")), K::StartStream, 0, {}},
        {m("ResetWarnings"), K::ResetWarnings, 0, {}},
        {m("Clear"), K::Clear, 0, {}},
        {m("StopStream"), K::StopStream, 0, {}},
        // Wrong kinds and foreign names: nothing to carry out.
        {m("ChannelClicked"), K::Unknown, 0, {}},
        {m("ChannelClicked", Value("5")), K::Unknown, 0, {}},
        {m("ChannelClicked", Value(5.0)), K::Unknown, 0, {}},
        {m("ChannelClicked", Value(true)), K::Unknown, 0, {}},
        {m("ChannelClicked", Value(1LL << 33)), K::Unknown, 0, {}},
        {m("GroupClicked", Value::array({Value(1)})), K::Unknown, 0, {}},
        {m("ActiveChannels", Value(3)), K::Unknown, 0, {}},
        {m("ActiveChannels", Value::array({Value(1), Value(2.5)})), K::Unknown, 0, {}},
        {m("ActiveChannels", Value::array({Value::array({Value(1)})})), K::Unknown, 0, {}},
        {m("channelclicked", Value(1)), K::Unknown, 0, {}},
        {m("LevelData", Value(Value::Bytes{1})), K::Unknown, 0, {}},
        {Value::dictionary({{"Command", Value(1)}}), K::Unknown, 0, {}},
        {Value::dictionary({{"Value", Value(1)}}), K::None, 0, {}},
        {Value::dictionary(), K::None, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.debugString());
        const ClientCommand cmd = parseClientCommand(c.message);
        EXPECT_EQ(cmd.kind, c.kind);
        // Rejected messages must leave nothing behind either: for the array 1, 2.5 the valid first
        // element may not remain in the channel list.
        EXPECT_EQ(cmd.number, c.number);
        EXPECT_EQ(cmd.channels, c.channels);
    }
}
