#pragma once
// The Lectrosonics Venue 2 text protocol without sockets: cutting a connection's bytes into
// reply lines, reading one reply line, and the conversions of its values. The handler and
// the fuzz target use these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lectro {

// The bytes of one connection's reply being assembled. A line feed ends a reply (and belongs
// to it); a carriage return drops what the reply held so far. A reply that grows past the
// limit is dropped up to the next line end.
struct LineBuffer {
    static constexpr std::size_t kMaxLineBytes = 4096;
    std::string reply;
    bool discarding = false;
    // Appends the bytes; returns the whole replies they completed, in order, each decoded as
    // UTF-8 only now that it is whole (a reply that is not well-formed UTF-8 is left out).
    // `overflowed` tells whether a reply was dropped for its length.
    std::vector<std::string> feed(std::string_view bytes, bool* overflowed = nullptr);
};

enum class Kind { None, Name, Status, BatteryLevel, Meter, BatteryKind };

// One reply read. `Kind::None`: not an "OK" reply, a kind the handler does not use, or too
// short for the positions its kind reads; dropped without a word. `wrongShape`: the values
// are not in the form the kind needs (logged by the handler, except for BatteryKind).
struct Reply {
    Kind kind = Kind::None;
    bool wrongShape = false;
    std::string channel;               // Name and Status: the channel the reply is about
    std::string name;                  // Name
    std::vector<std::int32_t> values;  // Status: f0-f8; the lists: element i is channel i + 1
};
Reply parseReply(std::string_view line);

// rf from a meter value or a status field f4: twice the value, capped at 100, no floor.
std::int32_t rfFromLevel(std::int32_t v);
// The battery kind a txbatt value stands for: 15 for 1 or less, else 90.
std::int32_t batteryKind(std::int32_t v);
// The battery percentage of a txblevel value for the battery kind (above 0): 0 below the
// kind's base, else how far above the base it is in hundredths of the kind's range, cut
// toward zero and not capped at 100.
std::int32_t batteryPercent(std::int32_t v, std::int32_t kind);

}  // namespace lectro
