/*
 * Checks receiver list entries and converts them between their stored form and WirelessIPEntry.
 * One entry parser serves both readers, which differ in how they treat a bad entry: the stored
 * default skips it, while a file is refused as a whole. Writing uses the same two-element arrays
 * that the parser accepts, so a saved list can be read back.
 */
#include "wireless/WirelessIPList.h"

#include "base/Log.h"
#include "base/Plist.h"
#include "base/Transport.h"
#include "base/Value.h"

std::optional<std::string> wirelessIPText(std::string_view text)
{
    if (!hosttext::parseIPv4(text)) return std::nullopt;
    return hosttext::normalize(text);
}

std::optional<WirelessIPEntry> parseWirelessIPEntry(const Value& entry)
{
    // The shape is checked first, so that both elements exist and have the right type before they
    // are read.
    if (!entry.isList() || entry.size() != 2 || !entry.at(0).isString() || !entry.at(1).isInteger())
        return std::nullopt;
    const std::int64_t type = entry.at(1).integerValue();
    auto ip = wirelessIPText(entry.at(0).string());
    // Kinds outside 0 to 7 are refused here, so code that uses an entry's type as an index stays
    // within the names table.
    if (!ip || !isWirelessDeviceType(type)) return std::nullopt;
    return WirelessIPEntry{std::move(*ip), type};
}

std::vector<WirelessIPEntry> parseWirelessIPList(const Value& list)
{
    std::vector<WirelessIPEntry> out;
    if (!list.isList()) return out;
    for (const Value& entry : list.list()) {
        // Order and duplicates are kept; only malformed entries drop out.
        if (auto e = parseWirelessIPEntry(entry))
            out.push_back(std::move(*e));
        else
            logf("Skipped receiver IP list entry %s", entry.debugString().c_str());
    }
    return out;
}

Value wirelessIPListValue(const std::vector<WirelessIPEntry>& entries)
{
    Value list = Value::array({}, true);
    for (const auto& e : entries) list.append(Value::array({Value(e.ip), Value(static_cast<long long>(e.type))}));
    return list;
}

WirelessIPListFile readWirelessIPListFile(const std::string& path)
{
    WirelessIPListFile out;
    // Small files; a path chosen in a panel may still name a FIFO or a device.
    const FileContents file = readWholeFile(path, 16u * 1024u * 1024u);
    // Each failure returns with a non-empty error, since ok() looks at nothing else.
    if (!file.ok()) {
        out.error = file.error;
        return out;
    }
    const PlistResult plist = plistFromXml(file.bytes);
    if (!plist.ok()) {
        out.error = "it is not a property list (" + plist.error + ")";
        return out;
    }
    if (!plist.value.isArray()) {
        out.error = "it does not hold a list of receivers";
        return out;
    }
    std::size_t n = 0;
    for (const Value& element : plist.value.list()) {
        // Counting starts at 1, so the message names the second element as entry 2.
        ++n;
        auto entry = parseWirelessIPEntry(element);
        if (!entry) {
            // The entries read so far are discarded, so a failed result does not carry part of a
            // list.
            out.entries.clear();
            out.error = "entry " + std::to_string(n) + " is not an IPv4 address with a receiver kind from 0 to 7";
            return out;
        }
        out.entries.push_back(std::move(*entry));
    }
    return out;
}

FileStatus writeWirelessIPListFile(const std::string& path, const std::vector<WirelessIPEntry>& entries)
{
    // The entries are written as given, without a check; one with a bad address would make the
    // whole file fail on reading.
    return writePlistFile(path, wirelessIPListValue(entries));
}
