/*
 * Converts between plain C++ values and the dictionaries exchanged with clients. Outgoing payloads
 * are first turned into integer arrays, ordered sets or byte blocks, then wrapped under the
 * command name by one of the two make overloads; streamData builds its dictionary itself because
 * it carries one or two blocks instead of a single value. Incoming dictionaries go through
 * parseClientCommand, which looks the name up in a table and has int32Of or channelIndices check
 * the payload before the command is accepted. No state is kept between calls, so they may come in
 * any order.
 */
#include "client/ClientMessages.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace {

Value intArray(const std::vector<std::int32_t>& xs)
{
    Value::List items;
    items.reserve(xs.size());
    for (std::int32_t x : xs) items.emplace_back(x);
    return Value::array(std::move(items), true);
}

// Both kinds get the same items in the same order. Repeats are not filtered here but handed on to
// the Value factory as they are.
Value channelList(const std::vector<std::int32_t>& xs, ChannelListKind kind)
{
    Value::List items;
    items.reserve(xs.size());
    for (std::int32_t x : xs) items.emplace_back(x);
    return kind == ChannelListKind::OrderedSet ? Value::orderedSet(std::move(items), true)
                                               : Value::array(std::move(items), true);
}

// Copies the bit patterns unchanged, so a level of -1 travels as the byte 0xFF and the receiver
// must read it back as signed.
Value signedBytes(const std::int8_t* bytes, std::size_t count)
{
    Value::Bytes out(count);
    // With a count of zero the pointer may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (count > 0) std::memcpy(out.data(), bytes, count);
    return Value::data(std::move(out));
}

// Writes four bytes per sample, lowest byte first. Shifting instead of copying memory keeps that
// order on any host: 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F.
Value floatBlock(const float* samples, std::size_t frames)
{
    Value::Bytes out(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        out[i * 4 + 0] = static_cast<std::uint8_t>(bits);
        out[i * 4 + 1] = static_cast<std::uint8_t>(bits >> 8);
        out[i * 4 + 2] = static_cast<std::uint8_t>(bits >> 16);
        out[i * 4 + 3] = static_cast<std::uint8_t>(bits >> 24);
    }
    return Value::data(std::move(out));
}

// A channel or group number: an integer that fits 32 bits.
bool int32Of(const Value& v, std::int32_t& out)
{
    if (!v.isInteger()) return false;
    const std::int64_t x = v.integerValue();
    // The range is tested before narrowing, since the cast would turn 2147483648 into a negative
    // channel number. On failure the output is left as it was.
    if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(x);
    return true;
}

}  // namespace

Value ClientMessage::make(const char* command, Value value)
{
    return Value::dictionary({{clientkeys::Command, Value(command)}, {clientkeys::Value, std::move(value)}}, true);
}

Value ClientMessage::make(const char* command)
{
    return Value::dictionary({{clientkeys::Command, Value(command)}}, true);
}

Value ClientMessage::channelCount(std::int32_t channels) { return make(clientcmd::ChannelCount, Value(channels)); }

Value ClientMessage::sampleRate(float hz) { return make(clientcmd::SampleRate, Value::real32(hz)); }

Value ClientMessage::streamChannels(std::int32_t count) { return make(clientcmd::StreamChannels, Value(count)); }

Value ClientMessage::groupNames(const Value& groupList) { return make(clientcmd::GroupNames, groupList); }

Value ClientMessage::channels(const Value& chanList) { return make(clientcmd::Channels, chanList); }

Value ClientMessage::soloChannels(const std::vector<std::int32_t>& channels, ChannelListKind kind)
{
    return make(clientcmd::SoloChannels, channelList(channels, kind));
}

Value ClientMessage::activeChannels(const std::vector<std::int32_t>& channels, ChannelListKind kind)
{
    return make(clientcmd::ActiveChannels, channelList(channels, kind));
}

Value ClientMessage::channelWarnings(const std::vector<std::int32_t>& states)
{
    return make(clientcmd::ChannelWarnings, intArray(states));
}

Value ClientMessage::batteryData(const std::vector<std::int32_t>& percents)
{
    return make(clientcmd::BatteryData, intArray(percents));
}

Value ClientMessage::antennaData(const std::vector<std::string>& antennas)
{
    Value::List items;
    items.reserve(antennas.size());
    for (const auto& a : antennas) items.emplace_back(a);
    return make(clientcmd::AntennaData, Value::array(std::move(items), true));
}

Value ClientMessage::levelData(const std::int8_t* bytes, std::size_t count)
{
    return make(clientcmd::LevelData, signedBytes(bytes, count));
}

Value ClientMessage::rfLevelData(const std::int8_t* bytes, std::size_t count)
{
    return make(clientcmd::RfLevelData, signedBytes(bytes, count));
}

Value ClientMessage::streamData(const float* left, std::size_t frames, const float* right)
{
    Value msg = Value::dictionary(
        {{clientkeys::Command, Value(clientcmd::StreamData)}, {clientkeys::LeftValue, floatBlock(left, frames)}}, true);
    // The key is added only for stereo, so its absence marks a mono block. The right buffer must
    // hold at least as many samples as the left.
    if (right != nullptr) msg.set(clientkeys::RightValue, floatBlock(right, frames));
    return msg;
}

bool ClientMessage::channelIndices(const Value& list, std::vector<std::int32_t>& out)
{
    if (!list.isList()) return false;
    // Collected locally and moved out at the end, so a bad element late in the list cannot leave
    // the caller with half a result.
    std::vector<std::int32_t> result;
    result.reserve(list.size());
    // A client may send a long list: repeats are found through a hash set, not by scanning.
    std::unordered_set<std::int32_t> seen;
    seen.reserve(list.size());
    for (const Value& v : list.list()) {
        std::int32_t x = 0;
        // One bad element rejects the whole list; an empty list is accepted and gives an empty
        // result.
        if (!int32Of(v, x)) return false;
        // The insertion succeeds only for a number not seen before, so the first occurrence fixes
        // the position: 3, 1, 3 gives 3, 1.
        if (seen.insert(x).second) result.push_back(x);
    }
    out = std::move(result);
    return true;
}

// The inverse of floatBlock. A value that is not a data block gives an empty vector.
std::vector<float> ClientMessage::floatsFromData(const Value& data)
{
    std::vector<float> out;
    if (!data.isData()) return out;
    const auto& b = data.bytes();
    // The division drops an incomplete last sample: 10 bytes give two floats and the last two
    // bytes are ignored.
    out.resize(b.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each byte is widened to unsigned before shifting, because it would otherwise be promoted
        // to a signed int and a high byte of 0x80 or more would reach the sign bit.
        const std::uint32_t bits = std::uint32_t(b[i * 4]) | (std::uint32_t(b[i * 4 + 1]) << 8) |
                                   (std::uint32_t(b[i * 4 + 2]) << 16) | (std::uint32_t(b[i * 4 + 3]) << 24);
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

ClientCommand parseClientCommand(const Value& message)
{
    ClientCommand cmd;
    const Value* name = message.isDictionary() ? message.find(clientkeys::Command) : nullptr;
    if (name == nullptr) {
        cmd.kind = ClientCommand::Kind::None;
        return cmd;
    }
    // Set before the checks below, so each later return that does not accept the command reports
    // Unknown.
    cmd.kind = ClientCommand::Kind::Unknown;
    if (!name->isString()) return cmd;
    const std::string_view n = name->string();
    const Value& value = message.get(clientkeys::Value);

    using K = ClientCommand::Kind;
    // The eight commands in the order they are tested, each with the "Value" it carries.
    enum class Carries { Number, ChannelList, Nothing };
    struct Command {
        const char* name;
        K kind;
        Carries value;
    };
    static constexpr Command commands[] = {
        {clientcmd::ChannelClicked, K::ChannelClicked, Carries::Number},
        {clientcmd::ChannelLongClicked, K::ChannelLongClicked, Carries::Number},
        {clientcmd::GroupClicked, K::GroupClicked, Carries::Number},
        {clientcmd::ActiveChannels, K::ActiveChannels, Carries::ChannelList},
        {clientcmd::StartStream, K::StartStream, Carries::Nothing},
        {clientcmd::ResetWarnings, K::ResetWarnings, Carries::Nothing},
        {clientcmd::Clear, K::Clear, Carries::Nothing},
        {clientcmd::StopStream, K::StopStream, Carries::Nothing},
    };
    for (const auto& c : commands) {
        // Compares the whole text including case, so "clear" does not match "Clear".
        if (n != c.name) continue;
        const bool ok = c.value == Carries::Number        ? int32Of(value, cmd.number)
                        : c.value == Carries::ChannelList ? ClientMessage::channelIndices(value, cmd.channels)
                                                          : true;
        // The kind is set only once the payload has passed. "GroupClicked" with the integer 5
        // gives that kind and number 5; with the string "5" it stays Unknown and the number stays
        // 0.
        if (ok) cmd.kind = c.kind;
        return cmd;
    }
    // Reached when no table entry matches, which includes names that only the server sends, such
    // as "LevelData".
    return cmd;
}
