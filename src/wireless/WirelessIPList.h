#pragma once
// The receiver IP list: its entries, the one rule for an entry's IP text, the kinds an entry
// can name, and the stored form shared by the "UserIPS" default and IP-list files (".lmp":
// an XML property list whose root is an array of [IP text, kind] arrays).

#include "base/AtomicFile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Value;

// One entry of the receiver IP list: an IPv4 address in dotted text and a receiver kind
// (WirelessDeviceType, 0 to 7).
struct WirelessIPEntry {
    std::string ip;
    std::int64_t type = 0;
    bool operator==(const WirelessIPEntry& o) const { return ip == o.ip && type == o.type; }
};

// The receiver kinds as an operator knows them, in WirelessDeviceType order (an item's
// index is the type number).
inline constexpr std::array<const char*, 8> kWirelessDeviceTypeNames = {
    "Shure ULX-D", "Shure Axient",  "Shure UHF-R", "Sennheiser G3",
    "Wisycom",     "Sennheiser EM", "Sony DWX",    "Lectrosonics Venue 2",
};
inline constexpr bool isWirelessDeviceType(std::int64_t type) { return type >= 0 && type <= 7; }

// The IP text an entry stores for what an operator or a stored list gives: dotted IPv4 (see
// hosttext::parseIPv4; an IPv4-mapped text becomes its IPv4 part), or nothing.
std::optional<std::string> wirelessIPText(std::string_view text);
// One stored entry: a two-element array of such IP text and an integer kind 0 to 7.
std::optional<WirelessIPEntry> parseWirelessIPEntry(const Value& entry);

// The well-formed entries of a stored list (the "UserIPS" default): other entries are
// logged and skipped, and anything but an array gives an empty list.
std::vector<WirelessIPEntry> parseWirelessIPList(const Value& list);
// The IP list in its stored form: an array of [IP text, kind] arrays.
Value wirelessIPListValue(const std::vector<WirelessIPEntry>& entries);

// An IP-list file, taken whole or not at all: the root must be an array and every element a
// well-formed entry. On failure `error` says why (naming the entry at fault).
struct WirelessIPListFile {
    std::vector<WirelessIPEntry> entries;
    std::string error;
    bool ok() const { return error.empty(); }
};
WirelessIPListFile readWirelessIPListFile(const std::string& path);
// Writes the list as an XML property list, atomically.
FileStatus writeWirelessIPListFile(const std::string& path, const std::vector<WirelessIPEntry>& entries);
