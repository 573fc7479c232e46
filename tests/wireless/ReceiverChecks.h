#pragma once
// What the wireless tests on fake and on real sockets share: an IP list in its stored form,
// and the check of a record's readings.

#include "base/Value.h"
#include "wireless/WirelessManager.h"

#include <initializer_list>
#include <string>
#include <utility>

// The IP list of the (IP text, receiver kind) pairs, as the user default stores it.
inline Value ipList(std::initializer_list<std::pair<const char*, int>> entries)
{
    Value list = Value::array({}, true);
    for (const auto& [ip, type] : entries) list.append(Value::array({Value(ip), Value(type)}));
    return list;
}

// Whether the record under the name reads so: RF, battery, and antennas A and B active as
// given.
inline bool reads(const WirelessManager& r, const std::string& name, int rf, int battery, bool a, bool b)
{
    auto d = r.deviceNamed(name);
    return d && d->rf() == rf && d->battery() == battery && d->isA_active() == a && d->isB_active() == b;
}
// ... with one antenna active, A or B.
inline bool reads(const WirelessManager& r, const std::string& name, int rf, int battery, bool a)
{
    return reads(r, name, rf, battery, a, !a);
}
