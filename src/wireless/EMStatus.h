#pragma once
// The Sennheiser EM reply helpers: plain functions that copy the fields of a reply datagram
// into a per-channel status record, and the decoding of a whole datagram that the handler
// (and the fuzz target) use. Nothing here touches the registry or a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One channel's status as the replies give it. Each number holds the unsigned byte or
// 16-bit value it was read from.
struct em_channel_status {
    char name[256];  // zero-filled; the text runs up to the first zero byte
    std::int32_t rfA;
    std::int32_t rfB;
    std::int32_t byte48;
    std::int32_t byte60;
    std::int32_t battery;  // the battery code, byte 55
    std::int32_t byte47;
};

// Reply lengths the fields need: a name reply carries the name at bytes 328-333, a meter
// reply its last field at byte 60.
inline constexpr std::size_t kEMNameReplyLength = 334;
inline constexpr std::size_t kEMMeterReplyLength = 61;

// Copies reply bytes 328-333 into the first 6 bytes of the record's name (nothing when the
// reply is shorter than kEMNameReplyLength).
void em_parse_name(const std::uint8_t* reply, std::size_t length, em_channel_status* status);
// Fills RF levels A (bytes 56-57) and B (58-59, both little-endian), bytes 48 and 60, the
// battery code (55) and byte 47 (nothing when the reply is shorter than kEMMeterReplyLength).
void em_parse_meter(const std::uint8_t* reply, std::size_t length, em_channel_status* status);
// Prints the record to standard output (a diagnostic; the program does not call it).
void em_print_status(const em_channel_status* status);

namespace em {
enum class ReplyKind { Name, Meter, Ignored, Unknown, Short };

// One datagram decoded: its kind by bytes 0-1, the channel ("1" or "2") of a name or meter
// reply, and the channel's status with the fields its kind carries. `Short` stands for a
// datagram under 2 bytes and for a name or meter reply too short for its fields.
struct Reply {
    ReplyKind kind = ReplyKind::Short;
    std::string channel;
    em_channel_status status{};
    std::uint8_t byte0 = 0, byte1 = 0;
};
Reply decodeReply(std::string_view datagram);

// The channel name of a name reply: the name bytes up to the first zero, with every "?"
// made a space; nothing when they are not well-formed UTF-8.
std::optional<std::string> channelName(const em_channel_status& status);

// Battery percentage from the code: 0 is "none" (-1), 1-3 step by 50 from 0, 4 and above
// step by 20 from 0 (so 9 gives 100 and higher codes more).
std::int32_t batteryFromCode(std::int32_t code);

// The stronger antenna (B on a tie) and its level as rf: the level divided by 3, cut toward
// zero, without a cap.
struct Antenna {
    bool isA = false;
    std::int32_t rf = 0;
};
Antenna antennaFromLevels(std::int32_t levelA, std::int32_t levelB);
}  // namespace em
