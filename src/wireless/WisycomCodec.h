#pragma once
// The frame of the Wisycom receiver networks: building request frames, byte stuffing, the
// check of a reply (a bit mask of its faults) and the decoding of a status reply.
//
// A frame, unstuffed, with payload length n:
//   0 start 0xC0 | 1 source | 2 destination | 3 sequence | 4 n | 5 type | 6 command |
//   7 .. 6+n payload | 7+n check (XOR of bytes 1 .. 6+n) | 8+n end 0xC1
// On the wire every 0x7D, every 0xC0 but the first byte and every 0xC1 but the last travel
// as 0x7D followed by the byte XOR 0x20, so 0xC1 stands only at a frame's end.
//
// Every function takes the length of what it is given and never reads past it. The only
// state is the process-wide 8-bit sequence counter that every built frame carries.

#include <cstddef>
#include <cstdint>
#include <string>

// Commands.
inline constexpr int kMrkOpen = 0;
inline constexpr int kMrkSerial = 3;
inline constexpr int kMrkStatus = 13;
inline constexpr int kMrkNetbuild = 17;
inline constexpr int kMrkName = 32;
// The destination that addresses the whole receiver network.
inline constexpr std::uint8_t kMrkNetworkAddress = 0xFF;

inline constexpr std::uint8_t kMrkStart = 0xC0;
inline constexpr std::uint8_t kMrkEnd = 0xC1;
inline constexpr std::uint8_t kMrkEscape = 0x7D;
// A frame with no payload; the longest request (NETBUILD) has three payload bytes.
inline constexpr int kMrkMinFrame = 9;
inline constexpr int kMrkMaxRequest = 12;

// Faults of a reply, as mrk_check_reply reports them (0: a good frame).
inline constexpr std::uint32_t kMrkFaultTypeLowBits = 0x3F;      // the type byte's low six bits
inline constexpr std::uint32_t kMrkFaultStart = 0x80;            // byte 0 is not 0xC0
inline constexpr std::uint32_t kMrkFaultSource = 0x100;          // source address 0
inline constexpr std::uint32_t kMrkFaultDestination = 0x200;     // destination is not 0
inline constexpr std::uint32_t kMrkFaultType = 0x400;            // type's top bits are not 01
inline constexpr std::uint32_t kMrkFaultCommand = 0x800;         // unknown command
inline constexpr std::uint32_t kMrkFaultLength = 0x1000;         // length byte is not the command's
inline constexpr std::uint32_t kMrkFaultOpenPayload = 0x2000;    // OPEN reply payload not 0
inline constexpr std::uint32_t kMrkFaultNetbuild = 0x4000;       // NETBUILD byte 7 is not 4
inline constexpr std::uint32_t kMrkFaultEnd = 0x8000;            // no 0xC1 after the check byte
inline constexpr std::uint32_t kMrkFaultCheck = 0x10000;         // check byte does not match
inline constexpr std::uint32_t kMrkFaultNetbuildKind = 0x20000;  // NETBUILD byte 10 low bits not 001
// The frame is not as long as its length byte says (short, truncated or over-long).
inline constexpr std::uint32_t kMrkFaultFrameSize = 0x40000;
// The faults that make a frame's fields unreadable where its length byte says they are.
inline constexpr std::uint32_t kMrkFaultsOfSize = kMrkFaultLength | kMrkFaultFrameSize;

// What the check of a reply found besides its faults.
struct mrk_reply_info {
    char name[13] = {};       // a NAME reply's 12 characters, zero-ended (NAME replies only)
    std::int32_t source = 0;  // byte 1, the sender's address
};

// A STATUS reply's six payload bytes (7 to 12), decoded. Bit 0 is the least significant.
struct mrk_status {
    std::int32_t pll_locked = 0;    // byte 7 bit 2
    std::int32_t flag7_3 = 0;       // byte 7 bit 3
    std::int32_t flag7_4 = 0;       // byte 7 bit 4
    std::uint8_t rssi_a = 0;        // byte 8
    std::uint8_t rssi_b = 0;        // byte 9
    std::uint8_t raw10 = 0;         // byte 10
    std::int32_t flags11[8] = {};   // byte 11 bits 0 to 7; bit 0 antenna A active, bit 1 antenna B
    std::int32_t flags12[3] = {};   // byte 12 bits 0 to 2; bits 0 and 1 set: the battery reading is valid
    std::int32_t battery_bars = 0;  // byte 12 bits 4 to 6
};

struct mrk_percentages {
    std::int32_t battery = -1;   // percent, or -1 when the reading is not valid
    std::int32_t rssi_a = 0;     // percent
    std::int32_t rssi_b = 0;     // percent
    std::int32_t antenna_a = 0;  // 0 or 1
    std::int32_t antenna_b = 0;  // 0 or 1
};

// Builds the request frame of a command to a destination into out (size bytes) and
// advances the sequence counter. Returns the frame length, 9 (12 for NETBUILD), or 0 when
// out is too small (the counter then stays).
int mrk_build_command(int command, std::uint8_t destination, std::uint8_t* out, std::size_t size);
// Stuffs a frame of length bytes; out needs room for twice the length. Returns the stuffed
// length (0 for a length below 1).
int mrk_escape(const std::uint8_t* frame, std::uint8_t* out, int length);
// Removes the stuffing; out needs room for length bytes. Returns the unstuffed length (0 for
// a length below 1). A lone escape byte at the end is dropped.
int mrk_unescape(const std::uint8_t* in, std::uint8_t* out, int length);
// The command byte (6) of an unstuffed frame, or -1 when the frame is shorter than 7 bytes.
int mrk_get_command(const std::uint8_t* frame, int length);
// Checks an unstuffed reply and returns its faults; fills the source and, for NAME, the
// name. Prints the NAME and SERIAL texts and a check-byte mismatch to the log.
std::uint32_t mrk_check_reply(const std::uint8_t* frame, int length, mrk_reply_info* info);
// The same check, storing the sequence byte (when the frame has one) instead of the info.
std::uint32_t mrk_check_reply_seq(const std::uint8_t* frame, int length, std::uint8_t* sequence);
// Decodes a STATUS reply's payload; false (nothing filled) when the frame is shorter than 13.
bool mrk_decode_status(const std::uint8_t* frame, int length, mrk_status* status, mrk_percentages* percentages);
// XOR of the first (count mod 256) bytes.
std::uint8_t mrk_checksum(const std::uint8_t* bytes, int count);

// The sequence the next built frame will carry.
std::uint8_t mrk_sequence();

// Diagnostic lines, written to the log.
void mrk_print_status(const mrk_status& status);
void mrk_print_percentages(const mrk_percentages& percentages);
void mrk_dump_bytes(const std::uint8_t* bytes, int count);
// "[0x.. 0x..]", the form mrk_dump_bytes logs.
std::string mrk_bytes_text(const std::uint8_t* bytes, int count);
