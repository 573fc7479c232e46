#pragma once
// The message vocabulary of the client link. Every message is a dictionary with "Command"
// (the name) and, for most, "Value"; the stream message carries "LeftValue" and, in stereo,
// "RightValue" instead. The builders below make the thirteen messages the server sends, each
// with the value kinds clients rely on (32-bit integers, 32-bit floats, arrays, ordered sets,
// data blocks, strings). parseClientCommand() turns a received dictionary into one of the
// eight commands a client may send; anything else (a missing or foreign name, or a "Value"
// of the wrong kind) parses as Unknown or None, so nothing is carried out for it.

#include "base/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace clientkeys {
inline constexpr const char* Command = "Command";
inline constexpr const char* Value = "Value";
inline constexpr const char* LeftValue = "LeftValue";
inline constexpr const char* RightValue = "RightValue";
}  // namespace clientkeys

// Message names, both directions.
namespace clientcmd {
// Server to clients.
inline constexpr const char* ChannelCount = "ChannelCount";
inline constexpr const char* SampleRate = "SampleRate";
inline constexpr const char* StreamChannels = "StreamChannels";
inline constexpr const char* GroupNames = "GroupNames";
inline constexpr const char* Channels = "Channels";
inline constexpr const char* SoloChannels = "SoloChannels";
inline constexpr const char* ActiveChannels = "ActiveChannels";  // also a client command
inline constexpr const char* ChannelWarnings = "ChannelWarnings";
inline constexpr const char* BatteryData = "BatteryData";
inline constexpr const char* AntennaData = "AntennaData";
inline constexpr const char* LevelData = "LevelData";
inline constexpr const char* RfLevelData = "RfLevelData";
inline constexpr const char* StreamData = "StreamData";
// Clients to server.
inline constexpr const char* ChannelClicked = "ChannelClicked";
inline constexpr const char* ChannelLongClicked = "ChannelLongClicked";
inline constexpr const char* GroupClicked = "GroupClicked";
inline constexpr const char* StartStream = "StartStream";
inline constexpr const char* ResetWarnings = "ResetWarnings";
inline constexpr const char* Clear = "Clear";
inline constexpr const char* StopStream = "StopStream";
}  // namespace clientcmd

// How a list of channel indices travels: clients take both, but they see the difference.
enum class ChannelListKind { Array, OrderedSet };

class ClientMessage {
public:
    // {"Command": name, "Value": value}
    static Value make(const char* command, Value value);
    // {"Command": name} alone.
    static Value make(const char* command);

    // "ChannelCount": integer, the input device's channel count.
    static Value channelCount(std::int32_t channels);
    // "SampleRate": 32-bit float, Hz.
    static Value sampleRate(float hz);
    // "StreamChannels": integer, streaming mode + 1 (1 mono, 2 stereo).
    static Value streamChannels(std::int32_t count);
    // "GroupNames": the group list itself (array of dictionaries with "groupName").
    static Value groupNames(const Value& groupList);
    // "Channels": the channel list itself (array of channel entry dictionaries).
    static Value channels(const Value& chanList);
    // "SoloChannels" / "ActiveChannels": channel indices (0-based) as an array or ordered set.
    static Value soloChannels(const std::vector<std::int32_t>& channels, ChannelListKind kind);
    static Value activeChannels(const std::vector<std::int32_t>& channels, ChannelListKind kind);
    // "ChannelWarnings": array of integers by display position (0 normal, 1 audio, 2 battery, 3 RF).
    static Value channelWarnings(const std::vector<std::int32_t>& states);
    // "BatteryData": array of integers by display position (percent, -1 not reported, -2 none/stale).
    static Value batteryData(const std::vector<std::int32_t>& percents);
    // "AntennaData": array of strings by display position ("", "A", "B" or "AB").
    static Value antennaData(const std::vector<std::string>& antennas);
    // "LevelData" / "RfLevelData": one signed byte per display position.
    static Value levelData(const std::int8_t* bytes, std::size_t count);
    static Value rfLevelData(const std::int8_t* bytes, std::size_t count);
    // "StreamData": no "Value"; "LeftValue" holds little-endian 32-bit floats, and "RightValue"
    // (when right is given) the second channel of the same length.
    static Value streamData(const float* left, std::size_t frames, const float* right = nullptr);

    // A channel index list from an array or ordered set of integers; false (and out untouched)
    // when the value is not such a list or an element is not a 32-bit integer.
    static bool channelIndices(const Value& list, std::vector<std::int32_t>& out);
    // The floats of a "StreamData" block (test and client side).
    static std::vector<float> floatsFromData(const Value& data);
};

// One command received from a client.
struct ClientCommand {
    enum class Kind {
        None,     // the dictionary has no "Command"
        Unknown,  // a name outside the eight, a "Command" that is not a string, or a bad "Value"
        ChannelClicked,
        ChannelLongClicked,
        GroupClicked,
        ActiveChannels,
        StartStream,
        ResetWarnings,
        Clear,
        StopStream,
    };
    Kind kind = Kind::None;
    std::int32_t number = 0;             // ChannelClicked, ChannelLongClicked, GroupClicked
    std::vector<std::int32_t> channels;  // ActiveChannels, in the order received, repeats dropped
};

// Only a dictionary is a message; callers drop anything else before parsing.
ClientCommand parseClientCommand(const Value& message);
